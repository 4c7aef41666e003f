// Test fixture: the DSP library started on the simulated media processor
// with device 0 open, and readers of the commands the processor received.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"
#include "platform/netif.h"

namespace dsp_testing {

// A word of two bytes in memory order (a first).
constexpr uint16_t b2(uint8_t a, uint8_t b) { return static_cast<uint16_t>(a | b << 8); }

// The parameter words w4... of a received command, as far as its length.
inline std::vector<uint16_t> params(const sim::MpRecord& r) {
  size_t n = r.length >= 8 ? (r.length - 8u + 1) / 2 : 0;
  std::vector<uint16_t> p;
  for (size_t i = 0; i < n; i++) p.push_back(r.w(4 + i));
  return p;
}

class ConnTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::mp_reset();
    g_ucDSCP = 0;
    VMC_SetVlanHook(nullptr);
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
    dev_ = DMGR_GetDevice(0);
    ASSERT_NE(dev_, nullptr);
    sim::mp_log_clear();
  }
  void TearDown() override {
    VMP_Close();
    VMC_SetVlanHook(nullptr);
    g_ucDSCP = 0;
    for (auto& t : aucSeverity_g) t = 6;
    sim::mp_reset();
  }

  // The gateway's bring-up: one TDM bus, the device's Ethernet header, its
  // own address (one address, IP service parameters 1 and 2).
  void bring_up() {
    tdm_bus();
    ASSERT_EQ(VMP_SetEthMac(0, 1, kSrc, kDst, nullptr), 0);
    VmpDeviceIpInfo ip{};
    ip.ucCount = 1;
    ip.auiIp[0] = kDevIp;
    ip.ucSvcA = 1;
    ip.ucSvcB = 2;
    ASSERT_EQ(VMP_SetDeviceIPAddr(0, &ip, nullptr), 0);
    sim::mp_log_clear();
  }
  // The gateway's one TDM bus, a synchronous device request: answered after
  // every message the receive thread had before it.
  void tdm_bus() {
    VmpTdmParams t{};
    t.usBusMode = 1;
    t.ucBusCount = 1;
    t.astBus[0].usT = 255;
    ASSERT_EQ(VMP_SetTDMParams(0, &t, nullptr), 0);
  }
  void create(uint32_t conn, uint16_t slot, uint16_t type = VMC_CONN_VOIP) {
    ASSERT_EQ(VMP_CreateConnection(0, conn, type, slot, 1, nullptr, nullptr), 0);
  }
  VmcChnl* conn(uint32_t id) { return DMGR_GetConnection(id); }
  VmpVoipParams* voip(uint32_t id) { return static_cast<VmpVoipParams*>(conn(id)->pvParams); }

  std::vector<sim::MpRecord> cmds() { return sim::mp_commands(); }
  std::vector<uint16_t> fcodes() {
    std::vector<uint16_t> f;
    for (auto& r : cmds()) f.push_back(r.fcode);
    return f;
  }
  // The channel each received frame went to, one entry per frame.
  std::vector<uint16_t> frame_channels() {
    std::vector<uint16_t> c;
    for (auto& f : sim::mp_log())
      if (f.rx) c.push_back(f.channel);
    return c;
  }

  static constexpr uint8_t kSrc[6] = {0x02, 0xda, 0x00, 0x00, 0x01, 0x01};
  static constexpr uint8_t kDst[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
  static constexpr uint32_t kDevIp = 0x0201000A;  // 10.0.1.2 in network order
  VmpDevice* dev_ = nullptr;
};

}  // namespace dsp_testing
