// Queue message to packet class/type (every row of the mapping), the ACK
// and NAK payload rule, and the destination taken from the address info.
#include "sigproto/pttx.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ptmsg.h"

namespace {

// Builds a full-size, zero-filled message. The parameters are written first because the header
// needs their length n.
std::vector<uint8_t> msg3(uint8_t sender, uint8_t code, uint32_t sub, std::vector<uint8_t> ai = {},
                          std::vector<uint8_t> payload = {}) {
  std::vector<uint8_t> m(PT_MSGQ_MSG_SIZE);
  uint16_t n = ptMsgQWriteParamType3(m.data(), sub, ai.data(), static_cast<uint16_t>(ai.size()),
                                     payload.data(), static_cast<uint16_t>(payload.size()));
  EXPECT_EQ(ptMsgQWriteHeaderAll(m.data(), sender, code, n), 0);
  return m;
}

// Each case goes through a real message, so reading sender, code and sub back from it is tested
// along with the tables.
TEST(PtTxClassType, EveryRowOfTheMapping) {
  struct Case {
    uint8_t code;
    uint32_t sub;
    uint8_t sender;
    uint8_t ct;
  };
  // Rows that expect 0 sit next to accepted ones to pin the limits: subs 11, 18, 28 and 36 lie
  // just beside valid values, and GenReq 23 is accepted from sender 0 but not from 5. GenReq 29
  // from sender 6 shows that some rows take any sender.
  const Case cases[] = {
      {MPPPCmd, 1, 0, 0},       {MPPPCmd, 3, 0, 0},       {MPPPEvt, 1, 0, 0x22},
      {MPPPReq, 3, 2, 0x23},    {MPPPRep, 1, 0, 0x24},    {GenCmd, 1, 4, 0x11},
      {GenEvt, 3, 5, 0x12},     {GenReq, 1, 5, 0x13},     {GenRep, 3, 4, 0x14},
      {GenCmd, 1, 0, 0},        {GenRep, 3, 6, 0},        {GenCmd, 10, 0, 0x31},
      {GenCmd, 12, 3, 0x31},    {GenCmd, 11, 0, 0},       {GenCmd, 19, 0, 0},
      {GenEvt, 14, 5, 0x12},    {GenEvt, 17, 0, 0x12},    {GenEvt, 19, 0, 0x32},
      {GenEvt, 21, 5, 0x32},    {GenEvt, 10, 0, 0},       {GenEvt, 18, 0, 0},
      {GenReq, 23, 0, 0x53},    {GenReq, 24, 0, 0x53},    {GenReq, 23, 5, 0},
      {GenReq, 25, 5, 0x53},    {GenReq, 26, 0, 0x53},    {GenReq, 26, 1, 0},
      {GenReq, 27, 2, 0x33},    {GenReq, 29, 6, 0x33},    {GenReq, 28, 0, 0},
      {GenRep, 31, 5, 0x54},    {GenRep, 32, 5, 0x54},    {GenRep, 31, 0, 0},
      {GenRep, 33, 0, 0x54},    {GenRep, 34, 5, 0x54},    {GenRep, 33, 2, 0},
      {GenRep, 35, 1, 0x34},    {GenRep, 37, 0, 0x34},    {GenRep, 36, 0, 0},
      {MPPPEvt, 2, 0, 0},       {MPPPRep, 4, 0, 0},
  };
  for (const Case& c : cases) {
    auto m = msg3(c.sender, c.code, c.sub);
    EXPECT_EQ(ptPktTxGetHeaderMsgType(m.data()), c.ct)
        << "code " << int(c.code) << " sub " << c.sub << " sender " << int(c.sender);
  }
  EXPECT_EQ(ptPktTxGetHeaderMsgType(nullptr), 0);
}

TEST(PtTxAckNak, TwoBytePayloadBecomesTheAcknowledgedSequence) {
  struct Case {
    uint32_t sub;
    size_t payload;
    int adjusted;
  };
  // Subs 13 and 18 bound the range from outside; payloads of 3 and 0 bytes show that the sub alone
  // is not enough.
  const Case cases[] = {{14, 2, 1}, {15, 2, 1}, {16, 2, 1}, {17, 2, 1},
                        {14, 3, 0}, {14, 0, 0}, {13, 2, 0}, {18, 2, 0}};
  for (const Case& c : cases) {
    auto m = msg3(5, GenEvt, c.sub, {}, std::vector<uint8_t>(c.payload, 7));
    // 99 is a marker: it must survive when the rule does not apply, which shows that the length is
    // written only on a match.
    uint16_t len = 99;
    EXPECT_EQ(ptPktTxAdjustAckNakMsgLen(m.data(), &len), c.adjusted) << c.sub << "/" << c.payload;
    EXPECT_EQ(len, c.adjusted ? 0 : 99);
  }
}

TEST(PtTxDestination, FromTheAddressInfo) {
  // Copies the value in host byte order, the way the code reads it back out of the element.
  auto host = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto ip = host(0xC6120001);  // 198.18.0.1, host order
  // Element type 1, length 6, then the six address bytes.
  std::vector<uint8_t> mac = {1, 6, 2, 0xda, 0, 0, 0, 1};
  struct Case {
    std::vector<uint8_t> ai;
    uint8_t flags;
    int result;
    uint16_t port;
    uint16_t sendFlags;
  };
  // Each element is type, length, value: type 2 holds the address and type 7 the port. Bytes 0x10
  // 0x27 read as 0x2710, which is 10000, on a little-endian host.
  std::vector<uint8_t> with_port = {2, 4, ip[0], ip[1], ip[2], ip[3], 7, 2, 0x10, 0x27};
  std::vector<uint8_t> with_mac = with_port;
  with_mac.insert(with_mac.end(), mac.begin(), mac.end());
  std::vector<uint8_t> only_ip = {2, 4, ip[0], ip[1], ip[2], ip[3]};
  // An explicit port beats the multicast default, as with_mac with flag 0x08 keeps 10000. A wrong
  // length fails the call for the address but only brings back the default 5588 for the port. The
  // cases without a MAC element expect no MAC flag, so no registered search may find one.
  const Case cases[] = {
      {with_port, 0x04, 0, 10000, 0},
      {only_ip, 0x04, 0, 5588, 0},
      {only_ip, 0x08, 0, 6254, PT_TX_SEND_MC},
      {with_mac, 0x04, 0, 10000, PT_TX_SEND_MAC},
      {with_mac, 0x08, 0, 10000, PT_TX_SEND_MAC | PT_TX_SEND_MC},
      {{7, 2, 0x10, 0x27}, 0x04, -1, 0, 0},               // no IPv4 element
      {{2, 3, ip[0], ip[1], ip[2], 7, 2, 1, 2}, 0x04, -1, 0, 0},  // IPv4 of length 3
      {{2, 4, ip[0], ip[1], ip[2], ip[3], 7, 3, 1, 2, 3}, 0x00, 0, 5588, 0},  // port of length 3
  };
  for (const Case& c : cases) {
    // Fresh and zeroed for every case, because the function only adds to sendFlags and bits of an
    // earlier case would otherwise show up.
    alignas(PtTxRBufRecord) uint8_t space[sizeof(PtTxRBufRecord) + 64] = {};
    auto* rec = reinterpret_cast<PtTxRBufRecord*>(space);
    auto m = msg3(0, MPPPEvt, 1, c.ai, {1, 2, 3});
    ASSERT_EQ(ptPktTxSetDestAddr(rec, m.data(), c.flags), c.result);
    // A refused message leaves no destination to compare.
    if (c.result != 0) continue;
    EXPECT_EQ(rec->send.dstAddr, 0xC6120001u);
    EXPECT_EQ(rec->send.dstPort, c.port);
    EXPECT_EQ(rec->send.sendFlags, c.sendFlags);
    if (c.sendFlags & PT_TX_SEND_MAC) {
      // The first two bytes of the element are its type and length, so the comparison starts after
      // them.
      EXPECT_EQ(std::memcmp(rec->send.dstMac, mac.data() + 2, 6), 0);
    }
  }
}

}  // namespace
