// Simulated boot-environment driver (/dev/bootenv): the boot loader's
// variables kept in the environment sector of a file-backed flash image,
// the network, MAC and server records over those variables, and raw sector
// access. Flash layout: 8 KiB sectors up to 64 KiB, 64 KiB sectors after
// (flash_boot = top: 64 KiB sectors, the last 64 KiB in 8 KiB sectors).
// The environment sector holds a CRC-32 (little-endian) of the rest of the
// sector and then "name=value\0" entries ending in an empty one.
//
// Flash: a file-backed image (flash_image, flash_size; 8 KiB sectors up to
// 64 KiB, 64 KiB after) whose environment sector (flash_env_offset, 0x20000)
// holds the variables as CRC-32 + "name=value\0" entries. The network, MAC
// (ethaddr) and server (serverip) records read and write those variables, so a
// change through either reaches the other at the next start. A fresh image or
// a bad CRC takes the built-in environment from board.conf (ipaddr, gatewayip,
// netmask, mac, serverip, board_version, bootcmd). Flash requests carry the
// buffer as a bsp::ptr_word handle, released after the request.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "base/bytes.h"
#include "base/text.h"
#include "board/abi/bootenv.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"

namespace sim {
namespace {

constexpr uint32_t kSmallSector = 0x2000;
constexpr uint32_t kSmallArea = 0x10000;
constexpr uint32_t kBigSector = 0x10000;

class BootEnv : public Device {
 public:
  // Models are made under the registry's lock: board.conf is read later,
  // on the first request.
  void start_locked() {
    if (started_) return;
    started_ = true;
    top_boot_ = conf("flash_boot", "bottom") == "top";
    size_ = static_cast<uint32_t>(conf_int("flash_size", 0x200000));
    if (size_ < 2 * kBigSector) size_ = 2 * kBigSector;
    env_off_ = static_cast<uint32_t>(conf_int("flash_env_offset", 0x20000));
    if (sector_size(env_off_) == 0) env_off_ = kSmallArea;
    env_off_ -= env_off_ % sector_size(env_off_);
    std::string image = conf("flash_image", "flash.img");
    struct stat st{};
    bool fresh = ::stat(image.c_str(), &st) != 0;
    fd_ = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && fresh) {
      std::vector<uint8_t> erased(size_, 0xFF);
      if (::pwrite(fd_, erased.data(), erased.size(), 0) != static_cast<ssize_t>(erased.size()))
        record("bootenv: cannot write the flash image " + image);
    }
    if (!load_locked()) {
      defaults_locked();
      if (fresh) save_locked();
    }
  }
  ~BootEnv() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int ioctl(unsigned long req, void* arg) override {
    if (!arg && req != BOOTENV_EMAC_REG) return fail(EFAULT);
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    switch (req) {
      case BOOTENV_GET_NET: {
        uint32_t v[3];
        const char* names[3] = {"ipaddr", "gatewayip", "netmask"};
        for (int i = 0; i < 3; i++)
          if (!get_ip_locked(names[i], &v[i])) return fail(ENOENT);
        std::memcpy(arg, v, sizeof v);
        return 0;
      }
      case BOOTENV_SET_NET: {
        uint32_t v[3];
        std::memcpy(v, arg, sizeof v);
        set_locked("ipaddr", ip_text(v[0]));
        set_locked("gatewayip", ip_text(v[1]));
        set_locked("netmask", ip_text(v[2]));
        return save_locked() ? 0 : fail(EIO);
      }
      case BOOTENV_GET_MAC: {
        unsigned m[6];
        const std::string* t = find_locked("ethaddr");
        if (!t || std::sscanf(t->c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4],
                              &m[5]) != 6)
          return fail(ENOENT);
        uint8_t out[8] = {};
        for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(m[i]);
        std::memcpy(arg, out, sizeof out);
        return 0;
      }
      case BOOTENV_SET_MAC: {
        const uint8_t* m = static_cast<const uint8_t*>(arg);
        set_locked("ethaddr", text::mac(m).s);
        return save_locked() ? 0 : fail(EIO);
      }
      case BOOTENV_GET_SERVER: {
        uint32_t v;
        if (!get_ip_locked("serverip", &v)) return fail(ENOENT);
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case BOOTENV_SET_SERVER: {
        uint32_t v;
        std::memcpy(&v, arg, sizeof v);
        set_locked("serverip", ip_text(v));
        return save_locked() ? 0 : fail(EIO);
      }
      case BOOTENV_GET_VAR:
        return get_var_locked(static_cast<BootEnvRecord*>(arg));
      case BOOTENV_SET_VAR:
        return set_var_locked(static_cast<BootEnvRecord*>(arg));
      case BOOTENV_SECTOR_SIZE: {
        auto* r = static_cast<FlashSectorRequest*>(arg);
        uint32_t s = sector_size(r->offset);
        if (s == 0) return fail(EINVAL);
        r->count = s;
        return 0;
      }
      case BOOTENV_SECTOR_ENV:
        static_cast<FlashSectorRequest*>(arg)->offset = env_off_;
        return 0;
      case BOOTENV_FLASH_READ:
      case BOOTENV_FLASH_WRITE:
        return flash_locked(req == BOOTENV_FLASH_WRITE, static_cast<FlashSectorRequest*>(arg));
      default:
        return fail(ENOTTY);
    }
  }

  std::string print() {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    std::string out;
    for (auto& [k, v] : vars_) out += k + "=" + v + "\n";
    return out;
  }
  std::string set_from_ctl(const std::string& k, const std::string& v) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    if (k.empty() || k.find('=') != std::string::npos) return "error: bad name\n";
    set_locked(k, v);
    return save_locked() ? "ok\n" : "error: flash write failed\n";
  }
  std::string geometry() {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    char b[128];
    std::snprintf(b, sizeof b, "size 0x%x env 0x%x sector 0x%x\n", size_, env_off_, sector_size(env_off_));
    return b;
  }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }

  uint32_t sector_size(uint32_t off) const {
    if (off >= size_) return 0;
    if (top_boot_) return off >= size_ - kSmallArea ? kSmallSector : kBigSector;
    return off < kSmallArea ? kSmallSector : kBigSector;
  }

  static std::string ip_text(uint32_t host) { return text::ipv4_host(host).s; }

  const std::string* find_locked(const std::string& k) const {
    for (auto& kv : vars_)
      if (kv.first == k) return &kv.second;
    return nullptr;
  }

  bool get_ip_locked(const char* name, uint32_t* out) const {
    const std::string* t = find_locked(name);
    uint32_t net = 0;
    if (!t || !text::parse_ipv4(t->c_str(), &net)) return false;
    *out = ntohl(net);
    return true;
  }

  // An empty value removes the variable, as the boot loader does.
  void set_locked(const std::string& k, const std::string& v) {
    for (auto it = vars_.begin(); it != vars_.end(); ++it)
      if (it->first == k) {
        if (v.empty()) vars_.erase(it);
        else it->second = v;
        return;
      }
    if (!v.empty()) vars_.emplace_back(k, v);
  }

  int get_var_locked(BootEnvRecord* r) {
    r->name[kBootEnvText - 1] = '\0';
    const std::pair<std::string, std::string>* kv = nullptr;
    if (r->index == -1) {
      for (auto& e : vars_)
        if (e.first == r->name) kv = &e;
    } else if (r->index >= 0 && static_cast<size_t>(r->index) < vars_.size()) {
      kv = &vars_[static_cast<size_t>(r->index)];
    }
    if (!kv) return fail(ENOENT);
    std::snprintf(r->name, sizeof r->name, "%s", kv->first.c_str());
    std::snprintf(r->value, sizeof r->value, "%s", kv->second.c_str());
    return 0;
  }

  int set_var_locked(BootEnvRecord* r) {
    if (!std::memchr(r->name, 0, sizeof r->name) || !std::memchr(r->value, 0, sizeof r->value))
      return fail(EINVAL);
    if (!r->name[0] || std::strchr(r->name, '=')) return fail(EINVAL);
    auto saved = vars_;
    set_locked(r->name, r->value);
    if (!save_locked()) {
      vars_ = std::move(saved);
      return fail(ENOSPC);
    }
    return 0;
  }

  int flash_locked(bool write, FlashSectorRequest* r) {
    if (r->offset >= size_ || fd_ < 0) return fail(EINVAL);
    void* buf = bsp::word_ptr(r->buffer);
    if (!buf && r->count) return fail(EFAULT);
    uint32_t n = r->count;
    if (n > size_ - r->offset) n = size_ - r->offset;
    ssize_t done = write ? ::pwrite(fd_, buf, n, r->offset) : ::pread(fd_, buf, n, r->offset);
    if (done < 0) return fail(EIO);
    r->count = static_cast<uint32_t>(done);
    // A write over the environment sector changes what the variables read.
    if (write && r->offset < env_off_ + sector_size(env_off_) && r->offset + n > env_off_ &&
        !load_locked())
      defaults_locked();
    return 0;
  }

  bool load_locked() {
    uint32_t len = sector_size(env_off_);
    std::vector<uint8_t> sec(len);
    if (fd_ < 0 || ::pread(fd_, sec.data(), len, env_off_) != static_cast<ssize_t>(len)) return false;
    bytes::Reader rd(sec.data(), len);
    uint32_t crc = rd.le32();
    if (crc != static_cast<uint32_t>(::crc32(0, sec.data() + 4, len - 4))) return false;
    std::vector<std::pair<std::string, std::string>> vars;
    size_t at = 4;
    while (at < len && sec[at]) {
      const char* s = reinterpret_cast<const char*>(sec.data() + at);
      size_t n = strnlen(s, len - at);
      std::string e(s, n);
      auto eq = e.find('=');
      if (eq != std::string::npos && eq > 0) vars.emplace_back(e.substr(0, eq), e.substr(eq + 1));
      at += n + 1;
    }
    vars_ = std::move(vars);
    return true;
  }

  bool save_locked() {
    uint32_t len = sector_size(env_off_);
    std::vector<uint8_t> sec(len, 0);
    bytes::Writer w(sec.data(), len);
    w.le32(0);
    for (auto& [k, v] : vars_) {
      std::string e = k + "=" + v;
      w.put(e.c_str(), e.size() + 1);
    }
    w.u8(0);
    if (!w.ok() || fd_ < 0) return false;
    uint32_t crc = static_cast<uint32_t>(::crc32(0, sec.data() + 4, len - 4));
    bytes::Writer(sec.data(), 4).le32(crc);
    return ::pwrite(fd_, sec.data(), len, env_off_) == static_cast<ssize_t>(len);
  }

  // The boot loader's built-in environment, from board.conf.
  void defaults_locked() {
    vars_.clear();
    const std::pair<const char*, const char*> keys[] = {
        {"ipaddr", "ipaddr"}, {"gatewayip", "gatewayip"}, {"netmask", "netmask"},
        {"ethaddr", "mac"},   {"serverip", "serverip"},   {"board_version", "board_version"},
        {"bootcmd", "bootcmd"}};
    for (auto& [var, key] : keys) {
      std::string v = conf(key);
      if (!v.empty()) vars_.emplace_back(var, v);
    }
  }

  std::mutex mu_;
  bool started_ = false;
  bool top_boot_ = false;
  int fd_ = -1;
  uint32_t size_ = 0;
  uint32_t env_off_ = 0;
  std::vector<std::pair<std::string, std::string>> vars_;
};

std::shared_ptr<BootEnv> bootenv() {
  return std::static_pointer_cast<BootEnv>(device(kDevBootEnvPath));
}

Registrar reg([] {
  register_device(kDevBootEnvPath, []() -> std::shared_ptr<Device> {
    if (model_absent(kDevBootEnvPath)) return nullptr;
    return std::make_shared<BootEnv>();
  });
  register_ctl("bootenv", "bootenv [set NAME VALUE | flash]: boot variables, flash geometry",
               [](const std::vector<std::string>& a) {
                 auto d = bootenv();
                 if (!d) return std::string("error: no /dev/bootenv on this board\n");
                 if (a.size() >= 3 && a[1] == "set") return d->set_from_ctl(a[2], a.size() > 3 ? a[3] : "");
                 if (a.size() >= 2 && a[1] == "flash") return d->geometry();
                 return d->print();
               });
});

}  // namespace
}  // namespace sim
