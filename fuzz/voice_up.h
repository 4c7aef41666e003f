// The voice path on the simulated media processor as the voice tests have
// it: the DSP library started with the gateway's device set-up (one TDM
// bus, the Ethernet header, the own address), request tracking, the relay
// model opened for an 8-port board, the pass-through rows as at start and
// the per-port voice state cleared. up() brings it up anew, down() takes
// it down (T.38 set-up threads joined, the device closed with its
// conferences), so a harness starts an input from the same state; each
// takes tens of milliseconds under the sanitizers. The relay down() keeps
// with its device hidden from the program (no relay, as before the
// bring-up), and the next up() takes it back as it stands when no input
// changed it: its build is most of the cost of a bring-up. A path that is idle
// after an input (idle(); settle() closes what the input left open first:
// nothing open on the device, nothing under way, the relay's rows as up()
// made them) may stay up for the next input, which starts after reuse().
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
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_config.h"
#include "dsp/dmgr.h"
#include "dsp/ut_avl.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "line/line_if.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_connect.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

namespace voiceup {

inline bool& is_up() {
  static bool up = false;
  return up;
}
// The relay as up() left it: the gateway's rows and the driver's state.
struct RelayRows {
  DspInfo dsp[32];
  RelayMcEntry mc[32];
  sim::NetcState driver;
};

inline RelayRows& made() {
  static RelayRows r;
  return r;
}

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The driver holds what up() left: its sockets' bindings, and no entry,
// group, association or SRTP context more or less.
inline bool driver_as_made() {
  const sim::NetcState now = sim::netc_state(), &was = made().driver;
  return now.inited == was.inited && same(now.binds, was.binds) && same(now.entries, was.entries) &&
         same(now.mcs, was.mcs) && same(now.sas, was.sas) && same(now.srtp, was.srtp);
}
// The relay's device while the path is down (-1: none kept).
inline int& kept_relay() {
  static int fd = -1;
  return fd;
}

// The gateway's relay rows and the driver as up() left them.
inline bool relay_as_made() {
  return std::memcmp(made().dsp, g_tblDspInfo, sizeof made().dsp) == 0 &&
         std::memcmp(made().mc, g_stRelayMC, sizeof made().mc) == 0 && driver_as_made();
}

inline std::vector<PassThruCmd>& rows() {
  static std::vector<PassThruCmd> r(g_stPassThruCmds, g_stPassThruCmds + kPassThruRows);
  return r;
}

// The voice path's and the lines' state as at start, each port as a closed
// channel leaves it; the voice settings as the voice tests have them.
inline void reset_ports() {
  VP_VoiceReset();
  SLTG_LineReset();
  for (int p = 0; p < 32; p++) Vmp_Destroy_InitVal(p);  // as a closed channel leaves its port
  std::fill(std::begin(g_wToneCtrl_Fifo4), std::end(g_wToneCtrl_Fifo4), uint16_t{0x001F});
  std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
  std::memset(g_oCurrentGain, 0, sizeof g_oCurrentGain);
  g_T38Enable = 1;
  g_DualFilterEnabled = g_bEcControlEnabled = 0;
  g_bSetVoiSiDetect = 0;
  g_ulSoftRestartChan = 0;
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

// Waits for the requests under way and the set-up threads they start;
// false when some are still under way after a long while.
inline bool quiet() {
  for (int i = 0; i < 2000; i++) {
    join_t38();
    if (VP_PendingRequests() == 0) {
      join_t38();  // one the last completion started
      return true;
    }
    bsp::sleep_ms(1);
  }
  return false;
}

inline bool idle();

inline void down() {
  if (!is_up()) return;
  // An idle path's relay rows differ from the build's only in what they
  // note of released entries (see reuse()).
  const bool was_idle = idle();
  // What is under way ends first: a request that completes starts the
  // T.38 set-up thread, which must not find the library closing.
  quiet();
  // A set-up thread running while the close frees the library's tables
  // reads them freed, or waits on a tree lock the close destroys (and the
  // close waits for it): none may run or start from here on.
  disarm_t38();
  // Then the library: its timer and receive threads stop, and what it
  // discards completes into the request tracking, which goes after it.
  if (bVmpInitialized_g) VMP_Close();
  join_t38();
  VP_RequestTrackingClose();
  kept_relay() = g_fdIpFilter;
  g_fdIpFilter = -1;
  if (was_idle) std::memcpy(g_tblDspInfo, made().dsp, sizeof made().dsp);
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
  if (kept_relay() >= 0 && relay_as_made()) {
    // As the build leaves it: no port's IPsec records.
    g_fdIpFilter = kept_relay();
    for (int p = 0; p < 8; p++) va_ClearIpsecRecords(p);
  } else {
    if (kept_relay() >= 0) bsp::dev_close(kept_relay());
    g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
    if (g_fdIpFilter < 0) std::abort();
    csp_initRelay(8);
  }
  kept_relay() = -1;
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
  std::memcpy(made().dsp, g_tblDspInfo, sizeof made().dsp);
  std::memcpy(made().mc, g_stRelayMC, sizeof made().mc);
  made().driver = sim::netc_state();
  is_up() = true;
}

// Up, and as up() left it: no channel, conference, request, set-up thread
// or relay entry left behind (what the gateway's relay rows still note of
// released entries, reuse() puts back).
inline bool idle() {
  if (!is_up() || VP_PendingRequests() != 0) return false;
  for (int p = 0; p < 32; p++)
    if (g_uiConId[p] >= 0 || pstT38Thread[p]) return false;
  for (const ConfRoom& r : g_stConfRoom)
    if (r.dwKey) return false;
  const VmpDevice* d = DMGR_GetDevice(0);
  if (!d) return false;
  for (uint16_t i = 0; d->papstChnls && i < d->usMaxChnls; i++)
    if (d->papstChnls[i]) return false;
  for (const VmcConf* c : d->apstConf)
    if (c) return false;
  return std::memcmp(made().mc, g_stRelayMC, sizeof made().mc) == 0 && driver_as_made();
}

// Closes what an input left open as the gateway closes it (each port's
// channel as the peer's close does, each conference room) and waits for
// what is under way; true when the path is then idle.
inline bool settle() {
  if (!is_up()) return false;
  // What is under way ends first: a T.38 set-up thread works on its
  // port's channel, which the close below destroys.
  if (!quiet()) return false;
  for (int p = 0; p < 32; p++) {
    if (g_uiConId[p] >= 0) Cmd_CloseRtpPort(p, nullptr, 0);
    va_ReleasePortRelay(p);
  }
  for (int r = 1; r <= kConfRooms; r++)
    if (g_stConfRoom[r].dwKey) Destroy_Conf_Room(r);
  return quiet() && idle();
}

// An idle path made ready for the next input: the per-port state, the
// relay rows and the models' logs as up() leaves them.
inline void reuse() {
  reset_ports();
  std::memcpy(g_tblDspInfo, made().dsp, sizeof made().dsp);
  sim::mp_log_clear();
  sim::netc_log_clear();
}


}  // namespace voiceup
