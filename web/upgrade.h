// Firmware download and upload: the download state shared by the web
// upload and the TFTP download, the firmware file-name rule, the web
// upload callback (the web server's entry point into the installer), the
// voice-prompt upload, and the hold that keeps the main loop stopped while
// a download runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kDownloadBufferSize = 67584;  // 66 KB staging buffer
constexpr int kDownloadWritePiece = 65536;

extern uint8_t g_bInvalidDownFile;
extern int32_t g_iRawFlashFd;
extern char acUpgradeFileName[128];
extern uint8_t* g_poDownloadBuffer;
extern uint8_t* g_poData;
extern uint32_t g_dwTotalBytesRead;
extern uint32_t g_dwBytesReadIntoBuffer;
extern int32_t iTest;

// The web upload callback (type 1: voice prompts with set number value;
// otherwise firmware). flags bit 0 first piece, bit 1 last piece. The last
// call's result tells the browser: 1 success; 0 failure (also when the
// upload could not be stored), -1 a name that is no firmware of this
// module or no name/data, -2 a container for another board revision.
int _UploadCallback(int type, int value, const char* fileName, uint8_t flags, const uint8_t* data, int length);
// The web connection whose piece the web server now hands to
// _UploadCallback, or whose slot it drops (_UploadAbort): the pieces of one
// connection go only into the download that connection opened, and a
// second upload is refused while one runs.
extern uint32_t g_dwUploadConnection;
// Ends the download an upload opened when its connection went away before
// the last piece; no-op otherwise. The web server calls it when it drops a
// slot whose file part was still arriving.
void _UploadAbort();
using HttpUploadCallback = int (*)(int, int, const char*, uint8_t, const uint8_t*, int);
// Registers _UploadCallback with the web server; returns the previous one.
HttpUploadCallback _UpgradeInit();

uint8_t _DownloadInitialize(const char* kind, const char* name);
int _DownloadProcessChunk(int length, uint8_t last);
// 1 installed, 0 failed, -1 not a firmware name, -2 board revision.
int _DownloadTerminate();
// Closes and removes the open download without installing it.
void _DownloadAbandon();
int _NormalFileDownloadInit(const char* name);
uint8_t _NormalFileDownTerminate(uint8_t ok, int set);
// The installer on acUpgradeFileName: 1 installed, 0 failed, 254 board revision.
uint8_t _IsValidAppImage();

// "??%s*" with the module's ROM code.
void _UpgradeFirmwareMask(char* out, size_t room);
uint8_t _HttpGetFileName(const char* text, char* out, size_t room);
uint8_t _HttpFileNameCompare(const char* name, const char* mask);
uint8_t _HttpFileFind(const char* dir, const char* mask, char* out, size_t room);
int _HttpMaskFileDelete(const char* mask);
void Secsleep(int n);

// A download path holds the main loop from its start to its end; the last
// release enables the watchdog again.
void UpgradeHold();
void UpgradeRelease();
// After an installation: UPGRADE "NO", the order's other keys removed, committed.
void UpgradeClearKeys();
// Claims the download state for one path (g_bDownloading 0 -> 1).
bool UpgradeClaimDownload();
// The download state as at start, while the web server does not run: a
// download an upload left open is ended as a cut-short upload is (its file
// removed, its hold released); a download claimed by another path is that
// path's thread's and stays as it is.
void UpgradeReset();
