// Firmware download state and the web upload: the staging buffer written
// to a file under /home in 64 KB pieces, the firmware name rule, the end of
// a download handing the file to the installer, voice-prompt uploads, and
// the hold that stops the main loop while a download path runs.
//
// One download at a time: g_bDownloading is claimed atomically, and the
// claim serialises the paths, so the download globals have no lock. Every
// path holds the main loop (UpgradeHold); the main loop only sleeps while
// UpgradeHoldsMainLoop(), and the last UpgradeRelease enables the watchdog
// again, so a download that ends without a reset gives the module back.
// The paths: the web upload (_UploadCallback per uploaded piece on the web
// server's thread, _UploadAbort when the server drops a slot mid-file; no
// reset), the TFTP download thread (romdown.cpp, message 8 with a method
// other than FTP: ten tries 30 s apart over tftp.cpp) and the FTP thread
// (ftpcli.cpp, method 2: three attempts 60 s apart); both threads end in
// reset_gw after an installation (container.cpp). Names from outside pass
// MergeSafeName (merge_file.cpp). Test tools: web/testing/fwcontainer.py,
// tftppeer.py, ftppeer.py; web/upgrade_e2e.py runs them against the
// gateway under tools/supervise.
#include "web/upgrade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/container.h"
#include "web/http.h"
#include "web/merge_file.h"
#include "web/web_if.h"

std::atomic<uint8_t> g_bDownloading{0};
void (*g_pfnDownloadNotStarted)();
uint8_t g_bInvalidDownFile = 0;
int32_t g_iRawFlashFd = -1;
char acUpgradeFileName[128];
uint8_t* g_poDownloadBuffer = nullptr;
uint8_t* g_poData = nullptr;
uint32_t g_dwTotalBytesRead = 0;
uint32_t g_dwBytesReadIntoBuffer = 0;
int32_t iTest = 0;

namespace {

std::unique_ptr<uint8_t[]> g_buffer;  // owns g_poDownloadBuffer
std::atomic<int> g_hold{0};
// Which upload opened the download (none, firmware, voice prompts) and the
// web connection that sends it: only that connection's pieces go into it.
enum class Upload { None, Firmware, Prompt };
Upload g_upload = Upload::None;
uint32_t g_uploadConnection = 0;

void release_state() {
  g_buffer.reset();
  g_poDownloadBuffer = g_poData = nullptr;
  acUpgradeFileName[0] = '\0';
  g_iRawFlashFd = -1;
  g_bInvalidDownFile = 0;
  g_bDownloading = 0;
}

// Opens the download file and the staging buffer (the claim is held). A
// download never replaces a file it did not make (the parameter store, an
// application slot, a page): older firmware files are swept before.
bool open_download(const char* path) {
  struct stat st{};
  if (bsp::stat(path, &st) == 0 || errno != ENOENT) {
    mt_printf("Download File [%s] exists, not replaced\r\n", path);
    return false;
  }
  std::snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s", path);
  g_iRawFlashFd = MergeFileOpen(path, O_RDWR | O_CREAT | O_TRUNC);
  if (g_iRawFlashFd < 0) {
    acUpgradeFileName[0] = '\0';
    return false;
  }
  g_buffer.reset(new uint8_t[kDownloadBufferSize]);
  g_poDownloadBuffer = g_poData = g_buffer.get();
  g_dwTotalBytesRead = g_dwBytesReadIntoBuffer = 0;
  WatchdogDisable();
  return true;
}

// Flushes and closes the download file; false when the flush failed.
bool close_download() {
  bool ok = g_iRawFlashFd >= 0 && MergeFileSync(g_iRawFlashFd);
  bsp::sleep_ns(100000);
  MergeFileClose(g_iRawFlashFd);
  g_iRawFlashFd = -1;
  g_buffer.reset();
  g_poDownloadBuffer = g_poData = nullptr;
  return ok;
}

}  // namespace

bool UpgradeHoldsMainLoop() { return g_hold.load() > 0 || g_bDownloading.load() != 0; }

void UpgradeHold() {
  g_hold.fetch_add(1);
  WatchdogDisable();
}

void UpgradeRelease() {
  if (g_hold.fetch_sub(1) == 1) WatchdogEnable();
}

void UpgradeClearKeys() {
  ConfigSetParam(cfg::UPGRADE, cfg::NO);
  ConfigSetParam(cfg::UPGR_METHOD, "");
  ConfigSetParam(cfg::UPGR_MODE, "");
  ConfigSetParam(cfg::UPGR_SERV, "");
  ConfigSetParam(cfg::UPGR_FILENAME, "");
  ConfigCommit();
}

bool UpgradeClaimDownload() {
  uint8_t expected = 0;
  return g_bDownloading.compare_exchange_strong(expected, 1);
}

void Secsleep(int n) {
  for (int i = 0; i < n; i++) bsp::sleep_ms(1000);
}

void _UpgradeFirmwareMask(char* out, size_t room) { std::snprintf(out, room, "??%s*", FTP_ROM_FILENAME); }

uint8_t _HttpFileNameCompare(const char* name, const char* mask) {
  size_t nl = std::strlen(name), ml = std::strlen(mask);
  if (ml > nl) {
    mt_printf("file compare error 3\r\n");
    return 0;
  }
  if (ml == 0) {
    mt_printf("file compare error 2\r\n");
    return 0;
  }
  for (size_t i = 0; i < ml; i++) {
    if (mask[i] == '*') return 1;
    if (mask[i] == '?') continue;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(mask[i]) != up(name[i])) return 0;
  }
  return 1;
}

uint8_t _HttpFileFind(const char* dir, const char* mask, char* out, size_t room) {
  std::string host = bsp::path(dir);
  DIR* d = host.empty() ? nullptr : ::opendir(host.c_str());
  if (!d) return 0;
  uint8_t found = 0;
  while (dirent* e = ::readdir(d)) {
    std::string p = std::string(dir) + "/" + e->d_name;
    struct stat st{};
    if (bsp::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (_HttpFileNameCompare(e->d_name, mask)) {
      std::snprintf(out, room, "%s", e->d_name);
      found = 1;
      break;
    }
  }
  ::closedir(d);
  return found;
}

int _HttpMaskFileDelete(const char* mask) {
  // A mask of wildcards alone (no ROM code known) would take every file.
  if (!mask || std::strspn(mask, "?*") == std::strlen(mask)) return 1;
  char name[256];
  while (_HttpFileFind("/home", mask, name, sizeof name)) {
    std::string p = std::string("/home/") + name;
    if (MergeFileRemove(p.c_str()) != 0) break;
  }
  return 1;
}

uint8_t _HttpGetFileName(const char* text, char* out, size_t room) {
  if (!room) return 0;
  size_t end = 0;
  while (text[end] && !(text[end] == '\r' && text[end + 1] == '\n')) end++;
  // The browser may send a path of either kind.
  size_t start = 0;
  for (size_t i = 0; i < end; i++)
    if (text[i] == '\\' || text[i] == '/') start = i + 1;
  size_t n = 0;
  for (size_t i = start; i < end && n + 1 < room; i++)
    if (text[i] != '"') out[n++] = text[i];
  out[n] = '\0';
  mt_printf("Find name [%s] == > [%s]\r\n", text, out);
  return n > 0 && std::strchr(out, '.') ? 1 : 0;
}

uint8_t _DownloadInitialize(const char*, const char* name) {
  iTest = 0;
  char safe[100];
  if (!name || !name[0] || !MergeSafeName(name, std::strlen(name), safe, sizeof safe)) return 0;
  if (!UpgradeClaimDownload()) return 0;
  char mask[16];
  _UpgradeFirmwareMask(mask, sizeof mask);
  g_bInvalidDownFile = FTP_ROM_FILENAME[0] && _HttpFileNameCompare(safe, mask) ? 0 : 1;
  if (!g_bInvalidDownFile) _HttpMaskFileDelete(mask);
  mt_printf("Compared File Name [%d][%s][%s]\r\n", g_bInvalidDownFile, safe, mask);
  std::string path = std::string("/home/") + safe;
  if (!open_download(path.c_str())) {
    release_state();
    return 0;
  }
  mt_printf("File Open Sucess for upgrading [%s]\r\n", path.c_str());
  return 1;
}

int _DownloadProcessChunk(int length, uint8_t last) {
  if (!g_poDownloadBuffer || length < 0 || length > kDownloadBufferSize - static_cast<int>(g_dwBytesReadIntoBuffer))
    return 0;
  g_dwTotalBytesRead += static_cast<uint32_t>(length);
  g_dwBytesReadIntoBuffer += static_cast<uint32_t>(length);
  g_poData += length;
  if (g_dwTotalBytesRead == 0) return 0;
  if (!last && g_dwBytesReadIntoBuffer <= 65535) return length;
  int n = last ? static_cast<int>(g_dwBytesReadIntoBuffer) : kDownloadWritePiece;
  if (n > 0 && MergeFileWrite(g_iRawFlashFd, n, g_poDownloadBuffer) != n) {
    // A file that could not be stored whole fails the download here.
    mt_printf("Download File write error [%d]\r\n", errno);
    return 0;
  }
  uint32_t rest = g_dwBytesReadIntoBuffer - static_cast<uint32_t>(n);
  std::memmove(g_poDownloadBuffer, g_poDownloadBuffer + n, rest);
  g_dwBytesReadIntoBuffer = rest;
  g_poData = g_poDownloadBuffer + rest;
  iTest += n;
  mt_printf("Download File [%d] Write[%d] \r\n", iTest, n);
  return last && n == 0 ? 1 : n;
}

int _DownloadTerminate() {
  bool stored = close_download();
  int result;
  if (g_bInvalidDownFile) {
    MergeFileRemove(acUpgradeFileName);
    result = -1;
  } else if (!stored) {
    MergeFileRemove(acUpgradeFileName);
    result = 0;
  } else {
    result = DeMergeFile("/home/http", acUpgradeFileName, 1);
  }
  release_state();
  return result;
}

void _DownloadAbandon() {
  close_download();
  MergeFileRemove(acUpgradeFileName);
  release_state();
}

uint8_t _IsValidAppImage() {
  return static_cast<uint8_t>(DeMergeFile("/home/http", acUpgradeFileName, 1));
}

int _NormalFileDownloadInit(const char* name) {
  char safe[100];
  if (!name || !MergeSafeName(name, std::strlen(name), safe, sizeof safe)) return 0;
  if (!UpgradeClaimDownload()) return 0;
  std::string path = std::string("/home/http/") + safe;
  if (!open_download(path.c_str())) {
    release_state();
    return 0;
  }
  g_bInvalidDownFile = 1;
  iTest = 0;
  mt_printf("Normal File Open Sucess for upgrading [%s]\r\n", path.c_str());
  return 1;
}

uint8_t _NormalFileDownTerminate(uint8_t ok, int set) {
  bool stored = close_download();
  uint8_t result = 0;
  if (ok && stored) result = static_cast<uint8_t>(JOQPromptProcess(set, acUpgradeFileName));
  MergeFileRemove(acUpgradeFileName);
  release_state();
  return result;
}

namespace {

int end_upload(bool ok, int value) {
  int result;
  if (g_upload == Upload::Prompt) {
    result = _NormalFileDownTerminate(ok ? 1 : 0, value);
  } else if (ok) {
    std::printf("Start _DownloadTerminate... \n");
    result = _DownloadTerminate();
    std::printf("return _DownloadTerminate=%d \n", result);
    std::fflush(stdout);
  } else {
    // A part of a container is never handed to the installer.
    _DownloadAbandon();
    result = 0;
  }
  g_upload = Upload::None;
  UpgradeRelease();
  return ok ? result : 0;
}

}  // namespace

uint32_t g_dwUploadConnection = 0;

void _UploadAbort() {
  if (g_upload == Upload::None || g_uploadConnection != g_dwUploadConnection) return;
  mt_printf("Upload cut short, download ended\r\n");
  if (g_upload == Upload::Firmware) _DownloadAbandon();
  else _NormalFileDownTerminate(0, 0);
  g_upload = Upload::None;
  UpgradeRelease();
}

void UpgradeReset() {
  if (g_upload != Upload::None) {
    g_dwUploadConnection = g_uploadConnection;
    _UploadAbort();
  }
  g_uploadConnection = g_dwUploadConnection = 0;
  if (g_bDownloading.load()) return;
  release_state();
  g_dwTotalBytesRead = g_dwBytesReadIntoBuffer = 0;
  iTest = 0;
}

int _UploadCallback(int type, int value, const char* fileName, uint8_t flags, const uint8_t* data, int length) {
  if (!fileName) {
    mt_printf("pchFilename is NULL\r\n");
    return -1;
  }
  if (!data) {
    mt_printf("poData is NULL\r\n");
    return -1;
  }
  bool first = flags & 1, last = flags & 2;
  const uint32_t conn = g_dwUploadConnection;
  if (first && g_upload != Upload::None) {
    if (g_uploadConnection == conn) {
      _UploadAbort();  // the connection's earlier file never ended
    } else {
      // One upload at a time: the other connection's goes on undisturbed.
      mt_printf("Downloader is Working\r\n");
      return 0;
    }
  }
  if (first && !g_bDownloading.load()) {
    UpgradeHold();
    bool opened;
    if (type == 1) {
      mt_printf("Normal Download Start %s \r\n", fileName);
      opened = _NormalFileDownloadInit(fileName) == 1;
      if (opened) g_upload = Upload::Prompt;
    } else {
      char base[128];
      _HttpGetFileName(fileName, base, sizeof base);
      mt_printf("Romfile Download Start %s \r\n", base);
      opened = _DownloadInitialize("HTTP", base) == 1;
      if (opened) g_upload = Upload::Firmware;
    }
    if (opened) g_uploadConnection = conn;
    else UpgradeRelease();
  }
  // Nothing of this upload can be stored: the browser is told so.
  if (g_upload == Upload::None || g_uploadConnection != conn) return 0;
  int rc = 1;
  if (length > 0) {
    if (length > kDownloadBufferSize - static_cast<int>(g_dwBytesReadIntoBuffer)) {
      rc = 0;
    } else {
      std::memcpy(g_poData, data, static_cast<size_t>(length));
      rc = _DownloadProcessChunk(length, last ? 1 : 0);
    }
  } else if (last) {
    rc = g_dwTotalBytesRead ? _DownloadProcessChunk(0, 1) : 0;
  }
  if (last && rc != 0) {
    mt_printf("Download Result is Success [%d] \r\n", g_bInvalidDownFile);
    return end_upload(true, value);
  }
  if (rc == 0) {
    mt_printf("Download Result is Fail [%d] \r\n", last ? 1 : 0);
    return end_upload(false, value);
  }
  return rc;
}

HttpUploadCallback _UpgradeInit() { return HttpFileUploadRegister(_UploadCallback); }
