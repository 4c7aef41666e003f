// Test fixture: fresh simulated board roots.
#include "board/testing/test_board.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <unistd.h>

#include "board/bsp.h"
#include "board/sim/board.h"

namespace testing_board {

// The old directory is saved before the chdir so the destructor can return to it. parent.path has
// to be absolute, since dir_ is still used to build paths after the working directory has changed.
BoardRoot::BoardRoot(const InFolder& parent, const std::map<std::string, std::string>& conf) {
  std::string tmpl = parent.path + "/daxl-board-XXXXXX";
  // mkdtemp overwrites the trailing X's in place, so it needs a writable string.
  char* d = ::mkdtemp(tmpl.data());
  if (!d) std::abort();
  dir_ = d;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
  for (const char* sub : {"/home", "/home/http", "/etc", "/var", "/tmp", "/dev"})
    std::filesystem::create_directories(dir_ + sub);
  std::map<std::string, std::string> c = {{"model", "DAXL8"}, {"control_socket", "0"}};
  // The caller's entries win over the defaults above: a "model" in conf replaces DAXL8.
  for (auto& [k, v] : conf) c[k] = v;
  if (::chdir(dir_.c_str()) != 0) std::abort();
  write_conf(c);
  sim::reset_for_test();
}

// Replaces the whole file, so keys left out of conf are gone, the constructor's defaults included.
// The stream is closed first so that the text is on disk before the reset.
void BoardRoot::write_conf(const std::map<std::string, std::string>& conf) {
  std::ofstream out(dir_ + "/board.conf");
  for (auto& [k, v] : conf) out << k << " = " << v << "\n";
  out.close();
  sim::reset_for_test();
}

BoardRoot::~BoardRoot() {
  if (!old_cwd_.empty() && ::chdir(old_cwd_.c_str()) != 0) {
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string slurp(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_board(const std::string& board_path) {
  std::string out;
  if (FILE* f = bsp::fopen(board_path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace testing_board
