// Pending: the FTP/TFTP downloads and the firmware installer come with the
// firmware upgrade. Until then a download fails at once and the web upload
// has no firmware callback (the server keeps its default, which refuses).
#include "web/web_if.h"

#include "board/bsp.h"
#include "web/http.h"
#include "web/upgrade.h"

std::atomic<uint8_t> g_bDownloading{0};

void FTPClientStart() { bsp::note("pending FTPClientStart"); }
void* _RomDownFromHubp(void*) {
  bsp::note("pending _RomDownFromHubp");
  return nullptr;
}
HttpUploadCallback _UpgradeInit() { return g_pfnFileUpload; }
void _UploadAbort() {}
