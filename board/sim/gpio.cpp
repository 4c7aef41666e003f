// Simulated GPIO driver (/dev/devgpio): board type and issue bits, port
// count bits, LEDs, ring-generator power, the service switch and the
// hardware watchdog. The watchdog starts with request 0x73 or its first
// level change and stops with 0x72; running for watchdog_timeout_ms
// (board.conf, default 2500) without a level change it is starved: the
// board records it and, unless watchdog_reset = 0, ends the process with
// bsp::kExitWatchdog as the hardware reset would. Its monitor thread sleeps
// until the time-out after the last level change could run out; stopped,
// starved or on a driven clock it waits for a start or a clock step.
#include "board/sim/gpio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "board/abi/devgpio.h"
#include "board/abi/devmisc.h"
#include "board/bsp.h"
#include "board/seam_host.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"
#include "board/sim/model_log.h"

namespace sim {
namespace {

constexpr uint64_t kNoDeadline = ~uint64_t{0};

// What wakes the watchdog's monitor: a start, a step of the driven clock,
// the device's end. Shared with the monitor thread, which outlives the
// device by one look.
class Doorbell {
 public:
  void ring(bool gone) {
    std::lock_guard<std::mutex> g(mu_);
    rings_++;
    gone_ = gone_ || gone;
    cv_.notify_all();
  }
  uint64_t rung() {
    std::lock_guard<std::mutex> g(mu_);
    return rings_;
  }
  // Waits host ns (kNoDeadline: without bound) or until a ring after `seen`;
  // false once the device is gone.
  bool wait(uint64_t seen, uint64_t ns) {
    std::unique_lock<std::mutex> g(mu_);
    auto rang = [&] { return gone_ || rings_ != seen; };
    if (ns == kNoDeadline)
      cv_.wait(g, rang);
    else
      cv_.wait_for(g, std::chrono::nanoseconds(ns), rang);
    return !gone_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t rings_ = 0;
  bool gone_ = false;
};

class Gpio : public Device, public std::enable_shared_from_this<Gpio> {
 public:
  int ioctl(unsigned long req, void* arg) override {
    unsigned long v = reinterpret_cast<uintptr_t>(arg);
    std::unique_lock<std::mutex> g(mu_);
    start_locked();
    if ((req == GPIO_WDT_LEVEL0 || req == GPIO_WDT_LEVEL1) && stall_ && !stalled_) {
      // A hung driver call: the one caller that takes the stall never
      // returns until released; other callers pass.
      stalled_ = true;
      record("gpio: watchdog request stalled");
      cv_.wait(g, [&] { return !stall_; });
      stalled_ = false;
    }
    long r = answer_locked(req, v);
    log_.push({now_locked(), req, v, r});
    if (r < 0) {
      errno = ENOTTY;
      return -1;
    }
    return static_cast<int>(r);
  }

  std::vector<GpioEvent> events() {
    std::lock_guard<std::mutex> g(mu_);
    return log_.all();
  }

  size_t events_size() {
    std::lock_guard<std::mutex> g(mu_);
    return log_.size();
  }

  void clear_events() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
  }

  WatchdogState check() {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    check_locked();
    return wd_;
  }

  // The monitor's look: checks and returns how long to sleep (kNoDeadline:
  // until the doorbell rings).
  uint64_t look() {
    std::lock_guard<std::mutex> g(mu_);
    check_locked();
    return next_look_locked();
  }

  ~Gpio() override { bell_->ring(true); }

  std::string ctl(const std::vector<std::string>& a) {
    std::unique_lock<std::mutex> g(mu_);
    start_locked();
    char b[512];
    if (a.size() >= 3 && a[1] == "switch") {
      service_switch_ = std::atoi(a[2].c_str()) & 0xFF;
      return "ok\n";
    }
    if (a.size() >= 2 && a[1] == "stall") {
      stall_ = true;
      return "ok: the next watchdog request hangs (others pass)\n";
    }
    if (a.size() >= 2 && a[1] == "release") {
      stall_ = false;
      cv_.notify_all();
      return "ok\n";
    }
    if (a.size() >= 2 && a[1] == "next") return std::to_string(log_.total()) + "\n";
    if (a.size() >= 2 && (a[1] == "log" || a[1] == "since")) {
      // log [N]: the newest N (all kept); since K: those numbered K on.
      size_t n = a.size() >= 3 ? std::strtoul(a[2].c_str(), nullptr, 0) : log_.size();
      if (a[1] == "since") n = n >= log_.total() ? 0 : std::min<uint64_t>(log_.total() - n, log_.size());
      size_t from = n < log_.size() ? log_.size() - n : 0;
      std::string out;
      for (size_t i = from; i < log_.size(); i++) {
        std::snprintf(b, sizeof b, "%.3f %lu %lu %ld\n", static_cast<double>(log_[i].t_ns) / 1e6, log_[i].req,
                      log_[i].arg, log_[i].result);
        out += b;
      }
      return out;
    }
    check_locked();
    std::snprintf(b, sizeof b,
                  "board %s issue %ld ports %ld main_issue %ld\nleds 0x%08lx ring %s service_switch %d\n"
                  "watchdog %s%s pulses %lu last %.3f ms ago timeout %lu ms\n",
                  lcf_ ? "LCF" : "SLX", issue_, ports_, main_issue_, leds_,
                  ring_ == 0 ? "-" : ring_ == GPIO_RING_81 ? "81" : "82", service_switch_,
                  wd_.running ? "running" : "stopped", wd_.starved ? " STARVED" : "", wd_.pulses,
                  static_cast<double>(now_locked() - wd_.last_ns) / 1e6,
                  static_cast<unsigned long>(timeout_ns_ / 1000000));
    // 81 powers the ring generator on the 4- and 8-line boards, 82 on the
    // 32-line board.
    bool power = ring_ != 0 && ((ring_ == GPIO_RING_81) != (cpu_ == CPU_MP820));
    return std::string(b) + "ring_generator " + (power ? "on" : "off") + "\n";
  }

 private:
  // board.conf is read on the first request, outside the registry's lock.
  void start_locked() {
    if (started_) return;
    started_ = true;
    lcf_ = conf("board_type", "LCF") == "LCF";
    issue_ = conf_int("board_issue", 0);
    main_issue_ = conf_int("main_issue", 0);
    ports_ = conf_int("ports", 8);
    cpu_ = conf_int("cpu_type", CPU_MP805);
    fan_ = conf_int("fan", 0);
    service_switch_ = static_cast<int>(conf_int("service_switch", 0));
    scale_ = conf_int("time_scale", 1);
    if (scale_ < 1) scale_ = 1;
    timeout_ns_ = static_cast<uint64_t>(conf_int("watchdog_timeout_ms", 2500)) * 1000000u;
    reset_ = conf_int("watchdog_reset", 1) != 0;
    log_.set_bound(model_log_bound());
  }

  uint64_t now_locked() const { return bsp::mono_ns() / static_cast<uint64_t>(scale_); }

  long answer_locked(unsigned long req, unsigned long v) {
    switch (req) {
      case GPIO_BOARD_TYPE:
        return lcf_ ? 1 : 0;
      case GPIO_BOARD_SLX:
      case GPIO_BOARD_LCF:
        return 0;
      case GPIO_ISSUE_BIT0:
      case GPIO_ISSUE_BIT0 + 1:
      case GPIO_ISSUE_BIT0 + 2:
        return (issue_ >> (req - GPIO_ISSUE_BIT0)) & 1;
      case GPIO_MAIN_ISSUE_BIT0:
      case GPIO_MAIN_ISSUE_BIT0 + 1:
      case GPIO_MAIN_ISSUE_BIT0 + 2:
        return (main_issue_ >> (req - GPIO_MAIN_ISSUE_BIT0)) & 1;
      case GPIO_SLX_PORTS:
        return ports_ == 4 ? 0 : 1;
      case GPIO_LCF_TYPE:  // the fan monitor on the 32-line board
        return cpu_ == CPU_MP820 ? fan_ : ports_ == 4 ? 0 : 1;
      case GPIO_SERVICE_SWITCH:
        return service_switch_;
      case GPIO_LEDS:
        leds_ = v & 0xFFFFFFFFu;
        return 0;
      case GPIO_RING_81:
      case GPIO_RING_82:
        ring_ = req;
        return 0;
      case GPIO_WDT_LEVEL0:
      case GPIO_WDT_LEVEL1:
        check_locked();
        wd_.pulses++;
        wd_.last_ns = now_locked();
        start_watchdog_locked();
        return 0;
      case GPIO_WDT_ON:
        if (!wd_.running) wd_.last_ns = now_locked();
        start_watchdog_locked();
        return 0;
      case GPIO_WDT_OFF:
        check_locked();
        wd_.running = false;  // the monitor finds it stopped at its deadline
        return 0;
      default:
        return -1;
    }
  }

  void start_watchdog_locked() {
    bool was = wd_.running;
    wd_.running = true;
    if (!was && monitor_) bell_->ring(false);
    if (monitor_) return;
    monitor_ = true;
    std::weak_ptr<Gpio> self = shared_from_this();
    std::shared_ptr<Doorbell> bell = bell_;
    sim::on_clock_step([w = std::weak_ptr<Doorbell>(bell)] {
      auto b = w.lock();
      if (b) b->ring(false);
      return b != nullptr;
    });
    std::thread([self, bell] {
      pthread_setname_np(pthread_self(), "sim-watchdog");
      for (;;) {
        uint64_t seen = bell->rung();
        uint64_t wait_ns;
        if (auto d = self.lock())
          wait_ns = d->look();
        else
          return;
        if (!bell->wait(seen, wait_ns)) return;
      }
    }).detach();
  }

  // Host time until the watchdog could starve: its time-out after the last
  // pulse, whatever pulses came meanwhile (a later pulse only moves the
  // deadline on, and the next look sleeps again). Stopped, starved or on a
  // driven clock there is no deadline: a start or a clock step rings.
  uint64_t next_look_locked() const {
    if (!wd_.running || wd_.starved || sim::clock_driven()) return kNoDeadline;
    uint64_t due = wd_.last_ns + timeout_ns_ + 1, now = now_locked();
    return due > now ? due - now : 0;
  }

  void check_locked() {
    if (!wd_.running || wd_.starved || now_locked() - wd_.last_ns <= timeout_ns_) return;
    wd_.starved = true;
    char b[160];
    std::snprintf(b, sizeof b, "watchdog starved: no pulse for %.0f ms",
                  static_cast<double>(now_locked() - wd_.last_ns) / 1e6);
    record(b);
    std::fprintf(stderr, "simulated board: %s\n", b);
    if (reset_) {
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(bsp::kExitWatchdog);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool lcf_ = true;
  long issue_ = 0, main_issue_ = 0, ports_ = 8, cpu_ = CPU_MP805, fan_ = 0, scale_ = 1;
  int service_switch_ = 0;
  unsigned long leds_ = 0, ring_ = 0;
  bool stall_ = false;
  bool stalled_ = false;  // a caller hangs in the stall
  bool monitor_ = false;
  std::shared_ptr<Doorbell> bell_ = std::make_shared<Doorbell>();
  bool reset_ = true;
  uint64_t timeout_ns_ = 0;
  WatchdogState wd_{};
  ModelLog<GpioEvent> log_;
};

std::shared_ptr<Gpio> gpio() { return std::static_pointer_cast<Gpio>(device(kDevGpioPath)); }

Registrar reg([] {
  register_device(kDevGpioPath, []() -> std::shared_ptr<Device> {
    if (model_absent(kDevGpioPath)) return nullptr;
    return std::make_shared<Gpio>();
  });
  register_ctl("gpio", "gpio [log [N] | since K | next | switch N | stall | release]: GPIO state, request log (the newest N, those numbered K on, the next one's number), service switch, a hung watchdog request",
               [](const std::vector<std::string>& a) {
                 auto d = gpio();
                 return d ? d->ctl(a) : std::string("error: no /dev/devgpio on this board\n");
               });
  register_ctl("watchdog", "the hardware watchdog's state", [](const std::vector<std::string>&) {
    auto d = gpio();
    return d ? d->ctl({"gpio"}) : std::string("error: no /dev/devgpio on this board\n");
  });
});

}  // namespace

std::vector<GpioEvent> gpio_log() {
  auto d = gpio();
  return d ? d->events() : std::vector<GpioEvent>{};
}

size_t gpio_log_size() {
  auto d = gpio();
  return d ? d->events_size() : 0;
}

void gpio_log_clear() {
  if (auto d = gpio()) d->clear_events();
}

WatchdogState watchdog_state() {
  auto d = gpio();
  return d ? d->check() : WatchdogState{};
}

}  // namespace sim
