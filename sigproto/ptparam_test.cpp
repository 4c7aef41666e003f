// Parameter sub-protocol responder against a fake send path.
#include "sigproto/ptparam.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/ptmsg.h"

namespace {

// Drives the parameter responder through its receive entry point and inspects what it tries to
// send. Requests are built as raw bytes by request, handed over by deliver as if they had come in
// a datagram, and any reply is caught by fake_send in g_sent, where last_reply decodes the newest
// one. The responder keeps its session in globals, so the fixture runs the init again and empties
// g_sent before each of its tests. The last test works without the fixture and calls the TLV
// readers directly on hand-made byte lists.
constexpr uint32_t kOwn = 0xC6120002;
constexpr uint32_t kA = 0xC6120001, kB = 0xC6120005;
const uint8_t kOwnMac[6] = {0x02, 0xda, 0, 0, 0, 0x02};
const uint8_t kMacA[6] = {0x02, 0xaa, 0, 0, 0, 1};
const uint8_t kMacB[6] = {0x02, 0xbb, 0, 0, 0, 2};

struct Sent {
  uint8_t code;
  uint32_t sub, ip;
  uint16_t port;
  uint8_t flags;
  std::vector<uint8_t> msg;
};
std::vector<Sent> g_sent;

// Takes the queued message apart into the target address, which sits in an address-info element
// list, and the payload. The + 2 skips the type and length bytes of an element to reach its value.
// The payload is copied into the record, so later checks do not depend on the queue message still
// existing.
int fake_send(const uint8_t* q, uint8_t flags, uint8_t) {
  Sent s{};
  ptMsgQReadHeaderAll(q, nullptr, &s.code, nullptr);
  const uint8_t *ai, *data;
  uint16_t l1, l2;
  ptMsgQGetParamType3(q, &s.sub, &ai, &l1, &data, &l2);
  std::memcpy(&s.ip, ai + ptPktTxGetIEFieldIndex(ai, l1, PT_ADDR_INFO_IPV4) + 2, 4);
  std::memcpy(&s.port, ai + ptPktTxGetIEFieldIndex(ai, l1, PT_ADDR_INFO_PORT) + 2, 2);
  s.flags = flags;
  s.msg.assign(data, data + l2);
  g_sent.push_back(s);
  return 0;
}
uint32_t no_timer(uint32_t, uint32_t, int (*)(uint32_t, uint32_t, void*)) { return 0xFFFFFF00u; }
int no_kill(uint32_t) { return 0; }
uint32_t own_ip() { return kOwn; }
uint16_t own_port() { return 5588; }
int no_queue() { return -1; }

struct Peer {
  uint32_t ip;
  const uint8_t* mac;
  uint16_t type;
};
// Both peers have the same device type, so only address and MAC tell them apart.
const Peer A{kA, kMacA, 0x0C01}, B{kB, kMacB, 0x0C01};

// A request from a peer to a destination, as a manager would send it.
std::vector<uint8_t> request(uint8_t code, const Peer& from, uint16_t session, uint16_t dst_type,
                             const uint8_t* dst_mac, uint32_t dst_ip, int mode = -1, uint32_t declared_ip = 0) {
  // The seven header TLVs take at most 4 + 4 + 4 + 8 + 8 + 6 + 6 = 40 bytes; with two leading
  // bytes and a three-byte mode TLV that makes 45, so 64 is enough.
  std::vector<uint8_t> b(64);
  b[0] = 2;
  b[1] = code;
  int n = 2 + ptPktCmnSetParamHeader(b.data() + 2, session, dst_type, dst_mac, dst_ip, from.type, from.mac,
                                     declared_ip ? declared_ip : from.ip);
  // A negative mode leaves TLV 17 out altogether, which is a different request from one carrying
  // mode 0.
  if (mode >= 0) {
    uint8_t v = static_cast<uint8_t>(mode);
    n += ptPktCmnSetParamTLV(b.data() + n, PT_PARAM_TLV_MODE, 1, &v);
  }
  b.resize(n);
  return b;
}

// src is the address the datagram came from. It is passed apart from the address declared inside
// the message, so a test can make the two disagree.
int deliver(const std::vector<uint8_t>& m, uint32_t src, uint16_t port = 5588) {
  PtRxGenPkt p{m.data(), m.size(), src, port, 0x44};
  return ptPktRxProcessSubCtlParamMsg(&p);
}

struct Reply {
  uint8_t code = 0;
  PtParamHeader h{};
  int result = -1;
};
// A result of -1 means that the reply had no result TLV, and a code of 0 that nothing was sent.
// The header has to be read first, because the lookup for the result starts where the header TLVs
// end.
Reply last_reply() {
  Reply r;
  if (g_sent.empty()) return r;
  const auto& m = g_sent.back().msg;
  r.code = m[1];
  int n = ptPktCmnGetParamHeader(m.data() + 2, static_cast<int>(m.size() - 2), &r.h);
  uint8_t v = 0xFF;
  if (ptPktCmnFindAndGetParamTLV(m.data() + 2 + n, static_cast<int>(m.size() - 2 - n), PT_PARAM_TLV_RESULT,
                                 &v, 1) >= 0)
    r.result = v;
  return r;
}

class Param : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;
  void SetUp() override {
    g_sent.clear();
    g_tPtStunPorts = {fake_send, no_timer, no_kill, own_ip, own_port, no_queue};
    ptPktCmnInitParamVars(kOwnMac);
  }
  // Addresses the request to our own type, MAC and address in full, with no zero fields standing
  // for "any".
  int exact(uint8_t code, const Peer& p, uint16_t session, int mode = -1) {
    return deliver(request(code, p, session, PT_PARAM_MY_DEV_TYPE, kOwnMac, kOwn, mode), p.ip);
  }
};

TEST_F(Param, DeviceTypeAndLooseMatch) {
  EXPECT_EQ(ptPktCmnGetParamMyDevType(), 0x0522);
  EXPECT_EQ(ptPktCmnGetParamMyCPUType(), 5);
  struct Case {
    uint16_t type;
    uint32_t ip;
    bool zero_mac;
    bool answered;
  } cases[] = {
      {0, 0, true, true},          {0x0522, kOwn, false, true},  {0x0400, 0, true, true},
      {0x0523, 0, true, false},    {0x0022, 0, true, true},      {0x0800, 0, true, false},
      {0x0200, 0, true, false},    {0x0100, 0, true, true},      {0, kB, true, false},
  };
  for (const auto& c : cases) {
    g_sent.clear();
    deliver(request(PT_PARAM_PRESENCE_REQ, A, 0, c.type, c.zero_mac ? nullptr : kOwnMac, c.ip), kA);
    EXPECT_EQ(!g_sent.empty(), c.answered) << std::hex << c.type;
  }
}

TEST_F(Param, PresenceResultAndReplyRouting) {
  // No session, session id 0: result 0; multicast without TLV 17.
  deliver(request(PT_PARAM_PRESENCE_REQ, A, 0, 0, nullptr, 0), kA);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].ip, PT_SIGNAL_MC_GROUP);
  EXPECT_EQ(g_sent[0].port, 6254);
  EXPECT_EQ(g_sent[0].flags, 0x40);
  EXPECT_EQ(g_sent[0].code, GenRep);
  EXPECT_EQ(g_sent[0].sub, 34u);
  Reply r = last_reply();
  EXPECT_EQ(r.code, PT_PARAM_PRESENCE_REP);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.h.session, 0);
  EXPECT_EQ(r.h.dst_ip, kA);
  EXPECT_EQ(r.h.src_type, 0x0522);
  EXPECT_EQ(r.h.src_ip, kOwn);
  // With TLV 17 = 1: unicast to the source, reliable.
  deliver(request(PT_PARAM_PRESENCE_REQ, A, 0, 0, nullptr, 0, 1), kA, 40001);
  EXPECT_EQ(g_sent.back().ip, kA);
  // Port 40001 differs from the usual 5588, which proves that the reply goes to the port the
  // request came from.
  EXPECT_EQ(g_sent.back().port, 40001);
  EXPECT_EQ(g_sent.back().flags, 0x44);
  EXPECT_EQ(g_sent.back().sub, 33u);
  // A session with B: A's presence gets result 1.
  exact(PT_PARAM_SESSION_START_REQ, B, 7);
  // A quotes the id of B's session, 7, and still gets 1: the id alone does not make it the
  // session's peer.
  deliver(request(PT_PARAM_PRESENCE_REQ, A, 7, 0, nullptr, 0), kA);
  EXPECT_EQ(last_reply().result, 1);
}

TEST_F(Param, OneSessionAtATime) {
  exact(PT_PARAM_SESSION_START_REQ, A, 100, 1);
  Reply r = last_reply();
  EXPECT_EQ(r.code, PT_PARAM_SESSION_START_REP);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.h.session, 100);
  EXPECT_EQ(g_usParamSessionID, 100);
  exact(PT_PARAM_SESSION_START_REQ, B, 200, 1);
  EXPECT_EQ(last_reply().result, 1);
  // The refusal echoes the id B asked for, 200, while the stored session stays at 100.
  EXPECT_EQ(last_reply().h.session, 200);
  EXPECT_EQ(g_usParamSessionID, 100);
  // The id is right but the sender is not, so the end is refused and A's session survives.
  exact(PT_PARAM_SESSION_END_REQ, B, 100, 1);
  EXPECT_EQ(last_reply().result, 1);
  exact(PT_PARAM_SESSION_END_REQ, A, 100, 1);
  EXPECT_EQ(last_reply().code, PT_PARAM_SESSION_END_REP);
  EXPECT_EQ(last_reply().result, 0);
  EXPECT_EQ(g_usParamSessionID, 0);
  // The same peer may start again; a value set from it fails and ends it.
  exact(PT_PARAM_SESSION_START_REQ, A, 5, 1);
  size_t before = g_sent.size();
  // B quotes the live id 5. Unlike a refused start or end, which is answered with 1, this gets no
  // reply at all.
  exact(PT_PARAM_VALUE_SET_REQ, B, 5, 1);
  EXPECT_EQ(g_sent.size(), before) << "value set from another peer is not answered";
  exact(PT_PARAM_VALUE_SET_REQ, A, 5, 1);
  EXPECT_EQ(last_reply().code, PT_PARAM_VALUE_SET_REP);
  EXPECT_EQ(last_reply().result, 1);
  EXPECT_EQ(g_usParamSessionID, 0);
}

// A get succeeds with result 0 and, unlike a value set, leaves the session open; IdleSessionEnds
// relies on that.
TEST_F(Param, ValueGetGoesToTheSessionPeerOnly) {
  exact(PT_PARAM_SESSION_START_REQ, A, 9, 1);
  size_t before = g_sent.size();
  exact(PT_PARAM_VALUE_GET_REQ, B, 9, 1);
  EXPECT_EQ(g_sent.size(), before);
  exact(PT_PARAM_VALUE_GET_REQ, A, 9, 1);
  ASSERT_EQ(g_sent.size(), before + 1);
  EXPECT_EQ(g_sent.back().ip, kA);
  Reply r = last_reply();
  EXPECT_EQ(r.code, PT_PARAM_VALUE_GET_REP);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.h.dst_ip, kA);
}

TEST_F(Param, RefusedInputs) {
  // Restart: never answered.
  exact(PT_PARAM_RESTART_REQ, A, 0, 1);
  EXPECT_TRUE(g_sent.empty());
  // The declared sender address is not the datagram's: dropped.
  auto forged = request(PT_PARAM_SESSION_START_REQ, A, 1, PT_PARAM_MY_DEV_TYPE, kOwnMac, kOwn, 1, kB);
  deliver(forged, kA);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(g_usParamSessionID, 0);
  // Header TLVs of the wrong size or running past the payload: dropped.
  auto bad = request(PT_PARAM_PRESENCE_REQ, A, 0, 0, nullptr, 0, 1);
  // Bytes 0 and 1 are the class byte and the code and byte 2 is the TLV type, so byte 3 is the
  // length, normally 2.
  bad[3] = 3;  // session TLV claims 3 bytes
  deliver(bad, kA);
  auto cut = request(PT_PARAM_PRESENCE_REQ, A, 0, 0, nullptr, 0, 1);
  // Six bytes are the three of the mode TLV and three more out of the last header TLV, whose
  // length then points past the payload.
  cut.resize(cut.size() - 6);
  deliver(cut, kA);
  auto mode2 = request(PT_PARAM_PRESENCE_REQ, A, 0, 0, nullptr, 0);
  // Appended by hand with length 2, since request always writes the mode TLV with length 1.
  mode2.insert(mode2.end(), {PT_PARAM_TLV_MODE, 2, 1, 1});
  deliver(mode2, kA);
  EXPECT_TRUE(g_sent.empty());
  // Unknown codes are ignored.
  auto other = request(0x55, A, 0, 0, nullptr, 0);
  EXPECT_EQ(deliver(other, kA), -1);
}

TEST_F(Param, IdleSessionEnds) {
  sim::clock_drive(true);
  exact(PT_PARAM_SESSION_START_REQ, A, 3, 1);
  sim::clock_advance_ns((PT_PARAM_SESSION_IDLE_MS - 1000) * 1000000ull);
  exact(PT_PARAM_VALUE_GET_REQ, A, 3, 1);  // activity keeps it
  // 238 s have now passed since the start but only 119 s since the get, so the session is still
  // alive.
  sim::clock_advance_ns((PT_PARAM_SESSION_IDLE_MS - 1000) * 1000000ull);
  EXPECT_EQ(g_usParamSessionID, 3);
  exact(PT_PARAM_SESSION_START_REQ, B, 4, 1);
  EXPECT_EQ(last_reply().result, 1);
  // This makes 121 s since A's get. B's refused start in between did not count as activity for A's
  // session, so B now gets in.
  sim::clock_advance_ns(2000 * 1000000ull);
  exact(PT_PARAM_SESSION_START_REQ, B, 4, 1);
  EXPECT_EQ(last_reply().result, 0);
  EXPECT_EQ(g_ulParamDstIPAddr, kB);
  // The driven clock is not part of the fixture, so it has to be handed back here for the tests
  // that follow.
  sim::clock_drive(false);
}

// The readers of the sub-protocol's TLVs at the list's edges.
TEST(ParamTlv, HeaderAndLookupAtTheEdges) {
  using Bytes = std::vector<uint8_t>;
  const Bytes session = {'1', 2, 0x12, 0x34};
  const Bytes src_ip = {'7', 4, 0xC6, 0x12, 0, 1};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* name;
    Bytes area;
    int header;  // bytes of header TLVs read, or -1
    int mode;    // offset of TLV 17 after them, or -1
  } cases[] = {
      {"header, then mode", cat({session, src_ip, {17, 1, 1}}), 10, 0},
      {"header ends at another type", cat({session, {17, 1, 0}, src_ip}), 4, 0},
      {"header only, exact end", cat({session, src_ip}), 10, -1},
      {"a trailing byte is no TLV", cat({session, {'7'}}), 4, -1},
      {"header TLV of length 0", cat({{'1', 0}, src_ip}), -1, -1},
      {"header TLV runs past the end", cat({session, {'7', 4, 0xC6}}), -1, -1},
      {"zero-length mode at the end", cat({session, {17, 0}}), 4, 0},
      {"mode behind a TLV that runs past", cat({session, {9, 40, 0}, {17, 1, 1}}), 4, -1},
  };
  for (const auto& c : cases) {
    PtParamHeader h{};
    int n = ptPktCmnGetParamHeader(c.area.data(), static_cast<int>(c.area.size()), &h);
    EXPECT_EQ(n, c.header) << c.name;
    if (n < 0) continue;
    // The search starts after the n header bytes and its offset counts from there: in the first
    // case TLV 17 sits at byte 10 of the area and the expected answer is 0.
    EXPECT_EQ(ptPktCmnFindAndGetParamTLV(c.area.data() + n, static_cast<int>(c.area.size()) - n, PT_PARAM_TLV_MODE,
                                         nullptr, 0),
              c.mode)
        << c.name;
    // Four bytes are one whole session TLV, and 0x12 0x34 must read as 0x1234, high byte first.
    if (n >= 4) {
      EXPECT_EQ(h.session, 0x1234) << c.name;
    }
  }
  uint8_t type = 0, len = 0;
  const uint8_t* value = nullptr;
  const uint8_t one[] = {17, 1, 1, 0xEE};
  // The return value is the size of the whole TLV, 2 + 1 = 3, so the trailing 0xEE is left alone;
  // value points into the input, not to a copy.
  EXPECT_EQ(ptPktCmnGetParamTLV(one, 4, &type, &len, &value), 3);
  EXPECT_EQ(value, one + 2);
  EXPECT_EQ(ptPktCmnGetParamTLV(one, 2, &type, &len, &value), -1) << "value past the room";
  EXPECT_EQ(ptPktCmnGetParamTLV(nullptr, 4, &type, &len, &value), -1);
}

}  // namespace
