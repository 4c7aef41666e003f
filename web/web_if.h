// Services of the web server and the firmware upgrade.
#pragma once

#include <atomic>
#include <cstdint>

// Starts the web server thread once (web/http.h); 1 while it runs.
int HttpWebserverStart();
// The web server's, upload's and installer's state as at start (start-up,
// GW_SetGlobalVar, and the tests): the three callbacks the defaults, no
// receive-buffer size, authentication off with no session, the port
// settings read again from the store, no staged page settings, no upload,
// the download state and the running slot as at load. Does nothing while
// the server thread runs; a download another path claimed stays its own.
void HttpWebReset();
// Starts the FTP firmware download thread; 0 when it could not be made
// (g_pfnDownloadNotStarted has then been called).
int FTPClientStart();
// Body of the TFTP firmware download thread.
void* _RomDownFromHubp(void* arg);
// Set by the upgrade order before it starts a download; a download that
// cannot start calls it, and the order is withdrawn (its pending state and
// the watchdog put back).
extern void (*g_pfnDownloadNotStarted)();
// 1 while a download is open (one at a time).
extern std::atomic<uint8_t> g_bDownloading;
// True while a download path runs: the main loop then only sleeps, and it
// resumes when the path ends without a reset.
bool UpgradeHoldsMainLoop();
// Web page authentication on (a web password is set); the console's
// clearpw switches it off.
extern std::atomic<uint8_t> g_bAuthenticationOn;
