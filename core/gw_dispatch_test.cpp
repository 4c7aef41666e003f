// Tests: message building, the dispatcher, its table and the sender rule.
#include "core/base/gw_send.h"
#include "core/base/ipkts_route.h"
#include "core/gw_dispatch.h"
#include "core/gw_linectl.h"
#include "core/gw_status.h"
#include "core/gw_toneplan.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/daxl.h"
#include "core/gw_peercmds.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "core/gw_restart.h"
#include "core/gw_stats.h"
#include "core/testing/peer_queues.h"
#include "line/line_if.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptmac.h"
#include "sigproto/ptrx.h"
#include "voice/voice_if.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_test::msg;
using peer_test::queued;

// Copies the bytes as they lie in memory, so the word compares equal to a call ID in a message on
// a host of either byte order.
uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t x[4] = {a, b, c, d};
  uint32_t w;
  std::memcpy(&w, x, 4);
  return w;
}

// Board model and registration state of each test.
class Dispatch : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    peer_test::reset_peer_state();
    model(8);
  }
  // The four-port model keeps eight channels and starts at port 4, so its lines are ports 4-7. It
  // also clears the per-port flags and opens the registration gate, which lets a test call it
  // again between cases.
  void model(int ports) {
    g_bDaxl4 = ports == 4;
    g_cMaxChannel = ports == 32 ? 32 : 8;
    g_START_PORT_NO = ports == 4 ? 4 : 0;
    // All 32 entries are filled for every model, so a call ID beyond the channel count is dropped
    // because of the bound and not for want of an entry.
    for (int i = 0; i < 32; i++) g_dwCallID[i] = word(0x10, 0x00, 0x00, static_cast<uint8_t>(i));
    std::memset(pxCidInfo, 0, sizeof pxCidInfo);
    std::memset(LoopDiscReqFlag, 0, sizeof LoopDiscReqFlag);
    std::memset(g_bFaxMode, 0, sizeof g_bFaxMode);
    g_bSetCallID = g_bSetCadence = 1;
    // Starts at 1, so a test can see a message clear it.
    g_oCmdProcessFlag = 1;
    tr_bt_Flag = 0;
  }
  // Wraps the peer message in the queue layout, so the dispatcher's length checks run as well as
  // the handler.
  void deliver(const Bytes& peer_msg) {
    auto q = queued(peer_msg);
    Process_IPKTS_Msg(q.data(), static_cast<int>(q.size()));
  }
  // Port whose caller-ID flag a message 161 set, -1 none.
  int cli_port() {
    // Returns the lowest port flagged; a test that reuses it must clear the flags in between, as
    // model() does.
    for (int p = 0; p < 32; p++)
      if (pxCidInfo[p].CliRcvBit) return p;
    return -1;
  }
};

struct RouteCase {
  uint8_t code;
  IpktsForm form;
  // Handlers have different signatures, so they are compared as plain addresses.
  const void* fn;
  IpktsCond cond = IpktsCond::Always;
};

// Returns the first pointer set, which identifies the handler as long as a route sets just one.
const void* fnp(const IpktsRoute& r) {
  if (r.none) return reinterpret_cast<const void*>(r.none);
  if (r.led) return reinterpret_cast<const void*>(r.led);
  if (r.bytes) return reinterpret_cast<const void*>(r.bytes);
  if (r.port_bytes) return reinterpret_cast<const void*>(r.port_bytes);
  if (r.port_slot) return reinterpret_cast<const void*>(r.port_slot);
  if (r.port) return reinterpret_cast<const void*>(r.port);
  return nullptr;
}
template <class Fn>
const void* P(Fn* f) {
  // C++ leaves the cast from a function to an object pointer to the implementation; POSIX systems
  // support it.
  return reinterpret_cast<const void*>(f);
}

TEST(DispatchTable, EveryCodeReachesItsHandlerInItsArgumentForm) {
  using F = IpktsForm;
  // The codes are written as numbers, so a changed constant in the message header fails here and
  // does not move the expectation along with it.
  const RouteCase cases[] = {
      {0, F::None, P(Status_IPKTS_Msg)},
      {1, F::PortArea, P(Cmd_Restart)},
      {4, F::Led, P(Cmd_Led_Flash)},
      {5, F::FromCode, P(Cmd_SetToneCadence)},
      {6, F::FromCode, P(Cmd_SetToneFrequency)},
      {7, F::FromCode, P(Cmd_SetAttributes)},
      {8, F::Area, P(Cmd_Upgrade_FTPSet)},
      {10, F::PortArea, P(Parse_HUBP_Info_Set)},
      {29, F::PortArea, P(Cmd_Polling)},
      {30, F::PortArea, P(HUBP_Restart)},
      {31, F::PortSlot, P(CallID_Set_Ack)},
      {64, F::PortFromCode, P(Cmd_OpenRtpPort)},
      {65, F::PortFromCode, P(Cmd_CloseRtpPort)},
      {66, F::PortArea, P(Dev_Connect_Voice), IpktsCond::NotFax},
      {67, F::PortArea, P(Dev_Disconnect_Voice)},
      {68, F::PortFromCode, P(Cmd_ToneRingCmdSvc)},
      {69, F::PortFromCode, P(Cmd_DTMFDigitRTPSendCommand)},
      {70, F::PortFromCode, P(LineAttributesMsg)},
      {71, F::PortFromCode, P(Cmd_DTMFDigitCommand)},
      {72, F::PortFromCode, P(Cmd_DTMFModeCommand)},
      {73, F::PortFromCode, P(Cmd_Dev_Rtp_Band)},
      {77, F::PortArea, P(Set_Echo_Cancel)},
      {86, F::Area, P(Mac_Change)},
      {96, F::PortArea, P(Cmd_Fax_Tone)},
      {112, F::PortArea, P(Set_QYMac_Change)},
      {144, F::PortArea, P(Cmd_Stat_Req)},
      {145, F::PortArea, P(Cmd_Line_Control)},
      {160, F::PortArea, P(Cmd_MsgWait_Control)},
      {161, F::PortFromCode, P(Ipkts_CliData)},
      {162, F::PortArea, P(Ipkts_LoopDisc)},
      {227, F::Port, P(SLX_GR909Start), IpktsCond::NewBoard},
  };
  // Marks the codes seen above; the loop at the end demands a null route for the others. A new
  // route therefore needs its row in this table.
  bool listed[256] = {};
  for (const auto& c : cases) {
    listed[c.code] = true;
    const IpktsRoute* r = IpktsRouteOf(c.code);
    ASSERT_NE(r, nullptr) << int(c.code);
    EXPECT_EQ(r->form, c.form) << int(c.code);
    EXPECT_EQ(fnp(*r), c.fn) << int(c.code);
    EXPECT_EQ(r->cond, c.cond) << int(c.code);
  }
  for (int c = 0; c < 256; c++)
    if (!listed[c]) {
      EXPECT_EQ(IpktsRouteOf(static_cast<uint8_t>(c)), nullptr) << c;
    }
}

// What a recording handler was given.
struct Got {
  int calls = 0, port = -1, len = -1;
  Bytes data;
  uint8_t slot = 0;
} g_got;
void rec_pb(int port, const uint8_t* p, int len) {
  g_got.calls++;
  g_got.port = port;
  g_got.len = len;
  // The length is held at zero or more, and rec_port passes a null pointer with length 0, which
  // gives an empty range.
  g_got.data.assign(p, p + (len > 0 ? len : 0));
}
// Port -1 records that the form hands over no port.
void rec_b(const uint8_t* p, int len) { rec_pb(-1, p, len); }
void rec_led(uint8_t v) { rec_pb(-1, &v, 1); }
void rec_slot(int port, uint8_t slot, const uint8_t* p, int len) {
  rec_pb(port, p, len);
  g_got.slot = slot;
}
void rec_port(int port) { rec_pb(port, nullptr, 0); }

TEST_F(Dispatch, ArgumentFormsGiveTheAreaOrTheBytesFromTheCode) {
  const Bytes m = msg(word(1, 2, 3, 4), 99, {0x11, 2, 0xA1, 0xA2}, 0x33);
  struct Case {
    const char* name;
    IpktsRoute r;
    int port, len;
    Bytes data;
  };
  // Sets every handler pointer, so a count of one call shows that the form alone decides which is
  // used.
  auto route = [](IpktsForm f) {
    IpktsRoute r;
    r.form = f;
    r.port_bytes = rec_pb;
    r.bytes = rec_b;
    r.led = rec_led;
    r.port_slot = rec_slot;
    r.port = rec_port;
    return r;
  };
  // The area has 4 bytes, so the forms that start at the code give 7: the code 99, the length 0
  // and 4, then the area. The LED form passes only the second area byte.
  const Case cases[] = {
      {"area", route(IpktsForm::Area), -1, 4, {0x11, 2, 0xA1, 0xA2}},
      {"port, area", route(IpktsForm::PortArea), 5, 4, {0x11, 2, 0xA1, 0xA2}},
      {"from code", route(IpktsForm::FromCode), -1, 7, {99, 0, 4, 0x11, 2, 0xA1, 0xA2}},
      {"port, from code", route(IpktsForm::PortFromCode), 5, 7, {99, 0, 4, 0x11, 2, 0xA1, 0xA2}},
      {"led byte", route(IpktsForm::Led), -1, 1, {2}},
      {"port only", route(IpktsForm::Port), 5, 0, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a count or data left by the case before cannot satisfy the checks.
    g_got = {};
    IpktsInvoke(c.r, 5, m.data());
    EXPECT_EQ(g_got.calls, 1) << c.name;
    EXPECT_EQ(g_got.port, c.port) << c.name;
    EXPECT_EQ(g_got.len, c.len) << c.name;
    EXPECT_EQ(g_got.data, c.data) << c.name;
  }
  g_got = {};
  IpktsInvoke(route(IpktsForm::PortSlot), 0, m.data());
  // The slot is byte 4 of the header, which the other forms do not pass on.
  EXPECT_EQ(g_got.slot, 0x33);

  // Conditions: connect not in fax mode, line test only on a SLX board.
  IpktsRoute fax = route(IpktsForm::PortArea);
  fax.cond = IpktsCond::NotFax;
  g_bFaxMode[5] = 1;
  g_got = {};
  IpktsInvoke(fax, 5, m.data());
  EXPECT_EQ(g_got.calls, 0);
  IpktsRoute slx = route(IpktsForm::Port);
  slx.cond = IpktsCond::NewBoard;
  // The same route is called with the flag at 0 and then at 1; the count goes from 0 to 1 without
  // a reset, so only the second call got through.
  g_bNewBoard = 0;
  IpktsInvoke(slx, 5, m.data());
  EXPECT_EQ(g_got.calls, 0);
  g_bNewBoard = 1;
  IpktsInvoke(slx, 5, m.data());
  EXPECT_EQ(g_got.calls, 1);
  // The flag is a global, so it is put back for the tests that follow.
  g_bNewBoard = 0;
}

TEST_F(Dispatch, CallIdSelectsThePort) {
  struct Case {
    const char* name;
    int model;
    uint32_t callid;
    int port;  // -1 dropped
  };
  const uint32_t wild = word(0xAA, 0xBB, 0xCC, 0xDD);
  const Case cases[] = {
      {"entry 2, 32 ports", 32, word(0x10, 0, 0, 2), 2},
      {"entry 31, 32 ports", 32, word(0x10, 0, 0, 31), 31},
      {"entry 7, 8 ports", 8, word(0x10, 0, 0, 7), 7},
      {"entry 8 is beyond an 8-port board", 8, word(0x10, 0, 0, 8), -1},
      {"wildcard, 8 ports", 8, wild, 0},
      {"wildcard, 4 ports", 4, wild, 4},
      {"entry 1, 4 ports", 4, word(0x10, 0, 0, 1), 5},
      {"unknown call ID", 8, word(9, 9, 9, 9), -1},
  };
  for (const auto& c : cases) {
    model(c.model);
    // Code 161 is used because its handler leaves a flag at the port it was given, which makes the
    // chosen port visible.
    deliver(msg(c.callid, 161, {0x01, 1, 5}));
    EXPECT_EQ(cli_port(), c.port) << c.name;
  }
  // The wildcard wins even where it equals another entry.
  model(8);
  // Gives entry 3 the wildcard's bytes; the message must still reach port 0.
  g_dwCallID[3] = wild;
  deliver(msg(wild, 161, {}));
  EXPECT_EQ(cli_port(), 0);
}

TEST_F(Dispatch, GatedCodesAreDroppedSilentlyBeforeRegistration) {
  // With the trace on, a gate placed after the trace would print the dropped message, so empty
  // output also fixes the order of the two.
  tr_bt_Flag = 1;
  // The three pairs in which at least one flag is missing; one flag alone must not open the gate.
  for (auto flags : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}}) {
    g_bSetCallID = static_cast<uint8_t>(flags.first);
    g_bSetCadence = static_cast<uint8_t>(flags.second);
    testing::internal::CaptureStdout();
    deliver(msg(g_dwCallID[1], 161, {0x01, 1, 5}));
    deliver(msg(g_dwCallID[2], 162, {7}));
    deliver(msg(g_dwCallID[2], 66, {}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cli_port(), -1);
    EXPECT_EQ(LoopDiscReqFlag[0], 0);
    EXPECT_EQ(g_oCmdProcessFlag, 0) << "a dropped connect still ends the batch";
    // The dropped connect cleared it, so it is raised again or the next round would prove nothing.
    g_oCmdProcessFlag = 1;
  }
  g_bSetCallID = g_bSetCadence = 1;
  // Repeats the first message with both flags set, which shows that the gate was the reason for
  // the drops.
  deliver(msg(g_dwCallID[1], 161, {0x01, 1, 5}));
  EXPECT_EQ(cli_port(), 1);
}

TEST_F(Dispatch, UngatedCodesPassBeforeRegistration) {
  g_bSetCallID = g_bSetCadence = 0;
  // Puts the start value back, since only the change from 255 triggers the LED request and the
  // timer.
  g_bConnect = 255;
  CmdLedFlashReq = 0;
  deliver(msg(g_dwCallID[0], 7, {}));
  EXPECT_EQ(g_bConnect, 0);
  EXPECT_EQ(CmdLedFlashReq, 1);
  EXPECT_EQ(g_ConnectTimer, 1u);
  // Tone plan completion reaches its handler while unregistered.
  deliver(msg(g_dwCallID[0], 5, {0x13, 11, 0x82, 100, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0}));
  deliver(msg(g_dwCallID[0], 6, {0x16, 4, 0x01, 0xA9, 0, 0}));
  // Checked after the cadence and the frequency message have both gone through.
  EXPECT_EQ(g_bSetCadence, 1);
}

TEST_F(Dispatch, CloseConnectAndRingEndTheBatch) {
  struct Case {
    uint8_t code;
    bool fax;
    bool ends;
  };
  // The connect is tried in fax mode too: its handler is skipped there, yet the batch must still
  // end, because the flag is cleared before the route is looked up.
  const Case cases[] = {{65, false, true}, {66, false, true}, {66, true, true}, {68, false, true},
                        {64, false, false}, {67, false, false}, {29, false, false}};
  for (const auto& c : cases) {
    g_oCmdProcessFlag = 1;
    g_bFaxMode[1] = c.fax;
    deliver(msg(g_dwCallID[1], c.code, {}));
    EXPECT_EQ(g_oCmdProcessFlag, c.ends ? 0 : 1) << int(c.code) << (c.fax ? " fax" : "");
  }
}

TEST_F(Dispatch, LoopDisconnectTime) {
  struct Case {
    Bytes area;
    uint16_t ticks;
  };
  // No byte and a zero byte both give 50; of two bytes only the first counts, so {25, 1} gives
  // 250.
  const Case cases[] = {{{0}, 50}, {{7}, 70}, {{}, 50}, {{25, 1}, 250}};
  for (const auto& c : cases) {
    // The handler only adds bits to the flag, so it is cleared to make each case show its own.
    LoopDiscReqFlag[1] = 0;
    deliver(msg(g_dwCallID[6], 162, c.area));
    EXPECT_EQ(tmLoopDisc, c.ticks);
    EXPECT_EQ(LoopDiscReqFlag[1], 0x20) << "port 6 is bit 5 of group 1";
  }
}

TEST_F(Dispatch, MalformedMessagesAreDropped) {
  const Bytes good = msg(g_dwCallID[1], 161, {1, 1, 5});
  struct Case {
    const char* name;
    Bytes payload;
  };
  Bytes overlong = good;
  // Byte 8 is the low length byte; the area holds 3 bytes, so 4 claims one that is not there.
  overlong[8] = 4;  // IE area one byte longer than received
  const Case cases[] = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 8)},
      {"IE area does not fit", overlong},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    deliver(c.payload);
    EXPECT_EQ(cli_port(), -1) << c.name;
  }
  // A queue message whose payload length runs past the bytes received.
  auto q = queued(good);
  // Cut by one byte, the two part lengths no longer fit the total; 15 is below the 16 bytes of an
  // empty layout.
  Process_IPKTS_Msg(q.data(), static_cast<int>(q.size()) - 1);
  Process_IPKTS_Msg(q.data(), 15);
  EXPECT_EQ(cli_port(), -1);
  // The undamaged message must arrive, otherwise the drops above could have another cause.
  deliver(good);
  EXPECT_EQ(cli_port(), 1);
}

TEST_F(Dispatch, MessagesAreFramedWithSlotAndCallIdIEs) {
  uint8_t out[kIpktsMaxMsg];
  const uint8_t ies[] = {0x32, 1, 0};
  const uint32_t id = word(0x10, 0x20, 0x30, 0x40);
  g_oSlot = 9;
  // The slot word is set from bytes in memory order, so the expected 0x01, 0x02 hold on a host of
  // either byte order.
  const uint8_t slot[2] = {0x01, 0x02};
  uint16_t slot_word;
  std::memcpy(&slot_word, slot, 2);
  g_wSlot = slot_word;
  g_bCallIDSend = 0;

  // Code 31 gets the slot element in front of the caller's three bytes, so the length is 4 + 3 =
  // 7; code 0 below carries the three bytes alone.
  int n = IpktsBuildMsg(out, id, 31, 3, ies);
  EXPECT_EQ(Bytes(out, out + n),
            (Bytes{0x10, 0x20, 0x30, 0x40, 9, 2, 31, 0, 7, 0x48, 2, 0x01, 0x02, 0x32, 1, 0}));
  n = IpktsBuildMsg(out, id, 0, 3, ies);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x20, 0x30, 0x40, 9, 2, 0, 0, 3, 0x32, 1, 0}));

  // The flag adds an element with the call ID: two bytes of head and four of ID give length 6 even
  // without data from the caller.
  g_bCallIDSend = 1;
  n = IpktsBuildMsg(out, id, 160, 0, nullptr);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x20, 0x30, 0x40, 9, 2, 160, 0, 6, 0x60, 4, 0x10, 0x20, 0x30, 0x40}));
  g_bCallIDSend = 0;
  g_wSlot = 0;
  g_oSlot = 0;

  // One byte more than fits after the header, so the builder must refuse it.
  Bytes big(kIpktsMaxMsg - kIpktsHdrLen + 1, 0);
  EXPECT_EQ(IpktsBuildMsg(out, id, 0, static_cast<int>(big.size()), big.data()), -1);
}

TEST_F(Dispatch, AddressInfoCarriesThePeerMacOnlyForDirectSending) {
  const uint8_t mac[6] = {0x02, 0xda, 0, 0, 0, 1};
  std::memcpy(g_oHUBPMacAddr, mac, 6);
  std::strcpy(g_szHUBPMacAddr, "02da00000001");
  PeerIdentityPublish();
  g_bRemoteMode = 0;
  g_blUseDirectSend = 1;
  g_bDhcpMode = 0;
  g_dwRouterIpAddr = inet_addr("198.18.0.254");
  g_bDirectSend = 0;

  uint8_t out[18];
  // 18 bytes are an address element of 6, a port element of 4 and a MAC element of 8.
  ASSERT_EQ(MakeAddInfo_M(out, "198.18.0.1", 5588), 18);
  uint32_t host = 0xC6120001;
  uint16_t port = 5588;
  Bytes want = {2, 4, 0, 0, 0, 0, 7, 2, 0, 0, 1, 6, 0x02, 0xda, 0, 0, 0, 1};
  std::memcpy(&want[2], &host, 4);
  std::memcpy(&want[8], &port, 2);
  EXPECT_EQ(Bytes(out, out + 18), want);
  EXPECT_EQ(g_bDirectSend.load(), 1);

  struct Case {
    const char* name;
    uint8_t remote, direct, dhcp;
    const char* mac_text;
    const char* router;
  };
  // Each case breaks one condition of the full result above, so the length falls to 10 (6 + 4) and
  // the MAC element is missing.
  const Case cases[] = {
      {"peer is the router", 0, 1, 0, "02da00000001", "198.18.0.1"},
      {"remote mode", 1, 1, 0, "02da00000001", "198.18.0.254"},
      {"no direct sending", 0, 0, 0, "02da00000001", "198.18.0.254"},
      {"DHCP", 0, 1, 1, "02da00000001", "198.18.0.254"},
      {"no peer MAC", 0, 1, 0, "", "198.18.0.254"},
  };
  for (const auto& c : cases) {
    g_bRemoteMode = c.remote;
    g_blUseDirectSend = c.direct;
    g_bDhcpMode = c.dhcp;
    std::strcpy(g_szHUBPMacAddr, c.mac_text);
    // Needed after each change of the MAC text, as in ConfigSetNetworkResource, before the address
    // elements are built.
    PeerIdentityPublish();
    g_dwRouterIpAddr = inet_addr(c.router);
    // Cleared before the call, so a 1 left from the full result cannot hide a wrong setting.
    g_bDirectSend = 0;
    EXPECT_EQ(MakeAddInfo_M(out, "198.18.0.1", 5588), 10) << c.name;
    EXPECT_EQ(Bytes(out, out + 10), Bytes(want.begin(), want.begin() + 10)) << c.name;
    EXPECT_EQ(g_bDirectSend.load(), 0) << c.name;
  }
  g_bRemoteMode = g_blUseDirectSend = 0;
  g_szHUBPMacAddr[0] = 0;
}

TEST_F(Dispatch, EventsOfTheFourLineModelUseIndexFromTheFirstPort) {
  model(4);
  // Ports 4-7 map to 0-3, the reverse of the dispatcher's offset; ports below the first one give
  // 0.
  const int want[8] = {0, 0, 0, 0, 0, 1, 2, 3};
  for (int p = 0; p < 8; p++) EXPECT_EQ(EvtCallIdIndex(p), want[p]) << p;
  model(32);
  EXPECT_EQ(EvtCallIdIndex(0), 0);
  EXPECT_EQ(EvtCallIdIndex(31), 31);
}

TEST_F(Dispatch, EventsGoToThePeerWithThePortsCallId) {
  peer_test::Queues q;
  NEED_QUEUES(q);
  model(4);
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  PeerIdentityPublish();
  const uint8_t sw = 1;
  Evt_SendEventToHUBP(0, 7, 1, &sw);  // service switch, "port 0"
  Evt_SendEventToHUBP(6, 160, 0, nullptr);
  // Four events are sent but two arrive: port 5 is held back by its block value of 2, and port 40
  // is beyond the ports.
  g_oBlkChannel[5] = 2;
  Evt_SendEventToHUBP(5, 160, 0, nullptr);
  Evt_SendEventToHUBP(40, 160, 0, nullptr);
  auto sent = q.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sub, 1u);
  EXPECT_EQ(sent[0].msg, msg(g_dwCallID[0], 7, {1}));
  // Port 6 of the four-line model uses entry 2 of the call IDs.
  EXPECT_EQ(sent[1].msg, msg(g_dwCallID[2], 160, {}));
  uint32_t host;
  std::memcpy(&host, &sent[1].addr[2], 4);
  EXPECT_EQ(host, 0xC6120001u);
  g_oBlkChannel[5] = 0;
}

TEST_F(Dispatch, MessageBatchStopsAfterConnectAndAtItsSize) {
  peer_test::Queues q;
  NEED_QUEUES(q);
  model(8);
  // 8 ports: the first message and up to 9 more per tick.
  for (int i = 0; i < 12; i++) ASSERT_TRUE(q.to_app(msg(g_dwCallID[i % 8], 161, {})));
  Process_MSGQ();
  int n = 0;
  for (int p = 0; p < 8; p++) n += pxCidInfo[p].CliRcvBit;
  // Ten messages are taken, but the ninth and tenth repeat ports 0 and 1, so eight flags are up.
  // The two left are for ports 2 and 3.
  EXPECT_EQ(n, 8);
  std::memset(pxCidInfo, 0, sizeof pxCidInfo);
  Process_MSGQ();  // the two left
  EXPECT_EQ(pxCidInfo[2].CliRcvBit + pxCidInfo[3].CliRcvBit, 2);

  std::memset(pxCidInfo, 0, sizeof pxCidInfo);
  ASSERT_TRUE(q.to_app(msg(g_dwCallID[1], 161, {})));
  // The connect stands between two caller-ID messages, so the first must arrive in this batch and
  // the last only in the next.
  ASSERT_TRUE(q.to_app(msg(g_dwCallID[2], 66, {})));
  ASSERT_TRUE(q.to_app(msg(g_dwCallID[3], 161, {})));
  Process_MSGQ();
  EXPECT_EQ(pxCidInfo[1].CliRcvBit, 1);
  EXPECT_EQ(pxCidInfo[3].CliRcvBit, 0) << "the connect ended the batch";
  EXPECT_EQ(g_oCmdProcessFlag, 1) << "the next tick starts a new batch";
  Process_MSGQ();
  EXPECT_EQ(pxCidInfo[3].CliRcvBit, 1);
}

}  // namespace

namespace {

// The test double's queue message is what the receive path itself queues
// for a packet of the peer.
TEST(PeerDouble, QueuesWhatTheReceivePathQueues) {
  peer_test::Queues q;
  NEED_QUEUES(q);
  int app_w = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_WRITE, 0);
  ASSERT_GE(app_w, 0);
  // The receive path finds its queues through this global table, so the entry is kept and put back
  // after the packet.
  int saved = g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN];
  g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = app_w;

  const Bytes payload = msg(kCallIdWildcard, 29, {0xAA, 1, 1});
  PtRxBuffer b{};
  b.strSrcAddr.sin_family = AF_INET;
  b.strSrcAddr.sin_port = htons(5588);
  b.strSrcAddr.sin_addr.s_addr = inet_addr("198.18.0.1");
  const uint8_t head[14] = {18, 0x21, 0x21, 0, 0, static_cast<uint8_t>(payload.size()), 0, 7, 0, 0, 0, 0, 0, 0};
  std::memcpy(b.aucPkt, head, sizeof head);
  std::memcpy(b.aucPkt + 14, payload.data(), payload.size());
  b.siLen = static_cast<int32_t>(14 + payload.size());
  // Sealed last, once the head, the payload and the length are in place, with the same source
  // address as the buffer carries.
  ASSERT_EQ(ptPktCmnSealPkt(b.aucPkt, static_cast<size_t>(b.siLen), 0xC6120001), 0);
  b.siSocket = -1;
  EXPECT_EQ(ptPktRxProcessPkt(&b), 0);
  g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = saved;

  uint8_t got[1024];
  int n = ptMsgQReceive(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], got, sizeof got);
  ASSERT_GT(n, 0);
  // The whole queue message is compared byte for byte, so a change in what the receive path queues
  // shows up in the double that the other tests rely on.
  EXPECT_EQ(Bytes(got, got + n), queued(payload));
  EXPECT_EQ(IpktsSenderOf(got, n), 0xC6120001u);
}

}  // namespace
