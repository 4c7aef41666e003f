// The agent thread serving a port while the console and web read its values,
// the configuration is reloaded and LLDP is switched off and on (run under
// ThreadSanitizer by tools/test).
#include <gtest/gtest.h>

#include <thread>

#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

class LldpConcurrency : public LldpTest {};

TEST_F(LldpConcurrency, AgentBesideReadersAndRestarts) {
  med(true);
  TestPort port;
  startPortMachines(port.get());
  port.publish();
  g_ucLLDPEnable = 1;
  ASSERT_EQ(startLLDPService(), 0);

  std::atomic<bool> stop{false};
  std::thread readers([&] {
    char buf[64];
    while (!stop) {
      mnt_lldp_basic_get_chassis_id(buf);
      mnt_lldp_basic_get_port_id(buf);
      mnt_lldp_basic_get_ttl();
      mnt_lldp_optional_get_management_address(buf);
      uint8_t p[4];
      mnt_lldp_or_tia_med_get_network_policy(p);
      get_lldp_http_value("LLDP_MED_VLAN");
      get_lldp_http_value("LLDP_OP_SYS_DESC");
    }
  });
  std::thread reloads([&] {
    for (int i = 0; i < 20 && !stop; i++) {
      testing::internal::CaptureStdout();
      lldp_init_val();  // rewrites the texts and switches (LLDP on, MED off)
      testing::internal::GetCapturedStdout();
      g_ucLLDPMEDEnable = 1;
      ::usleep(5000);
    }
  });
  // A switch's LLDPDUs with changing policies, through the agent's socket.
  for (int i = 0; i < 200; i++) {
    uint8_t vlan_lo = static_cast<uint8_t>(i % 2 ? 0xC9 : 0xCB);
    port.inject(lldpdu(policy(1, {0x40, vlan_lo, 0x6E})));
    ::usleep(2000);
  }
  stop = true;
  readers.join();
  reloads.join();
  g_ucLLDPEnable = 0;
  for (int i = 0; i < 200 && lldpThreadRunning(); i++) ::usleep(20000);
  ASSERT_FALSE(lldpThreadRunning());
  EXPECT_GT(port->statsFramesInTotal.load(), 0u);
  EXPECT_EQ(port->statsFramesInErrorsTotal.load(), 0u);
}

}  // namespace
