// Queue message layouts: writers and readers against each other and
// against the byte layout.
#include "platform/ptmsg.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

uint16_t header_len(const uint8_t* m) { return static_cast<uint16_t>(m[2] << 8 | m[3]); }

TEST(PtMsg, HeaderLimits) {
  struct Case {
    int sender, code, len;
    int rc;
  } cases[] = {
      {0, GenCmd, 0, 0},       {6, MPPPRep, 1020, 0}, {7, GenEvt, 12, -1},
      {5, GenEvt, 1021, -1},   {255, GenEvt, 0, -1},  {0x105, GenEvt, 12, 0},  // sender taken as a byte
      {0, MPPPEvt, 300, 0},
  };
  for (const Case& c : cases) {
    uint8_t m[PT_MSGQ_MSG_SIZE];
    std::memset(m, 0xAA, sizeof m);
    int rc = ptMsgQWriteHeaderAll(m, static_cast<uint8_t>(c.sender), static_cast<uint8_t>(c.code),
                                  static_cast<uint16_t>(c.len));
    EXPECT_EQ(rc, c.rc) << c.sender << "/" << c.len;
    if (rc != 0) {
      for (int i = 0; i < 4; i++) EXPECT_EQ(m[i], 0xAA) << "refused header touched byte " << i;
      continue;
    }
    uint8_t s, code;
    uint16_t len;
    EXPECT_EQ(ptMsgQReadHeaderAll(m, &s, &code, &len), 4);
    EXPECT_EQ(s, static_cast<uint8_t>(c.sender));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(m[2], c.len >> 8);  // big-endian
    EXPECT_EQ(m[3], c.len & 0xFF);
  }
  uint8_t m[4] = {};
  ASSERT_EQ(ptMsgQWriteHeaderAll(m, 0, 0, 300), 0);
  EXPECT_EQ(m[2], 0x01);
  EXPECT_EQ(m[3], 0x2C);
  EXPECT_EQ(ptMsgQWriteHeaderAll(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(ptMsgQWriteHeaderSenderID(m, 7), -1);
  EXPECT_EQ(ptMsgQWriteHeaderParamLen(m, 1021), -1);
  EXPECT_EQ(ptMsgQWriteHeaderParamLen(m, 1020), 0);
  EXPECT_EQ(header_len(m), 1020);
  EXPECT_EQ(ptMsgQReadHeaderAll(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ptMsgQReadHeaderParamLen(m, nullptr), -1);
}

// Every layout written and read back, with the lengths at their limits.
TEST(PtMsg, LayoutsRoundTrip) {
  struct Case {
    int layout;
    uint16_t len1, len2;  // len2 only for layout 3
  } cases[] = {
      {0, 0, 0}, {0, 1, 0},   {0, 1020, 0}, {1, 0, 0},  {1, 1016, 0},  {2, 0, 0},
      {3, 0, 0}, {3, 10, 0},  {3, 0, 500},  {3, 10, 998}, {3, 18, 990}, {4, 0, 0}, {4, 1008, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " " << c.len1 << "/" << c.len2);
    std::vector<uint8_t> d1 = pattern(c.len1, 3), d2 = pattern(c.len2, 11);
    static const uint8_t none = 0;
    const uint8_t* data1 = c.len1 ? d1.data() : &none;  // layouts 0 and 1 refuse a null pointer
    uint8_t m[PT_MSGQ_MSG_SIZE] = {};
    const uint32_t sub = 0x01020304, v1 = 0xCAFE0001, v2 = 0xDEADBEEF;
    int plen = 0;
    uint16_t end = 0;
    switch (c.layout) {
      case 0: plen = c.len1; break;
      case 1: plen = c.len1 + 4; break;
      case 2: plen = 12; break;
      case 3: plen = c.len1 + c.len2 + 12; break;
      case 4: plen = c.len1 + 12; break;
    }
    ASSERT_EQ(ptMsgQWriteHeaderAll(m, 5, GenEvt, static_cast<uint16_t>(plen)), 0);
    switch (c.layout) {
      case 0: end = ptMsgQWriteParamType0(m, data1, c.len1); EXPECT_EQ(end, 4 + c.len1); break;
      case 1: end = ptMsgQWriteParamType1(m, sub, data1, c.len1); EXPECT_EQ(end, 8 + c.len1); break;
      case 2: end = ptMsgQWriteParamType2(m, sub, v1, v2); EXPECT_EQ(end, 16); break;
      case 3:
        end = ptMsgQWriteParamType3(m, sub, c.len1 ? d1.data() : nullptr, c.len1,
                                    c.len2 ? d2.data() : nullptr, c.len2);
        EXPECT_EQ(end, plen);
        break;
      case 4: end = ptMsgQWriteParamType4(m, sub, v1, d1.data(), c.len1); EXPECT_EQ(end, plen); break;
    }
    if (c.layout != 0) {
      uint32_t s = 0;
      ASSERT_EQ(ptMsgQReadParamSubMsg(m, &s), 0);
      EXPECT_EQ(s, sub);
      EXPECT_EQ(std::memcmp(m + 4, &sub, 4), 0) << "sub-message code in host order at offset 4";
    }
    const uint8_t *p1 = nullptr, *p2 = nullptr;
    uint16_t n1 = 99, n2 = 99;
    uint32_t s = 0, a = 0, b = 0;
    std::vector<uint8_t> out1(1024, 0), out2(1024, 0);
    switch (c.layout) {
      case 0:
        ASSERT_EQ(ptMsgQGetParamType0(m, &p1, &n1), 0);
        ASSERT_EQ(ptMsgQReadParamType0(m, out1.data(), &n2), 0);
        EXPECT_EQ(n2, c.len1);
        break;
      case 1:
        ASSERT_EQ(ptMsgQGetParamType1(m, &s, &p1, &n1), 0);
        ASSERT_EQ(ptMsgQReadParamType1(m, nullptr, out1.data(), &n2), 0);
        EXPECT_EQ(s, sub);
        break;
      case 2:
        ASSERT_EQ(ptMsgQReadParamType2(m, &s, &a, &b), 0);
        EXPECT_EQ(s, sub);
        EXPECT_EQ(a, v1);
        EXPECT_EQ(b, v2);
        continue;
      case 3:
        ASSERT_EQ(ptMsgQGetParamType3(m, &s, &p1, &n1, &p2, &n2), 0);
        EXPECT_EQ(s, sub);
        EXPECT_EQ(n2, c.len2);
        if (c.len2) {
          ASSERT_NE(p2, nullptr);
          EXPECT_EQ(std::vector<uint8_t>(p2, p2 + n2), d2);
          EXPECT_EQ(p2, m + 16 + c.len1);
        } else {
          EXPECT_EQ(p2, nullptr);
        }
        ASSERT_EQ(ptMsgQReadParamType3(m, nullptr, out1.data(), nullptr, out2.data(), nullptr), 0);
        EXPECT_TRUE(std::equal(d2.begin(), d2.end(), out2.begin()));
        EXPECT_EQ(m[10 + 0] | m[10 + 1] << 8, c.len1) << "len1 in host order at offset 10";
        break;
      case 4:
        ASSERT_EQ(ptMsgQGetParamType4(m, &s, &a, &p1, &n1), 0);
        ASSERT_EQ(ptMsgQReadParamType4(m, nullptr, nullptr, out1.data(), nullptr), 0);
        EXPECT_EQ(s, sub);
        EXPECT_EQ(a, v1);
        break;
    }
    EXPECT_EQ(n1, c.len1);
    if (c.len1) {
      ASSERT_NE(p1, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(p1, p1 + n1), d1);
    } else {
      EXPECT_EQ(p1, nullptr);
    }
    EXPECT_TRUE(std::equal(d1.begin(), d1.end(), out1.begin()));
  }
}

TEST(PtMsg, WriterRefusals) {
  uint8_t m[PT_MSGQ_MSG_SIZE] = {};
  uint8_t d[4] = {1, 2, 3, 4};
  EXPECT_EQ(ptMsgQWriteParamType3(m, 1, nullptr, 2, d, 4), 0);
  EXPECT_EQ(ptMsgQWriteParamType3(m, 1, d, 4, nullptr, 1), 0);
  EXPECT_EQ(ptMsgQWriteParamType3(nullptr, 1, d, 4, d, 4), 0);
  EXPECT_EQ(ptMsgQWriteParamType4(m, 1, 2, nullptr, 3), 0);
  EXPECT_EQ(ptMsgQWriteParamType0(m, nullptr, 0), 0);
  EXPECT_EQ(ptMsgQWriteParamType1(m, 1, nullptr, 0), 0);
  EXPECT_EQ(ptMsgQWriteParamType2(nullptr, 1, 2, 3), 0);
  EXPECT_EQ(ptMsgQWriteParamPart(m, 3, d, 4), 0);
  EXPECT_EQ(ptMsgQWriteParamPart(m, 100, d, 4), 104);
  EXPECT_EQ(std::memcmp(m + 100, d, 4), 0);
  // Nothing is written past the end of a 1024-byte message.
  std::vector<uint8_t> big(1100, 0x55), buf(1200, 0);
  EXPECT_EQ(ptMsgQWriteParamType0(buf.data(), big.data(), 1021), 0);
  EXPECT_EQ(ptMsgQWriteParamType3(buf.data(), 1, big.data(), 10, big.data(), 999), 0);
  EXPECT_EQ(ptMsgQWriteParamPart(buf.data(), 1000, big.data(), 25), 0);
  for (size_t i = 0; i < buf.size(); i++) ASSERT_EQ(buf[i], 0) << i;
}

// Lengths inside the area must lie within the header's parameter length.
TEST(PtMsg, ReadersCheckLengthsInsideMessage) {
  uint8_t d[40] = {};
  struct Case {
    const char* what;
    int plen;  // header length after writing a layout-3 message 10 + 20
    int rc;
  } cases[] = {
      {"exact", 42, 0}, {"longer header", 60, 0}, {"payload cut", 41, -1},
      {"address info cut", 20, -1}, {"no len2", 24, -1}, {"too short for sub", 2, -1},
      {"header above 1020", 1021, -1},
  };
  for (const Case& c : cases) {
    uint8_t m[PT_MSGQ_MSG_SIZE] = {};
    ASSERT_EQ(ptMsgQWriteParamType3(m, 2, d, 10, d, 20), 42);
    m[2] = static_cast<uint8_t>(c.plen >> 8);
    m[3] = static_cast<uint8_t>(c.plen);
    const uint8_t *p1 = m, *p2 = m;
    uint16_t n1 = 7, n2 = 7;
    EXPECT_EQ(ptMsgQGetParamType3(m, nullptr, &p1, &n1, &p2, &n2), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(p1, nullptr) << c.what;
      EXPECT_EQ(p2, nullptr) << c.what;
      EXPECT_EQ(n1 + n2, 0) << c.what;
      uint8_t out[40];
      EXPECT_EQ(ptMsgQReadParamType3(m, nullptr, out, nullptr, out, nullptr), -1) << c.what;
    }
  }
  // A len2 field that claims far more than the message holds.
  uint8_t m[PT_MSGQ_MSG_SIZE] = {};
  ptMsgQWriteParamType3(m, 2, nullptr, 0, d, 4);
  ptMsgQWriteHeaderAll(m, 5, MPPPCmd, 16);
  m[14] = 0xFF;
  m[15] = 0xFF;
  const uint8_t* p2;
  uint16_t n2;
  EXPECT_EQ(ptMsgQGetParamType3(m, nullptr, nullptr, nullptr, &p2, &n2), -1);
  // Layouts 1, 2 and 4 likewise.
  ptMsgQWriteHeaderAll(m, 6, GenEvt, 8);
  EXPECT_EQ(ptMsgQReadParamType2(m, nullptr, nullptr, nullptr), -1);
  ptMsgQWriteHeaderAll(m, 6, GenEvt, 12);
  EXPECT_EQ(ptMsgQReadParamType2(m, nullptr, nullptr, nullptr), 0);
  ptMsgQWriteParamType4(m, 1, 2, d, 30);
  ptMsgQWriteHeaderAll(m, 0, GenEvt, 41);
  EXPECT_EQ(ptMsgQGetParamType4(m, nullptr, nullptr, nullptr, nullptr), -1);
  ptMsgQWriteHeaderAll(m, 0, GenEvt, 3);
  EXPECT_EQ(ptMsgQGetParamType1(m, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ptMsgQGetParamType3(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(PtMsg, EmptyLayout3) {
  uint8_t m[PT_MSGQ_MSG_SIZE];
  std::memset(m, 0xEE, sizeof m);
  EXPECT_EQ(ptMsgQWriteHeaderAll(m, 0, MPPPEvt, 12), 0);
  EXPECT_EQ(ptMsgQWriteParamType3(m, 1, nullptr, 0, nullptr, 0), 12);
  EXPECT_EQ(m[8] | m[9], 0);  // the zero words are written
  EXPECT_EQ(m[12] | m[13], 0);
  const uint8_t *p1 = m, *p2 = m;
  uint16_t n1 = 1, n2 = 1;
  EXPECT_EQ(ptMsgQGetParamType3(m, nullptr, &p1, &n1, &p2, &n2), 0);
  EXPECT_EQ(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n1, 0);
  EXPECT_EQ(n2, 0);
}

TEST(PtMsg, ElementSearch) {
  const uint8_t addr[] = {2, 4, 'a', 'b', 'c', 'd', 7, 2, 'x', 'y'};
  const uint8_t tiny[] = {9, 0};
  const uint8_t cut[] = {2, 4, 1, 2, 3, 4, 1, 6, 0xAA, 0xBB};  // MAC element cut short
  const uint8_t lone[] = {2, 4, 1, 2, 3, 4, 1};                // type byte without length
  const uint8_t skip_past[] = {3, 200, 1, 6, 0, 0, 0, 0, 0, 0};
  struct Case {
    const uint8_t* list;
    int len;
    uint8_t type;
    int want;
  } cases[] = {
      {addr, 10, 7, 6}, {addr, 10, 2, 0},  {addr, 10, 1, -1}, {tiny, 2, 1, -1},  {tiny, 2, 9, 0},
      {cut, 10, 1, -1}, {cut, 10, 2, 0},   {lone, 7, 1, -1},  {addr, 8, 7, -1},  {skip_past, 10, 1, -1},
      {addr, 0, 2, -1}, {addr, -1, 2, -1}, {nullptr, 10, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ptPktTxGetIEFieldIndex(c.list, c.len, c.type), c.want)
        << "len " << c.len << " type " << int(c.type);
    const uint8_t* p = ptPktTxGetIEFieldPtr(c.list, c.len, c.type);
    EXPECT_EQ(p, c.want < 0 ? nullptr : c.list + c.want);
  }
}

TEST(PtMsg, MulticastAddressInfo) {
  uint8_t buf[16] = {};
  ASSERT_EQ(ptPktTxMakeAddrInfoMC(buf), 10);
  EXPECT_EQ(ptPktTxMakeAddrInfoMC(nullptr), 0);
  ASSERT_EQ(ptPktTxGetIEFieldIndex(buf, 10, PT_ADDR_INFO_IPV4), 0);
  ASSERT_EQ(ptPktTxGetIEFieldIndex(buf, 10, PT_ADDR_INFO_PORT), 6);
  uint32_t ip;
  uint16_t port;
  std::memcpy(&ip, buf + 2, 4);
  std::memcpy(&port, buf + 8, 2);
  EXPECT_EQ(buf[1], 4);
  EXPECT_EQ(buf[7], 2);
  EXPECT_EQ(ip, (239u << 24) | (20u << 16) | (19u << 8) | 50u);
  EXPECT_EQ(port, 6254);
}

}  // namespace
