// What the firmware harnesses share: a board with a 4 MiB flash as the
// installer's tests have it, the files an installation may leave removed
// after each input, and the flash made anew when an input wrote it.
#pragma once

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "core/base/gw_board.h"
#include "fuzz/fuzz.h"
#include "platform/bootenv.h"
#include "web/container.h"
#include "web/web_if.h"

namespace fwboard {

inline timespec& flash_stamp() {
  static timespec t{};
  return t;
}
inline int& env_old_now() {
  static int e = -1;
  return e;
}

inline timespec flash_mtime() {
  struct stat st {};
  return ::stat("flash.img", &st) == 0 ? st.st_mtim : timespec{};
}

// A fresh flash with the boot environment at its fixed place or below it
// (a boot loader entry then moves it).
inline void fresh_flash(bool env_old) {
  // The installer's descriptor holds the old flash model (and its image's
  // descriptor) open: close it before the model goes.
  if (g_fdEnvMan >= 0) bsp::dev_close(g_fdEnvMan);
  g_fdEnvMan = -1;
  std::filesystem::remove("flash.img");
  sim::reset_for_test();  // reloads board.conf: the offset is set after it
  sim::conf_set("flash_env_offset", env_old ? "0x3e0000" : "0x3f2000");
  getflashsectorenv();  // the model makes its image
  env_old_now() = env_old;
  flash_stamp() = flash_mtime();
}

// Every file an installation may have written goes; the directories stay.
inline void clean() {
  namespace fs = std::filesystem;
  for (const char* d : {"home", "etc", "dev"}) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  fs::create_directories("home/http");
  fs::remove("execute.tar");
}

inline void start(const std::map<std::string, std::string>& conf = {}) {
  std::map<std::string, std::string> c = {{"flash_size", "0x400000"}, {"flash_boot", "top"}};
  for (auto& [k, v] : conf) c[k] = v;
  fuzz::start(c);
  clean();
  fresh_flash(false);
}

// The board's view the installer checks, before each input.
inline void board(bool env_old, bool slot1_runs, bool newer_board, bool rom42) {
  if (static_cast<int>(env_old) != env_old_now()) fresh_flash(env_old);
  if (slot1_runs) {
    FILE* a = std::fopen("etc/autoload", "w");
    if (a) std::fputs(kRomSlot1, a), std::fclose(a);
  }
  HttpWebReset();
  g_oBoardIssue = newer_board ? 5 : 0;
  std::memcpy(FTP_ROM_FILENAME, rom42 ? "42G" : "41G", 4);
}

// After each input.
inline void after() {
  clean();
  timespec m = flash_mtime();
  if (m.tv_sec != flash_stamp().tv_sec || m.tv_nsec != flash_stamp().tv_nsec) fresh_flash(env_old_now() == 1);
}

}  // namespace fwboard
