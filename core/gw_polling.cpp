// Polling supervision: the peer's polls, the gateway's event poll and the
// handling of a lost peer.
#include "core/gw_polling.h"

#include <arpa/inet.h>

#include "core/base/gw_board.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/ipkts_msg.h"
#include "core/gw_register.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "sigproto/ptkts.h"
#include "voice/vp_ports.h"

uint16_t g_wHUBPPolling;
uint16_t g_wEventPolling;

namespace {
[[noreturn]] void lost_reset(const char* reason) {
  ConfigSetParam(cfg::RESETCAUSE, "33");
  // The cause must be committed before reset_gw, which does not come back.
  ConfigCommit();
  reset_gw(reason);
}

// The peer counts as lost; peer_case: the peer's polls stopped (else the
// echoes of the event poll).
void handle_loss(bool peer_case, const char* reason) {
  bool call = false;
  // Ports below the first port of the model do not count as calls, and kMaxPorts keeps the index
  // inside the array.
  for (int p = g_START_PORT_NO; p < g_cMaxChannel && p < kMaxPorts; p++)
    if (g_VoiceConnectedChan[p] == 1) {
      call = true;
      break;
    }
  if (!call) lost_reset(reason);

  if (ptPktCmnCheckSTUNEnabled()) {
    uint16_t count = peer_case ? g_wHUBPPolling : g_wEventPolling;
    // The count equals the limit once per loss, so the later rounds of waiting do not start the
    // procedure again.
    if (count == kPollLossTicks && ptPktCmnGetSTUNProcState() != PT_STUN_RUNNING)
      ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), kIpktsPeerPort);
    uint32_t state = ptPktCmnGetSTUNProcState();
    // The event count goes to 16000 on the next tick and comes back here; the peer count is past
    // its limit and returns on each tick anyway.
    if (state == PT_STUN_RUNNING) {
      // Checked again next tick (16000 is a multiple of the poll period).
      if (!peer_case) g_wEventPolling = 15999;
      return;
    }
    // The result is stored before the registration below, whose message carries the mapped
    // address.
    Reg_StunResult(state);
  }

  g_iRetryCnt++;
  g_bDirectSend = 0;
  // The peer count restarts at 1, because 0 would switch the supervision over to event polls.
  if (peer_case) g_wHUBPPolling = 1;
  else g_wEventPolling = 0;
  g_oStartPoint = 3;
  if (g_iRetryCnt > kMaxReRegistrations) lost_reset(reason);
  Reg_IPKTS_Msg(1, 3);
}
}  // namespace

void Cmd_Polling(int port, const uint8_t* ie, int len) {
  // 0xAA opens the body that Polling_Event sends, so this is its echo and gets no answer.
  if (len > 0 && ie[0] == 0xAA) {
    g_wEventPolling = 0;
    return;
  }
  Polling_Ack(port);
  g_wHUBPPolling = 1;
}

void Polling_Ack(int port) { Evt_SendEventToHUBP(port, IPKTS_EVT_POLL, 0, nullptr); }

void Polling_Event() {
  static const uint8_t body[3] = {0xAA, 0x01, 0x01};
  Send_IPKTS_Msg(0, g_dwCallID[0], IPKTS_EVT_POLL, sizeof body, body, g_szHUBPIpAddr);
}

void Polling_Supervision() {
  if (g_wHUBPPolling != 0) {
    // From 1 after a poll, the 13999th tick reaches 14000 and counts as the loss.
    if (++g_wHUBPPolling <= kPollLossTicks - 1) return;
    GWLOG(1, "g_wHUBPPolling : %d\r\n", g_wHUBPPolling);
    GWLOG(1, "ONEMINUTE*2 + _20SEC : %d\r\n", kPollLossTicks);
    handle_loss(true, "hubm polling 140s");
    return;
  }
  if (g_bSetCadence != 1) return;
  // Polls go out at 2000, 4000 and so on up to 12000; the multiple 14000 is the loss.
  if (++g_wEventPolling % kEventPollTicks != 0) return;
  if (g_wEventPolling < kPollLossTicks) {
    Polling_Event();
    return;
  }
  GWLOG(1, "g_wEventPolling : %d\r\n", g_wEventPolling);
  handle_loss(false, "g_wEventPolling ONEMINUTE*2");
}
