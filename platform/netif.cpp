// Interfaces, routes and IP stack settings. Interface and route requests go
// on a packet socket opened for the call; the kernel hands the IPv4
// address, ARP and route requests of that family to IPv4.
#include "platform/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "board/abi/igmp.h"
#include "board/bsp.h"
#include "platform/fd.h"
#include "platform/log.h"

// Reads and changes interface addresses, flags, MACs, names, routes and some kernel settings.
// Plain address arguments are in host order and are converted on the way into an ioctl; a Route
// keeps the network-order values of the table, so comparisons convert the caller's side. Calls
// that need a socket open one and lend its descriptor to the helpers, and distinct negative codes
// tell which step failed. ifconfig joins most of the helpers and depends on their order: MAC,
// address, netmask, broadcast, flags, routes. ipv4_inet_htoa hands out slots of one shared ring of
// text buffers.
uint8_t _inet_index = 0;
char _inet_str[16][16];

namespace {

constexpr const char* kIfNames[] = {"eth0", "wan0", "eth1"};
constexpr const char* kRouteFile = "/proc/net/route";
constexpr int kIfListRoom = 10;

// A packet socket for one call's requests.
UniqueFd req_socket() { return UniqueFd::socket(AF_PACKET, SOCK_DGRAM); }

// One route of the table; addresses in network byte order as the file has them.
struct Route {
  char ifname[21];
  unsigned long dest, gateway, mask;
  unsigned short flags;
  short metric;
  unsigned long mtu, window;
  unsigned short irtt;
};

std::vector<Route> read_routes(bool* opened = nullptr) {
  std::vector<Route> out;
  FILE* f = std::fopen(kRouteFile, "re");
  // Lets the caller tell a table that cannot be read from one without routes, as both give an
  // empty vector.
  if (opened) *opened = f != nullptr;
  if (!f) return out;
  char line[256];
  if (std::fgets(line, sizeof line, f)) {  // header
    while (std::fgets(line, sizeof line, f)) {
      Route r{};
      // A line with fewer than nine fields is left out and takes no index.
      if (std::sscanf(line, "%20s %lX %lX %hX %*d %*u %hd %lX %lu %lu %hu", r.ifname, &r.dest,
                      &r.gateway, &r.flags, &r.metric, &r.mask, &r.mtu, &r.window, &r.irtt) == 9)
        out.push_back(r);
    }
  }
  std::fclose(f);
  return out;
}

// An interface name into an IFNAMSIZ buffer, cut at 15 characters.
void copy_name(char* dst, const char* src) {
  size_t n = strnlen(src, IFNAMSIZ - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void put_addr(struct sockaddr* sa, uint32_t net_order) {
  auto* in = reinterpret_cast<sockaddr_in*>(sa);
  // Clears the port and padding too; sockaddr and sockaddr_in have the same size, so this fills
  // the whole field.
  std::memset(in, 0, sizeof *in);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = net_order;
}

uint32_t net_addr(const struct sockaddr* sa) {
  return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
}

void fill_entry(const Route& r, struct rtentry* e) {
  // Saved before the memset, since the caller passes its name buffer in through this field. The
  // buffer needs IFNAMSIZ bytes; null means no name is wanted.
  char* dev = e->rt_dev;
  std::memset(e, 0, sizeof *e);
  put_addr(&e->rt_dst, static_cast<uint32_t>(r.dest));
  put_addr(&e->rt_gateway, static_cast<uint32_t>(r.gateway));
  put_addr(&e->rt_genmask, static_cast<uint32_t>(r.mask));
  e->rt_flags = r.flags;
  e->rt_metric = r.metric;
  e->rt_mtu = r.mtu;
  e->rt_window = r.window;
  e->rt_irtt = r.irtt;
  e->rt_dev = dev;
  if (dev) {
    copy_name(dev, r.ifname);
  }
}

// A route request: 0 or the positive errno.
int route_request(int sock, unsigned long req, const char* ifname, uint32_t dest, uint32_t gateway,
                  uint32_t mask, unsigned short flags) {
  struct rtentry rt{};
  put_addr(&rt.rt_dst, htonl(dest));
  put_addr(&rt.rt_gateway, htonl(gateway));
  put_addr(&rt.rt_genmask, htonl(mask));
  rt.rt_flags = flags;
  // rt_dev only points at this array, so it has to live until the ioctl is done. Without a name
  // the pointer stays null.
  char dev[IFNAMSIZ] = {};
  if (ifname) {
    copy_name(dev, ifname);
    rt.rt_dev = dev;
  }
  return bsp::sock_ioctl(sock, req, &rt) < 0 ? errno : 0;
}

// A route of the table as a request entry (dev: IFNAMSIZ bytes). The kernel
// reports a route's priority in the table but takes priority + 1 in a
// request.
void request_entry(const Route& r, struct rtentry* e, char* dev) {
  *e = rtentry{};
  // Set before fill_entry, which takes the name buffer from this field and keeps it.
  e->rt_dev = dev;
  fill_entry(r, e);
  // A table metric of 5 is sent as 6; 0 stays 0, which in a request means that no metric is given.
  if (e->rt_metric) e->rt_metric++;
}

int delete_table_route(int sock, const Route& r) {
  char dev[IFNAMSIZ];
  struct rtentry e;
  request_entry(r, &e, dev);
  return bsp::sock_ioctl(sock, SIOCDELRT, &e) < 0 ? errno : 0;
}

void set_name(struct ifreq* ifr, const char* name) {
  // Wipes the whole request, so callers set the address, flags or new name only after this call.
  std::memset(ifr, 0, sizeof *ifr);
  copy_name(ifr->ifr_name, name);
}

// Whether the interface is in the kernel's interface list; -1 when the
// list cannot be read.
int listed(int sock, const char* name) {
  struct ifreq buf[kIfListRoom];
  struct ifconf ifc{};
  ifc.ifc_len = sizeof buf;
  ifc.ifc_req = buf;
  if (bsp::sock_ioctl(sock, SIOCGIFCONF, &ifc) < 0) return -1;
  // The kernel puts the number of bytes it filled into ifc_len; with 40-byte entries, 80 means two
  // interfaces.
  int n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
  for (int i = 0; i < n; i++)
    if (std::strncmp(buf[i].ifr_name, name, IFNAMSIZ) == 0) return 1;
  return 0;
}

int get_flags(int sock, const char* name, short* flags) {
  struct ifreq ifr;
  set_name(&ifr, name);
  if (bsp::sock_ioctl(sock, SIOCGIFFLAGS, &ifr) < 0) return -1;
  *flags = ifr.ifr_flags;
  return 0;
}

int set_flags(int sock, const char* name, short flags) {
  struct ifreq ifr;
  set_name(&ifr, name);
  ifr.ifr_flags = flags;
  return bsp::sock_ioctl(sock, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

// SIOCGIFADDR / SIOCGIFNETMASK: the host-order address.
int get_inet(int sock, const char* name, unsigned long req, uint32_t* out) {
  struct ifreq ifr;
  set_name(&ifr, name);
  ifr.ifr_addr.sa_family = AF_INET;
  if (bsp::sock_ioctl(sock, req, &ifr) < 0) return -1;
  *out = ntohl(net_addr(&ifr.ifr_addr));
  return 0;
}

int set_inet(int sock, const char* name, unsigned long req, uint32_t host_order) {
  struct ifreq ifr;
  set_name(&ifr, name);
  put_addr(&ifr.ifr_addr, htonl(host_order));
  return bsp::sock_ioctl(sock, req, &ifr) < 0 ? -1 : 0;
}

int get_mac(int sock, const char* name, struct sockaddr* hw) {
  struct ifreq ifr;
  set_name(&ifr, name);
  if (bsp::sock_ioctl(sock, SIOCGIFHWADDR, &ifr) < 0) return -1;
  *hw = ifr.ifr_hwaddr;
  return 0;
}

// Writes a new MAC, the interface taken down for it when it was up.
int change_mac(int sock, const char* name, const uint8_t* mac) {
  short flags;
  if (get_flags(sock, name, &flags) < 0) return -3;
  const bool up = flags & IFF_UP;
  // Many drivers refuse a new MAC while the interface is running.
  if (up && set_flags(sock, name, static_cast<short>(flags & ~IFF_UP)) < 0) return -9;
  struct ifreq ifr;
  set_name(&ifr, name);
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
  int rc = bsp::sock_ioctl(sock, SIOCSIFHWADDR, &ifr) < 0 ? -9 : 0;
  // Done even when the MAC was refused, so that a failed change does not leave the interface down.
  if (up && set_flags(sock, name, flags) < 0) rc = -9;
  return rc;
}

// Names of 16 or more characters are refused here, so copy_name has nothing to cut in
// ifchangename.
bool fits(const char* name) { return name && *name && std::strlen(name) < IFNAMSIZ; }

}  // namespace

const char* netif_name(int index) {
  return index >= 0 && index <= 2 ? kIfNames[index] : nullptr;
}

int get_route(int index, struct rtentry* entry) {
  bool opened;
  std::vector<Route> routes = read_routes(&opened);
  if (!opened) {
    std::printf("get_route(): Cannot open proc route file (%m)");
    return 0;
  }
  if (index >= 0 && index < static_cast<int>(routes.size())) {
    // A null entry is allowed and just confirms that the index exists. A negative index falls
    // through to the count.
    if (entry) fill_entry(routes[static_cast<size_t>(index)], entry);
    return index;
  }
  return static_cast<int>(routes.size());
}

int add_route(int sock, const char* ifname, uint32_t dest, uint32_t gateway, uint32_t mask) {
  // A gateway takes precedence: dest and mask are then ignored and a default route is added.
  if (gateway) return route_request(sock, SIOCADDRT, ifname, 0, gateway, 0, RTF_UP | RTF_GATEWAY);
  return route_request(sock, SIOCADDRT, ifname, dest & mask, 0, mask, RTF_UP);
}

int del_route(int sock, struct rtentry* entry) {
  if (!entry) return EINVAL;
  for (const Route& r : read_routes()) {
    // The route must be in the table with the same destination, mask and gateway; otherwise ESRCH
    // is returned without asking the kernel. The caller's own entry is what gets sent, with its
    // metric and device.
    if (r.dest == net_addr(&entry->rt_dst) && r.mask == net_addr(&entry->rt_genmask) &&
        r.gateway == net_addr(&entry->rt_gateway))
      return bsp::sock_ioctl(sock, SIOCDELRT, entry) < 0 ? errno : 0;
  }
  return ESRCH;
}

int route(int index, uint32_t dest, uint32_t mask) {
  const char* name = netif_name(index);
  if (!name) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  add_route(s.get(), name, dest, 0, mask);
  return 0;
}

int checkroutes(uint32_t dest, uint32_t mask, uint32_t gateway) {
  // An exact match of all three values; dest is not masked first, so host bits in it prevent a
  // match.
  for (const Route& r : read_routes())
    if (r.dest == htonl(dest) && r.mask == htonl(mask) && r.gateway == htonl(gateway)) return 1;
  return 0;
}

int staticroutes(int add, uint32_t network, uint32_t mask, uint32_t gateway, int wan) {
  const char* ifname = wan ? "wan0" : "eth0";
  const char* verb = add ? "add" : "del";
  // The calls to ipv4_inet_htoa below can share one snprintf because each returns a different slot
  // of the ring.
  char text[128];
  if (gateway)
    std::snprintf(text, sizeof text, "route %s -net %s netmask %s gw %s %s", verb,
                  ipv4_inet_htoa(network), ipv4_inet_htoa(mask), ipv4_inet_htoa(gateway), ifname);
  else
    std::snprintf(text, sizeof text, "route %s -net %s netmask %s %s", verb, ipv4_inet_htoa(network),
                  ipv4_inet_htoa(mask), ifname);
  // The result when no socket could be opened; otherwise the request replaces it with 0 or an
  // errno.
  int rc = EBADF;
  UniqueFd s = req_socket();
  if (s.ok()) {
    unsigned short flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
    // network goes out as given, without the masking that add_route does.
    rc = route_request(s.get(), add ? SIOCADDRT : SIOCDELRT, ifname, network, gateway, mask, flags);
  }
  // Logged whether or not the request succeeded; only the return value tells.
  log_printf("Static Routes : %s\r\n", text);
  return rc;
}

int routedelete(int index, uint32_t dest, uint32_t mask) {
  if (!netif_name(index)) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  for (const Route& r : read_routes()) {
    // Looks for a directly connected network only. dest is masked first, so any address inside the
    // network finds it.
    if (r.gateway == 0 && r.dest == htonl(dest & mask) && r.mask == htonl(mask)) {
      char dev[IFNAMSIZ];
      struct rtentry e;
      // Raises the metric to the form a request needs, which a plain fill_entry would not do.
      request_entry(r, &e, dev);
      return del_route(s.get(), &e);
    }
  }
  return -1;
}

int routeprint(int (*print)(const char* format, ...)) {
  if (!print) return 0;
  std::vector<Route> routes = read_routes();
  for (size_t i = 0; i < routes.size(); i++) {
    const Route& r = routes[i];
    auto a = [](unsigned long net) { return text::ipv4_net(static_cast<uint32_t>(net)); };
    print(" [%d] %s addr=%s mask=%s gateway=%s\n\r", static_cast<int>(i), r.ifname, a(r.dest).s, a(r.mask).s,
          a(r.gateway).s);
  }
  return 0;
}

int ifconfig(int index, uint32_t address, uint32_t netmask, uint32_t gateway, const uint8_t* mac) {
  const char* name = netif_name(index);
  if (!name) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  const int in_list = listed(s.get(), name);
  if (in_list < 0) return -2;

  short flags;
  // All ones is a command, not an address: the interface comes up and its address, MAC and routes
  // stay as they are.
  if (address == 0xFFFFFFFFu) {
    // Bring-up; never taken as an address for an interface not listed.
    if (!in_list) return -5;
    if (get_flags(s.get(), name, &flags) < 0) return -3;
    return set_flags(s.get(), name, static_cast<short>(flags | IFF_UP | IFF_BROADCAST)) < 0 ? -9 : 0;
  }
  if (mac && in_list) {
    struct sockaddr hw;
    if (get_mac(s.get(), name, &hw) < 0) return -4;
    // An equal MAC is not written again, which spares the interface being taken down and up.
    if (hw.sa_family == ARPHRD_ETHER && std::memcmp(hw.sa_data, mac, 6) != 0) {
      if (int rc = change_mac(s.get(), name, mac)) return rc;
    }
  }
  // Address 0 takes the interface down, but only after a new MAC has been stored.
  if (address == 0) {
    if (!in_list) return -5;
    if (get_flags(s.get(), name, &flags) < 0) return -6;
    return set_flags(s.get(), name, static_cast<short>(flags & ~IFF_UP)) < 0 ? -9 : 0;
  }

  uint32_t cur = 0;
  // An interface without an IPv4 address is missing from the kernel's list, so there is nothing to
  // read and the address is simply set.
  if (in_list && get_inet(s.get(), name, SIOCGIFADDR, &cur) < 0) return -7;
  if (!in_list || cur != address) {
    if (set_inet(s.get(), name, SIOCSIFADDR, address) < 0) return -9;
  }
  // Read after the address: a new address brings its class's netmask.
  uint32_t cur_mask;
  if (get_inet(s.get(), name, SIOCGIFNETMASK, &cur_mask) < 0) return -8;
  if (netmask && netmask != cur_mask) {
    if (set_inet(s.get(), name, SIOCSIFNETMASK, netmask) < 0) return -9;
  }
  // Worked out after the netmask is settled, because it depends on it.
  uint32_t bcast = getbcastaddress(address, netmask ? netmask : cur_mask);
  if (set_inet(s.get(), name, SIOCSIFBRDADDR, bcast) < 0) return -9;
  if (get_flags(s.get(), name, &flags) < 0) return -3;
  if (!(flags & IFF_UP) && set_flags(s.get(), name, static_cast<short>(flags | IFF_UP | IFF_BROADCAST)) < 0)
    return -9;

  if (gateway && netmask) {
    // read_routes returns a finished copy of the table, so deleting routes inside the loop does
    // not disturb it. Results are ignored; a route that stays shows up when the adds below fail.
    for (const Route& r : read_routes())
      if (std::strcmp(r.ifname, name) == 0) delete_table_route(s.get(), r);
    // The connected network goes in first: the kernel accepts a gateway only when it can already
    // reach it. Only index 0, eth0, gets the default route.
    if (add_route(s.get(), name, address, 0, netmask)) return -9;
    if (index == 0 && add_route(s.get(), name, 0, gateway, 0)) return -9;
  }
  return 0;
}

int ipconfig(int index, uint32_t* address, uint32_t* netmask, uint8_t* mac) {
  const char* name = netif_name(index);
  if (!name) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  const int in_list = listed(s.get(), name);
  if (in_list < 0) return -3;
  // For an interface that is not listed, mac is left unchanged, and asking for its address then
  // normally gives -5.
  if (mac && in_list) {
    struct sockaddr hw;
    if (get_mac(s.get(), name, &hw) < 0) return -4;
    std::memcpy(mac, hw.sa_data, 6);
  }
  if (address && get_inet(s.get(), name, SIOCGIFADDR, address) < 0) return -5;
  if (netmask && get_inet(s.get(), name, SIOCGIFNETMASK, netmask) < 0) return -6;
  return 0;
}

int ifchangename(const char* old_name, const char* new_name) {
  if (!fits(old_name) || !fits(new_name)) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  const int in_list = listed(s.get(), old_name);
  if (in_list < 0) return -3;
  struct sockaddr hw;
  if (!in_list) {
    std::printf("ifchangename: no if(%s) exist!\n", old_name);
    return -4;
  }
  short flags;
  if (get_mac(s.get(), old_name, &hw) < 0 || get_flags(s.get(), old_name, &flags) < 0) return -4;
  const bool up = flags & IFF_UP;
  // The kernel may refuse to rename a running interface, so it goes down first.
  if (up && set_flags(s.get(), old_name, static_cast<short>(flags & ~IFF_UP)) < 0) return -errno;
  struct ifreq ifr;
  set_name(&ifr, old_name);
  copy_name(ifr.ifr_newname, new_name);
  if (bsp::sock_ioctl(s.get(), SIOCSIFNAME, &ifr) < 0) {
    // Kept before printf, which may change errno.
    int err = errno;
    std::printf("ifchangename: rename if(%s) err=%d!\n", old_name, err);
    // The rename failed, so the flags are put back under the old name; after a success only the
    // new name exists.
    if (up) set_flags(s.get(), old_name, flags);
    return -err;
  }
  if (up) set_flags(s.get(), new_name, flags);
  return 0;
}

uint8_t g_ucDSCP = 0;

int setipoptions(int tos, int ttl) {
  bsp::probe_event("setipoptions %d %d", tos, ttl);
  // Only the low byte counts, so a ttl of 320 sets 64.
  std::string v = std::to_string(ttl & 0xFF);
  return bsp::write_sysctl("net/ipv4/ip_default_ttl", v.c_str()) == 0 ? 0 : -2;
}

int settcpkeepalive(int time, int interval, int probes) {
  // Each failed write subtracts its own bit, and the remaining ones are still tried: time and
  // interval failing together give -5.
  int rc = 0;
  if (bsp::write_sysctl("net/ipv4/tcp_keepalive_time", std::to_string(time).c_str()) != 0) rc -= 1;
  if (bsp::write_sysctl("net/ipv4/tcp_keepalive_probes", std::to_string(probes).c_str()) != 0) rc -= 2;
  if (bsp::write_sysctl("net/ipv4/tcp_keepalive_intvl", std::to_string(interval).c_str()) != 0) rc -= 4;
  return rc;
}

int setigmpversion(int, int version) {
  // Only the board's kernel has this entry; it is reached as a device file
  // of the board.
  std::string v = std::to_string(version);
  int fd = bsp::dev_open(kIgmpVersionPath, O_WRONLY);
  int rc = -1;
  if (fd >= 0) {
    rc = bsp::dev_write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size()) ? 0 : -1;
    // Closing may change errno, which the message below still needs.
    int err = errno;
    bsp::dev_close(fd);
    errno = err;
  }
  if (rc != 0) {
    std::printf("sysctl - igmp_version err=%d\n", errno);
    return -2;
  }
  return 0;
}

uint32_t getbcastaddress(uint32_t address, uint32_t mask) {
  uint32_t host = mask ? (mask & (~mask + 1)) - 1 : 0xFFFFFFFFu;
  return (address & mask) | host;
}

const char* ipv4_inet_htoa(uint32_t address) {
  char* buf = _inet_str[_inet_index];
  // Wraps from 15 back to 0.
  _inet_index = static_cast<uint8_t>((_inet_index + 1) & 15);
  std::snprintf(buf, 16, "%s", text::ipv4_host(address).s);
  return buf;
}

int ipv4_inet_atoh(const char* text, uint32_t* address) {
  if (!text) return 0;
  uint32_t a = 0;
  const char* p = text;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (*p != '.') return 0;
      p++;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      // Checked after each digit, so v cannot overflow: "256" and "0001" are refused, while "001"
      // is read as decimal 1.
      if (++digits > 3 || v > 255) return 0;
    }
    a = (a << 8) | v;
  }
  // Trailing characters, even a space, make the text invalid. address is written only after this
  // last check, so a refused text leaves it unchanged.
  if (*p != '\0') return 0;
  if (address) *address = a;
  return 1;
}

void set_sockaddr(struct sockaddr_in* sa, uint32_t address, uint16_t port) {
  // A null sa is ignored. Otherwise address and port are taken in host order and stored in network
  // order.
  if (!sa) return;
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  sa->sin_addr.s_addr = htonl(address);
}
