// NAT discovery client and responder against a fake send path and timers.
#include "sigproto/ptstun.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "platform/ptmsg.h"

namespace {

// Addresses are in host order, as the start and responder functions take them. kNat serves both as
// the mapped address a client learns and as the datagram source the responder sees.
constexpr uint32_t kOwn = 0xC6120002;   // 198.18.0.2
constexpr uint32_t kPeer = 0xC6120001;  // 198.18.0.1
constexpr uint32_t kNat = 0xCB007101;   // 203.0.113.1
constexpr uint32_t kOther = 0xC6120009;

// One message as the send path received it. The payload is copied, so a test can inspect it after
// the sender's buffer has gone; it starts at the sub-protocol byte, which puts the first TLV at
// offset 2.
struct Sent {
  uint8_t sender, code;
  uint32_t sub;
  uint32_t ip;
  uint16_t port;
  uint8_t flags, options;
  std::vector<uint8_t> payload;
};

// Entries stay in g_timers after a kill or expiry and only lose their live flag, so ids stay
// unique within a test and a dead timer can still be examined.
struct Timer {
  uint32_t id, ms, value;
  bool live;
};

std::vector<Sent> g_sent;
std::vector<Timer> g_timers;
bool g_send_fails;
// Run inside the next send, as a reply handled on the receive thread before
// the sending thread returns.
void (*g_during_send)();

int live_timers() {
  int n = 0;
  for (const auto& t : g_timers) n += t.live;
  return n;
}

// Stands in for the send path: it takes the queue message apart again and records it. A simulated
// failure returns before anything is recorded or the hook runs.
int fake_send(const uint8_t* msg, uint8_t flags, uint8_t options) {
  if (g_send_fails) return -1;
  if (auto f = g_during_send) {
    // Cleared before the call, so a send made from inside the hook does not run it again.
    g_during_send = nullptr;
    f();
  }
  Sent s{};
  ptMsgQReadHeaderAll(msg, &s.sender, &s.code, nullptr);
  const uint8_t *ai, *data;
  uint16_t l1, l2;
  EXPECT_EQ(ptMsgQGetParamType3(msg, &s.sub, &ai, &l1, &data, &l2), 0);
  int i = ptPktTxGetIEFieldIndex(ai, l1, PT_ADDR_INFO_IPV4);
  int p = ptPktTxGetIEFieldIndex(ai, l1, PT_ADDR_INFO_PORT);
  EXPECT_GE(i, 0);
  EXPECT_GE(p, 0);
  // The 2 skips the element's type and length bytes. Address and port are copied without a byte
  // swap, and the tests compare them directly with host-order constants.
  std::memcpy(&s.ip, ai + i + 2, 4);
  std::memcpy(&s.port, ai + p + 2, 2);
  s.flags = flags;
  s.options = options;
  s.payload.assign(data, data + l2);
  g_sent.push_back(s);
  return 0;
}

// Ids count up from 1. No time passes here and the callback is dropped: a timer expires only when
// a test calls expire_live_timer(), which calls ptPktTxSTUNTmrCB itself.
uint32_t fake_register(uint32_t ms, uint32_t value, int (*)(uint32_t, uint32_t, void*)) {
  uint32_t id = static_cast<uint32_t>(g_timers.size()) + 1;
  g_timers.push_back({id, ms, value, true});
  return id;
}

// Killing an unknown or already dead id changes nothing and still returns 0.
int fake_kill(uint32_t id) {
  for (auto& t : g_timers)
    if (t.id == id) t.live = false;
  return 0;
}

uint32_t own_ip() { return kOwn; }
uint16_t own_port() { return 5588; }
int no_queue() { return -1; }

// Builds a message: sub-protocol 1, type, then TLVs.
struct Msg {
  std::vector<uint8_t> b{1, 0};
  explicit Msg(uint8_t type) { b[1] = type; }
  // Appends ten bytes whatever len says; len only sets the length byte, which lets a test build a
  // TLV that lies about its size. addr(1, kPeer, 5588) gives 1 8 0 1 0x15 0xD4 198 18 0 1.
  Msg& addr(uint8_t t, uint32_t ip, uint16_t port, uint8_t len = 8) {
    uint8_t v[10];
    bytes::Writer w(v, sizeof v);
    w.u8(t).u8(len).u8(0).u8(1).be16(port).be32(ip);
    b.insert(b.end(), v, v + 10);
    return *this;
  }
  // Two-byte value, high byte first: u16(66, 2) appends 66 2 0 2.
  Msg& u16(uint8_t t, uint16_t v) {
    b.insert(b.end(), {t, 2, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    return *this;
  }
};

// The packet only points into m's bytes, so it is valid for this call alone. src and port play the
// datagram's source, which may differ from the address in the sender TLV.
int deliver(const Msg& m, uint32_t src, uint16_t port, bool reply) {
  PtRxGenPkt p{m.b.data(), m.b.size(), src, port, 0x44};
  return ptPktRxProcessSubCtlSTUNMsg(&p, reply ? 1 : 0);
}

// A reply with every TLV the client wants. The last one carries address 0 and only a port, 6254,
// the port from which the type 1 test later sends its second reply.
Msg full_reply(uint32_t mapped, uint16_t mport) {
  Msg m(PT_STUN_BIND_REP);
  m.addr(PT_STUN_TLV_SRC, kPeer, 5588).addr(PT_STUN_TLV_DST, kNat, 40000);
  m.addr(PT_STUN_TLV_MAPPED, mapped, mport).addr(PT_STUN_TLV_OTHER, 0, 6254);
  return m;
}

// The TLV of a type in a sent message, as (ip, port) or u16.
bool tlv_addr(const Sent& s, uint8_t type, uint32_t* ip, uint16_t* port) {
  // The TLV area begins after the two leading bytes, and the index returned is relative to that
  // area, so the 2 is added again when reading.
  int at = ptPktCmnGetSTUNTLVTypeIndex(s.payload.data() + 2, static_cast<int>(s.payload.size() - 2), type);
  if (at < 0) return false;
  // The 4 skips type, length, a zero byte and the family. For a TLV at index 0 the port is in
  // payload bytes 6-7 and the address in 8-11.
  bytes::Reader r(s.payload.data() + 2 + at + 4, 6);
  *port = r.be16();
  *ip = r.be32();
  return true;
}

// Same lookup for a two-byte value: bytes 0 8 after type and length give 8. If the TLV is absent,
// *v is left untouched.
bool tlv_u16(const Sent& s, uint8_t type, uint16_t* v) {
  int at = ptPktCmnGetSTUNTLVTypeIndex(s.payload.data() + 2, static_cast<int>(s.payload.size() - 2), type);
  if (at < 0) return false;
  *v = static_cast<uint16_t>(s.payload[2 + at + 2] << 8 | s.payload[2 + at + 3]);
  return true;
}

class Stun : public ::testing::Test {
 protected:
  // Table-driven tests also call this at the top of each round, because the protocol's state is
  // global and would otherwise carry over from the previous case.
  void SetUp() override {
    g_sent.clear();
    g_timers.clear();
    g_send_fails = false;
    g_during_send = nullptr;
    g_tPtStunPorts = {fake_send, fake_register, fake_kill, own_ip, own_port, no_queue};
    g_blPtSTUNEnabled = 1;
    // Timer ids restart at 1 once g_timers is cleared, so an id left from an earlier test could
    // match a new timer; this value means none.
    g_uiSTUNClientTmrID = 0xFFFFFF00u;
    ptPktCmnInitSTUNVars();
  }
  void TearDown() override { g_blPtSTUNEnabled = 0; }
  // Expires the timer the client currently holds; one that is live but no longer stored in
  // g_uiSTUNClientTmrID does not count.
  void expire_live_timer() {
    for (auto& t : g_timers)
      if (t.live && t.id == g_uiSTUNClientTmrID) {
        t.live = false;
        ptPktTxSTUNTmrCB(t.id, t.value, nullptr);
        // Leaving at once matters: the callback may start another step and register a timer, and
        // growing g_timers would invalidate the loop's iterators.
        return;
      }
    FAIL() << "no live reply timer";
  }
};

TEST_F(Stun, ClientRequestAndTypeZeroResult) {
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0);
  ASSERT_EQ(g_sent.size(), 1u);
  const Sent& r = g_sent[0];
  EXPECT_EQ(r.sender, 0);
  EXPECT_EQ(r.code, GenReq);
  EXPECT_EQ(r.sub, 24u);
  EXPECT_EQ(r.flags, 0x44);
  EXPECT_EQ(r.ip, kPeer);
  EXPECT_EQ(r.port, 5588);
  // 1, 1, TLV 1 (own address), TLV 2 (destination), nothing else.
  const uint8_t want[] = {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 198, 18, 0, 2, 2, 8, 0, 1, 0x15, 0xD4, 198, 18, 0, 1};
  EXPECT_EQ(r.payload, std::vector<uint8_t>(want, want + sizeof want));
  ASSERT_EQ(g_timers.size(), 1u);
  EXPECT_EQ(g_timers[0].ms, 4000u);
  EXPECT_EQ(g_timers[0].value, 0u);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_RUNNING);
  // While a procedure runs there is no result to read, hence -1. The getter also accepts null for
  // outputs the caller does not want.
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(nullptr, nullptr), -1);
  // A second start while running is refused and sends nothing.
  EXPECT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), -1);
  EXPECT_EQ(g_sent.size(), 1u);

  EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0);
  EXPECT_FALSE(g_timers[0].live) << "a reply kills the reply timer";
  uint32_t ip = 0;
  uint16_t port = 0;
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_DONE);
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, &port), 0);
  EXPECT_EQ(ip, kNat);
  EXPECT_EQ(port, 40000);
  // The sender TLV (kPeer, 5588) equals the datagram's source, so no NAT is seen in front of the
  // peer. ResponderRepliesAndErrors has the opposite case.
  EXPECT_EQ(ptPktCmnCheckSTUNRepPeerNATEnv(), 0);
}

// However a procedure ends without a mapped address, the outcome must look the same: state ENDED,
// and a getter that succeeds with address 0 and port 0, unlike the -1 it gives while running.
TEST_F(Stun, ClientEndsWithoutResult) {
  struct Case {
    const char* what;
    int how;  // 0 reply without 129, 1 error reply, 2 timer, 3 give-up, 4 reply without 1, 5 type 2 reply
  } cases[] = {{"no mapped TLV", 0}, {"error reply", 1}, {"reply timer", 2},
               {"retransmission given up", 3}, {"no sender TLV", 4}, {"type 2", 5}};
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(ptPktCmnStartSTUNProc(c.how == 5 ? 2 : 0, kPeer, 5588), 0) << c.what;
    if (c.how == 0) {
      Msg m(PT_STUN_BIND_REP);
      m.addr(PT_STUN_TLV_SRC, kPeer, 5588).addr(PT_STUN_TLV_OTHER, 0, 6254);
      // An incomplete reply returns -1 and yet ends the procedure, whereas the well-formed error
      // reply below counts as handled and returns 0.
      EXPECT_EQ(deliver(m, kPeer, 5588, true), -1);
    } else if (c.how == 1) {
      Msg m(PT_STUN_BIND_ERR_REP);
      m.addr(PT_STUN_TLV_SRC, kPeer, 5588).u16(PT_STUN_TLV_ERR_CODE, 8);
      EXPECT_EQ(deliver(m, kPeer, 5588, true), 0);
      EXPECT_EQ(g_usSTUNErrorCode, 8);
    } else if (c.how == 2) {
      expire_live_timer();
    } else if (c.how == 3) {
      ptPktCmnSTUNReqGivenUp();
      // The give-up has to kill the reply timer too, or it could expire later, during the next
      // procedure.
      EXPECT_FALSE(g_timers[0].live);
    } else if (c.how == 4) {
      Msg m(PT_STUN_BIND_REP);
      m.addr(PT_STUN_TLV_MAPPED, kNat, 1).addr(PT_STUN_TLV_OTHER, 0, 6254);
      EXPECT_EQ(deliver(m, kPeer, 5588, true), -1);
    } else {
      // A type 2 procedure accepts the reply but does not finish on it. Only the timer ends it,
      // and the address in this reply does not become the result.
      EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0);
      EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_RUNNING) << "type 2 keeps running";
      expire_live_timer();
    }
    // Nonzero start values show that the getter really writes the zeros.
    uint32_t ip = 1;
    uint16_t port = 1;
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_ENDED) << c.what;
    EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, &port), 0) << c.what;
    EXPECT_EQ(ip, 0u) << c.what;
    EXPECT_EQ(port, 0) << c.what;
    // A new procedure may start after the end.
    EXPECT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0) << c.what;
  }
}

TEST_F(Stun, TypeOneSecondRequestAndItsTimeout) {
  ASSERT_EQ(ptPktCmnStartSTUNProc(1, kPeer, 5588), 0);
  // Handling the first reply sends the second request from within the same call, so two messages
  // are recorded when deliver() returns.
  EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0);
  ASSERT_EQ(g_sent.size(), 2u);
  uint16_t change = 0;
  EXPECT_TRUE(tlv_u16(g_sent[1], PT_STUN_TLV_CHANGE_REQ, &change));
  EXPECT_EQ(change, 2);
  EXPECT_EQ(g_sent[1].ip, kPeer);
  EXPECT_EQ(g_sent[1].port, 5588);
  // The upper half is 1, matching the procedure type, and the lower half is 4, the step now
  // running: 65536 + 4 = 65540.
  EXPECT_EQ(g_timers.back().value, (1u << 16) | 4u);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(0), PT_STUN_DONE);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(4), PT_STUN_RUNNING);
  expire_live_timer();
  uint32_t ip = 0;
  // Silence after the second request ends only step 4. The procedure still counts as done and
  // keeps the mapped address from step 0.
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_DONE);
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, nullptr), 0);
  EXPECT_EQ(ip, kNat);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(4), PT_STUN_ENDED);
}

TEST_F(Stun, TypeOneSecondReplyComesFromTheOtherPort) {
  ASSERT_EQ(ptPktCmnStartSTUNProc(1, kPeer, 5588), 0);
  EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0);
  ASSERT_EQ(g_sent.size(), 2u);
  // The responder answers a change-of-port request from its other socket.
  EXPECT_EQ(deliver(full_reply(kNat, 40000), kOther, 6254, true), -1);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(4), PT_STUN_RUNNING);
  // Right address, other port: accepted here because the pending request asked for a change of
  // port. The same port from kOther was refused above, so the address must still match.
  EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 6254, true), 0);
  EXPECT_EQ(live_timers(), 0);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(4), PT_STUN_DONE);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_DONE);
  uint32_t ip = 0;
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, nullptr), 0);
  EXPECT_EQ(ip, kNat);
  // A type-0 request takes its reply from its own port only.
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0);
  // The allowance for the other port must not outlive the type 1 procedure.
  EXPECT_EQ(deliver(full_reply(kNat, 1), kPeer, 6254, true), -1);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_RUNNING);
}

// Covers a receive thread that is faster than the sender. The start must not set the state back to
// running or leave a timer behind when the reply was handled inside its own send.
TEST_F(Stun, ReplyHandledBeforeTheSendReturns) {
  g_during_send = [] { EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0); };
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_DONE);
  EXPECT_EQ(live_timers(), 0) << "no reply timer left behind";
  uint16_t port = 0;
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(nullptr, &port), 0);
  EXPECT_EQ(port, 40000);
}

TEST_F(Stun, RepliesOnlyFromTheRequestPeerWhileRunning) {
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0);
  // From another address or port: ignored, the timer keeps running.
  EXPECT_EQ(deliver(full_reply(0x0A000001, 1), kOther, 5588, true), -1);
  EXPECT_EQ(deliver(full_reply(0x0A000001, 1), kPeer, 5589, true), -1);
  EXPECT_TRUE(g_timers[0].live);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_RUNNING);
  EXPECT_EQ(deliver(full_reply(kNat, 40000), kPeer, 5588, true), 0);
  // A late error reply or bad reply cannot clear the result.
  Msg err(PT_STUN_BIND_ERR_REP);
  err.addr(PT_STUN_TLV_SRC, kPeer, 5588).u16(PT_STUN_TLV_ERR_CODE, 4);
  // The source is right this time; these are refused because no procedure is running. While one
  // runs, each of the two would end it with a zero address.
  EXPECT_EQ(deliver(err, kPeer, 5588, true), -1);
  Msg bad(PT_STUN_BIND_REP);
  bad.addr(PT_STUN_TLV_SRC, kPeer, 5588);
  EXPECT_EQ(deliver(bad, kPeer, 5588, true), -1);
  uint32_t ip = 0;
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_DONE);
  EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, nullptr), 0);
  EXPECT_EQ(ip, kNat);
}

// Each row is one request from kNat:40000 and the single answer it must cause. A resp_ip of 0
// leaves the response address TLV out, and expect_err 0 means a normal reply.
TEST_F(Stun, ResponderRepliesAndErrors) {
  struct Case {
    const char* what;
    bool src_tlv;
    uint32_t resp_ip;
    uint16_t resp_port;
    int change;  // -1: none
    uint32_t second;
    uint16_t expect_err;  // 0: a bind reply
    uint32_t to_ip;
    uint8_t options;
  } cases[] = {
      {"plain", true, 0, 0, -1, 0, 0, kNat, 0},
      {"no sender TLV", false, 0, 0, -1, 0, 2, kNat, 0},
      {"change IP, no second responder", true, 0, 0, 1, 0, 8, kNat, 0},
      {"invalid change bits", true, 0, 0, 4, 0, 4, kNat, 0},
      {"response address is our own", true, kOwn, 5588, -1, 0, 4, kNat, 0},
      {"response address elsewhere", true, kOther, 7000, -1, 0, 4, kNat, 0},
      {"response address is the source", true, kNat, 40000, -1, 0, 0, kNat, 0},
      {"change port", true, 0, 0, 2, 0, 0, kNat, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    Msg m(PT_STUN_BIND_REQ);
    if (c.src_tlv) m.addr(PT_STUN_TLV_SRC, kPeer, 5588);
    m.addr(PT_STUN_TLV_DST, kOwn, 5588);
    if (c.resp_ip) m.addr(PT_STUN_TLV_RESP_ADDR, c.resp_ip, c.resp_port);
    if (c.change >= 0) m.u16(PT_STUN_TLV_CHANGE_REQ, static_cast<uint16_t>(c.change));
    // Returns 0 for the error rows as well: answering with an error reply still counts as handling
    // the request.
    EXPECT_EQ(deliver(m, kNat, 40000, false), 0) << c.what;
    ASSERT_EQ(g_sent.size(), 1u) << c.what;
    const Sent& s = g_sent[0];
    EXPECT_EQ(s.sender, 5);
    EXPECT_EQ(s.code, GenRep);
    EXPECT_EQ(s.sub, 32u);
    // The answer goes to the datagram's source in every row, even when the request names
    // kOther:7000 as its response address.
    EXPECT_EQ(s.ip, c.to_ip) << c.what;
    // Only the accepted change-of-port request (bits 2) sets options to 1 on the send.
    EXPECT_EQ(s.options, c.options) << c.what;
    uint16_t code = 0;
    if (c.expect_err) {
      EXPECT_EQ(s.payload[1], PT_STUN_BIND_ERR_REP) << c.what;
      EXPECT_TRUE(tlv_u16(s, PT_STUN_TLV_ERR_CODE, &code));
      EXPECT_EQ(code, c.expect_err) << c.what;
    } else {
      EXPECT_EQ(s.payload[1], PT_STUN_BIND_REP) << c.what;
      uint32_t ip = 0;
      uint16_t port = 0;
      EXPECT_TRUE(tlv_addr(s, PT_STUN_TLV_MAPPED, &ip, &port));
      // The mapped address is the source the responder saw, kNat:40000, not the kPeer:5588 the
      // requester wrote in its sender TLV.
      EXPECT_EQ(ip, kNat);
      EXPECT_EQ(port, 40000);
      EXPECT_TRUE(tlv_addr(s, PT_STUN_TLV_OTHER, &ip, &port));
      EXPECT_EQ(port, 6254);
      // The echo TLV appears only when the request named a response address.
      EXPECT_EQ(tlv_addr(s, PT_STUN_TLV_ECHO_RESP, &ip, &port), c.resp_ip != 0) << c.what;
    }
  }
  // The request's sender TLV against its datagram source: behind NAT.
  EXPECT_EQ(ptPktCmnCheckSTUNReqPeerNATEnv(), 1);
}

// An index counts from the start of the area. In the fourth row the unknown TLV takes 2 + 1 bytes,
// so type 66 is found at 3.
TEST_F(Stun, TlvsOfTheWrongSizeOrPastTheEndAreRefused) {
  struct Case {
    std::vector<uint8_t> area;
    uint8_t type;
    int at;
  } cases[] = {
      {{1, 8, 0, 1, 0, 1, 1, 2, 3, 4}, 1, 0},
      {{1, 6, 0, 1, 0, 1, 1, 2}, 1, -1},               // short address
      {{1, 8, 0, 1, 0, 1, 1, 2, 3}, 1, -1},            // runs past the end
      {{9, 1, 0, 66, 2, 0, 2}, 66, 3},                 // after an unknown TLV
      {{66, 3, 0, 2, 0}, 66, -1},                      // change request of 3 bytes
      {{9, 200, 0, 66, 2, 0, 2}, 66, -1},              // unknown TLV claiming past the end
      {{132, 2, 0}, 132, -1},                          // fewer than the value
      {{}, 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(c.area.data(), static_cast<int>(c.area.size()), c.type), c.at);
  // A reply whose mapped TLV has a wrong length ends the procedure.
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), 0);
  Msg m(PT_STUN_BIND_REP);
  // The mapped TLV claims 7 bytes instead of 8, so the lookup reports it as absent and the client
  // ends as if it had not been sent.
  m.addr(PT_STUN_TLV_SRC, kPeer, 5588).addr(PT_STUN_TLV_MAPPED, kNat, 1, 7).addr(PT_STUN_TLV_OTHER, 0, 6254);
  EXPECT_EQ(deliver(m, kPeer, 5588, true), -1);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_ENDED);
}

TEST_F(Stun, StartRules) {
  EXPECT_EQ(ptPktCmnStartSTUNProc(3, kPeer, 5588), -1);
  g_send_fails = true;
  EXPECT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), -1);
  // A failed send must not leave the state at running, since that would refuse every later start.
  // The step records FAILED, while the procedure as a whole is ENDED.
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_ENDED);
  EXPECT_EQ(ptPktCmnGetSTUNStepState(0), PT_STUN_FAILED);
  EXPECT_EQ(live_timers(), 0);
  g_send_fails = false;
  g_blPtSTUNEnabled = 0;
  EXPECT_EQ(ptPktCmnStartSTUNProc(0, kPeer, 5588), -1);
  // Switching discovery off hides the ENDED state of the earlier attempt.
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_OFF);
  // Messages are ignored while discovery is off.
  EXPECT_EQ(deliver(full_reply(kNat, 1), kPeer, 5588, true), -1);
}

}  // namespace
