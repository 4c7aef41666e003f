// Test-only control of the gateway the call tests start: "idle" on the
// board's control socket prints, one "name value" line each, the state a
// finished call must leave behind: every served port's line and caller-ID
// record, its ring, lamp and relay bits, its voice-path call state, and the
// signalling protocol's kept packets and running timers; "retries" the
// registration attempts counted so far; "lamps" whether the first
// attributes were taken and their flash of every lamp still runs.
// Main-loop values are read unsynchronised (as "get" reads them); the tests
// read them again until they settle. Linked only into daxl_calls.
#include <cstdio>
#include <string>
#include <vector>

#include "board/sim/board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_send.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/ring.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/pttimer.h"
#include "voice/vp_ports.h"

namespace {

void put(std::string& out, const char* name, int port, unsigned long v) {
  char b[96];
  std::snprintf(b, sizeof b, "%s[%d] %lu\n", name, port, v);
  out += b;
}

int bit(const uint8_t* group_bytes, const uint8_t* map, int port) {
  return (group_bytes[port / 4] & map[port]) ? 1 : 0;
}

std::string ports_text() {
  std::string o;
  for (int p = g_START_PORT_NO; p < g_cMaxChannel && p < 32; p++) {
    const HandsetState& h = pxHandset[p];
    put(o, "line", p, h.oLineState);
    put(o, "ringing", p, h.bRinging);
    put(o, "ring_step", p, h.oRingPatternCount);
    put(o, "offhook_tick", p, h.dwOffHookTick);
    put(o, "fskmw", p, static_cast<unsigned long>(h.FSKMWFlag) << 16 | h.bFSKMWResend << 8 | h.ucFSKMWCmplt);
    const CidInfo& c = pxCidInfo[p];
    put(o, "cid", p, static_cast<unsigned long>(c.CidState) << 24 | c.bCidSending << 16 | c.CliRcvBit << 8 | c.CliSndBit);
    put(o, "digits", p, RcvDigitCount[p]);
    put(o, "ring_relay", p, bit(RingRelayState, RelayBitMap02, p));
    put(o, "msg_relay", p, bit(MsgRelayState, RelayBitMap02, p));
    put(o, "polar_relay", p, bit(PolarRelayState, RelayBitMap13, p));
    put(o, "power_relay", p, bit(PowerRelayState, RelayBitMap13, p));
    put(o, "loop_disc", p, bit(LoopDiscReqFlag, RelayBitMap13, p));
    put(o, "led_off", p, bit(LineLedState, DeviceBitMap, p));
    put(o, "msg_service", p, bit(MSGServiceFlag, DeviceBitMap, p) << 1 | bit(PolarityMSGFlag, DeviceBitMap, p));
    put(o, "ring_out", p, pxRguRing[0].abRingOutputOn[p]);
    put(o, "ring_queued", p, (pxRguRing[0].aucRingQueued[p / 8] & RGUBitMap[p]) ? 1 : 0);
    put(o, "msg_active", p, pxRguRing[0].abMsgWaitActive[p]);
    put(o, "rgu_need", p, (RGUControlFlagU32 >> p) & 1);
    put(o, "ring_tone", p, g_oCurrentRingIndex[p]);
    put(o, "conid", p, static_cast<unsigned long>(static_cast<uint32_t>(g_uiConId[p])));
    put(o, "voice", p, g_VoiceConnectedChan[p]);
    put(o, "legs", p, static_cast<unsigned long>(g_oConnectedRxTx[p][0]) << 8 | g_oConnectedRxTx[p][1]);
    put(o, "ip_enable", p, g_IPEnable[p]);
    put(o, "far_end", p, g_dwDestChanIpAddr[p]);
    put(o, "far_port", p, g_dwDestChanPort[p]);
    put(o, "codec", p, g_uSetCodecType[p]);
    put(o, "fax", p, static_cast<unsigned long>(g_bFaxMode[p]) << 8 | g_bNonAdaptJitterSet[p]);
    put(o, "t38_switch", p, static_cast<unsigned long>(usAppSwitchMask_g[p]) << 8 | (bAppSwitch[p] & 0xFF));
    put(o, "tone", p, g_AudioToneIPKTS[p]);
    put(o, "held_tone", p, g_oRsvdTone[p]);
    put(o, "dtmf", p, static_cast<unsigned long>(g_aucDtmfTone[p]) << 8 | g_bDigitDetected[p]);
    put(o, "block", p, g_oBlkChannel[p]);
  }
  return o;
}

std::string protocol_text() {
  std::string o;
  PtTxRBufCounts c = ptPktTxRBufCount(0);
  o += "sig_kept " + std::to_string(c.all) + "\n";
  int timers = 0, retx = 0;
  {
    std::lock_guard<std::mutex> lk(g_tTmrSema);
    for (const PtTmrNode* n = g_pstrTmrRegHead; n && timers < kPtTmrPoolSize * 4; n = n->next) {
      timers++;
      if ((n->value >> 16) == kPtTmrReTxTag) retx++;
    }
  }
  o += "sig_timers " + std::to_string(timers) + "\n";
  o += "sig_retx_timers " + std::to_string(retx) + "\n";
  return o;
}

sim::Registrar reg([] {
  sim::register_ctl("idle", "idle: line, voice and protocol state of every served port (call tests)",
                    [](const std::vector<std::string>&) { return ports_text() + protocol_text(); });
  sim::register_ctl("retries", "retries: registration attempts of this cycle (call tests)",
                    [](const std::vector<std::string>&) { return std::to_string(g_iRetryCnt) + "\n"; });
  sim::register_ctl("lamps", "lamps: the first attributes taken, the flash of every lamp running (call tests)",
                    [](const std::vector<std::string>&) {
                      return std::to_string(g_bConnect != 255) + " " +
                             std::to_string(CmdLedFlashReq != 0 || g_ConnectTimer != 0) + "\n";
                    });
});

}  // namespace
