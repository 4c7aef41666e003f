// The TFTP firmware download thread started by the peer's upgrade order:
// server and file from the order's keys, ten tries 30 s apart, each one
// CRC-checked TFTP transfer into a download handed to the installer, the
// confirmation to the server and the reset after a successful
// installation. An end without a reset gives the main loop back.
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/merge_file.h"
#include "web/tftp.h"
#include "web/upgrade.h"
#include "web/web_if.h"

int _DownloadImageToFlashWithCRC(uint32_t server, const char* name);
int _TftpDownloadImageToFlash(uint32_t server, const char* name);

namespace {

constexpr int kTftpPiece = 2048;
constexpr int kTries = 10;

bool key(const char* name, char* out, size_t room) {
  return ConfigGetParam(name, out, room) == CONFIG_OK && out[0];
}

int transfer(uint32_t server, const char* name, bool with_crc) {
  // The local name carries the requested one's last part only.
  char local[100], safe[100];
  const char* base = name ? name : "";
  for (const char* p = base; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  std::snprintf(local, sizeof local, "ZV%s____,rom", base);
  if (!MergeSafeName(local, sizeof local, safe, sizeof safe) || !_DownloadInitialize("TFTP", safe)) return 0;
  TftpSession* t = TftpOpen(server, name);
  if (!t) {
    mt_printf("Error opening TFTP connection\r\n");
    _DownloadTerminate();
    return 0;
  }
  int result = 0;
  while (g_bDownloading.load()) {
    int n = with_crc ? TftpReadWithCRC(t, g_poData, kTftpPiece) : TftpRead(t, g_poData, kTftpPiece);
    if (n == 0) {
      result = _DownloadTerminate();
      break;
    }
    if (_DownloadProcessChunk(n, n < kTftpPiece) == 0) {
      _DownloadAbandon();
      break;
    }
  }
  if (with_crc && result == 1) {
    uint8_t spare[kTftpPiece];
    TftpReadWithCRC(t, spare, sizeof spare);
    TftpUpgradeOK(t);
  }
  TftpClose(t);
  return result;
}

}  // namespace

int _DownloadImageToFlashWithCRC(uint32_t server, const char* name) { return transfer(server, name, true); }

int _TftpDownloadImageToFlash(uint32_t server, const char* name) { return transfer(server, name, false); }

void* _RomDownFromHubp(void*) {
  pthread_detach(pthread_self());
  UpgradeHold();
  char mode[cfg::kBufLong] = "", server[cfg::kBufLong], file[cfg::kBufLong];
  bool fixed = key(cfg::UPGR_MODE, mode, sizeof mode) && std::strcmp(mode, cfg::UPGR_MODE_FIXED) == 0;
  if (!fixed) mt_printf(">>> Start : _RomdDownFromHubp \r\n");
  std::snprintf(file, sizeof file, "%s", FTP_ROM_FILENAME);
  if (fixed && key(cfg::UPGR_SERV, server, sizeof server)) {
    char f[cfg::kBufLong];
    if (key(cfg::UPGR_FILENAME, f, sizeof f)) std::snprintf(file, sizeof file, "%s", f);
  } else if (!key(cfg::HUBPIPADDRESS, server, sizeof server)) {
    std::snprintf(server, sizeof server, "%s", cfg::UPGR_SERV_DEFAULT);
  }
  mt_printf("from [HUBP Address is %s] start!! \r\n", server);
  bsp::probe_event("tftp download from %s file %s", server, file);
  uint32_t ip = text::ipv4_net_of(server);
  for (int i = 0; i < kTries; i++) {
    std::printf("TFTP: call _DownloadImageToFlashWithCRC... \n");
    std::fflush(stdout);
    int r = _DownloadImageToFlashWithCRC(ip, file);
    std::printf("TFTP: _DownloadImageToFlashWithCRC=%d \n", r);
    std::fflush(stdout);
    if (r == -2) {
      std::printf("TFTP: Invalid revision error! \n");
      std::fflush(stdout);
      g_bDownloading = 0;
      UpgradeRelease();
      return nullptr;
    }
    if (r == 1) {
      UpgradeClearKeys();
      g_bDownloading = 0;
      mt_printf(" Download complete!! %s \r\n", server);
      Secsleep(1);
      WatchdogEnable();
      reset_gw("Download complete!!");
    }
    Secsleep(30);
  }
  // Only an installed container counts, never a refused one.
  if (_IsValidAppImage() == 1) {
    UpgradeClearKeys();
    bsp::sleep_ns(10000);
    WatchdogEnable();
    reset_gw("_RomDownFromHubp 01");
  }
  UpgradeRelease();
  return nullptr;
}
