// Services of the web server and the firmware upgrade.
#pragma once

#include <atomic>
#include <cstdint>

// Starts the web server thread once (web/http.h); 1 while it runs.
int HttpWebserverStart();
void FTPClientStart();
void* _RomDownFromHubp(void* arg);
// Set by the upgrade order before it starts a download; a download that
// cannot start calls it, and the order is withdrawn (its pending state and
// the watchdog put back).
extern void (*g_pfnDownloadNotStarted)();
// Set by a download thread while it runs; the main loop then only sleeps.
extern std::atomic<uint8_t> g_bDownloading;
// Web page authentication on (a web password is set); the console's
// clearpw switches it off.
extern std::atomic<uint8_t> g_bAuthenticationOn;
