// Test fixture of the port channels and the connect commands: the relay
// model built for an 8-port board at 198.18.0.2, the DSP library up on the
// simulated media processor, the templates saved, every per-port global the
// channel and connect code touch reset; readers of what the processor and
// the relay received.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "line/line_tick.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/testing/relay_board.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_connect.h"
#include "voice/vp_multicast.h"

namespace voice_test {

class VoicePort : public relay_test::RelayBoard {
 protected:
  void SetUp() override {
    RelayBoard::SetUp();
    reset_ports();
    dsp_ = std::make_unique<DspUp>();
  }
  void TearDown() override {
    dsp_.reset();
    reset_ports();
    RelayBoard::TearDown();
  }
  static void reset_ports() {
    // The voice path's state as at start (conference rooms included: a room
    // left by a case would make its port a conference member in the next),
    // each port as a closed channel leaves it.
    VP_VoiceReset();
    for (int p = 0; p < 32; p++) {
      Vmp_Destroy_InitVal(p);
      g_wToneCtrl_Fifo4[p] = 0x001F;
      g_oCurrentGain[p] = 0;
      g_oBlkChannel[p] = 0;
      pxCidInfo[p] = CidInfo{};
    }
    std::memset(g_dwCallID, 0, sizeof g_dwCallID);
    g_bDaxl4 = 0;  // call IDs by port, as on the 8-port board
    g_START_PORT_NO = 0;
    // The voice settings as these tests have them.
    g_DualFilterEnabled = 0;
    g_bEcControlEnabled = 0;
    g_bSetVoiSiDetect = 0;
    g_T38Enable = 0;
    g_oBaseCodec = 0;
    g_oBasePacketizaton = 30;
    g_o711Packetizaton = 20;
    g_o723Packetizaton = 30;
    g_usNationCode = 0x82FF;
    g_ulSoftRestartChan = 0;
    for (auto& t : aucSeverity_g) t = 6;
  }

  // Command function codes the processor received since the log was cleared.
  static std::vector<uint16_t> fcodes() {
    std::vector<uint16_t> f;
    for (const auto& r : sim::mp_commands()) f.push_back(r.fcode);
    return f;
  }
  static int count(uint16_t fcode) {
    int n = 0;
    for (const auto& r : sim::mp_commands()) n += r.fcode == fcode;
    return n;
  }
  // The last parameter words (w4...) of a command on the port's channel
  // (its timeslot is the port).
  static std::vector<uint16_t> last(int port, uint16_t fcode) {
    for (const auto& [n, c] : sim::mp_state().channels)
      if (c.timeslot == port && c.conf < 0) {
        auto it = c.last.find(fcode);
        return it == c.last.end() ? std::vector<uint16_t>{} : it->second;
      }
    return {};
  }
  static int channels() { return static_cast<int>(sim::mp_state().channels.size()); }
  static std::vector<netc::RelayEntry> entries() { return sim::netc_state().entries; }

  voice_test::PassThruRowsSaved rows_;
  std::unique_ptr<DspUp> dsp_;
};

}  // namespace voice_test
