// A boot-environment driver for the start-up configuration tests: the
// network, MAC and server records and the variables, kept in a text file of
// the board root so that a test sees what a resetting child process wrote.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "board/sim/board.h"
#include "platform/bootenv.h"

namespace fake_bootenv {

// A relative name, so load and save find the same file only while the working directory stays the
// same.
inline const char* kFile = "bootenv.txt";

// A missing file gives an empty map. The first '=' splits a line, so a value may contain further
// ones; lines without '=' are dropped.
inline std::map<std::string, std::string> load() {
  std::map<std::string, std::string> m;
  std::ifstream f(kFile);
  std::string line;
  while (std::getline(f, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}
// Rewrites the whole file, so callers pass the full map: load, change, save. A value must not
// contain a line break, since load reads line by line.
inline void save(const std::map<std::string, std::string>& m) {
  std::ofstream f(kFile, std::ios::trunc);
  for (auto& [k, v] : m) f << k << "=" << v << "\n";
}
inline void set(const std::string& k, const std::string& v) {
  auto m = load();
  m[k] = v;
  save(m);
}
// A missing variable and an empty one both come back as "".
inline std::string get(const std::string& k) {
  auto m = load();
  auto it = m.find(k);
  return it == m.end() ? "" : it->second;
}

// Keeps no state of its own: every request loads the file again, so a change made through set or
// by another process shows at the next ioctl.
class Model : public sim::Device {
 public:
  int ioctl(unsigned long req, void* arg) override {
    auto m = load();
    // Gives the address in host byte order; false when the variable is missing or is not a dotted
    // IPv4 address.
    auto ip = [&](const char* k, uint32_t* out) {
      in_addr a{};
      if (!m.count(k) || inet_pton(AF_INET, m[k].c_str(), &a) != 1) return false;
      *out = ntohl(a.s_addr);
      return true;
    };
    auto text = [](uint32_t host) {
      in_addr a{};
      a.s_addr = htonl(host);
      char t[20];
      inet_ntop(AF_INET, &a, t, sizeof t);
      return std::string(t);
    };
    switch (req) {
      case BOOTENV_GET_NET: {
        uint32_t v[3];
        // All three must parse before anything is copied, so a failed request leaves arg
        // untouched.
        if (!ip("ipaddr", &v[0]) || !ip("gatewayip", &v[1]) || !ip("netmask", &v[2])) break;
        std::memcpy(arg, v, sizeof v);
        return 0;
      }
      case BOOTENV_SET_NET: {
        uint32_t v[3];
        std::memcpy(v, arg, sizeof v);
        m["ipaddr"] = text(v[0]);
        m["gatewayip"] = text(v[1]);
        m["netmask"] = text(v[2]);
        save(m);
        return 0;
      }
      case BOOTENV_GET_MAC: {
        if (!m.count("ethaddr")) break;
        unsigned b[6];
        if (std::sscanf(m["ethaddr"].c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
          break;
        // Six bytes come from ethaddr and the last two read as zero; SET_MAC keeps its bytes 6 and
        // 7 apart, in mac_tail, as decimals such as "1,0".
        uint8_t out[8] = {};
        for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(b[i]);
        std::memcpy(arg, out, 8);
        return 0;
      }
      case BOOTENV_SET_MAC: {
        const uint8_t* b = static_cast<const uint8_t*>(arg);
        char t[20];
        std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        m["ethaddr"] = t;
        m["mac_tail"] = std::to_string(b[6]) + "," + std::to_string(b[7]);
        save(m);
        return 0;
      }
      case BOOTENV_GET_SERVER: {
        uint32_t v;
        if (!ip("serverip", &v)) break;
        std::memcpy(arg, &v, 4);
        return 0;
      }
      case BOOTENV_SET_SERVER: {
        uint32_t v;
        std::memcpy(&v, arg, 4);
        m["serverip"] = text(v);
        save(m);
        return 0;
      }
      case BOOTENV_SET_VAR: {
        auto* r = static_cast<BootEnvRecord*>(arg);
        // Variables share the map with the records, so setting "ipaddr" here also changes what
        // BOOTENV_GET_NET returns.
        m[r->name] = r->value;
        save(m);
        return 0;
      }
      default:
        break;
    }
    // Unknown requests and records that are missing or malformed all end here, failing the way a
    // real ioctl does.
    errno = EINVAL;
    return -1;
  }
};

// Registers the model with the given boot variables.
inline void install(const std::map<std::string, std::string>& vars) {
  // Replaces the file, so nothing from an earlier install remains.
  save(vars);
  sim::register_device("/dev/bootenv", [] { return std::make_shared<Model>(); });
  // Forgets the descriptor of any earlier device, so that the next access opens the new model.
  g_fdEnvMan = -1;
}

}  // namespace fake_bootenv
