// Port settings TCP_HTTP_PORT and TCP_MAINT_PORT: read from the store once,
// cached with bit 31 marking a loaded value, changed only by the setters.
#include "web/http_ports.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/bell.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

// A port fills only the low 16 bits, so this mark tells a stored 0 from a value not yet read.
constexpr uint32_t kLoaded = 0x80000000u;
std::atomic<uint32_t> _load_httpport{0};
std::atomic<uint32_t> _load_tcpmaintport{0};

// A missing key gives the default, which is cached too, so the store is not asked again.
uint16_t read_port(std::atomic<uint32_t>& cache, const char* key, uint16_t dflt) {
  uint32_t v = cache.load();
  if (!(v & kLoaded)) {
    char buf[100];
    v = (ConfigGetParam(key, buf, sizeof buf) == 0 ? static_cast<uint32_t>(std::atoi(buf)) & 0xFFFFu : dflt) | kLoaded;
    cache.store(v);
  }
  return static_cast<uint16_t>(v & 0xFFFFu);
}

int write_port(std::atomic<uint32_t>& cache, Bell* bell, const char* key, uint16_t dflt, uint16_t port) {
  char text[8] = "";
  if (port != 0) std::snprintf(text, sizeof text, "%u", port);
  // The cache changes before the bell rings, so a woken waiter already reads the new port. It
  // holds the default for port 0, while the store gets an empty text.
  cache.store((port != 0 ? port : dflt) | kLoaded);
  if (bell) bell->ring();
  ConfigSetParam(key, text);
  return ConfigCommit();
}

}  // namespace

uint16_t RdPsysHttpPort() { return read_port(_load_httpport, cfg::TCP_HTTP_PORT, cfg::TCP_HTTP_PORT_DEFAULT); }
uint16_t RdPsysTcpMaintPort() {
  return read_port(_load_tcpmaintport, cfg::TCP_MAINT_PORT, cfg::TCP_MAINT_PORT_DEFAULT);
}
int WrPsysHttpPort(uint16_t port) {
  // No bell is passed: nothing is woken when this port changes.
  return write_port(_load_httpport, nullptr, cfg::TCP_HTTP_PORT, cfg::TCP_HTTP_PORT_DEFAULT, port);
}
int WrPsysTcpMaintPort(uint16_t port) {
  return write_port(_load_tcpmaintport, &maint_port_bell(), cfg::TCP_MAINT_PORT, cfg::TCP_MAINT_PORT_DEFAULT, port);
}
Bell& maint_port_bell() {
  static Bell b;
  return b;
}
void http_ports_reload() {
  // Zero clears the loaded mark, so the next read goes to the store.
  _load_httpport = 0;
  _load_tcpmaintport = 0;
  maint_port_bell().ring();
}
