// The board kernel's IGMP version entry (net.ipv4 entry 17), which the host
// kernel lacks: a record of the value written, 1 to 3.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board/abi/igmp.h"
#include "board/sim/board.h"

namespace sim {
namespace {

// A write parses a decimal version and stores it in a setting shared by the whole file under g_mu,
// which device reads and the igmpversion command both report as text.
std::mutex g_mu;
int g_version = 3;

class IgmpVersion : public Device {
 public:
  ssize_t write(const void* buf, size_t len) override {
    // strtol needs a terminated string, and the caller's buffer comes with a length only.
    std::string v(static_cast<const char*>(buf), len);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    while (end && (*end == '\n' || *end == ' ')) end++;
    // "2" and "2\n" pass; an empty write, "2x" and "4" are refused and leave the setting as it
    // was.
    if (v.empty() || !end || *end != '\0' || n < 1 || n > 3) {
      errno = EINVAL;
      return -1;
    }
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_version = static_cast<int>(n);
    }
    record("sysctl net.ipv4.igmp_version " + std::to_string(n));
    return static_cast<ssize_t>(len);
  }
  // No position is kept, so each read starts again at the first character.
  ssize_t read(void* buf, size_t len) override {
    std::string v = current() + "\n";
    size_t n = len < v.size() ? len : v.size();
    std::memcpy(buf, v.data(), n);
    return static_cast<ssize_t>(n);
  }
  static std::string current() {
    std::lock_guard<std::mutex> g(g_mu);
    return std::to_string(g_version);
  }
};

Registrar reg([] {
  register_device(kIgmpVersionPath, [] {
    std::lock_guard<std::mutex> g(g_mu);
    // Creating the device puts the setting back to 3.
    g_version = 3;
    return std::make_shared<IgmpVersion>();
  });
  register_ctl("igmpversion", "the board kernel's IGMP version setting",
               [](const std::vector<std::string>&) { return IgmpVersion::current() + "\n"; });
});

}  // namespace
}  // namespace sim
