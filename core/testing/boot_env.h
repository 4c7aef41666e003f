// The simulated boot-environment driver for the start-up configuration
// tests: a fresh flash image from board.conf values, and its variables.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/bootenv.h"

namespace test_bootenv {

// board.conf keys of the driver: ipaddr, gatewayip, netmask, mac, serverip.
inline void use(testing_board::BoardRoot& board, std::map<std::string, std::string> conf) {
  conf.emplace("model", "DAXL8");
  conf.emplace("control_socket", "0");
  std::remove((board.dir() + "/flash.img").c_str());
  board.write_conf(conf);
  g_fdEnvMan = -1;  // the driver was made anew: open it again
}

// Read from the flash image, so that a variable written by a child process
// (a reset in a death test) is seen.
inline std::string get(const char* name) {
  sim::reset_for_test();
  g_fdEnvMan = -1;
  char n[kBootEnvText], v[kBootEnvText];
  std::snprintf(n, sizeof n, "%s", name);
  return getbootenv(n, v, -1) == 0 ? std::string(v) : "<missing>";
}

}  // namespace test_bootenv
