// The board seam: every call that reaches the board's drivers, its kernel's
// private requests, its filesystem or a system service goes through here.
// In a board build these are the C library's calls; on the simulated board
// (DAXL_BOARD=sim) they reach the device models of board/sim and a board
// root directory (the working directory) that stands for the board's "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <sys/socket.h>

namespace bsp {

// Exit statuses of the simulated board; the supervisor restarts on these.
constexpr int kExitReboot = 90;    // reboot request
constexpr int kExitWatchdog = 91;  // hardware watchdog starved

// ---- device files (/dev/devgpio, /dev/devmisc, /dev/bootenv, ...) ----
int dev_open(const char* path, int flags);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, void* arg);
// Requests whose argument is a plain number, not a pointer.
int dev_ioctl_val(int fd, unsigned long request, unsigned long value);
ssize_t dev_read(int fd, void* buf, size_t len);
ssize_t dev_write(int fd, const void* buf, size_t len);
// A descriptor that poll() finds readable while the device has input to
// read (the device's own on the board), for a reader that waits for input;
// -1 when the device gives none.
int dev_poll_fd(int fd);

// A buffer address carried in a 32-bit request word (the board is 32-bit).
// On the simulated board the word is a handle that only the seam resolves,
// valid until released; on the board it is the address itself.
uint32_t ptr_word(void* p);
void* word_ptr(uint32_t w);
void release_ptr_word(uint32_t w);

// ---- the board kernel's socket requests ----
// Interface requests: the private ones (0x89F0-0x89FB) go to the board
// model; standard ones go to the kernel of the board's network namespace,
// and those that change addresses, routes or ARP entries are refused
// unless the program runs in a network namespace of its own (the sandbox).
int sock_ioctl(int sock, unsigned long request, void* arg);
int sock_setsockopt(int sock, int level, int opt, const void* val, socklen_t len);
int sock_getsockopt(int sock, int level, int opt, void* val, socklen_t* len);
// A packet socket (AF_PACKET, close-on-exec) on the board's Ethernet ports,
// for protocols that send frames of their own accord (LLDP). On the
// simulated board it opens only inside a network namespace of its own (the
// sandbox), so nothing reaches the host's network; elsewhere -1 (EPERM).
int packet_socket(int type, int protocol);
// True when address, route and stack changes are allowed (own namespace).
bool net_changes_allowed();
// /proc/sys/<path> write, guarded like the interface requests.
int write_sysctl(const char* path, const char* value);

// ---- the media-control socket (board/abi/mce.h) ----
// On the simulated board the socket is a record-preserving local socket
// pair to the simulated media processor (a real descriptor: select works);
// the receive side fills the record count and the sender as the driver does.
int mce_open();  // socket(mce::kFamily, SOCK_RAW, mce::kProtocol)
int mce_setopt(int sock, const void* opt, socklen_t len);  // level kSolMce, kOptDevice
ssize_t mce_sendmsg(int sock, const struct msghdr* msg, int flags);
ssize_t mce_recvmsg(int sock, struct msghdr* msg, int flags);
int mce_close(int sock);
// Host interface hardware address (interface hardware-address request on a
// packet socket of all protocols, closed on every path): 0, -1 when the
// socket cannot be opened, -2 when the request is refused (errno set).
int if_hwaddr(const char* ifname, uint8_t mac[6]);
// if_nametoindex; 0 for an unknown interface. On the simulated board the
// board's internal interface to the media processor (eth1) is the model's.
unsigned if_index(const char* ifname);

// ---- the media processor's MDIO bus ----
// PHY register access while no media-processor driver serves it (see
// phy_set_mdio in platform/phy.h): on the simulated board the bus model
// answers (a media-processor model takes the bus over with
// sim::register_mdio); on the board nothing answers yet: MDIO_SILENT and
// MDIO_WRITE_SILENT of board/abi/mdio.h.
uint16_t mdio_read(int phy, int reg);
int mdio_write(int phy, int reg, uint16_t value);

// ---- system services ----
// Never returns on success (the simulated board ends the process with
// kExitReboot after flushing standard output).
int reboot(int cmd);
// Shell commands are recorded, never run on the simulated board.
int system(const char* command);
int mknod(const char* path, mode_t mode, dev_t dev);
// On the simulated board only the program's own process and threads are
// changed (others are recorded and refused) and read.
int setpriority(int which, id_t who, int prio);
int getpriority(int which, id_t who);
// /dev/mem windows; memory-backed on the simulated board.
void* devmem_map(off_t phys, size_t len);
int devmem_unmap(void* p, size_t len);

// ---- the board's filesystem ----
// Maps an absolute board path to the host path (board root + path).
// Returns "" for a path that is not absolute or that climbs out of the root.
std::string path(const char* board_path);
int open(const char* board_path, int flags, mode_t mode = 0);
FILE* fopen(const char* board_path, const char* mode);
int unlink(const char* board_path);
int rename(const char* from, const char* to);
int mkdir(const char* board_path, mode_t mode);
int stat(const char* board_path, struct stat* st);
// A symbolic link is never followed: its target keeps its mode.
int chmod(const char* board_path, mode_t mode);

// ---- time ----
// Monotonic clock for protocol and library timers; tests may drive it.
uint64_t mono_ns();
inline uint64_t mono_ms() { return mono_ns() / 1000000u; }
// Scales an interval of the tick timer on the simulated board
// (board.conf time_scale); identity on the board.
void scale_timespec(struct timespec* ts);
// The one sleep of the program: an interval of board time, of any length,
// not cut short by signals. time_scale shortens it on the simulated board
// as it speeds up mono_ns.
void sleep_ns(uint64_t ns);
inline void sleep_ms(uint32_t ms) { sleep_ns(uint64_t{ms} * 1000000u); }
// How long a wait for a deadline ms of board time ahead may last before its
// caller looks at the clock again: ms itself, except on a clock that a test
// drives (it steps without time passing), where it is a short look: at
// most 10 ms of board time, but about 200 us of host time at least.
int64_t deadline_wait_ms(int64_t ms);
// The POSIX timer of the main loop's tick: timer_create / timer_settime of
// the C library on the board. The simulated board serves thread
// notification (SIGEV_THREAD, the only kind it takes) from a thread of its
// own, so that the program runs under the thread sanitizer too; an expiry
// that comes late is not made up, as with the C library's timer.
int timer_create(clockid_t clock, struct sigevent* sev, timer_t* id);
int timer_settime(timer_t id, int flags, const struct itimerspec* value, struct itimerspec* old);

// ---- the seam's probe ----
// Reports an internal event of the program (a printf-style line) and
// offers its values by name (a reader, called on the watcher's thread
// without a lock) to whoever watches the board. A board build has no
// watcher: the probe compiles to nothing there, and kProbeWatched (false)
// spares work done only to describe an event.
#if DAXL_PROBE
inline constexpr bool kProbeWatched = true;
void probe_event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void probe_value(const char* name, std::string (*reader)());
#else
inline constexpr bool kProbeWatched = false;
__attribute__((format(printf, 1, 2))) inline void probe_event(const char*, ...) {}
inline void probe_value(const char*, std::string (*)()) {}
#endif

}  // namespace bsp
