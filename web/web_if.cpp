// Pending: the HTTP server and the FTP/TFTP downloads come with their own
// issues. Until then no server runs and a download fails at once.
#include "web/web_if.h"

#include "board/bsp.h"

std::atomic<uint8_t> g_bDownloading{0};
std::atomic<uint8_t> g_bAuthenticationOn{0};

void HttpWebserverStart() { bsp::note("pending HttpWebserverStart"); }
void FTPClientStart() { bsp::note("pending FTPClientStart"); }
void* _RomDownFromHubp(void*) {
  bsp::note("pending _RomDownFromHubp");
  return nullptr;
}
