// The console's login thread and shell, the shell's own commands and the
// helpers other console commands share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "console/par.h"

extern ParConsole k_stack;          // the shell's console context
extern std::atomic<int32_t> hist_cmd;  // a recalled line waits to be run
extern const char szBadInput[];
extern const char szPromptMain[];
// Version texts of the console's banners.
extern char g_ascVersion[20];
extern char g_ascLastUpdateDate[20];
extern char g_ascLastUpdateTime[20];

// Starts the login thread (Maint_Task) and the power-supply monitor.
void mnt_StartTasks();
void* Maint_Task(void*);
// 3 after "x"/"exit", -4 input channel closed (or the console moved),
// -5 one hour without a key.
int MNT_Main(ParArgs* a);
void mnt_DisplayGreetingPassword();

void mnt_setTcpMaintPort(ParArgs* a);
void mnt_setHttpMaintPort(ParArgs* a);
void mnt_ShellProc(ParArgs* a);
void mnt_ClearWebPw(ParArgs* a);
void mnt_KstackProc(ParArgs* a);
void mnt_DisplayGreetingMain(ParArgs* a);
void mnt_exitProc(ParArgs* a);

// Prints a text of any length in pieces of at most 160 characters.
void mnt_DumpPrint(const char* text, size_t len);
int bt_tolower(int c);
uint32_t bt_hexatoi(const char* text);
int inet_netmatch(uint32_t a, uint32_t b, uint32_t mask);
// Waits for one key of the console user: the key, or -1 when the input
// channel closed or the console moved to another terminal.
int mnt_WaitKey();

// Never used by the system.
int ENV_Main(ParArgs* a);
int mnt_GetAIpLength(const char* text);
int mnt_TraceSet(int v);
// 12 hexadecimal characters to the 6 bytes of mac: 1, or 0 (mac untouched).
int mnt_ConvertMacAddress(const char* text, uint8_t* mac);
// The console's heap blocks (mnt_ConvertMacAddress's working bytes).
void* mnt_malloc(size_t size);
void mnt_free(void* p);
const char* mnt_getarglineII(ParArgs* a, int first, const char* pattern);
