// Simulated board identification driver (/dev/devmisc): request 2 then a
// 1-byte read gives the CPU type (board.conf cpu_type: 11 MP801, 12 MP805,
// 15 MP820), which fixes the model.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "board/abi/devmisc.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"

namespace sim {
namespace {

class DevMisc : public Device {
 public:
  int ioctl(unsigned long req, void*) override {
    if (req != MISC_CPU_TYPE) {
      errno = ENOTTY;
      return -1;
    }
    std::lock_guard<std::mutex> g(mu_);
    type_ = static_cast<uint8_t>(conf_int("cpu_type", CPU_MP805));
    return 0;
  }
  ssize_t read(void* buf, size_t len) override {
    if (len == 0) return 0;
    std::lock_guard<std::mutex> g(mu_);
    std::memcpy(buf, &type_, 1);
    return 1;
  }

 private:
  std::mutex mu_;
  uint8_t type_ = 0;
};

Registrar reg([] {
  register_device(kDevMiscPath, []() -> std::shared_ptr<Device> {
    if (model_absent(kDevMiscPath)) return nullptr;
    return std::make_shared<DevMisc>();
  });
});

}  // namespace
}  // namespace sim
