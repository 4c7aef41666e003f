// Peer messages as the main loop takes them from /msg/appmain
// (Process_IPKTS_Msg): the layout-3 queue message the receive thread makes
// of a packet, the header, the call ID to port, the registration gate, the
// sender rule and every handler's IE walk (registration, restart, peer
// information, tone plan, attributes, upgrade, statistics, line control and
// the line messages 160/161/162/68, voice commands, MAC changes), with the
// main loop's tick between them when asked.
//
// Input: a set-up byte, then records (fuzz::records), each one peer message
// (header and IE area). Set-up byte:
//   bit 0  registered: call IDs C0 00 01 k for port k, the gate open
//   bit 1  the DAXL4 (ports 4-7); bit 2 an SLX board
//   bit 3  local mode: own-address changes and resets are allowed
//   bit 4  the message trace on (every message's IEs printed)
//   bit 5  the voice path up on the simulated media processor (fuzz/voice_up.h):
//          connects, tones, fax and conferences reach the DSP and the relay.
//          After the input its ports and conferences are closed as the
//          gateway closes them and it stays up for the next voice input
//          when that leaves it idle; else it goes down.
// Record control byte:
//   bit 0  from another host (not the peer); bit 1 it came by multicast
//   bit 2  then one tick of the main loop
//   bit 3  a minute passes before that tick (statistics, supervision)
//   0xFF   (the whole byte) no message: the voice path goes down as it
//          stands (the device closed with what is under way) and comes
//          up again
#include <arpa/inet.h>
#include <cstring>
#include <pthread.h>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "core/gw_stats.h"
#include "core/gw_status.h"
#include "core/testing/peer_queues.h"
#include "fuzz/fuzz.h"
#include "fuzz/voice_up.h"
#include "platform/config.h"
#include "platform/ptmsg.h"
#include "voice/vp_ports.h"
#include "web/web_if.h"

namespace {

const uint8_t kOwnMac[6] = {2, 0xda, 0, 0, 0, 0x25};
constexpr uint32_t kPeer = 0xC6120001, kOther = 0xC6120009;  // host order

peer_test::Queues* g_queues;
constexpr uint8_t kCloseRecord = 0xFF;

// The state of a gateway started with the peer at 198.18.0.1.
void fresh(uint8_t setup) {
  // The store as its files hold it: read again only when an input left a
  // change in RAM alone (the reload's checks of both files cost more than
  // most inputs).
  peer_test::reset_peer_state(true);
  if (config_testing::uncommitted()) ConfigParamInit();
  // Committed, so that only an input's own change is left in RAM.
  ConfigSetParam("RESETCOUNT", "0000");
  ConfigCommit();
  std::memcpy(g_oMacAddress, kOwnMac, 6);
  g_dwLocalIpAddr = inet_addr("198.18.0.2");
  g_dwRouterIpAddr = inet_addr("198.18.0.254");
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  g_dwHUBPIpAddr = inet_addr("198.18.0.1");
  std::strcpy(g_szHUBPMacAddr, "02da00000001");
  MacStrtoHex(g_oHUBPMacAddr, g_szHUBPMacAddr);
  g_bRemoteMode = (setup & 8) ? 0 : 1;
  if (setup & 2) {
    g_bDaxl4 = 1;
    g_START_PORT_NO = 4;
  }
  g_bNewBoard = (setup & 4) ? 1 : 0;
  tr_bt_Flag = (setup & 16) ? 1 : 0;
  for (auto& c : g_uiConId) c = -1;
  g_oBaseCodec = 0;
  std::memset(NmsStatData, 0, sizeof NmsStatData);
  if (setup & 1) {
    for (int k = 0; k < 32; k++) {
      const uint8_t id[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(k)};
      std::memcpy(&g_dwCallID[k], id, 4);
    }
    g_bSetCallID = g_bSetCadence = 1;
  }
}

// The queue message the receive thread makes of a packet's payload.
void deliver(uint8_t ctl, const uint8_t* m, size_t n) {
  uint8_t q[PT_MSGQ_MSG_SIZE];
  uint8_t ai[18];
  int alen = ptMsgQMakeAddrInfo(ai, (ctl & 1) ? kOther : kPeer, 5588);
  if (n > PT_MSGQ_MAX_PARAM_LEN - 12 - static_cast<size_t>(alen)) n = PT_MSGQ_MAX_PARAM_LEN - 12 - alen;
  uint32_t sub = (ctl & 2) ? PT_SUB_MPPP_MCAST_RX : PT_SUB_MPPP_UNICAST_RX;
  uint16_t plen = ptMsgQWriteParamType3(q, sub, ai, static_cast<uint16_t>(alen), m, static_cast<uint16_t>(n));
  ptMsgQWriteHeaderAll(q, 5, MPPPCmd, plen);
  Process_IPKTS_Msg(q, PT_MSGQ_HEADER_LEN + plen);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  g_queues = new peer_test::Queues;
  // An upgrade order's download finds one running: nothing is sent.
  g_bDownloading = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  fuzz::log_input(data, size);
  // The voice path brought up when an input needs it, left up while it
  // ends idle, down for an input without it: what an input allocates it
  // frees, so libFuzzer's leak check stays quiet unless the product leaks.
  if (!(data[0] & 32)) voiceup::down();
  fresh(data[0]);
  if (data[0] & 32) {
    if (voiceup::is_up()) voiceup::reuse();
    else voiceup::up();
  }
  fuzz::run([&] {
    fuzz::records(data + 1, size - 1, [&](uint8_t ctl, const uint8_t* m, size_t n) {
      if (ctl == kCloseRecord) {
        if (voiceup::is_up()) voiceup::up();  // down first, then up anew
        return;
      }
      deliver(ctl, m, n);
      if (ctl & 4) {
        if (ctl & 8) {
          TimeCountInterval += 6000;
          fuzz::advance_ms(60000);
        }
        TimeCountInterval++;
        ServiceMsgKeyset();
      }
    });
  });
  g_queues->sent();
  // A TFTP download order starts its thread, which finds the download slot
  // taken (as the core's upgrade tests keep it) and sleeps between its
  // tries: it is left to sleep.
  if (g_tidDownThread) {
    pthread_detach(g_tidDownThread);
    g_tidDownThread = 0;
  }
  if (!voiceup::settle()) voiceup::down();
  return 0;
}
