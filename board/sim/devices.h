// Helpers shared by the device models of the simulated board.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "board/sim/board.h"

namespace sim {

// board.conf "absent = /dev/devgpio /dev/bootenv": device paths that the
// board lacks (no model is made; opens answer ENODEV). Read from the file
// itself: models are made under the registry's lock, where conf() would wait.
inline bool model_absent(const std::string& path) {
  std::ifstream in(kBoardConf);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::istringstream key(line.substr(0, eq));
    std::string k;
    if (!(key >> k) || k != "absent") continue;
    std::string list = line.substr(eq + 1);
    for (char& c : list)
      if (c == ',') c = ' ';
    std::istringstream items(list);
    std::string p;
    while (items >> p)
      if (p == path) return true;
  }
  return false;
}

}  // namespace sim
