// Test fixture of the firmware tests: containers and file archives built
// here from the format's description with zlib (never with the program's
// writers), a board with a 4 MiB flash, and the installer's view of the
// board (ROM code, board issue, running slot).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/testing/boot_env.h"
#include "web/container.h"
#include "web/web_if.h"

namespace fwtest {

inline std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
inline std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

inline std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  uint16_t type;
  std::string data;
  std::string name;
  bool gz = false;
  uint8_t block[2] = {0, 0};
  uint8_t chr[2] = {0, 0};
  std::string magic = "ALYH";
  std::string version = "0001";
  int inflated_delta = 0;  // gzip: added to the inflated size the name field gives
};

inline std::string entry(const Entry& e) {
  std::string payload = e.gz ? gzip(e.data) : e.data;
  std::string field = e.name.substr(0, 20);
  field.resize(20, '\0');
  if (e.gz) field.replace(16, 4, be32(static_cast<uint32_t>(static_cast<int>(e.data.size()) + e.inflated_delta)));
  if (e.block[0]) field[16] = char(e.block[0]), field[17] = char(e.block[1]);
  if (e.chr[0]) field[18] = char(e.chr[0]), field[19] = char(e.chr[1]);
  return e.magic + be16(e.type) + be16(e.gz ? 1 : 0) + e.version + field +
         be32(static_cast<uint32_t>(payload.size())) + payload;
}

struct Shape {
  uint8_t revision = 1;
  int count = -1;           // -1: the number of entries
  uint32_t crc_xor = 0;     // bits flipped in the stored CRC
  int length_delta = 0;     // added to the stored length
};

inline std::string container(const std::vector<Entry>& entries, Shape s = {}) {
  std::string body;
  for (auto& e : entries) body += entry(e);
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                             static_cast<uInt>(body.size())));
  int count = s.count < 0 ? static_cast<int>(entries.size()) : s.count;
  return std::string("eKORAROM") + std::string(2, '\0') + char(s.revision) + std::string(5, '\0') +
         be16(static_cast<uint16_t>(count)) + std::string(6, '\0') +
         be32(static_cast<uint32_t>(static_cast<int>(body.size()) + s.length_delta)) + be32(crc ^ s.crc_xor) + body;
}

inline std::string archive(const std::vector<std::pair<std::string, std::string>>& files, int count = -1) {
  std::string out = be16(static_cast<uint16_t>(count < 0 ? files.size() : static_cast<size_t>(count)));
  for (auto& [n, d] : files) out += be16(static_cast<uint16_t>(n.size() + 4)) + be32(static_cast<uint32_t>(d.size())) + n + d;
  return out;
}

inline std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = char(x);
  }
  return s;
}

// A board for the installer: 4 MiB flash, the 4/8-line ROM code.
class FwBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    test_bootenv::use(board_, {{"flash_size", "0x400000"}, {"flash_boot", "top"}, {"flash_env_offset", env_offset_}});
    std::memcpy(FTP_ROM_FILENAME, "41G", 4);
    g_oBoardIssue = 0;
    HttpWebReset();
    getflashsectorenv();  // the model makes its flash image
  }
  std::string host(const std::string& p) const { return board_.host(p); }
  std::string read(const std::string& p) const { return testing_board::slurp(host(p)); }
  void write(const std::string& p, const std::string& bytes) const {
    std::ofstream(host(p), std::ios::binary) << bytes;
  }
  bool exists(const std::string& p) const { return std::ifstream(host(p)).good(); }
  std::string flash(uint32_t off, size_t n) const { return read("/flash.img").substr(off, n); }
  bool recorded(const std::string& text) const {
    for (auto& r : sim::records())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  // Writes the container and installs it as every download path does.
  int install(const std::string& bytes) {
    write("/home/fw.rom", bytes);
    return DeMergeFile("/home/http", "/home/fw.rom", 1);
  }

  std::string env_offset_ = "0x3f2000";
  testing_board::BoardRoot board_;
};

}  // namespace fwtest
