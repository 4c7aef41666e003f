#include "dsp/vmc_engine.h"
// The direct DSP command channel: single commands built here, handed
// straight to the transport and answered through the library's read hook
// (vp_gtlReadCB), for the SPU code version, PHY registers over the DSP's
// MDIO bus and the Ethernet statistics; the version texts, alert
// indications and the fault indication of a DSP without a valid SPU code.
#pragma once

#include <atomic>
#include <cstdint>

struct GtlMsg;
struct UT_Sem;

// One outstanding direct command. The reply is copied into its own buffer
// (a command's length byte bounds it), never into the command's FIFO.
constexpr int kGtlReplyMax = 256;
struct GtlWaiter {
  UT_Sem* sem;
  uint8_t ucIndex, ucType, ucClass;
  uint16_t usFcode;
  uint8_t aucReply[kGtlReplyMax];
  uint32_t uiReplyLen;
};

constexpr uint32_t kDirectWaitMs = 2000;

// Rolling index of direct commands; 0 is never used (the library's
// channels count 1-255 and treat 0 as no index).
extern std::atomic<uint8_t> g_msgIndex;
extern char g_ascMSPCode[32], g_ascSPUCode[32], g_ascT38Code[32];

enum : int {
  DIRECT_NO_REPLY = -1,
  DIRECT_NO_MEMORY = -2,
  DIRECT_WRITE_FAILED = -3,
  DIRECT_WAITER_REFUSED = -4,
};

// Sends one command (channel 0xFFFF the device) and waits 2000 ms for the
// reply, which is copied into out by function code (see the .cpp), at most
// out_size bytes. 0 or DIRECT_*.
int vmp_sendPassThruData(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                         const uint16_t* params, uint16_t count, int unused, void* out, uint32_t out_size);
// The same with the whole reply command (FIFO words from word 0) copied
// into reply, at most reply_size bytes; *reply_len its length in bytes.
int vmp_sendPassThruRaw(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                        const uint16_t* params, uint16_t count, uint8_t* reply, uint32_t reply_size,
                        uint32_t* reply_len);

// The library's read hook: non-zero when a direct command's waiter took
// the message (the library then does not treat it as a response).
int vp_gtlReadCB(uint32_t dev, GtlMsg* msg);

int vmp_getSpuCodeVersion(char* text128);
// Length of the valid version text (copied into text when given), else 0.
int va_veryfySpuCodeVersion(char* text128);
int vmp_btVersionDelimiter(const char* text, char delim, uint32_t n, char* field, uint32_t field_size);
// The endless LED fault indication; never returns.
[[noreturn]] void vmp_initProcFault(void* unused);

uint16_t vmp_readRegMDII(uint8_t phy, uint8_t reg);
int vmp_writeRegMDII(uint8_t phy, uint8_t reg, uint16_t value);

int vmp_statNIF(int nif, uint32_t* counters, uint32_t n);
int va_RetNif(int nif, uint32_t* counters, uint32_t n);
int va_StatisticsNIF(int nif);

uint32_t RTC_RetrieveMS();
uint32_t RTC_GetInterval(uint32_t start, uint32_t end, uint32_t wrap);
// Parameter word i of a reply FIFO (word 4 + i): 0, or -1 when the reply's
// length byte is below 2 * i + 9.
int vmp_getRespondedPara(const uint16_t* fifo, int i, uint16_t* out);
int vmp_semWaitMS(UT_Sem* sem, uint32_t ms);
// Direct commands waiting for their reply (tests, diagnostics).
int VP_PendingWaiters();
