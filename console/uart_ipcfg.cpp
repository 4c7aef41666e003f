// The IP configuration dialog: one question at a time, single-key answers
// acted on at once, a summary, and on "S" the store and boot environment
// written and the gateway reset.
#include "console/uart_ipcfg.h"

#include <cstring>

std::atomic<int32_t> ipcfg_state{0};

namespace {
constexpr int kAnswer = 32;
char cfg_mode[kAnswer], cfg_dhcp[kAnswer], cfg_ip[kAnswer], cfg_gw[kAnswer], cfg_sn[kAnswer], cfg_mp[kAnswer],
    cfg_vtag[kAnswer], cfg_ptag[kAnswer];
}  // namespace

int uart_IPCFG_Initialize(int v) {
  ipcfg_state = 0;
  for (char* a : {cfg_mode, cfg_dhcp, cfg_ip, cfg_gw, cfg_sn, cfg_mp, cfg_vtag, cfg_ptag}) std::memset(a, 0, kAnswer);
  return v;
}
