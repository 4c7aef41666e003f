// Pending: the FTP/TFTP downloads and the firmware installer come with the
// firmware upgrade. Until then a download cannot start (and says so, which
// withdraws the upgrade order) and the web upload has no firmware callback
// (the server keeps its default, which refuses).
#include "web/web_if.h"

#include "board/bsp.h"
#include "web/http.h"
#include "web/upgrade.h"

std::atomic<uint8_t> g_bDownloading{0};

void (*g_pfnDownloadNotStarted)();

namespace {
void not_started() {
  if (g_pfnDownloadNotStarted) g_pfnDownloadNotStarted();
}
}  // namespace

void FTPClientStart() {
  bsp::note("pending FTPClientStart");
  not_started();
}
void* _RomDownFromHubp(void*) {
  bsp::note("pending _RomDownFromHubp");
  not_started();
  return nullptr;
}
HttpUploadCallback _UpgradeInit() { return g_pfnFileUpload; }
void _UploadAbort() {}
