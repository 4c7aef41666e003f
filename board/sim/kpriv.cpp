// The board kernel's private interface requests: 802.1Q tag per interface,
// the clock offset (kept here, never applied to the host clock), the
// thread-name registry, the revision text and the DSP memory areas.
//
// VLAN tag per eth0 / wan0 (an untagged read is refused), the clock offset
// (kept, never applied to the host clock), the thread-name registry and
// revision text (command block with a bsp::ptr_word buffer), the DSP memory
// areas (msp_notused_base/size, msp_smi_base/size), and the gateway request
// answered from the namespace's default route. "kpriv" on the control socket
// shows them, "kpriv reset" boots them afresh; registry changes go to the call
// record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"
#include "board/abi/kpriv.h"
#include "board/bsp.h"
#include "board/sim/board.h"

namespace sim {
namespace {

struct Entry {
  uint32_t pid, tid;
  std::string name;
};

struct Kernel {
  std::mutex mu;
  std::optional<uint16_t> tci[2];  // eth0, wan0
  int32_t last_offset = 0;
  int64_t total_offset = 0;
  std::vector<Entry> names;
  std::string revision;
};

Kernel& k() {
  static Kernel* s = new Kernel;
  return *s;
}

int fail(int e) {
  errno = e;
  return -1;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s(3 * n + 1, '\0');
  text::hex(p, n, s.data(), s.size(), ' ');
  s.resize(std::strlen(s.c_str()));
  return s;
}

int vlan(int idx, unsigned long req, uint8_t* d) {
  Kernel& s = k();
  std::lock_guard<std::mutex> g(s.mu);
  const char* ifn = idx ? "wan0" : "eth0";
  char line[96];
  switch (req) {
    case KPRIV_VLAN_GET:
      if (!s.tci[idx]) return fail(EINVAL);  // untagged
      d[0] = static_cast<uint8_t>(*s.tci[idx] >> 8);
      d[1] = static_cast<uint8_t>(*s.tci[idx]);
      return 0;
    case KPRIV_VLAN_SET: {
      uint32_t w;
      std::memcpy(&w, d, sizeof w);
      s.tci[idx] = static_cast<uint16_t>(w & 0xEFFF);
      std::snprintf(line, sizeof line, "kpriv vlan set %s word 0x%08x", ifn, w);
      record(line);
      return 0;
    }
    default:
      s.tci[idx].reset();
      record(std::string("kpriv vlan reset ") + ifn);
      return 0;
  }
}

int registry(uint8_t cmd, uint8_t* buf, uint32_t len, uint8_t* block) {
  Kernel& s = k();
  std::lock_guard<std::mutex> g(s.mu);
  uint32_t ids[2] = {};
  if (cmd != KPRIV_REVISION) {
    if (len < 8) return fail(EINVAL);
    std::memcpy(ids, buf, sizeof ids);
  }
  char line[400];
  switch (cmd) {
    case KPRIV_NAME_ADD: {
      std::string name(reinterpret_cast<char*>(buf) + 8, len - 8);
      bool found = false;
      for (auto& e : s.names)
        if (e.pid == ids[0] && e.tid == ids[1]) {
          e.name = name;
          found = true;
        }
      if (!found) s.names.push_back({ids[0], ids[1], name});
      std::snprintf(line, sizeof line, "setthreadname %s pid=%u tid=%u", name.c_str(), ids[0], ids[1]);
      record(line);
      return 0;
    }
    case KPRIV_NAME_DEL:
      // As the caller asked: its own entry (process id given) or a thread's.
      if (ids[0])
        std::snprintf(line, sizeof line, "delthreadname 0 pid=%u tid=%u", ids[0], ids[1]);
      else
        std::snprintf(line, sizeof line, "delthreadname %u", ids[1]);
      record(line);
      for (auto it = s.names.begin(); it != s.names.end(); ++it)
        if (it->tid == ids[1] && (ids[0] == 0 || it->pid == ids[0])) {
          s.names.erase(it);
          return 0;
        }
      return fail(ENOENT);
    case KPRIV_NAME_GET: {
      uint32_t index = ~ids[0];
      if (ids[1] != 0xFFFFFFFFu || index >= s.names.size()) return fail(ENOENT);
      const Entry& e = s.names[index];
      uint32_t n = static_cast<uint32_t>(e.name.size());
      if (n > len - 8) n = len - 8;
      std::memcpy(buf, &e.pid, sizeof e.pid);
      std::memcpy(buf + 8, e.name.data(), n);
      bytes::Writer w(block + 5, 4);
      w.be32(n + 8);
      return 0;
    }
    case KPRIV_REVISION:
      s.revision.assign(reinterpret_cast<char*>(buf), len);
      record("kpriv revision " + s.revision);
      return 0;
    default:
      return fail(EINVAL);
  }
}

int msp(uint8_t cmd, uint8_t* buf, uint32_t len) {
  if (len < 8 || cmd > KPRIV_MSP_SMI) return fail(EINVAL);
  uint32_t w[2];
  if (cmd == KPRIV_MSP_NOTUSED) {
    w[0] = static_cast<uint32_t>(conf_int("msp_notused_base", 0x07000000));
    w[1] = static_cast<uint32_t>(conf_int("msp_notused_size", 0x01000000));
  } else {
    w[0] = static_cast<uint32_t>(conf_int("msp_smi_base", 0x08000000));
    w[1] = static_cast<uint32_t>(conf_int("msp_smi_size", 0x00010000));
  }
  std::memcpy(buf, w, sizeof w);
  return 0;
}

// The default gateway of an interface from the routing table of the board's
// network namespace (on the simulated board, the process's own).
int gateway(const char* ifname, ifreq* r) {
  FILE* f = std::fopen("/proc/net/route", "re");
  if (!f) return fail(ENOENT);
  char line[256], dev[IFNAMSIZ + 1];
  unsigned long dest = 0, gw = 0;
  unsigned flags = 0;
  bool found = false;
  if (std::fgets(line, sizeof line, f)) {  // the column heads
    while (!found && std::fgets(line, sizeof line, f))
      found = std::sscanf(line, "%16s %lx %lx %x", dev, &dest, &gw, &flags) == 4 &&
              std::strcmp(dev, ifname) == 0 && dest == 0 && (flags & RTF_GATEWAY);
  }
  std::fclose(f);
  if (!found) return fail(ENOENT);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = static_cast<uint32_t>(gw);  // the table holds network order
  std::memcpy(&r->ifr_addr, &a, sizeof a);
  return 0;
}

int handle(const char* ifname, unsigned long req, void* arg) {
  if (req == KPRIV_GET_GATEWAY) return gateway(ifname, static_cast<ifreq*>(arg));
  if (req != KPRIV_VLAN_GET && req != KPRIV_VLAN_SET && req != KPRIV_VLAN_RESET &&
      req != KPRIV_CLOCK_OFFSET && req != KPRIV_REGISTRY && req != KPRIV_MSP_MEMORY)
    return fail(ENOSYS);
  auto* r = static_cast<ifreq*>(arg);
  uint8_t* d = reinterpret_cast<uint8_t*>(&r->ifr_ifru);
  std::string ifn = ifname;
  if (req <= KPRIV_VLAN_RESET) {
    if (ifn != "eth0" && ifn != "wan0") return fail(ENODEV);
    return vlan(ifn == "wan0", req, d);
  }
  if (ifn != "eth0") return fail(ENODEV);
  if (req == KPRIV_CLOCK_OFFSET) {
    int32_t off = static_cast<int32_t>(bytes::Reader(d, 4).be32());
    std::lock_guard<std::mutex> g(k().mu);
    k().last_offset = off;
    k().total_offset += off;
    record("kpriv clock offset " + std::to_string(off) + " bytes " + hex(d, 4));
    return 0;
  }
  bytes::Reader rd(d, 16);
  uint8_t cmd = rd.u8();
  uint32_t word = rd.be32();
  uint32_t len = rd.be32();
  std::string block = "kpriv block " + hex(d, 9);
  auto* buf = static_cast<uint8_t*>(bsp::word_ptr(word));
  int rc = !buf && (len || req == KPRIV_MSP_MEMORY) ? fail(EFAULT)
           : req == KPRIV_REGISTRY                 ? registry(cmd, buf, len, d)
                                                   : msp(cmd, buf, len);
  int e = errno;
  record(block);
  errno = e;
  return rc;
}

std::string show(const std::vector<std::string>& a) {
  Kernel& s = k();
  std::lock_guard<std::mutex> g(s.mu);
  if (a.size() == 2 && a[1] == "reset") {  // a kernel just booted (tests)
    for (auto& t : s.tci) t.reset();
    s.last_offset = 0;
    s.total_offset = 0;
    s.names.clear();
    s.revision.clear();
    return "ok\n";
  }
  std::string out;
  char b[400];
  for (int i = 0; i < 2; i++) {
    if (s.tci[i])
      std::snprintf(b, sizeof b, "vlan %s priority %u id %u\n", i ? "wan0" : "eth0", *s.tci[i] >> 13,
                    *s.tci[i] & 0xFFFu);
    else
      std::snprintf(b, sizeof b, "vlan %s untagged\n", i ? "wan0" : "eth0");
    out += b;
  }
  std::snprintf(b, sizeof b, "clock offset last %d total %lld\nrevision %s\n", s.last_offset,
                static_cast<long long>(s.total_offset), s.revision.c_str());
  out += b;
  for (size_t i = 0; i < s.names.size(); i++) {
    std::snprintf(b, sizeof b, "thread [%02zu] pid=%u tid=%u %s\n", i, s.names[i].pid, s.names[i].tid,
                  s.names[i].name.c_str());
    out += b;
  }
  return out;
}

Registrar reg([] {
  register_sock_private(handle);
  register_ctl("kpriv", "kpriv [reset]: the board kernel's VLAN tags, clock offset, revision and thread names",
               show);
});

}  // namespace
}  // namespace sim
