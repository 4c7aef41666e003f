// What the web server calls of the firmware upload (pending: the download
// state and the installer come with the firmware upgrade).
#pragma once

#include <cstdint>

using HttpUploadCallback = int (*)(int, int, const char*, uint8_t, const uint8_t*, int);
// Registers the firmware upload callback with the web server; returns the
// previous one.
HttpUploadCallback _UpgradeInit();
// Ends the download an upload opened when its connection went away before
// the last piece; no-op otherwise.
void _UploadAbort();
