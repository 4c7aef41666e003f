// Test helpers of the LLDP agent: a port without a network interface (its
// socket one end of a datagram pair the test reads and writes), LLDPDUs
// composed TLV by TLV, and the agent's globals reset per test.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "platform/config.h"

namespace lldp_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& h) {
  Bytes b;
  int hi = -1;
  for (char c : h) {
    int v = text::hex_digit(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return b;
}

// Hex text of bytes (readable failures).
inline std::string hexs(const Bytes& b) {
  std::string s(b.size() * 2 + 1, 0);
  text::hex(b.data(), b.size(), s.data(), s.size());
  s.pop_back();
  return s;
}

inline Bytes tlv(uint8_t type, const Bytes& value) {
  Bytes b = {static_cast<uint8_t>(type << 1 | value.size() >> 8), static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline const Bytes kBridge = hex("0180c200000e");
inline const Bytes kSwitchMac = hex("02aa00000001");
inline Bytes eth(const Bytes& dst = kBridge, const Bytes& src = kSwitchMac) { return cat({dst, src, hex("88cc")}); }
inline Bytes chassis(const Bytes& mac = kSwitchMac) { return tlv(1, cat({hex("04"), mac})); }
inline Bytes portid(const std::string& name = "gi1/0/1") {
  Bytes v = {5};
  v.insert(v.end(), name.begin(), name.end());
  return tlv(2, v);
}
inline Bytes ttl(uint16_t s) { return tlv(3, {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)}); }
inline Bytes end() { return hex("0000"); }
// LLDP-MED network policy: application type and the three policy bytes.
inline Bytes policy(uint8_t app, const Bytes& bits) { return tlv(127, cat({hex("0012bb02"), {app}, bits})); }
// A whole LLDPDU of a switch: header, chassis, port, TTL, the rest, End.
inline Bytes lldpdu(const Bytes& rest = {}, uint16_t t = 120, const Bytes& dst = kBridge) {
  return cat({eth(dst), chassis(), portid(), ttl(t), rest, end()});
}

// A port record as the agent makes it, on a datagram pair (peer() is the
// wire) and a name the host does not have, so interface reads keep the
// MAC set here and give 0.0.0.0.
class TestPort {
 public:
  explicit TestPort(int mtu = 1500, const char* name = "lldpt0") {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    p_ = new lldp_port;
    p_->socket = sv[0];
    peer_ = sv[1];
    std::snprintf(p_->if_name, sizeof p_->if_name, "%s", name);
    p_->if_index = 5;
    p_->mtu = mtu;
    std::memcpy(p_->source_mac, hex("02da00000002").data(), 6);
    p_->rx.frame.assign(static_cast<size_t>(mtu) + 16, 0);
    p_->tx.frame.assign(static_cast<size_t>(std::max(mtu - 2, 64)), 0);
    txInitializeLLDP(p_);
  }
  ~TestPort() {
    ::close(p_->socket);
    ::close(peer_);
    if (published_ && lldp_ports.load() == p_) lldp_ports.store(p_->next);
    delete p_;
  }
  lldp_port* operator->() { return p_; }
  lldp_port* get() { return p_; }
  // Makes it the first port of the agent's list (for the accessors).
  void publish() {
    p_->next = lldp_ports.load();
    lldp_ports.store(p_);
    published_ = true;
  }
  // The frames sent so far.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }
  // The wire's end (the fuzzing harness writes frames to it).
  int peer() const { return peer_; }
  // Sends a frame to the agent's socket.
  void inject(const Bytes& f) { ASSERT_EQ(::send(peer_, f.data(), f.size(), 0), static_cast<ssize_t>(f.size())); }
  // Receives a frame as the agent does and hands it to the machine.
  void receive(const Bytes& f) {
    inject(f);
    ASSERT_EQ(lldp_read(p_), static_cast<int>(f.size()));
    rxTakeFrame(p_);
  }
  // Set up and running: the set-up LLDPDU and one tick behind it.
  void start() {
    startPortMachines(p_);
    tick();
  }
  void tick() {
    txStatemachineRun(p_);
    rxStatemachineRun(p_, true);
  }
  size_t neighbours() {
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    return p_->msap_cache.size();
  }

 private:
  lldp_port* p_;
  int peer_;
  bool published_ = false;
};

// A board root, an empty store and the gateway's identity as start-up sets
// it for a DAXL8 (MAC 02:da:00:00:00:02), LLDP values loaded, MED as asked.
class LldpTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    config_testing::forget();
    ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
    std::snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "DAXL8");
    std::snprintf(g_TRACE_VERSION, sizeof g_TRACE_VERSION, "DAXL8-6.1Ga");
    std::snprintf(g_REVISION_DATE, sizeof g_REVISION_DATE, "26 Jan 2016");
    g_oBoardIssue = 0;
    std::memcpy(g_oMacAddress, hex("02da00000002").data(), 6);
    g_wVlanTag = 0xFFFF;
    g_oPriorityTag = 0;
    g_ucDSCP = 4;
    LLDPReset();  // also the registration socket of a test before, in another root
    lldp_init_val();
    initializeTLVFunctionValidators();
  }
  void TearDown() override {
    LLDPReset();
    config_testing::forget();
  }
  void med(bool on) { g_ucLLDPMEDEnable = on ? 1 : 0; }
};

}  // namespace lldp_testing
