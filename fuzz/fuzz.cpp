// Process set-up of the harnesses.
#include "fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/fd.h"

namespace fuzz {

namespace {

int g_input_log = -1;  // DAXL_FUZZ_INPUT_LOG, opened by start()

void on_reboot(int) { throw Rebooted{}; }

// Loopback up in the fresh network namespace and the default route on it:
// sockets bind, and a datagram to any address is sent and then dropped,
// since no other host is reachable from the namespace.
void loopback_up() {
  UniqueFd s = UniqueFd::socket(AF_INET, SOCK_DGRAM);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  if (!s.ok() || ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ::ioctl(s.get(), SIOCSIFFLAGS, &ifr);
  rtentry rt{};
  auto* any = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  any->sin_family = AF_INET;
  reinterpret_cast<sockaddr_in*>(&rt.rt_genmask)->sin_family = AF_INET;
  rt.rt_flags = RTF_UP;
  char dev[] = "lo";
  rt.rt_dev = dev;
  ::ioctl(s.get(), SIOCADDRT, &rt);
}

// A tmpfs of the harness's own on /dev/shm, seen only in its mount
// namespace: whatever a run leaves there (a board root after a crash, a
// time-out or a kill, which skip the exit handlers) goes with the process.
bool private_shm() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("fuzz-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1g,mode=1777") == 0;
}

}  // namespace

void start(const std::map<std::string, std::string>& conf) {
  // Opened before the mount namespace changes (the path may be anywhere).
  if (const char* log = std::getenv("DAXL_FUZZ_INPUT_LOG"); log && *log)
    g_input_log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Queues with fixed keys and sockets on fixed ports stay inside the
  // harness; datagrams it answers go nowhere.
  if (::unshare(CLONE_NEWIPC | CLONE_NEWNET) != 0) {
    std::perror("fuzz: unshare (needs root or a user namespace)");
    std::abort();
  }
  loopback_up();
  // A wait of the fast board clock is nanoseconds of host time: the
  // default timer slack (50 us) would make each one a real wait. Threads
  // made from here on inherit it.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  // The program's console goes to standard output; libFuzzer reports on
  // standard error.
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, 1);
  std::map<std::string, std::string> c = {{"time_scale", "100000"}};
  for (auto& [k, v] : conf) c[k] = v;
  // In memory where there is a tmpfs: the parameter store syncs every write.
  struct stat shm {};
  const char* parent = private_shm() || (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) ? "/dev/shm" : "/tmp";
  static testing_board::BoardRoot board(testing_board::BoardRoot::InFolder{parent}, c);  // removed at exit
  sim::clock_drive(true);
  sim::set_reboot_hook(on_reboot);
}

void log_input(const uint8_t* data, size_t size) {
  if (g_input_log < 0) return;
  const uint32_t n = static_cast<uint32_t>(size);
  const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n)};
  // One write per input: what a hang or a kill leaves is whole.
  iovec v[2] = {{const_cast<uint8_t*>(len), 4}, {const_cast<uint8_t*>(data), size}};
  if (::writev(g_input_log, v, 2) < 0) {
    ::close(g_input_log);
    g_input_log = -1;
  }
}

void advance_ms(uint64_t ms) { sim::clock_advance_ns(ms * 1000000u); }

}  // namespace fuzz
