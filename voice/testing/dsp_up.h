// Test fixture part: the DSP library started on the simulated media
// processor with device 0 open and brought up (one TDM bus, the device's
// Ethernet header and own address), request tracking started, so port
// channels can be opened; everything closed again at the end of the scope.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "dsp/ut_avl.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_ops.h"
#include "platform/phy.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

namespace voice_test {

class DspUp {
 public:
  DspUp() {
    sim::mp_reset();
    GlobalInit();
    pstTree_g = UT_CreateAVLTree();
    EXPECT_EQ(VMP_Init(), 0);
    EXPECT_EQ(VMP_OpenDevice(0, nullptr), 0);
    VmpTdmParams t{};
    t.usBusMode = 1;
    t.ucBusCount = 1;
    t.astBus[0].usT = 255;
    EXPECT_EQ(VMP_SetTDMParams(0, &t, nullptr), 0);
    static const uint8_t src[6] = {0x02, 0xDA, 0, 0, 0, 0x02}, dst[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
    EXPECT_EQ(VMP_SetEthMac(0, 1, src, dst, nullptr), 0);
    VmpDeviceIpInfo ip{};
    ip.ucCount = 1;
    ip.auiIp[0] = htonl(0xC6120002);
    ip.ucSvcA = 1;
    ip.ucSvcB = 2;
    EXPECT_EQ(VMP_SetDeviceIPAddr(0, &ip, nullptr), 0);
    sim::mp_log_clear();
  }
  ~DspUp() {
    if (bVmpInitialized_g) VMP_Close();
    VP_RequestTrackingClose();
    sim::mp_reset();
    for (int32_t& c : g_uiConId) c = -1;  // the connections went with the library
  }
  DspUp(const DspUp&) = delete;
  DspUp& operator=(const DspUp&) = delete;
};

// What the bring-up (Vmp_Init_Dev) leaves open, closed again: PHY access
// through the processor, the reply hook, the library, request tracking,
// the direct channel's tree, the processor model.
inline void CloseBringUp() {
  phy_set_mdio(nullptr, nullptr);
  VMC_SetGtlReadHook(nullptr);
  if (bVmpInitialized_g) VMP_Close();
  VP_RequestTrackingClose();
  UT_DeleteAVLTree(g_valWaitGtlResp);
  g_valWaitGtlResp = nullptr;
  sim::mp_reset();
}

}  // namespace voice_test
