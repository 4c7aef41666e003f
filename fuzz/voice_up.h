// The voice path on the simulated media processor as the voice tests have
// it: the DSP library started with the gateway's device set-up (one TDM
// bus, the Ethernet header, the own address), request tracking, the relay
// model opened for an 8-port board, the pass-through rows as at start and
// the per-port voice state cleared. up() brings it up anew, down() takes
// it down (T.38 set-up threads joined, the device closed with its
// conferences), so a harness starts an input from the same state. Each
// takes a few milliseconds.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/mp.h"
#include "board/sim/netc.h"
#include "core/gw_board.h"
#include "core/gw_dispatch.h"
#include "core/gw_initval.h"
#include "core/gw_register.h"
#include "core/gw_status.h"
#include "line/line_if.h"
#include "dsp/dmgr.h"
#include "dsp/ut_avl.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "voice/passthru.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_connect.h"
#include "voice/vp_multicast.h"
#include "voice/vp_request.h"

namespace voiceup {

inline bool& is_up() {
  static bool up = false;
  return up;
}
inline std::vector<PassThruCmd>& rows() {
  static std::vector<PassThruCmd> r(g_stPassThruCmds, g_stPassThruCmds + kPassThruRows);
  return r;
}

// The per-port state as at start (the core's reset) and what the channel,
// connect, fax and conference code keep beside it; the voice settings as
// the voice tests have them.
inline void reset_ports() {
  GW_ResetPortState();
  for (int p = 0; p < 32; p++) {
    Vmp_Destroy_InitVal(p);
    g_wToneCtrl_Fifo4[p] = 0x001F;
    g_oCurrentGain[p] = 0;
    g_CurrentRxGain[p] = -50;
    pxCidInfo[p] = CidInfo{};
  }
  std::memset(g_uConnectPort, 0, sizeof g_uConnectPort);
  std::memset(g_oSrtpConnected, 0, sizeof g_oSrtpConnected);
  std::memset(g_oConfStartTone, 0, sizeof g_oConfStartTone);
  std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
  std::memset(pstT38Thread, 0, sizeof pstT38Thread);
  std::memset(g_oConnectedRxTx, 0, sizeof g_oConnectedRxTx);
  std::memset(g_oConnectedConfRxTx, 0, sizeof g_oConnectedConfRxTx);
  std::memset(g_oDestMacAddress, 0, sizeof g_oDestMacAddress);
  std::memset(SavedSrtp, 0, sizeof SavedSrtp);
  std::memset(SavedConfSrtp, 0, sizeof SavedConfSrtp);
  std::memset(g_dwMulticastIP, 0, sizeof g_dwMulticastIP);
  g_oTCFEnable = g_FaxEcmMode = 0;
  g_T38Enable = 1;
  g_TDMCodec = 1;
  g_DualFilterEnabled = g_bEcControlEnabled = 0;
  g_bSetVoiSiDetect = 0;
  g_udtrace = 0;
  g_ulSoftRestartChan = 0;
  g_oDestroyErrCnt = 0;
  g_oVad = 0;
  g_oBasePacketizaton = g_o723Packetizaton = 30;
  g_o711Packetizaton = 20;
  std::copy(rows().begin(), rows().end(), g_stPassThruCmds);
}

// Each handle taken under the lock its thread is started under.
inline void join_t38() {
  for (int p = 0; p < 32; p++)
    if (pthread_t t = VP_TakeT38Thread(p)) pthread_join(t, nullptr);
}

// No switch completing from here on starts a set-up thread. CheckResult_PEP
// tests and clears a port's bAppSwitch and starts its thread under mutex_g
// (on the library's receive thread): cleared under that lock, no test is
// half done. Only the main loop arms the flags again, and the harness
// holds it.
inline void disarm_t38() {
  if (mutex_g) pthread_mutex_lock(mutex_g);
  std::fill(std::begin(bAppSwitch), std::end(bAppSwitch), 0u);
  if (mutex_g) pthread_mutex_unlock(mutex_g);
  join_t38();
}

inline void down() {
  if (!is_up()) return;
  // What is under way ends first: a request that completes starts the
  // T.38 set-up thread, which must not find the library closing.
  for (int i = 0; i < 2000; i++) {
    join_t38();
    if (VP_PendingRequests() == 0) break;
    bsp::sleep_ms(1);
  }
  // A set-up thread running while the close frees the library's tables
  // reads them freed, or waits on a tree lock the close destroys (and the
  // close waits for it): none may run or start from here on.
  disarm_t38();
  // Then the library: its timer and receive threads stop, and what it
  // discards completes into the request tracking, which goes after it.
  if (bVmpInitialized_g) VMP_Close();
  join_t38();
  VP_RequestTrackingClose();
  bsp::dev_close(g_fdIpFilter);
  g_fdIpFilter = -1;
  sim::mp_reset();
  reset_ports();
  is_up() = false;
}

// Own address 198.18.0.2, the relay's RTP ports from 8002; dev_cb: the
// device's event callback.
inline void up(VmpEventCallback dev_cb = nullptr) {
  down();
  rows();  // the rows as at start, taken before any input changes them
  sim::mp_reset();
  GlobalInit();
  pstTree_g = UT_CreateAVLTree();
  g_cMaxChannel = 8;
  g_dwLocalIpAddr = inet_addr("198.18.0.2");
  for (int p = 0; p < 32; p++)
    for (int leg = 0; leg < 2; leg++) g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
  reset_ports();
  g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0) std::abort();
  csp_initRelay(8);
  if (VMP_Init() != 0 || VMP_OpenDevice(0, dev_cb) != 0) std::abort();
  VmpTdmParams t{};
  t.usBusMode = 1;
  t.ucBusCount = 1;
  t.astBus[0].usT = 255;
  static const uint8_t src[6] = {0x02, 0xDA, 0, 0, 0, 0x02}, dst[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
  VmpDeviceIpInfo ip{};
  ip.ucCount = 1;
  ip.auiIp[0] = htonl(0xC6120002);
  ip.ucSvcA = 1;
  ip.ucSvcB = 2;
  if (VMP_SetTDMParams(0, &t, nullptr) != 0 || VMP_SetEthMac(0, 1, src, dst, nullptr) != 0 ||
      VMP_SetDeviceIPAddr(0, &ip, nullptr) != 0)
    std::abort();
  sim::mp_log_clear();
  sim::netc_log_clear();
  is_up() = true;
}


}  // namespace voiceup
