// The seam in a board build: the C library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "board/abi/mce.h"
#include "board/abi/mdio.h"
#include "board/bsp.h"
#include "board/seam_host.h"

namespace bsp {


// Passes the board's device, socket, file, memory and timer calls straight to the C library and
// the kernel, keeping no state of its own. Results and errno are mostly those of the wrapped call.
// Descriptors are opened close-on-exec, so a child program started by the process does not inherit
// them. Calls that need work only when time, pointers or paths are remapped are reduced here to
// handing back their argument or doing nothing.
int dev_open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int dev_close(int fd) { return ::close(fd); }
int dev_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int dev_ioctl_val(int fd, unsigned long request, unsigned long value) { return ::ioctl(fd, request, value); }
ssize_t dev_read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t dev_write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int dev_poll_fd(int fd) { return fd; }
// The word is the address itself, so the way back through word_ptr is exact only for addresses
// that fit in 32 bits.
uint32_t ptr_word(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
void* word_ptr(uint32_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }
// ptr_word stores nothing here, so there is nothing to give back.
void release_ptr_word(uint32_t) {}
int sock_ioctl(int sock, unsigned long request, void* arg) { return ::ioctl(sock, request, arg); }
int sock_setsockopt(int sock, int level, int opt, const void* val, socklen_t len) {
  return ::setsockopt(sock, level, opt, val, len);
}
int sock_getsockopt(int sock, int level, int opt, void* val, socklen_t* len) {
  return ::getsockopt(sock, level, opt, val, len);
}
int mce_open() { return ::socket(mce::kFamily, SOCK_RAW | SOCK_CLOEXEC, mce::kProtocol); }
int mce_setopt(int sock, const void* opt, socklen_t len) {
  return ::setsockopt(sock, mce::kSolMce, mce::kOptDevice, opt, len);
}
ssize_t mce_sendmsg(int sock, const struct msghdr* msg, int flags) { return ::sendmsg(sock, msg, flags); }
ssize_t mce_recvmsg(int sock, struct msghdr* msg, int flags) { return ::recvmsg(sock, msg, flags); }
int mce_close(int sock) { return ::close(sock); }
// Returns -1 when no socket can be had and -2 when the interface request fails; mac is written
// only on success.
int if_hwaddr(const char* ifname, uint8_t mac[6]) {
  int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (s < 0) return -1;
  struct ifreq ifr{};
  // Copies at most IFNAMSIZ - 1 bytes into a zeroed struct, so the name stays terminated even when
  // it is cut.
  std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  int rc = ::ioctl(s, SIOCGIFHWADDR, &ifr);
  ::close(s);
  if (rc < 0) return -2;
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}
unsigned if_index(const char* ifname) { return ::if_nametoindex(ifname); }
int packet_socket(int type, int protocol) { return ::socket(AF_PACKET, type | SOCK_CLOEXEC, protocol); }
bool net_changes_allowed() { return true; }
// Every phy and register reads as silent; the arguments are not looked at.
uint16_t mdio_read(int, int) { return MDIO_SILENT; }
int mdio_write(int, int, uint16_t) { return MDIO_WRITE_SILENT; }
int write_sysctl(const char* p, const char* value) {
  char full[256];
  // The prefix takes 10 of the 256 bytes and the terminator one, which leaves 245 for the name
  // below /proc/sys.
  std::snprintf(full, sizeof full, "/proc/sys/%s", p);
  FILE* f = std::fopen(full, "we");
  if (!f) return -1;
  int rc = std::fputs(value, f) < 0 ? -1 : 0;
  std::fclose(f);
  return rc;
}
int reboot(int cmd) { return ::reboot(cmd); }
int system(const char* command) { return std::system(command); }
int mknod(const char* p, mode_t mode, dev_t dev) { return ::mknod(p, mode, dev); }
// glibc declares the first parameter as an enum in C++, so the plain int needs the cast.
int setpriority(int which, id_t who, int prio) { return ::setpriority(static_cast<__priority_which_t>(which), who, prio); }
int getpriority(int which, id_t who) { return ::getpriority(static_cast<__priority_which_t>(which), who); }
// Failure is MAP_FAILED, not null, and callers must compare with that. The offset phys has to be a
// multiple of the page size, as mmap demands.
void* devmem_map(off_t phys, size_t len) {
  int fd = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return MAP_FAILED;
  // The mapping keeps its own reference to the device, so the descriptor can be closed at once.
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
  ::close(fd);
  return p;
}
int devmem_unmap(void* p, size_t len) { return ::munmap(p, len); }
// Board paths are host paths here; null becomes an empty string because std::string cannot be
// built from null.
std::string path(const char* board_path) { return board_path ? board_path : ""; }
// mode counts only when flags ask for a file to be created.
int open(const char* p, int flags, mode_t mode) { return ::open(p, flags | O_CLOEXEC, mode); }
FILE* fopen(const char* p, const char* mode) { return std::fopen(p, detail::cloexec_mode(mode).c_str()); }
int unlink(const char* p) { return ::unlink(p); }
int rename(const char* a, const char* b) { return std::rename(a, b); }
int mkdir(const char* p, mode_t mode) { return ::mkdir(p, mode); }
int stat(const char* p, struct stat* st) { return ::stat(p, st); }
// With this flag a symbolic link is not followed, so the mode of its target is left alone.
int chmod(const char* p, mode_t mode) { return ::fchmodat(AT_FDCWD, p, mode, AT_SYMLINK_NOFOLLOW); }
uint64_t mono_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
// Time is not scaled here, so the interval stays as it is.
void scale_timespec(struct timespec*) {}
void sleep_ns(uint64_t ns) { detail::sleep_host_ns(ns); }
// The whole wait is granted, since the clock moves on by itself.
int64_t deadline_wait_ms(int64_t ms) { return ms; }
int timer_create(clockid_t clock, struct sigevent* sev, timer_t* id) { return ::timer_create(clock, sev, id); }
int timer_settime(timer_t id, int flags, const struct itimerspec* value, struct itimerspec* old) {
  return ::timer_settime(id, flags, value, old);
}

}  // namespace bsp
