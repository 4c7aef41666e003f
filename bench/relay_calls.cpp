// Relay programming of a call on a simulated DAXL32 against the relay
// model: the start (init and 256 bound sockets), then per call a connect
// of both directions of one leg (entries with an SSRC check, IPsec SAs, an
// SRTP context each way) and its teardown. p50/p99/max in microseconds;
// with "files" the model rewrites its diagnostics files after every
// request as on the simulated board, without it they are off and the
// figure is the program's and the model's bookkeeping alone.
//   build/bench/bench_relay_calls [calls [files]]   (default 2000; figures on stderr)
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/vp_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]; };
  std::fprintf(stderr, "%-9s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what, v.size(), at(0.5), at(0.99), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  bool files = argc > 2 && std::string(argv[2]) == "files";
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL32\ncontrol_socket = 0\nrelay_forward = 0\nrelay_files = "
                               << (files ? 1 : 0) << "\n";
  FILE* console = freopen("console.txt", "w", stdout);
  if (!console) return 1;

  g_cMaxChannel = 32;
  g_dwLocalIpAddr = htonl(0xC6120002);
  g_ucDSCP = 46;
  for (int p = 0; p < 32; p++)
    for (int leg = 0; leg < 2; leg++) g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
  g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0) return 1;
  auto t0 = Clock::now();
  csp_initRelay(32);
  double start_us = us_since(t0);

  const uint8_t mac[6] = {2, 0xDA, 0, 0, 0, 5};
  uint8_t key[24] = {};
  std::vector<double> connect, teardown;
  for (int c = 0; c < calls; c++) {
    int port = c % 32;
    uint32_t far = 0x7F000005;
    t0 = Clock::now();
    va_updateRelay(port, htonl(far), htons(9000), mac, 1, RELAY_DIR_RX, 1, 0x1000 + static_cast<uint32_t>(c));
    va_updateRelay(port, htonl(far), htons(9000), mac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
    va_SetupIpsec(port, 0, RELAY_DIR_RX, 0xC6120002, csp_getRelayPort_Remote(port, 0, 0), 2, 0x100, key, 1);
    va_SetupIpsec(port, 0, RELAY_DIR_TX, far, 9000, 2, 0x200, key, 1);
    SrtpInfo rx{static_cast<uint8_t>(port), 0xC6120002, csp_getRelayPort_Remote(port, 0, 0), 1, {}, {}};
    SrtpInfo tx{static_cast<uint8_t>(port), far, 9000, 2, {}, {}};
    vm_CallSrtpRefresh(port, 1, RELAY_DIR_RX, &rx);
    vm_CallSrtpRefresh(port, 1, RELAY_DIR_TX, &tx);
    g_oConnectedRxTx[port][0] = 3;
    connect.push_back(us_since(t0));
    t0 = Clock::now();
    va_ReleasePortRelay(port);
    va_ReleasePortSrtp(port);
    g_oConnectedRxTx[port][0] = 0;
    teardown.push_back(us_since(t0));
  }
  std::fclose(console);
  std::fprintf(stderr, "start     32 ports, 256 sockets: %.0f us\n", start_us);
  report("connect", connect);
  report("teardown", teardown);
  return 0;
}
