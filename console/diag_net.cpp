// Console diagnostics of the PHY and the network: phy get|set (LAN index 1
// over the media processor's MDIO), ping with an optional DNS lookup, arping
// (with the own-address probe for duplicate addresses), and ts: the thread
// registry, or one thread's trace from the relay driver. The commands that
// repeat poll the console for the interrupt key between tries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "console/cmd_table.h"
#include "console/diag.h"
#include "console/io/chan.h"
#include "console/io/maint_state.h"
#include "console/io/mt_print.h"
#include "console/maint.h"
#include "core/base/gw_initval.h"
#include "platform/arp.h"
#include "platform/dns.h"
#include "platform/icmp.h"
#include "platform/kpriv.h"
#include "platform/phy.h"

// The handlers parse the command's words, call the platform layer and print the outcome, keeping
// no state between commands. ping and arping share one option parser and one loop shape: choose
// the interface, send and wait, report, check for an interrupt, then sleep. Addresses stay in host
// order inside and become network order only in the socket address handed down. ts without an
// argument walks the thread registry, and with a thread id it asks the relay device for that
// thread's trace.
MAINT_CMD(8, ts, mnt_ProcTrace, "                       - Display Thread Information\r\n", "");
MAINT_CMD(9, ping, mnt_Ping, "ipaddress              - Send ICMP ECHO REQUEST to network host\r\n", "");
MAINT_CMD(17, arping, mnt_Arping, "- send ARP REQUEST to a neighbour host\n\r", "");

namespace {

constexpr int kLanPhy = 1;  // the LAN port in use
constexpr int kDnsWaitMs = 2000;

// The local address and mask globals are in network order; the console's arithmetic and text
// helpers use host order.
uint32_t host_of(uint32_t net) { return ntohl(net); }

sockaddr_in sin_of(uint32_t host) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(host);
  return s;
}

// Options shared by ping and arping ("-c3", "-i0.5", ...).
struct Probe {
  // source and target point into the words of the ParArgs, so a Probe must not outlive them. A
  // negative count repeats until interrupted.
  bool noproxy = false, send_only = false;
  int count;
  double interval = 1.0, wait = 0.5;
  int ifc = -1;  // -1: by the target
  uint32_t dns = 0;
  const char* source = nullptr;
  const char* target = nullptr;
};

// count is the caller's default number of tries, 3 for ping and 1 for arping, used when no -c is
// given.
Probe options(ParArgs* a, int count) {
  Probe p;
  p.count = count;
  p.dns = RdPsysWanuDnsPrimary();
  for (int i = 1; i < a->count; i++) {
    const char* w = a->words[i];
    if (w[0] != '-') {
      if (std::strncmp(w, "src=", 4) == 0)
        p.source = w + 4;
      else if (!p.target)
        p.target = w;
      continue;
    }
    // Values are attached to the letter: "-c3" gives 3 tries, while "-c 3" gives a count of 0 and
    // makes "3" a candidate for the target. Unknown letters are skipped.
    switch (w[1]) {
      case 'n': p.noproxy = true; break;
      case 's': p.send_only = true; break;
      case 'c': p.count = std::atoi(w + 2); break;
      case 'i': p.interval = std::atof(w + 2); break;
      case 'w': p.wait = std::atof(w + 2); break;
      case 'd': {
        uint32_t h = 0;
        // Text that is no address gives 0, the same value as having no server.
        p.dns = vm_inet_atoh(w + 2, &h) ? h : 0;
        break;
      }
      case 'I':
        // Any other name leaves ifc at -1, so the target decides.
        if (std::strcmp(w + 2, "eth0") == 0) p.ifc = wanu_NetidLan;
        else if (std::strcmp(w + 2, "wan0") == 0) p.ifc = wanu_NetidWan;
        break;
      default: break;
    }
  }
  return p;
}

// The LAN, or the WAN for a target outside the own subnet while a WAN is
// enabled.
int interface_for(const Probe& p, uint32_t target) {
  if (p.ifc >= 0) return p.ifc;
  // RdPsysWanuEnable returns 0 here, so the WAN is taken only when -Iwan0 asks for it.
  if (!inet_netmatch(target, wanu_RdLanIp(), wanu_RdLanNetmask()) && RdPsysWanuEnable()) return wanu_NetidWan;
  return wanu_NetidLan;
}

// The usage lines of the options ping and arping share.
void option_lines() {
  mt_printf("      option(-n) : no proxy arp\n\r");
  mt_printf("      option(-cCount) : try count\n\r");
  mt_printf("      option(-iInterval-in-second) : wait interval seconds between sending each packet\n\r");
  mt_printf("      option(-wWait-in-second) : wait seconds for reply\n\r");
  mt_printf("      option(-Iifname) : outgoing interface name, eth0 or wan0\n\r");
}

// Fractions of a millisecond are dropped: 0.5 gives 500, 0.0005 gives 0.
int ms_of(double seconds) { return static_cast<int>(seconds * 1000); }

void sleep_interval(double seconds) {
  // Goes through whole microseconds: 0.5 becomes 500000 us, then 500000000 ns. The test keeps a
  // negative value away from the unsigned conversion.
  if (seconds > 0) bsp::sleep_ns(static_cast<uint64_t>(seconds * 1000000) * 1000u);
}

}  // namespace

uint32_t RdPsysWanuDnsPrimary() { return 0; }
int RdPsysWanuEnable() { return 0; }
uint32_t wanu_RdLanIp() { return host_of(g_dwLocalIpAddr); }
uint32_t wanu_RdLanNetmask() { return host_of(g_dwLocalNetMask); }
uint32_t wanu_RdWanIp() { return 0; }

bool mnt_Interrupted() {
  if (mnt_ConsoleMoved()) return true;  // the user who could type it is gone
  uint8_t c;
  // Takes one key per call, so a CTRL-C typed behind two other keys is seen on the third call.
  return mt_getchar(&c) == 0 && c == 3;
}

void mnt_ProcPhyReg(ParArgs* a) {
  const char* op = a->count > 1 ? a->words[1] : "";
  if (std::strcmp(op, "get") == 0) {
    mt_printf(" mdio read about lan%d\n\r", 2);
    // Without a register the default 0x20, one past the last register 0x1F, leads to the listing
    // of all 32; so does any larger number.
    uint32_t reg = a->count > 2 ? bt_hexatoi(a->words[2]) : 0x20;
    if (reg <= 0x1F) {
      mt_printf(" [0x%02x] : 0x%04x\n\r", reg, getphyregister(kLanPhy, static_cast<int>(reg)));
      return;
    }
    mt_printf(" [Registers] : values\n\r");
    for (int r = 0; r < 32; r++) mt_printf(" [0x%02x] : 0x%04x\n\r", r, getphyregister(kLanPhy, r));
    return;
  }
  // With too few words a set falls through to the usage line.
  if (std::strcmp(op, "set") == 0 && a->count > 3) {
    uint32_t reg = bt_hexatoi(a->words[2]);
    // A register above 0x1F is ignored without a message, and the value is cut to 16 bits: 12345
    // stores 0x2345.
    if (reg <= 0x1F) setphyregister(kLanPhy, static_cast<int>(reg), static_cast<uint16_t>(bt_hexatoi(a->words[3])));
    return;
  }
  mt_printf(" usage : phy get|set hex-reg-offset hex-val lan-id(1/2)\n\r");
}

void mnt_Ping(ParArgs* a) {
  if (a->count < 2) {
    mt_printf(" usage : ping |options| ip-address\n\r");
    option_lines();
    mt_printf("      option(-d-dns-server) : specifying DNS server address\n\r");
    return;
  }
  Probe p = options(a, 3);
  if (!p.target) {
    mt_printf(" no or invalid ip-address!\n\r");
    return;
  }
  uint32_t target = 0;
  // Text that does not parse as an address is looked up as a host name, and only the first answer
  // is used.
  if (!vm_inet_atoh(p.target, &target)) {
    DnsAnswer ans[3] = {};
    int n = dnsquery(p.dns, p.target, 0, kDnsWaitMs, ans, 3);
    if (n == -6) {
      mt_printf(" dns query not found!\n\r");
      return;
    }
    if (n < 1) {
      mt_printf(" dns query error=%d\n\r", n);
      return;
    }
    mt_printf(" %s -> %s, ttl=%u seconds\n\r", p.target, vm_inet_htoa(ans[0].addr), ans[0].ttl);
    target = ans[0].addr;
  }
  if (target == 0) {
    mt_printf(" no or invalid ip-address2!\n\r");
    return;
  }
  // This points into one of 16 rotating buffers and is used for the whole loop; converting another
  // address on each try would overwrite it after 16 conversions.
  const char* shown = vm_inet_htoa(target);
  for (int seq = 1; p.count < 0 || seq <= p.count; seq++) {
    sockaddr_in t = sin_of(target);
    uint32_t elapsed[2] = {};
    int r = ping(interface_for(p, target), &t, ms_of(p.wait), p.noproxy ? 1 : 0, elapsed);
    if (r == 0) {
      // elapsed holds seconds and microseconds: {0, 1234} prints 1.234 ms, {2, 345678} prints
      // 2.345 sec.
      if (elapsed[0] == 0)
        mt_printf(" reply from %s: seq=%u time=%u.%03u ms\n\r", shown, seq, elapsed[1] / 1000, elapsed[1] % 1000);
      else
        mt_printf(" reply from %s: seq=%u time=%u.%03u sec\n\r", shown, seq, elapsed[0], elapsed[1] / 1000);
    } else {
      mt_printf(" ping, failure(%d)\n\r", r);
    }
    // Checked before the sleep, so a CTRL-C typed during the sleep takes effect after the next
    // try.
    if (mnt_Interrupted()) return;
    sleep_interval(p.interval);
  }
}

void mnt_Arping(ParArgs* a) {
  if (a->count < 2) {
    mt_printf(" usage : arping |options| ip-address\n\r");
    mt_printf("      option(-s) : send only\n\r");
    option_lines();
    mt_printf("      option(src=x.x.x.x) : source address\n\r");
    return;
  }
  Probe p = options(a, 1);
  uint32_t target = 0;
  if (!p.target || !vm_inet_atoh(p.target, &target)) {
    mt_printf(" no or invalid ip-address!\n\r");
    return;
  }
  uint32_t src = 0;
  // A source that does not parse is treated as not given.
  const bool by_src = p.source && vm_inet_atoh(p.source, &src);
  const bool own = target == wanu_RdLanIp();
  int flags = p.send_only ? ARP_SEND : ARP_WAIT;
  if (p.noproxy) flags |= ARP_STRICT;
  // For the own address a reply means that another host uses it too, which is reported as a
  // duplicate below.
  if (own) flags |= ARP_OWNADDR;
  for (int i = 1; p.count < 0 || i <= p.count; i++) {
    sockaddr_in t = sin_of(target), s = sin_of(src);
    uint8_t mac[6] = {};
    int ifc = interface_for(p, target);
    int r = by_src ? gethwaddressbysrc(ifc, &t, mac, flags, ms_of(p.wait), &s)
                   : gethwaddress(ifc, &t, mac, flags, ms_of(p.wait));
    // Without waiting there is no reply to show, so only the send result counts, and a failed send
    // ends the repetition.
    if (p.send_only) {
      if (r != 0) {
        mt_printf(" send fail!\n\r");
        return;
      }
      mt_printf(" an arp request was sent!\n\r");
    } else if (r == 0) {
      mt_printf(" responded mac -> %02x:%02x:%02x:%02x:%02x:%02x\n\r", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
      if (own) mt_printf(" !!!duplicated ip address!!!\n\r");
    } else if (r == -7) {
      mt_printf(" no reply!\n\r");
    } else {
      mt_printf(" arping error!\n\r");
    }
    if (mnt_Interrupted()) return;
    sleep_interval(p.interval);
  }
}

void mnt_ProcTrace(ParArgs* a) {
  mt_printf("\r\n");
  if (a->count < 2) {
    mt_printf("*** Thread Information ***\n\r");
    for (uint32_t i = 0;; i++) {
      // The registry is asked by position, passed as the complement: 0xFFFFFFFF for the first
      // entry, 0xFFFFFFFE for the second. The call replaces key with the thread's id, and len is
      // set anew each turn because it is passed by address too.
      uint32_t key = ~i, len = 256;
      char name[256];
      if (getthreadname(&key, name, &len) != 0) break;
      mt_printf("[%02u] pid=%d, entry=%s\n\r", i, static_cast<int>(key), name);
    }
    return;
  }
  auto arg = std::make_unique<netc::ThreadTraceArg>();
  std::memset(arg.get(), 0, sizeof *arg);
  arg->tid = std::atoi(a->words[1]);
  // Tells the driver the room in text; afterwards the same field is read as the length of the
  // trace.
  arg->len = netc::kTraceCapacity;
  int r = relay_ioctl(netc::IOCTL_THREAD_TRACE, arg.get());
  if (r != 0) {
    mt_printf("error=%d\n\r", r);
    return;
  }
  // The driver's length is bounded by the buffer it was given.
  size_t n = arg->len < netc::kTraceCapacity ? arg->len : netc::kTraceCapacity;
  mnt_DumpPrint(arg->text, n);
}
