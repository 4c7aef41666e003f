// The console's diagnostics: memory windows (register window and the DSP's
// memory areas over /dev/mem), memory dump and write, PHY registers, ping,
// ARP probes, the thread registry and a thread's trace, the relay driver's
// files and its one-packet snapshot, and the text helpers they share.
#pragma once

#include <cstdint>
#include <string>

#include "console/par.h"

// ---- memory windows (console/diag_mem.cpp) ----
// Maps the windows once at console start-up; 0.
int BULS_Initialize();
uint32_t buls_getregmemory_pa();
uint32_t buls_getregmemory_size();
uint32_t buls_getmspmemory_pa();
void* buls_getmspmemory_va();
uint32_t buls_getmspmemory_size();
int buls_valid_mspmemory();
uint32_t buls_getmspsmi_pa();
void* buls_getmspsmi_va();
uint32_t buls_getmspsmi_size();
int buls_valid_mspsmi();
void mnt_MemoryDump_(ParArgs* a);
void mnt_MemorySet(ParArgs* a);

// ---- PHY, network, threads (console/diag_net.cpp) ----
void mnt_ProcPhyReg(ParArgs* a);
void mnt_Ping(ParArgs* a);
void mnt_Arping(ParArgs* a);
void mnt_ProcTrace(ParArgs* a);
// Network facts of the console: no default DNS server, no WAN interface.
uint32_t RdPsysWanuDnsPrimary();
int RdPsysWanuEnable();
constexpr int wanu_NetidLan = 0;
constexpr int wanu_NetidWan = 1;
uint32_t wanu_RdLanIp();       // host order
uint32_t wanu_RdLanNetmask();  // host order
uint32_t wanu_RdWanIp();
// True when the console user typed the interrupt key (CTRL-C), or when the
// console moved to another terminal while the command ran (no key of that
// terminal reaches the command); other keys are taken and dropped.
bool mnt_Interrupted();

// ---- relay driver (console/relay_diag.cpp) ----
// The whole file into *out: its length, 0 when empty, -errno when it
// cannot be opened.
int prof_getRelayMisc(std::string* out, const char* path);
// Writes a capture request (or "stop") to the snapshot file: the positive
// write result, -errno, -1 for no text.
int prof_setRelayDump(const char* text);
// One request on the relay device (the voice path's descriptor, or one
// opened for it): 0 or -errno.
int relay_ioctl(unsigned long request, void* arg);
// The first occurrence of pattern inside the first word (from word 1 on)
// that holds it; null when none does.
const char* mnt_getargline(ParArgs* a, const char* pattern);
// Hex text of a captured frame: position of a byte, the value of 2, 4, 6 or
// 8 hex characters there (big-endian; a non-hex character counts 0).
int dmp_getindex(const char* hex, int index);
uint8_t dmp_atoi8(char c);
uint8_t dmp_atou8(const char* at);
uint16_t dmp_atou16(const char* at);
uint32_t dmp_atou24(const char* at);
uint32_t dmp_atou32(const char* at);
// Dotted text in one of 16 rotating buffers; a text to an address (host
// order): 1, or 0 when it is no address.
const char* vm_inet_htoa(uint32_t host);
int vm_inet_atoh(const char* text, uint32_t* host);
void mnt_ProcRelayStat(ParArgs* a);
void mnt_ProcRelayPorts(ParArgs* a);
void mnt_ProcRelayCrypto(ParArgs* a);
void mnt_ProcRelaySrtp(ParArgs* a);
void mnt_ProcRelayDump(ParArgs* a);
