// Peer message dispatch: the table of the core's and the subsystems' rows, the
// call ID to port, the registration gate and the sender of each message.
#include "core/gw_dispatch.h"

#include <array>
#include <span>
#include <cstring>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "core/base/ipkts_route.h"
#include "core/daxl.h"
#include "core/gw_linectl.h"
#include "core/gw_peercmds.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "core/gw_restart.h"
#include "core/gw_stats.h"
#include "core/gw_status.h"
#include "core/gw_toneplan.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "platform/log.h"
#include "platform/ptmsg.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

uint8_t g_bConnect = 255;
uint32_t g_dwDispatchedMsgs;

void Ipkts_CliData(int port, const uint8_t* code, int len) {
  // A negative connection id means the port has no channel yet, so one is created before the data
  // is buffered.
  if (g_uiConId[port] < 0) {
    GWLOG(1, "g_uiConid[%d] = %d\n", port, g_uiConId[port]);
    GWLOG(1, "Vmp_Create_Channel : %d ****************************** \r\n", port);
    Vmp_Create_Channel(port);
  }
  SLTG_SetCliDataToBuffer(port, len, code);
  // Set last, so the flag goes up only after the data has been handed to the buffer.
  pxCidInfo[port].CliRcvBit = 1;
}

void Ipkts_LoopDisc(int port, const uint8_t* ie, int len) {
  uint8_t units = len > 0 ? ie[0] : 0;
  // One unit is ten ticks, and the log counts a tick as 10 msec: 7 gives 70 ticks, printed as 700.
  // A zero or missing byte gives 50 ticks.
  tmLoopDisc = units ? static_cast<uint16_t>(units * 10) : 50;
  LoopDiscReqFlag[port / 4] |= RelayBitMap13[port];
  GWLOG(1, "[T:%d, P:%d] LOOP DISCONNECT >>> tmLoopDisc=%d msec\r\n",
        static_cast<int>(TimeCountInterval.load()), port, tmLoopDisc * 10);
}

namespace {
using F = IpktsForm;
using C = IpktsCond;

// Sets only the pointer that takes a port and bytes; IpktsInvoke picks the pointer by form, so the
// form must be one of the two that use it.
IpktsRoute pb(F form, void (*fn)(int, const uint8_t*, int), C cond = C::Always) {
  IpktsRoute r;
  r.form = form;
  r.cond = cond;
  r.port_bytes = fn;
  return r;
}
IpktsRoute by(F form, void (*fn)(const uint8_t*, int)) {
  IpktsRoute r;
  r.form = form;
  r.bytes = fn;
  return r;
}

std::array<IpktsRoute, 256> make_routes() {
  std::array<IpktsRoute, 256> t{};
  t[IPKTS_STATUS_REQ].form = F::None;
  t[IPKTS_STATUS_REQ].none = Status_IPKTS_Msg;
  t[IPKTS_RESTART] = pb(F::PortArea, Cmd_Restart);
  t[IPKTS_LED_FLASH].form = F::Led;
  t[IPKTS_LED_FLASH].led = Cmd_Led_Flash;
  t[IPKTS_TONE_CADENCE] = by(F::FromCode, Cmd_SetToneCadence);
  t[IPKTS_TONE_FREQ] = by(F::FromCode, Cmd_SetToneFrequency);
  t[IPKTS_ATTRIBUTES] = by(F::FromCode, Cmd_SetAttributes);
  t[IPKTS_UPGRADE] = by(F::Area, Cmd_Upgrade_FTPSet);
  t[IPKTS_HUBP_INFO] = pb(F::PortArea, Parse_HUBP_Info_Set);
  t[IPKTS_POLLING] = pb(F::PortArea, Cmd_Polling);
  t[IPKTS_HUBP_RESTART] = pb(F::PortArea, HUBP_Restart);
  t[IPKTS_REGISTER].form = F::PortSlot;
  t[IPKTS_REGISTER].port_slot = CallID_Set_Ack;
  t[IPKTS_MAC_CHANGE] = by(F::Area, Mac_Change);
  t[IPKTS_QY_MAC_CHANGE] = pb(F::PortArea, Set_QYMac_Change);
  t[IPKTS_STAT_REQ] = pb(F::PortArea, Cmd_Stat_Req);
  t[IPKTS_LINE_CONTROL] = pb(F::PortArea, Cmd_Line_Control);
  t[IPKTS_CLI_DATA] = pb(F::PortFromCode, Ipkts_CliData);
  t[IPKTS_LOOP_DISC] = pb(F::PortArea, Ipkts_LoopDisc);
  // The subsystems' own rows.
  for (std::span<const IpktsRow> rows : {VoiceIpktsRows(), LineIpktsRows()})
    for (const IpktsRow& r : rows) t[r.code] = r.route;
  return t;
}

// Built during static initialisation, before main, so the row functions must not rely on globals
// that other source files initialise at run time.
const std::array<IpktsRoute, 256> g_astIpktsRoutes = make_routes();

bool has_handler(const IpktsRoute& r) {
  return r.none || r.led || r.bytes || r.port_bytes || r.port_slot || r.port;
}

// Port index of a message: -1 drops it.
int lookup_port(uint8_t code, const uint8_t* callid) {
  // These codes take port 0 whatever call ID they carry, and skip the DAXL4 offset below.
  if (code == IPKTS_RESTART || code == IPKTS_HUBP_RESTART || code == IPKTS_REGISTER) return 0;
  int index = -1;
  // Tested before the table, so the wildcard means index 0 even if a table entry holds the same
  // bytes.
  if (std::memcmp(callid, kCallIdWildcard, 4) == 0) {
    index = 0;
  } else {
    for (int i = 0; i < g_cMaxChannel && i < kMaxPorts; i++) {
      if (std::memcmp(callid, &g_dwCallID[i], 4) == 0) {
        index = i;
        break;
      }
    }
  }
  if (index < 0) return -1;
  // On this board, entries 0-3 belong to ports 4-7: entry 1 gives port 5.
  if (g_bDaxl4 && index < 4) index += 4;
  return index;
}
}  // namespace

const IpktsRoute* IpktsRouteOf(uint8_t code) {
  const IpktsRoute& r = g_astIpktsRoutes[code];
  return has_handler(r) ? &r : nullptr;
}

void IpktsInvoke(const IpktsRoute& r, int port, const uint8_t* msg) {
  const uint8_t* area = msg + kIpktsHdrLen;
  // The length is sent high byte first: 0x01 0x02 is 258. It is not checked here; the caller must
  // have done so.
  int len = msg[7] << 8 | msg[8];
  const uint8_t* code = msg + 6;
  if (r.cond == IpktsCond::NotFax && g_bFaxMode[port] != 0) return;
  if (r.cond == IpktsCond::NewBoard && !g_bNewBoard) return;
  switch (r.form) {
    case IpktsForm::None:
      if (r.none) r.none();
      break;
    case IpktsForm::Led:
      // The value is the second byte of the area, so an area of fewer than two bytes is ignored.
      if (r.led && len >= 2) r.led(area[1]);
      break;
    case IpktsForm::Area:
      if (r.bytes) r.bytes(area, len);
      break;
    case IpktsForm::FromCode:
      // From the code byte on there are three more bytes than in the area: the code and the two
      // length bytes.
      if (r.bytes) r.bytes(code, len + 3);
      break;
    case IpktsForm::PortArea:
      if (r.port_bytes) r.port_bytes(port, area, len);
      break;
    case IpktsForm::PortFromCode:
      if (r.port_bytes) r.port_bytes(port, code, len + 3);
      break;
    case IpktsForm::PortSlot:
      if (r.port_slot) r.port_slot(port, msg[4], area, len);
      break;
    case IpktsForm::Port:
      if (r.port) r.port(port);
      break;
  }
}

void Process_IPKTS_Msg(const uint8_t* qmsg, int n) {
  g_dwDispatchedMsgs++;
  // Layout 3: header 4, sub 4, 0 2, len1 2, data1, 0 2, len2 2, data2.
  if (!qmsg || n < 16) return;
  uint16_t len1, len2;
  std::memcpy(&len1, qmsg + 10, 2);
  // This check must precede the read of len2, whose place depends on len1: with len1 = 10 it sits
  // at bytes 24 and 25, so n must be at least 26.
  if (16 + len1 > n) return;
  std::memcpy(&len2, qmsg + 14 + len1, 2);
  if (16 + len1 + len2 > n) return;
  const uint8_t* msg = nullptr;
  uint16_t mlen = 0;
  if (ptMsgQGetParamType3(qmsg, nullptr, nullptr, nullptr, &msg, &mlen) != 0) return;
  // The handlers of control messages check who sent them.
  IpktsSetSender(IpktsSenderOf(qmsg, n));

  IpktsMsgHeader h;
  if (!msg || !IpktsReadHeader(msg, mlen, &h)) return;

  int port = lookup_port(h.code, h.callid);
  if (port < 0) return;

  // Stands before the gate, so the first attribute message has this effect even while the gateway
  // is unregistered.
  if (h.code == IPKTS_ATTRIBUTES && g_bConnect == 255) {
    g_bConnect = 0;
    CmdLedFlashReq = 1;
    g_ConnectTimer = 1;
  }
  // Close, connect and ring end the tick's batch, also when the gate drops them.
  if (h.code == IPKTS_CLOSE_RTP || h.code == IPKTS_CONNECT || h.code == IPKTS_TONE_RING)
    g_oCmdProcessFlag = 0;
  // Both flags must be 1; a gated code is dropped here before it is traced or handled.
  if (IpktsCodeGated(h.code) && !(g_bSetCallID == 1 && g_bSetCadence == 1)) return;

  if (tr_bt_Flag && h.code != IPKTS_HUBP_RESTART) {
    // Takes the offset of lookup_port off again, so the trace shows ports 0-3. The restart and
    // register codes never had it added.
    int tport = (g_bDaxl4 && port >= 4 && h.code != IPKTS_RESTART && h.code != IPKTS_REGISTER) ? port - 4 : port;
    IpktsTraceMsg("C>", tport, msg, kIpktsHdrLen + h.len, 80);
  }

  if (const IpktsRoute* r = IpktsRouteOf(h.code)) IpktsInvoke(*r, port, msg);
}

