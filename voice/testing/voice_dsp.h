// Test fixture of the voice path on the DSP: the library up on the
// simulated media processor with the gateway's device set-up, request
// tracking, the relay model opened for an 8-port board, the application's
// queues (events to the peer read back), and the per-port voice state of
// fax switching and conferences as at start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/mp.h"
#include "board/sim/netc.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/testing/peer_queues.h"
#include "dsp/testing/conn_fixture.h"
#include "dsp/ut_avl.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_media.h"
#include "voice/passthru.h"
#include "voice/relay.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

namespace voice_test {

constexpr uint32_t kOwnIp = 0xC6120002;  // 198.18.0.2
constexpr uint8_t kOwnMac[6] = {0x02, 0xDA, 0, 0, 0, 0x02};

class VoiceDsp : public dsp_testing::ConnTest {
 protected:
  void SetUp() override {
    peer_test::reset_peer_state();
    ConnTest::SetUp();
    GlobalInit();
    pstTree_g = UT_CreateAVLTree();
    g_dwLocalIpAddr = htonl(kOwnIp);
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    for (int p = 0; p < 32; p++)
      for (int leg = 0; leg < 2; leg++)
        g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
    reset_ports();
    g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
    ASSERT_GE(g_fdIpFilter, 0);
    csp_initRelay(8);
    bring_up();
    sim::netc_log_clear();
  }
  void TearDown() override {
    join_t38();
    // Conferences outlive their device: the test's go with it.
    for (uint32_t id = 1000; id < 1032; id++)
      if (VmcConf* c = DMGR_GetConfById(id)) {
        for (VmcChnl*& p : c->apstPart) {
          if (p) p->pstConf = nullptr;
          p = nullptr;
        }
        VMC_FreeConf(c);
      }
    bsp::dev_close(g_fdIpFilter);
    g_fdIpFilter = -1;
    // The library first: what its close discards completes into the
    // request tracking, which goes after it (with any set-up thread a
    // completion started meanwhile).
    ConnTest::TearDown();
    join_t38();
    VP_RequestTrackingClose();
    reset_ports();
  }

  static void reset_ports() {
    VP_VoiceReset();
    // The voice settings as the voice tests have them.
    g_T38Enable = 1;
    g_TDMCodec = 1;
    g_DualFilterEnabled = 0;
    g_ulSoftRestartChan = 0;
    g_bSetVoiSiDetect = 0;
  }
  // The T.38 set-up threads started so far, ended.
  static void join_t38() {
    for (int p = 0; p < 32; p++)
      if (pthread_t t = VP_TakeT38Thread(p)) pthread_join(t, nullptr);
  }
  // A voice connection for the port on its own timeslot, as the port's
  // channel opening leaves it.
  void open_port(int port) {
    ASSERT_EQ(VMP_CreateConnection(0, port, VMC_CONN_VOIP, static_cast<uint16_t>(port), 1, nullptr, nullptr), 0);
    g_uiConId[port] = port;
  }
  // Function code of a pass-through row.
  static uint16_t fc(int row) { return PassThru_GetWord(row, 2); }
  // The data bytes of the events with this code queued for the peer.
  std::vector<uint8_t> events(uint8_t code) {
    std::vector<uint8_t> out;
    for (const auto& s : queues_.sent())
      if (s.code() == code) {
        auto ie = s.ies();
        out.push_back(ie.empty() ? 0 : ie.back());
      }
    return out;
  }

  peer_test::Queues queues_;
  PassThruRowsSaved rows_;
};

}  // namespace voice_test
