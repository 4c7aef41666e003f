// The seam on the simulated board.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "board/abi/kpriv.h"
#include "board/abi/mdio.h"
#include "board/bsp.h"
#include "board/seam_host.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"
#include "board/sim/mce_link.h"

namespace sim {
// Answers the board's calls from models instead of hardware. Device calls go through a table of
// made-up descriptors to sim::Device objects, file calls are moved below sim::root() by path(),
// and calls that would change the network are refused unless net_changes_allowed() finds a
// separate namespace. Reboots, shell commands and device nodes are written to the call record.
// Board time is either host time multiplied by a scale or, once driven, a number that moves only
// when clock_advance_ns adds to it; sleeps and waits follow the same choice. The sim functions at
// the end install the handlers and hooks read here.
int dispatch_sock_private(const char* ifname, unsigned long req, void* ifr);
int dispatch_sockopt(int sock, int opt, const void* val, unsigned len);
}

namespace bsp {

namespace {

// Atomic because a hook can be set on one thread while another loads it; null means no hook.
std::atomic<sim::RebootHook> g_rebootHook{nullptr};
std::atomic<sim::WaitHook> g_waitHook{nullptr};

// Device descriptors of the simulated board live far above real ones.
constexpr int kDevFdBase = 1 << 20;

// One mutex guards all the tables below. It is not recursive, so no function holding it may call
// another that takes it.
struct DevTable {
  std::mutex mu;
  // Shared ownership keeps a device alive for a call still running on it after its descriptor was
  // closed.
  std::map<int, std::shared_ptr<sim::Device>> open;
  // Only counts up, so the number of a closed descriptor is not handed out again to a later open.
  int next = kDevFdBase;
  std::map<uint32_t, void*> words;
  uint32_t next_word = 0x10000000u;
  std::map<void*, size_t> devmem;
};

// Allocated once and never destroyed, so threads still running while the process exits can go on
// using it.
DevTable& dt() {
  static DevTable* t = new DevTable;
  return *t;
}

// Hands out a reference of its own and drops the lock before the caller uses the device, so a
// blocking read on one descriptor does not hold up the others.
std::shared_ptr<sim::Device> dev_of(int fd) {
  std::lock_guard<std::mutex> g(dt().mu);
  auto it = dt().open.find(fd);
  return it == dt().open.end() ? nullptr : it->second;
}

// The board kernel's own requests, answered by its model.
bool is_private_request(unsigned long r) { return (r >= 0x89F0 && r <= 0x89FF) || r == KPRIV_GET_GATEWAY; }

// Interface requests that change the network of the board.
bool is_changing_request(unsigned long r) {
  switch (r) {
    case SIOCSIFADDR: case SIOCSIFNETMASK: case SIOCSIFBRDADDR: case SIOCSIFFLAGS:
    case SIOCSIFHWADDR: case SIOCSIFMTU: case SIOCADDRT: case SIOCDELRT:
    case SIOCSARP: case SIOCDARP: case SIOCSIFNAME: case SIOCSIFDSTADDR:
      return true;
    // Anything not listed, such as a query for an address, counts as harmless to the network and
    // goes on to the host kernel.
    default:
      return false;
  }
}

}  // namespace

// The path picks the model and the flags have no effect. The result is a table key, not a kernel
// descriptor, so it works only with the dev_ calls here.
int dev_open(const char* path, int flags) {
  sim::boot();
  (void)flags;
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  auto d = sim::device(path);
  if (!d) {
    errno = ENODEV;
    return -1;
  }
  std::lock_guard<std::mutex> g(dt().mu);
  int fd = dt().next++;
  dt().open[fd] = d;
  return fd;
}

int dev_close(int fd) {
  std::shared_ptr<sim::Device> d;
  {
    std::lock_guard<std::mutex> g(dt().mu);
    auto it = dt().open.find(fd);
    if (it == dt().open.end()) {
      errno = EBADF;
      return -1;
    }
    // The entry is removed under the lock, so of two closes racing on one descriptor just one
    // reaches the device and the other gets EBADF.
    d = it->second;
    dt().open.erase(it);
  }
  // Runs after the lock is released, so a slow close does not block the table.
  d->close();
  return 0;
}

int dev_ioctl(int fd, unsigned long request, void* arg) {
  auto d = dev_of(fd);
  if (!d) {
    errno = EBADF;
    return -1;
  }
  return d->ioctl(request, arg);
}

// Takes the argument as a plain number; the model has a separate entry for it, so it need not
// guess whether the value is a pointer.
int dev_ioctl_val(int fd, unsigned long request, unsigned long value) {
  auto d = dev_of(fd);
  if (!d) {
    errno = EBADF;
    return -1;
  }
  return d->ioctl_val(request, value);
}

ssize_t dev_read(int fd, void* buf, size_t len) {
  auto d = dev_of(fd);
  if (!d) {
    errno = EBADF;
    return -1;
  }
  return d->read(buf, len);
}

ssize_t dev_write(int fd, const void* buf, size_t len) {
  auto d = dev_of(fd);
  if (!d) {
    errno = EBADF;
    return -1;
  }
  return d->write(buf, len);
}

// The kernel does not know the made-up number, so poll needs the descriptor the model offers. An
// unknown one gives -1, which poll skips.
int dev_poll_fd(int fd) {
  auto d = dev_of(fd);
  return d ? d->poll_fd() : -1;
}

// Host pointers may not fit in 32 bits, so a ticket stands for the pointer until release_ptr_word.
// The same pointer passed twice gets two tickets, each to be released.
uint32_t ptr_word(void* p) {
  if (!p) return 0;
  std::lock_guard<std::mutex> g(dt().mu);
  uint32_t w = dt().next_word++;
  // After 0xFFFFFFFF the counter would wrap to 0, the word for null; it restarts at 0x10000000
  // instead.
  if (dt().next_word == 0) dt().next_word = 0x10000000u;
  dt().words[w] = p;
  return w;
}

// 0, released words and words never issued all give null.
void* word_ptr(uint32_t w) {
  std::lock_guard<std::mutex> g(dt().mu);
  auto it = dt().words.find(w);
  return it == dt().words.end() ? nullptr : it->second;
}

void release_ptr_word(uint32_t w) {
  std::lock_guard<std::mutex> g(dt().mu);
  dt().words.erase(w);
}

// Parent of a process from /proc/<pid>/stat ("pid (comm) state ppid ..."); 0 unknown.
pid_t parent_of(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return 0;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may itself hold blanks and brackets, so parsing starts after the last one:
  // "42 (my (x)) S 7" leaves " S 7", the state is skipped and 7 is the parent.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0;
  if (!close || std::sscanf(close + 1, " %*c %d", &ppid) != 1) return 0;
  return ppid;
}

bool net_changes_allowed() {
  // Allowed only in a network namespace other than init's (the sandbox).
  struct stat self{}, other{};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  // A namespace is identified by inode and device together, so a difference in either one means
  // another namespace.
  auto differs = [&self](const struct stat& o) { return self.st_ino != o.st_ino || self.st_dev != o.st_dev; };
  // When pid 1 can be read, it alone decides and the ancestors are not looked at.
  if (::stat("/proc/1/ns/net", &other) == 0) return differs(other);
  // pid 1 hidden (own pid namespace, or a host that hides it): allowed only
  // when a visible ancestor runs in another network namespace. Fails closed.
  pid_t pid = ::getppid();
  // parent_of gives 0 on failure, which ends the walk, and the depth limit bounds it in any case.
  for (int depth = 0; pid > 1 && depth < 64; depth++, pid = parent_of(pid)) {
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &other) == 0 && differs(other)) return true;
  }
  return false;
}

// Takes one of three ways: private requests go to the model, requests that change the network need
// the sandbox, and the rest reach the host kernel.
int sock_ioctl(int sock, unsigned long request, void* arg) {
  sim::boot();
  if (is_private_request(request)) {
    auto* ifr = static_cast<struct ifreq*>(arg);
    if (!ifr) {
      errno = EFAULT;
      return -1;
    }
    // ifr_name may fill all its bytes without a terminator; the extra zeroed byte ends the copy.
    char name[IFNAMSIZ + 1] = {};
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    return sim::dispatch_sock_private(name, request, arg);
  }
  if (is_changing_request(request) && !net_changes_allowed()) {
    sim::record("refused socket request " + std::to_string(request) + " outside the sandbox");
    errno = EPERM;
    return -1;
  }
  return ::ioctl(sock, request, arg);
}

namespace {
// Both handlers sit under one lock, so register_mdio replaces them as a pair.
struct Mdio {
  std::mutex mu;
  sim::MdioReadHandler rd;
  sim::MdioWriteHandler wr;
};
Mdio& mdio() {
  static Mdio* m = new Mdio;
  return *m;
}
}  // namespace

uint16_t mdio_read(int phy, int reg) {
  // The handler is copied under the lock and called without it, so it may use the MDIO calls
  // itself without a deadlock.
  sim::MdioReadHandler rd;
  {
    std::lock_guard<std::mutex> g(mdio().mu);
    rd = mdio().rd;
  }
  return rd ? rd(phy, reg) : MDIO_SILENT;
}

int mdio_write(int phy, int reg, uint16_t value) {
  sim::MdioWriteHandler wr;
  {
    std::lock_guard<std::mutex> g(mdio().mu);
    wr = mdio().wr;
  }
  return wr ? wr(phy, reg, value) : MDIO_WRITE_SILENT;
}

// Such a socket can put raw frames on the host's interfaces, so it is held to the same sandbox
// rule as the changing requests.
int packet_socket(int type, int protocol) {
  sim::boot();
  if (!net_changes_allowed()) {
    sim::record("refused packet socket outside the sandbox");
    errno = EPERM;
    return -1;
  }
  return ::socket(AF_PACKET, type | SOCK_CLOEXEC, protocol);
}

int sock_setsockopt(int sock, int level, int opt, const void* val, socklen_t len) {
  sim::boot();
  // Only this option belongs to the model; other levels and options are real ones and go to the
  // host socket.
  if (level == SOL_SOCKET && opt == KPRIV_SO_CONN_STATE) return sim::dispatch_sockopt(sock, opt, val, len);
  return ::setsockopt(sock, level, opt, val, len);
}

int sock_getsockopt(int sock, int level, int opt, void* val, socklen_t* len) {
  return ::getsockopt(sock, level, opt, val, len);
}

// The media-control socket: a socket pair to the simulated media processor.
int mce_open() {
  sim::boot();
  // board.conf "absent = mce": a board whose kernel lacks the MCE driver.
  if (sim::model_absent("mce")) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return sim::mcelink::attach();
}

int mce_setopt(int sock, const void* opt, socklen_t len) {
  sim::boot();
  return sim::mcelink::set_device(sock, opt, len);
}

// Packs the message into one frame: the address, a 4-byte record count, then the records back to
// back after the header. Lengths of single records are not stored, so the receiver sees one run of
// bytes.
ssize_t mce_sendmsg(int sock, const struct msghdr* msg, int flags) {
  if (!msg || !msg->msg_name || msg->msg_namelen < sizeof(mce::SockAddr) ||
      msg->msg_iovlen > static_cast<size_t>(mce::kMaxRecords)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<uint8_t> frame(sim::mcelink::kHeader);
  std::memcpy(frame.data(), msg->msg_name, sizeof(mce::SockAddr));
  uint32_t count = static_cast<uint32_t>(msg->msg_iovlen);
  std::memcpy(frame.data() + sizeof(mce::SockAddr), &count, 4);
  size_t total = 0;
  for (size_t i = 0; i < msg->msg_iovlen; i++) {
    const auto* b = static_cast<const uint8_t*>(msg->msg_iov[i].iov_base);
    size_t n = msg->msg_iov[i].iov_len;
    // An empty record may have a null base; a null base with a length is refused like an oversized
    // record.
    if (n > mce::kRecordSize || (n && !b)) {
      errno = EMSGSIZE;
      return -1;
    }
    frame.insert(frame.end(), b, b + n);
    total += n;
  }
  // The simulated processor takes the frame in this thread (no hand-off to
  // its own thread); a socket it does not know gets the socket's answer.
  if (!sim::mcelink::deliver(sock, frame.data(), frame.size()) &&
      ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL | ((flags & MSG_DONTWAIT) ? MSG_DONTWAIT : 0)) < 0)
    return -1;
  // Counts record bytes only, not the header: records of 16 and 8 bytes return 24.
  return static_cast<ssize_t>(total);
}

ssize_t mce_recvmsg(int sock, struct msghdr* msg, int flags) {
  if (!msg) {
    errno = EINVAL;
    return -1;
  }
  std::vector<uint8_t> frame(sim::mcelink::kMaxFrame);
  ssize_t n = ::recv(sock, frame.data(), frame.size(), (flags & MSG_DONTWAIT) ? MSG_DONTWAIT : 0);
  if (n < 0) return -1;
  // This also catches the 0 that recv returns when the other end has closed.
  if (static_cast<size_t>(n) < sim::mcelink::kHeader) {
    errno = EBADMSG;
    return -1;
  }
  // The sender and the record count, as the driver reports them.
  if (msg->msg_name) {
    // Copies no more than the caller has room for, yet reports the full address size, so a caller
    // can tell that it was cut.
    size_t nl = msg->msg_namelen < sizeof(mce::SockAddr) ? msg->msg_namelen : sizeof(mce::SockAddr);
    std::memcpy(msg->msg_name, frame.data(), nl);
    msg->msg_namelen = sizeof(mce::SockAddr);
  }
  // The count is written as 4 bare bytes, not wrapped in a control message header, so the buffer
  // must hold at least that much.
  if (msg->msg_control) std::memcpy(msg->msg_control, frame.data() + sizeof(mce::SockAddr), 4);
  // Scatter the records over the vectors in order.
  const uint8_t* p = frame.data() + sim::mcelink::kHeader;
  size_t left = static_cast<size_t>(n) - sim::mcelink::kHeader, done = 0;
  msg->msg_flags = 0;
  // With two vectors of 8 bytes and 20 bytes of records, each takes 8, 4 are left over, MSG_TRUNC
  // is set and 16 is returned.
  for (size_t i = 0; i < msg->msg_iovlen && left; i++) {
    size_t k = msg->msg_iov[i].iov_len < left ? msg->msg_iov[i].iov_len : left;
    std::memcpy(msg->msg_iov[i].iov_base, p, k);
    p += k;
    left -= k;
    done += k;
  }
  if (left) msg->msg_flags |= MSG_TRUNC;
  return static_cast<ssize_t>(done);
}

// Detaches first: once closed, the number can be given to another descriptor, and a late detach
// would hit that one.
int mce_close(int sock) {
  sim::mcelink::detach(sock);
  return ::close(sock);
}

int if_hwaddr(const char* ifname, uint8_t mac[6]) {
  sim::boot();
  if (!ifname || !mac) {
    errno = EINVAL;
    return -2;
  }
  // The simulated link's interface is answered by the model; other names are looked up on the
  // host.
  if (sim::mcelink::host_if(ifname)) {
    sim::mcelink::host_mac(mac);
    return 0;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  struct ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
  int rc = ::ioctl(s, SIOCGIFHWADDR, &ifr);
  ::close(s);
  if (rc < 0) return -2;
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

// 0 means no such interface, as with if_nametoindex, and also stands for a null name.
unsigned if_index(const char* ifname) {
  sim::boot();
  if (!ifname) return 0;
  if (sim::mcelink::host_if(ifname)) return sim::mcelink::host_ifindex();
  return ::if_nametoindex(ifname);
}

int write_sysctl(const char* p, const char* value) {
  sim::boot();
  if (!net_changes_allowed()) {
    sim::record(std::string("refused sysctl ") + p + " outside the sandbox");
    errno = EPERM;
    return -1;
  }
  std::string full = std::string("/proc/sys/") + p;
  int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = std::strlen(value);
  // The value goes out in a single write, and a short write counts as failure.
  ssize_t w = ::write(fd, value, n);
  ::close(fd);
  return w == static_cast<ssize_t>(n) ? 0 : -1;
}

// Does not return. The request is recorded first, so it is on record even if the hook ends the
// process its own way.
int reboot(int cmd) {
  sim::boot();
  sim::record("reboot " + std::to_string(cmd));
  if (sim::RebootHook h = g_rebootHook.load()) h(cmd);
  // _exit runs no exit handlers and flushes no streams, so pending output has to be pushed out by
  // hand beforehand.
  sim::run_exit_flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kExitReboot);
}

// Nothing is run: the command is only recorded, and the caller always sees success.
int system(const char* command) {
  sim::boot();
  sim::record(std::string("system ") + (command ? command : "(null)"));
  return 0;
}

// Creates no node, neither on the host nor below the root; the call is recorded and reported as
// done.
int mknod(const char* p, mode_t mode, dev_t dev) {
  sim::boot();
  char buf[512];
  std::snprintf(buf, sizeof buf, "mknod %s mode=%o dev=%lu", p ? p : "(null)",
                static_cast<unsigned>(mode), static_cast<unsigned long>(dev));
  sim::record(buf);
  return 0;
}

namespace {
// The program's own process or one of its threads (0: the caller).
bool own_task(int which, id_t who) {
  if (which != PRIO_PROCESS) return false;
  if (who == 0 || who == static_cast<id_t>(::getpid())) return true;
  struct stat st{};
  // Each thread of the process has a directory here named after its id, so a foreign id is not
  // found.
  return ::stat(("/proc/self/task/" + std::to_string(who)).c_str(), &st) == 0;
}
}  // namespace

namespace {
// The board's priorities of the program's tasks: kept here, never applied
// to the host's scheduling.
std::mutex g_prio_mu;
// Keyed by task id, with 0 replaced by the process id, so both ways of naming the process share
// one entry.
std::map<id_t, int> g_prio;
}  // namespace

int setpriority(int which, id_t who, int prio) {
  sim::boot();
  char buf[128];
  bool own = own_task(which, who);
  std::snprintf(buf, sizeof buf, "setpriority %d %u %d%s", which, static_cast<unsigned>(who), prio,
                own ? "" : " (not the program's own: refused)");
  // Recorded before the check, so refused calls show up too, marked as such.
  sim::record(buf);
  if (!own) {
    errno = EPERM;
    return -1;
  }
  // Clamps to the range Linux uses for nice values: 25 becomes 19 and -30 becomes -20.
  if (prio < -20) prio = -20;
  if (prio > 19) prio = 19;
  std::lock_guard<std::mutex> g(g_prio_mu);
  g_prio[who == 0 ? static_cast<id_t>(::getpid()) : who] = prio;
  return 0;
}

int getpriority(int which, id_t who) {
  if (!own_task(which, who)) {
    errno = ESRCH;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_prio_mu);
  auto it = g_prio.find(who == 0 ? static_cast<id_t>(::getpid()) : who);
  // A task whose priority was never set here reports its real one. Since -1 is also a valid
  // priority, only errno tells it from a failure.
  return it == g_prio.end() ? ::getpriority(PRIO_PROCESS, who) : it->second;
}

void* devmem_map(off_t phys, size_t len) {
  sim::boot();
  if (len == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // Plain zeroed memory stands in for the registers. phys is only recorded, so two mappings of the
  // same address do not share contents.
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return p;
  char buf[128];
  std::snprintf(buf, sizeof buf, "devmem map 0x%llx len %zu",
                static_cast<unsigned long long>(phys), len);
  sim::record(buf);
  std::lock_guard<std::mutex> g(dt().mu);
  dt().devmem[p] = len;
  return p;
}

int devmem_unmap(void* p, size_t len) {
  {
    std::lock_guard<std::mutex> g(dt().mu);
    // Forgotten before the unmapping: afterwards the same address may be returned to another
    // devmem_map, whose new entry would be erased.
    dt().devmem.erase(p);
  }
  return ::munmap(p, len);
}

// An empty result means refused, and the file calls below turn it into EACCES. Relative paths are
// refused as well.
std::string path(const char* board_path) {
  if (!board_path || board_path[0] != '/') return "";
  // Refuse any ".." component: a board path never climbs out of the root.
  const char* s = board_path;
  while (*s) {
    while (*s == '/') s++;
    const char* e = s;
    while (*e && *e != '/') e++;
    // Matches only a whole component of two dots: "/etc/../x" is refused, while "/etc/..x" passes.
    if (e - s == 2 && s[0] == '.' && s[1] == '.') return "";
    s = e;
  }
  return sim::root() + board_path;
}

int open(const char* board_path, int flags, mode_t mode) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return -1;
  }
  // Hooks get the board path, not the host one, and run before the open, so what they write is
  // there to be read.
  sim::run_file_hooks(board_path);
  return ::open(p.c_str(), flags | O_CLOEXEC, mode);
}

FILE* fopen(const char* board_path, const char* mode) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return nullptr;
  }
  sim::run_file_hooks(board_path);
  return std::fopen(p.c_str(), detail::cloexec_mode(mode).c_str());
}

int unlink(const char* board_path) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(p.c_str());
}

int rename(const char* from, const char* to) {
  std::string a = path(from), b = path(to);
  // Both names must lie inside the root, or nothing is moved.
  if (a.empty() || b.empty()) {
    errno = EACCES;
    return -1;
  }
  return std::rename(a.c_str(), b.c_str());
}

int mkdir(const char* board_path, mode_t mode) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return -1;
  }
  return ::mkdir(p.c_str(), mode);
}

int stat(const char* board_path, struct stat* st) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return -1;
  }
  return ::stat(p.c_str(), st);
}

int chmod(const char* board_path, mode_t mode) {
  std::string p = path(board_path);
  if (p.empty()) {
    errno = EACCES;
    return -1;
  }
  return ::fchmodat(AT_FDCWD, p.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

namespace {
std::atomic<bool> g_driven{false};
// Board time while the clock is driven; mono_ns ignores it otherwise.
std::atomic<uint64_t> g_driven_ns{0};

uint64_t host_mono_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Board time runs `scale` times the host's from (host, board); a new scale
// (board.conf reloaded) starts a new span where the last one stands, so the
// clock stays monotonic. Spans are immutable and kept for the process, so a
// reader never sees one half written.
struct ClockSpan {
  long scale;
  uint64_t host_ns, board_ns;
};
// Null until the first use of the clock; after that it points to a span that is never changed or
// freed.
std::atomic<const ClockSpan*> g_span{nullptr};
std::mutex g_span_mu;

long conf_scale() {
  long v = sim::conf_int("time_scale", 1);
  // A scale below 1 counts as 1, so board time neither stops nor runs backwards.
  return v < 1 ? 1L : v;
}

// For a span with scale 10, host 1000 and board 5000, a host time of 1200 gives 5000 + 200 * 10 =
// 7000.
uint64_t board_ns(const ClockSpan& s, uint64_t host) { return s.board_ns + (host - s.host_ns) * s.scale; }

// Starts a span at scale from the clock's value now; under g_span_mu.
void start_span_locked(long scale) {
  static auto* kept = new std::vector<std::unique_ptr<ClockSpan>>;  // never destroyed: read to exit
  const ClockSpan* last = g_span.load(std::memory_order_acquire);
  uint64_t host = host_mono_ns();
  // The first span starts at 0 on both clocks, so at scale 1 board time equals host time. Going
  // from there to scale 10 at host 5000 gives {10, 5000, 5000}, with no jump.
  ClockSpan next = last ? ClockSpan{scale, host, board_ns(*last, host)} : ClockSpan{scale, 0, 0};
  kept->push_back(std::make_unique<ClockSpan>(next));
  // The release store pairs with the acquire loads, so a reader that sees the pointer also sees
  // the filled span.
  g_span.store(kept->back().get(), std::memory_order_release);
}

const ClockSpan& span() {
  if (const ClockSpan* s = g_span.load(std::memory_order_acquire)) return *s;
  long scale = conf_scale();
  std::lock_guard<std::mutex> g(g_span_mu);
  // Checked again under the lock, because another thread may have made the first span in the
  // meantime.
  if (!g_span.load(std::memory_order_acquire)) start_span_locked(scale);
  return *g_span.load(std::memory_order_acquire);
}

long time_scale() { return span().scale; }
}  // namespace

uint64_t mono_ns() {
  if (g_driven.load(std::memory_order_acquire)) return g_driven_ns.load(std::memory_order_acquire);
  return board_ns(span(), host_mono_ns());
}

namespace {
// The wait hook, on a driven clock only: true when it answered for the
// wait, which then takes no host time.
bool waiting(uint64_t ns) {
  if (!g_driven.load(std::memory_order_acquire)) return false;
  sim::WaitHook h = g_waitHook.load();
  // Without a hook, or when it returns false, the caller waits on the host as usual.
  return h && h(ns);
}
}  // namespace

// Turns a relative board interval into host time in place. If the wait hook answers for it, the
// interval becomes zero.
void scale_timespec(struct timespec* ts) {
  if (ts && waiting(static_cast<uint64_t>(ts->tv_sec) * 1000000000ull + static_cast<uint64_t>(ts->tv_nsec))) {
    *ts = timespec{};
    return;
  }
  long s = time_scale();
  if (s <= 1 || !ts) return;
  uint64_t ns = static_cast<uint64_t>(ts->tv_sec) * 1000000000ull + static_cast<uint64_t>(ts->tv_nsec);
  // At scale 10, one second becomes 100 ms.
  ns /= static_cast<uint64_t>(s);
  // A zero interval can mean no wait or a disarmed timer, so a short one is kept at 1 ns: 50 ns at
  // scale 100 would otherwise divide to 0.
  if (ns == 0 && (ts->tv_sec || ts->tv_nsec)) ns = 1;
  ts->tv_sec = static_cast<time_t>(ns / 1000000000ull);
  ts->tv_nsec = static_cast<long>(ns % 1000000000ull);
}

void sleep_ns(uint64_t ns) {
  if (waiting(ns)) return;
  uint64_t s = static_cast<uint64_t>(time_scale());
  // A non-zero interval never rounds down to no sleep at all.
  detail::sleep_host_ns(ns == 0 ? 0 : ns / s ? ns / s : 1);
}

// Example for a driven clock and 3000 ms asked: scale 1 gives 10, while scale 1000 gives 200 ms of
// board time, which is 200 us on the host.
int64_t deadline_wait_ms(int64_t ms) {
  if (!g_driven.load(std::memory_order_acquire)) return ms;
  // The deadline comes with a step, not with time: a look of at most 10 ms
  // of board time, but of about 200 us of host time at least, so a thread
  // waiting for a far deadline (the DSP library's timer thread, waiting for
  // its next timer) does not spin on looks that a fast time scale makes
  // nanoseconds long.
  return std::max<int64_t>(std::min<int64_t>(ms, 10), time_scale() / 5);
}

namespace {

// A timer with thread notification, run by a thread of the seam: the C
// library's own helper thread is invisible to the thread sanitizer.
struct SimTimer {
  clockid_t clock;
  sigevent sev;
  std::mutex mu;
  // The latest setting as given, returned through old by the next timer_settime.
  itimerspec spec{};
  uint64_t generation = 0;  // a new setting ends the thread of the old one
};

uint64_t ns_of(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
timespec ts_of(uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
}
uint64_t now_ns(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return ns_of(t);
}

// Serves one setting of the timer, named by gen. It sleeps to absolute times on the host's clock,
// so the time spent in the callback does not add up as drift, and the intervals are not scaled
// here.
void run_timer(SimTimer* t, uint64_t gen, uint64_t first_ns, uint64_t every_ns) {
  pthread_setname_np(pthread_self(), "sim-timer");
  uint64_t due = now_ns(t->clock) + first_ns;
  for (;;) {
    timespec at = ts_of(due);
    while (clock_nanosleep(t->clock, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    {
      std::lock_guard<std::mutex> g(t->mu);
      // A replaced thread is not woken early; it finds the newer generation at its next expiry and
      // leaves without notifying.
      if (t->generation != gen) return;
    }
    // Called without the lock, so the callback may set its own timer again.
    t->sev.sigev_notify_function(t->sev.sigev_value);
    if (every_ns == 0) return;
    uint64_t now = now_ns(t->clock);
    due += every_ns;
    // With a period of 10, a due time of 110 and now at 135, this adds 25 / 10 * 10 + 10 = 30, so
    // the next expiry is 140 and the phase is kept.
    if (due <= now) due += (now - due) / every_ns * every_ns + every_ns;  // missed expiries are not made up
  }
}

}  // namespace

// Supports thread notification only. The id is the address of the SimTimer, so it is of use only
// to timer_settime here, not to the C library.
int timer_create(clockid_t clock, struct sigevent* sev, timer_t* id) {
  if (!sev || !id || sev->sigev_notify != SIGEV_THREAD || !sev->sigev_notify_function) {
    errno = EINVAL;
    return -1;
  }
  auto* t = new SimTimer;  // lives as long as the process
  t->clock = clock;
  t->sev = *sev;
  *id = reinterpret_cast<timer_t>(t);
  return 0;
}

int timer_settime(timer_t id, int flags, const struct itimerspec* value, struct itimerspec* old) {
  auto* t = reinterpret_cast<SimTimer*>(id);
  // Only relative times are taken, so a flag for absolute time is refused.
  if (!t || !value || flags != 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t gen;
  {
    std::lock_guard<std::mutex> g(t->mu);
    // Gives back the previous setting as it was made, not the time left until the next expiry.
    if (old) *old = t->spec;
    t->spec = *value;
    // Raising the generation retires whatever thread served the old setting.
    gen = ++t->generation;
  }
  uint64_t first = ns_of(value->it_value), every = ns_of(value->it_interval);
  // A zero first time disarms: the generation has moved on and no new thread starts. The detached
  // thread may keep using t because timers are never freed.
  if (first != 0) std::thread(run_timer, t, gen, first, every).detach();
  return 0;
}

// The probe's events go to the call record as "note <text>", its values to
// the control socket's "get NAME".
void probe_event(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 511 characters.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sim::record(std::string("note ") + buf);
}

namespace {
std::mutex g_expose_mu;
std::map<std::string, std::string (*)()>& exposed() {
  static auto* m = new std::map<std::string, std::string (*)()>;
  return *m;
}
}  // namespace

void probe_value(const char* name, std::string (*reader)()) {
  sim::boot();
  static std::once_flag once;
  // The command is registered with the first value only; later calls just add to the map it reads.
  std::call_once(once, [] {
    sim::register_ctl("get", "get NAME: a value of the program (no NAME: all)",
                      [](const std::vector<std::string>& a) {
                        // Readers run under this lock, so a reader must not call probe_value
                        // itself.
                        std::lock_guard<std::mutex> g(g_expose_mu);
                        std::string out;
                        for (auto& [n, r] : exposed())
                          if (a.size() < 2 || a[1] == n) out += n + " = " + r() + "\n";
                        return out.empty() ? std::string("error: no such value\n") : out;
                      });
  });
  std::lock_guard<std::mutex> g(g_expose_mu);
  // A name used again replaces its earlier reader.
  exposed()[name] = reader;
}

}  // namespace bsp

namespace sim {
// An empty handler makes that direction answer as silent again.
void register_mdio(MdioReadHandler rd, MdioWriteHandler wr) {
  std::lock_guard<std::mutex> g(bsp::mdio().mu);
  bsp::mdio().rd = std::move(rd);
  bsp::mdio().wr = std::move(wr);
}

namespace {
std::mutex g_step_mu;
std::vector<std::function<bool()>>& step_listeners() {
  static auto* v = new std::vector<std::function<bool()>>;
  return *v;
}
// Calls each listener once and drops those that return false. They run under g_step_mu, so a
// listener must not register another or step the clock.
void clock_stepped() {
  std::lock_guard<std::mutex> g(g_step_mu);
  auto& v = step_listeners();
  v.erase(std::remove_if(v.begin(), v.end(), [](auto& f) { return !f(); }), v.end());
}
}  // namespace

// The listener stays registered for as long as it returns true.
void on_clock_step(std::function<bool()> f) {
  std::lock_guard<std::mutex> g(g_step_mu);
  step_listeners().push_back(std::move(f));
}
void clock_drive(bool on) {
  // The time is stored before the flag, so a reader that sees the driven clock finds it standing
  // where the running one was. If it is already driven, the value is unchanged.
  if (on) bsp::g_driven_ns.store(bsp::mono_ns(), std::memory_order_release);
  bsp::g_driven.store(on, std::memory_order_release);
  clock_stepped();
}
// Shows in mono_ns only while the clock is driven; time added otherwise is overwritten by the next
// clock_drive(true).
void clock_advance_ns(uint64_t ns) {
  bsp::g_driven_ns.fetch_add(ns, std::memory_order_acq_rel);
  clock_stepped();
}
bool clock_driven() { return bsp::g_driven.load(std::memory_order_acquire); }
void clock_rescale() {
  long scale = bsp::conf_scale();
  // Makes sure a span exists for the comparison below. It must come before the lock, because
  // span() takes the same mutex when it creates one.
  bsp::span();
  std::lock_guard<std::mutex> g(bsp::g_span_mu);
  // An unchanged scale starts no new span, so repeated reloads do not grow the list of kept ones.
  if (bsp::g_span.load(std::memory_order_acquire)->scale != scale) bsp::start_span_locked(scale);
}
void set_reboot_hook(RebootHook hook) { bsp::g_rebootHook.store(hook); }
void set_wait_hook(WaitHook hook) { bsp::g_waitHook.store(hook); }
}  // namespace sim
