// LLDP frames on the agent's raw socket as its receive machine takes them
// (lldp_read, rxTakeFrame): the Ethernet header, every TLV and its
// validator, the neighbour cache and the LLDP-MED network policy applied
// (VLAN, priority, DSCP), then the machines' tick (ageing, transmit) and
// the neighbour report, which decodes every cached TLV.
//
// Input: a control byte (bit 0 LLDP-MED off, bit 1 a tick after the
// frame, bit 2 the neighbour report), then the frame as the socket
// delivers it.
#include <cstring>
#include <mutex>
#include <sys/socket.h>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "fuzz/fuzz.h"
#include "lldp/testing/lldp_fixture.h"

namespace {
lldp_testing::TestPort* g_port;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  config_testing::forget();
  ConfigParamInit();
  std::snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "DAXL8");
  std::snprintf(g_TRACE_VERSION, sizeof g_TRACE_VERSION, "DAXL8-6.1Ga");
  std::memcpy(g_oMacAddress, lldp_testing::hex("02da00000002").data(), 6);
  g_wVlanTag = 0xFFFF;
  LLDPReset();
  lldp_init_val();
  initializeTLVFunctionValidators();
  g_ucLLDPMEDEnable = 1;
  g_port = new lldp_testing::TestPort;
  g_port->start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  lldp_port* p = g_port->get();
  g_ucLLDPMEDEnable = (data[0] & 1) ? 0 : 1;
  g_ucDSCP = 4;
  g_oPriorityTag = 0;
  g_usLLDPNetVLAN = 0xFFFF;
  if (::send(g_port->peer(), data + 1, size - 1, 0) < 0) return -1;
  if (lldp_read(p) >= 0) rxTakeFrame(p);
  if (data[0] & 2) g_port->tick();
  if (data[0] & 4) lldp_neighbor_information(p);
  g_port->sent();
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  p->msap_cache.clear();
  return 0;
}
