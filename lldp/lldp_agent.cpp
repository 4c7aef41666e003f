// The LLDP agent: its start (LLDPService), the agent thread with its select
// loop and one-second tick, the port records with their raw packet sockets
// and interface data, the never-served UNIX socket, and the process's
// signal handlers, which the agent installs.
//
// LLDPService (start-up step 15, the console, the web page) reloads the
// advertised values and switches and starts the agent thread unless one
// runs (one at a time; a port of an earlier run is served again, never
// twice); the caller waits until its ports are set up, 2 s at most. The
// thread selects on the ports' packet sockets (ethertype 0x88CC,
// bsp::packet_socket: on the simulated board only inside the sandbox) for
// at most 1 s of board time; a frame, or a second of the monotonic clock,
// wakes it, and it ends within a second of g_ucLLDPEnable going 0. Shared:
// the switches (atomics), the port list (atomic head, ports live to the
// process's end), the interface data, TTL and neighbour cache
// (g_mtxLldpPortData), the advertised texts (lldp_local.cpp's lock); it
// writes g_ucDSCP and g_oPriorityTag (relaxed atomic stores) and calls
// ptPktTxSetIPToSValueAll and setvlantag. The signal handlers: SIGTERM,
// SIGINT and SIGQUIT close and remove /var/run/lldpagent.sock (mode 0600)
// and end the process with 0; SIGSEGV ends it with 255; SIGHUP is ignored;
// they call only async-signal-safe functions. Board controls: get
// lldp_stats, get lldp_neighbours.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/if_packet.h>
#include <mutex>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "lldp/lldp_debug.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "platform/thread.h"
#include "voice/voice_if.h"

std::atomic<lldp_port*> lldp_ports{nullptr};
std::mutex g_mtxLldpPortData;

const char* program = nullptr;
char iface_list[16] = "eth0";
int iface_filter = 1;
pthread_t g_tidLldpEvtThread;

namespace {

constexpr char kLocalPath[] = "/var/run/lldpagent.sock";
constexpr int kSuperviseMulticastLldp = 97;  // SUPVSR_SET_MULTICAST_LLDP

// One agent thread at a time: started and ended under this lock.
std::mutex g_mtxThread;
std::condition_variable g_cvThread;
bool g_bThreadRunning = false;
bool g_bThreadSetUp = false;  // its ports are set up (or it has ended)

void set_up_done() {
  std::lock_guard<std::mutex> g(g_mtxThread);
  g_bThreadSetUp = true;
  g_cvThread.notify_all();
}
bool g_bHandlersInstalled = false;

// What the signal handlers touch: set before they are installed, then read
// only (async-signal-safe: plain loads, close, unlink, write, _exit).
std::atomic<int> neighbor_local_sd{-1};
char g_szLocalHostPath[sizeof(sockaddr_un::sun_path)];

// As the C library shows a null text.
const char* program_name() { return program ? program : "(null)"; }

void say(int fd, const char* text) {
  ssize_t rc = ::write(fd, text, std::strlen(text));
  (void)rc;
}

void cleanupLLDP(int) {
  if (lldptrace.load(std::memory_order_relaxed)) say(STDOUT_FILENO, "[AYBABTU] We Get Signal!\n");
  int sd = neighbor_local_sd.load(std::memory_order_relaxed);
  if (sd > 0) ::close(sd);
  if (g_szLocalHostPath[0]) ::unlink(g_szLocalHostPath);
  ::_exit(0);
}

void handle_segfault(int) {
  say(STDERR_FILENO, "[FATAL] SIGSEGV  (Segmentation Fault)!\n");
  ::_exit(255);
}

void handle_hup(int) {}

void install_handlers() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = cleanupLLDP;
  for (int s : {SIGTERM, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = handle_segfault;
  sigaction(SIGSEGV, &sa, nullptr);
  sa.sa_handler = handle_hup;
  sigaction(SIGHUP, &sa, nullptr);
}

// The listening UNIX socket of client registration; never served. Only the
// owner may reach it.
void open_local_socket() {
  if (neighbor_local_sd.load() >= 0) return;  // kept from an earlier start
  int sd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "[Error] Unable to open unix domain socket for client registration!\n");
    return;
  }
  neighbor_local_sd = sd;
  std::string host = bsp::path(kLocalPath);
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  debug_lldp_printf(DEBUG_ALWAYS, "[LLDP] %s:%d\n", kLocalPath, static_cast<int>(std::strlen(kLocalPath)));
  if (host.empty() || host.size() >= sizeof local.sun_path) {
    debug_lldp_printf(DEBUG_ALWAYS, "[Error] Unable to bind to the unix domain socket for client registration!\n");
    return;
  }
  std::memcpy(local.sun_path, host.c_str(), host.size() + 1);
  if (::bind(sd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "[Error] Unable to bind to the unix domain socket for client registration!\n");
    return;
  }
  std::memcpy(g_szLocalHostPath, local.sun_path, sizeof g_szLocalHostPath);
  if (::chmod(local.sun_path, 0600) != 0)
    debug_lldp_printf(DEBUG_ALWAYS, "[Error] Unable to set permissions for domain socket!\n");
  if (::listen(sd, 5) != 0)
    debug_lldp_printf(DEBUG_ALWAYS, "[Error] Unable to listen to the unix domain socket for client registration!\n");
}

}  // namespace

namespace {
// With g_mtxThread held and no agent thread running; the next start opens
// it anew (in a process whose board root changed, in the new root).
void close_registration_socket() {
  int sd = neighbor_local_sd.exchange(-1);
  if (sd >= 0) ::close(sd);
  if (g_szLocalHostPath[0]) ::unlink(g_szLocalHostPath);
  g_szLocalHostPath[0] = 0;
}
}  // namespace

void LLDPReset() {
  {
    std::lock_guard<std::mutex> g(g_mtxThread);
    if (g_bThreadRunning) return;
    close_registration_socket();
    lldp_ports.store(nullptr);
    iface_filter = 1;
    std::snprintf(iface_list, sizeof iface_list, "eth0");
  }
  lldpLocalReset();
  tlvResetLLDP();
  debug_reset();
}

namespace {

lldp_port* find_port(const char* name) {
  for (lldp_port* p = lldp_ports.load(); p; p = p->next)
    if (std::strncmp(p->if_name, name, IFNAMSIZ) == 0) return p;
  return nullptr;
}

// A port of an earlier start on the interface as it is now: its old socket
// closed, a new one bound to the interface's index. Without a socket when
// that fails.
int reopen_socket(lldp_port* port, uint32_t if_index) {
  if (port->socket >= 0) ::close(port->socket);
  port->socket = -1;
  {
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    port->if_index = if_index;
  }
  int rc = socketInitializeLLDP(port);
  if (rc != 0 && port->socket >= 0) {
    ::close(port->socket);
    port->socket = -1;
  }
  return rc;
}

}  // namespace

void startPortMachines(lldp_port* port) {
  debug_lldp_printf(DEBUG_EXCESSIVE, "Initializing TX SM for index %d with name %s\n", port->if_index, port->if_name);
  port->tx.state = TX_LLDP_INITIALIZE;
  txInitializeLLDP(port);
  debug_lldp_printf(DEBUG_EXCESSIVE, "Initializing RX SM for index %d with name %s\n", port->if_index, port->if_name);
  port->rx.state = LLDP_WAIT_PORT_OPERATIONAL;
  rxInitializeLLDP(port);
  port->portEnabled = 0;
  port->adminStatus = 3;
  debug_lldp_printf(DEBUG_EXCESSIVE, "Initializing TLV subsystem for index %d with name %s\n", port->if_index,
                    port->if_name);
  tlvInitializeLLDP(port);
  txChangeToState(port, TX_IDLE);
  mibConstrInfoLLDPDU(port);
  txFrame(port);
}

namespace {

std::string stats_text() {
  lldp_port* p = lldp_ports.load();
  if (!p) return "none";
  char b[200];
  std::snprintf(b, sizeof b, "in=%llu errors=%llu discarded=%llu out=%llu drops=%llu",
                static_cast<unsigned long long>(p->statsFramesInTotal.load()),
                static_cast<unsigned long long>(p->statsFramesInErrorsTotal.load()),
                static_cast<unsigned long long>(p->statsFramesDiscardedTotal.load()),
                static_cast<unsigned long long>(p->tx.statsFramesOutTotal.load()),
                static_cast<unsigned long long>(p->statsRemoteTablesDrops.load()));
  return b;
}

std::string neighbours_text() {
  lldp_port* p = lldp_ports.load();
  if (!p) return "";
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  std::string s;
  for (const MsapEntry& e : p->msap_cache) {
    char b[1024];
    if (!s.empty()) s += ';';
    s += text::hex(e.msap_id.data(), e.msap_id.size(), b, sizeof b);
    std::snprintf(b, sizeof b, ",%u,%zu", e.rxInfoTTL, e.tlv_list.size());
    s += b;
  }
  return s;
}

void* _lldpEvtThread(void*) {
  // Named for thread lists only (at its start): the agent's thread stays
  // out of the thread-name registry.
  debug_set_flags(255);
  debug_lldp_printf(DEBUG_ALWAYS, "[INIT] Start LLDP Service !!!!!!!!!!!!!!\n");
  iface_filter = 1;
  std::snprintf(iface_list, sizeof iface_list, "eth0");
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] Using interface %s\n", iface_list);
  open_local_socket();

  if (::getuid() != 0) {
    // Without root rights there are no raw sockets: LLDP is switched off
    // and the gateway goes on without it.
    debug_lldp_printf(DEBUG_ALWAYS, "You must be running as root to run %s!\n", program_name());
    mt_printf("LLDP needs root rights: LLDP disabled \r\n");
    std::lock_guard<std::mutex> g(g_mtxThread);
    g_ucLLDPEnable = 0;
    g_bThreadRunning = false;
    g_bThreadSetUp = true;
    g_cvThread.notify_all();
    return nullptr;
  }
  lci.config_file.clear();
  if (initializeLLDP() == 0) debug_lldp_printf(DEBUG_ALWAYS, "No interface found to listen on\n");
  set_up_done();
  debug_lldp_printf(DEBUG_ALWAYS, "[LLDP] %s():%d >>> start !!! while(1)\n", __func__, __LINE__);

  int maxfd = 0;
  uint64_t last_second = 0;
  for (;;) {
    if (!g_ucLLDPEnable.load()) {
      std::lock_guard<std::mutex> g(g_mtxThread);
      if (!g_ucLLDPEnable.load()) {  // not switched on again meanwhile
        mt_printf("Destroy _lldpEvtThread \r\n");
        g_bThreadRunning = false;
        g_bThreadSetUp = true;
        g_cvThread.notify_all();
        return nullptr;
      }
    }
    fd_set readfds;
    FD_ZERO(&readfds);
    for (lldp_port* p = lldp_ports.load(); p; p = p->next) {
      if (p->socket < 0 || p->socket >= FD_SETSIZE) continue;
      FD_SET(p->socket, &readfds);
      maxfd = std::max(maxfd, p->socket);
    }
    uint64_t now = bsp::mono_ns() / 1000000000u;
    timespec ts{1, 0};
    bsp::scale_timespec(&ts);
    timeval tv{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
    int result = ::select(maxfd + 1, &readfds, nullptr, nullptr, &tv);
    int err = errno;
    for (lldp_port* p = lldp_ports.load(); p; p = p->next) {
      if (result > 0 && p->socket >= 0 && p->socket < FD_SETSIZE && FD_ISSET(p->socket, &readfds)) {
        debug_lldp_printf(DEBUG_INT, "%s is readable!!!!!!!!!!!!!\n", p->if_name);
        int n = lldp_read(p);
        if (n > 0) {
          debug_lldp_printf(DEBUG_INT, "Got an LLDP frame %d bytes long on %s!\n", n, p->if_name);
          debug_hex_dump(DEBUG_INT, p->rx.frame.data(), static_cast<size_t>(n));
          rxTakeFrame(p);
        } else if (errno != EAGAIN && errno != ENETDOWN) {
          int e = errno;
          std::printf("Error: (%d) : %s (%s:%d)\n", e, std::strerror(e), "_lldpEvtThread", __LINE__);
          std::fflush(stdout);
        }
      }
      if (result == 0 || now > last_second) {
        txStatemachineRun(p);
        rxStatemachineRun(p, true);
      }
      if (result < 0 && err != EINTR) debug_lldp_printf(DEBUG_ALWAYS, "[ERROR!!!!!!!!] %s\n", std::strerror(err));
    }
    last_second = bsp::mono_ns() / 1000000000u;
  }
}

}  // namespace

bool lldpThreadRunning() {
  std::lock_guard<std::mutex> g(g_mtxThread);
  return g_bThreadRunning;
}

void LLDPService() {
  static std::once_flag exposed;
  std::call_once(exposed, [] {
    bsp::probe_value("lldp_stats", stats_text);
    bsp::probe_value("lldp_neighbours", neighbours_text);
  });
  Set_PassThru_Cmd_Device(kSuperviseMulticastLldp);
  lldp_init_val();
  if (g_ucLLDPEnable.load()) startLLDPService();
}

int startLLDPService() {
  std::unique_lock<std::mutex> g(g_mtxThread);
  if (g_bThreadRunning) return 0;  // the running agent takes the new values
  {
    lldp_clear_work_buffers();
    int rc = thread_start(&g_tidLldpEvtThread, _lldpEvtThread, nullptr, {.name = "_lldpEvtThread"});
    if (rc != 0) {
      debug_lldp_printf(DEBUG_INT, "CAUTION!! SM Service thread create fail.\r\n");
      return rc;
    }
    g_bThreadRunning = true;
    g_bThreadSetUp = false;
  }
  // The caller waits until the agent has set its ports up (the first
  // LLDPDU is out), 2 s at most.
  timespec ts{2, 0};
  bsp::scale_timespec(&ts);
  g_cvThread.wait_for(g, std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec),
                      [] { return g_bThreadSetUp; });
  return 0;
}

int initializeLLDP() {
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> \n", __func__, __LINE__);
  int count = 0;
  // The kernel's interface list: an interface may have any index (a moved
  // veth keeps a high one), so indexes are not tried one by one.
  struct if_nameindex* ifs = if_nameindex();
  for (struct if_nameindex* it = ifs; it && it->if_index != 0; it++) {
    char name[IFNAMSIZ] = {};
    std::snprintf(name, sizeof name, "%s", it->if_name);
    int index = static_cast<int>(it->if_index);
    if (std::strncmp(name, iface_list, 16) != 0) {
      debug_lldp_printf(DEBUG_ALWAYS, "Skipping interface %s (not %s)\n", name, iface_list);
      continue;
    }
    debug_lldp_printf(DEBUG_ALWAYS, "[LLDP] if_index : %d , if_name : %s\n", index, name);
    // A port of an earlier start is served again, never twice, on a socket
    // opened afresh: the interface may have been made again since, with
    // another index.
    if (lldp_port* old = find_port(name)) {
      count++;
      debug_lldp_printf(DEBUG_INT, "%s (index %d) found. Initializing...\n", name, index);
      if (reopen_socket(old, static_cast<uint32_t>(index)) != 0) {
        debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] Problem initializing socket for %s\n", name);
        count--;
        continue;
      }
      startPortMachines(old);
      continue;
    }
    auto* port = new lldp_port;
    port->if_index = static_cast<uint32_t>(index);
    std::memcpy(port->if_name, name, IFNAMSIZ);
    count++;
    debug_lldp_printf(DEBUG_INT, "%s (index %d) found. Initializing...\n", name, index);
    port->portEnabled = 1;
    if (socketInitializeLLDP(port) != 0) {
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] Problem initializing socket for %s\n", name);
      if (port->socket >= 0) ::close(port->socket);
      delete port;
      count--;
      continue;
    }
    debug_lldp_printf(DEBUG_EXCESSIVE, "Finished initializing socket for index %d with name %s\n", index, name);
    startPortMachines(port);
    debug_lldp_printf(DEBUG_EXCESSIVE, "Adding index %d with name %s to global port list\n", index, name);
    port->next = lldp_ports.load();
    lldp_ports.store(port, std::memory_order_release);
  }
  if (ifs) if_freenameindex(ifs);
  initializeTLVFunctionValidators();
  {
    std::lock_guard<std::mutex> g(g_mtxThread);
    if (!g_bHandlersInstalled) {
      install_handlers();
      g_bHandlersInstalled = true;
    }
  }
  return count;
}

int socketInitializeLLDP(lldp_port* port) {
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> \n", __func__, __LINE__);
  if (!port->if_name[0]) {
    debug_lldp_printf(DEBUG_ALWAYS, "Got NULL interface in %s():%d\n", __func__, __LINE__);
    return -1;
  }
  if (port->if_index == 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "'%s' does not appear to be a valid interface name!\n", port->if_name);
    return -1;
  }
  debug_lldp_printf(DEBUG_INT, "'%s' is index %d, htons(0xCC88)\n", port->if_name, port->if_index);
  port->socket = bsp::packet_socket(SOCK_RAW, htons(kEthTypeLldp));
  if (port->socket < 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "Couldn't initialize raw socket for interface %s!\n", port->if_name);
    return -1;
  }
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthTypeLldp);
  ll.sll_ifindex = static_cast<int>(port->if_index);
  if (::bind(port->socket, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "Error binding raw socket to interface %s in %s():%d!\n", port->if_name, __func__,
                      __LINE__);
    return -1;
  }
  ifreq r{};
  std::memcpy(r.ifr_name, port->if_name, IFNAMSIZ);
  refreshInterfaceData(port);
  if (bsp::sock_ioctl(port->socket, SIOCGIFFLAGS, &r) != 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "Can't get flags for interface '%s' in %s():%d!\n", port->if_name, __func__,
                      __LINE__);
  } else if (!(r.ifr_flags & IFF_UP)) {
    debug_lldp_printf(DEBUG_ALWAYS, "Interface '%s' is down. portEnabled = 0.\n", port->if_name);
    port->portEnabled = 0;
  }
  if (bsp::sock_ioctl(port->socket, SIOCGIFFLAGS, &r) == 0) {
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_ALLMULTI);
    if (bsp::sock_ioctl(port->socket, SIOCSIFFLAGS, &r) != 0)
      debug_lldp_printf(DEBUG_ALWAYS, "Can't set flags for interface '%s' in %s():%d!\n", port->if_name, __func__,
                        __LINE__);
  }
  if (bsp::sock_ioctl(port->socket, SIOCGIFMTU, &r) != 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "Can't determine MTU for interface '%s' in %s():%d!\n", port->if_name, __func__,
                      __LINE__);
    return -1;
  }
  port->mtu = r.ifr_mtu;
  debug_lldp_printf(DEBUG_ALWAYS, "[%s] MTU is %d\n", port->if_name, port->mtu);
  // The transmit buffer holds at least a padded minimum frame.
  port->rx.frame.assign(static_cast<size_t>(std::max(port->mtu, 0)) + 16, 0);
  port->tx.frame.assign(static_cast<size_t>(std::max(port->mtu - 2, 64)), 0);
  debug_lldp_printf(DEBUG_INT, "Created framebuffer for %s at %x\n", port->if_name,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(port->rx.frame.data())));
  debug_lldp_printf(DEBUG_INT, "Created framebuffer for %s at %x\n", port->if_name,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(port->tx.frame.data())));
  debug_lldp_printf(DEBUG_ALWAYS, "Interface (%s) MTU is %d.\n", port->if_name, port->mtu);
  return 0;
}

void socketCleanupLLDP(lldp_port* port) {
  if (!port) {
    debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] lldp_port was NULL!\n");
    return;
  }
  debug_lldp_printf(DEBUG_INT, "Freeing %s rx framebuffer...\n", port->if_name);
  port->rx.frame.clear();
  port->rx.frame.shrink_to_fit();
  debug_lldp_printf(DEBUG_INT, "Freeing %s tx framebuffer...\n", port->if_name);
  port->tx.frame.clear();
  port->tx.frame.shrink_to_fit();
  debug_lldp_printf(DEBUG_INT, "Freeing %s...\n", port->if_name);
}

int _getmac(lldp_port* port) {
  ifreq r{};
  std::memcpy(r.ifr_name, port->if_name, IFNAMSIZ);
  int rc = bsp::sock_ioctl(port->socket, SIOCGIFHWADDR, &r);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  std::memcpy(port->source_mac, r.ifr_hwaddr.sa_data, 6);
  return 0;
}

int _getip(lldp_port* port) {
  ifreq r{};
  std::memcpy(r.ifr_name, port->if_name, IFNAMSIZ);
  r.ifr_addr.sa_family = AF_INET;
  int rc = bsp::sock_ioctl(port->socket, SIOCGIFADDR, &r);
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  if (rc != 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "SIOCGIFADDR returned an error: %d\n", rc);
    std::memset(port->source_ipaddr, 0, 4);
    return rc;
  }
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&r.ifr_addr);
  std::memcpy(port->source_ipaddr, &sin->sin_addr, 4);
  return rc;
}

void refreshInterfaceData(lldp_port* port) {
  _getmac(port);
  _getip(port);
  uint8_t m[6], a[4];
  {
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    std::memcpy(m, port->source_mac, 6);
    std::memcpy(a, port->source_ipaddr, 4);
  }
  debug_lldp_printf(DEBUG_INT, "%s MAC: ", port->if_name);
  debug_hex_printf(DEBUG_INT, m, 6);
  debug_lldp_printf(DEBUG_INT, "%s IP: %d.%d.%d.%d\n", port->if_name, a[0], a[1], a[2], a[3]);
}

int lldp_write(lldp_port* port) {
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> lldp_port->socket = %d, lldp_port->tx.sendsize = %ld\n",
                    __func__, __LINE__, port->socket, static_cast<long>(port->tx.sendsize));
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(port->tx.sendsize, 0)), port->tx.frame.size());
  debug_hex_dump(DEBUG_ALWAYS, port->tx.frame.data(), n);
  if (n == 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::send(port->socket, port->tx.frame.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL));
}

int lldp_read(lldp_port* port) {
  size_t room = std::min<size_t>(static_cast<size_t>(std::max(port->mtu, 0)), port->rx.frame.size());
  port->rx.recvsize = static_cast<int>(::recv(port->socket, port->rx.frame.data(), room, MSG_DONTWAIT));
  return port->rx.recvsize;
}

void walk_port_list() {
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (lldp_port* p = lldp_ports.load(); p; p = p->next) {
    const uint8_t* m = p->source_mac;
    const uint8_t* a = p->source_ipaddr;
    debug_lldp_printf(DEBUG_INT, "Interface %s index %d MTU %d MAC %02x:%02x:%02x:%02x:%02x:%02x IP %d.%d.%d.%d\n",
                      p->if_name, p->if_index, p->mtu, m[0], m[1], m[2], m[3], m[4], m[5], a[0], a[1], a[2], a[3]);
  }
}

void lldp_usage() {
  std::printf(
      "Usage: %s [-i interface] [-d] [-s] [-l logfile] [-D categories] [-h]\n"
      "  -i interface   serve only this interface (default %s)\n"
      "  -d             run as a daemon\n"
      "  -s             log to the system log\n"
      "  -l logfile     log to this file\n"
      "  -D categories  debug categories, as letters: A all, c config, s state,\n"
      "                 t TLV, m MSAP, i INT, n SNMP, e ALL, x excessive\n"
      "  -h             this text\n",
      program_name(), iface_list);
  std::fflush(stdout);
}
