// Print and input channels: System V queues inside the process, each bound
// to a console line. Writers queue without waiting; only the pump (the line
// monitor) drains print queues to their lines and fills input queues from
// them, so a redirection is one stored line number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int kPrnChannels = 10;
constexpr int kInpChannels = 10;
constexpr int kPrnClosed = -1;
constexpr int kInpClosed = -2;
constexpr int kPrnMsgMax = 2048;  // bytes of one print message (the pump's buffer)
constexpr uint32_t kConsoleKeyBase = 0x33550000u;

// Queue keys and message types, one counter each, from 1, under mtxSeed.
uint32_t seed_genMsgKey();
long seed_genMsgType();
// Creates the next console queue (key from seed_genMsgKey) owned by the
// process with mode 0600, emptied, with the given byte limit; -1 on failure.
int li_CreateQueue(int byte_limit);
// Restarts both counters (tests that build the chain again).
void seed_reset();

struct PrnDrv {
  std::atomic<int32_t> line{kPrnClosed};
  std::atomic<int32_t> backup{kPrnClosed};
  std::atomic<uint8_t> enabled{0};
  std::atomic<uint8_t> drain{0};
  std::atomic<uint8_t> blocking{0};
  int32_t qsize = 0;
  std::recursive_mutex lock;  // serialises string puts on this channel
  std::atomic<int32_t> qid{-1};
  long mtype = 0;
};
extern PrnDrv g_PrnDrv[kPrnChannels];

struct InpDrv {
  std::atomic<int32_t> line{kInpClosed};
  std::atomic<int32_t> backup{kInpClosed};
  std::atomic<uint8_t> enabled{0};
  std::atomic<uint8_t> read_enabled{0};
  std::atomic<uint8_t> blocking{0};
  std::atomic<uint8_t> locked{0};
  int32_t qsize = 0;
  std::atomic<int32_t> qid{-1};
  long mtype = 0;
  // A key read from the line that a full blocking queue could not take yet;
  // the pump sends it before it reads the line again (pump only).
  int held = -1;
  // Raised whenever the channel moves to another line: a reader that saw
  // another value knows the terminal behind it changed.
  std::atomic<uint32_t> generation{0};
  // The generation the channel was locked at. A lock taken on an earlier
  // terminal holds the line back: the pump queues none of the new
  // terminal's keys until the old login lets go of the channel.
  std::atomic<uint32_t> lock_gen{0};
};
extern InpDrv g_InpDrv[kInpChannels];

class Bell;
// The pump's bell: rung by every print put that queued, by a drain or state
// switched on, by a connection event, the serial console given back and a
// changed maintenance port; the pump waits on it beside its descriptors.
Bell& LI_PumpBell();

// ---- print side ----
long LI_PrnInitialize(void* ctx);
int LI_OpenPrint(int ch, int line, int size, int blocking);
int LI_ClosePrint(int ch);
int LI_GetPrintLine(int ch);
int LI_ChangePrintLine(int ch, int line);
void LI_ChangeAllPrintLine(int line);
void LI_RecoverBackupPrintLine();
int LI_ChangePrintState(int ch, uint8_t drain, uint8_t enabled, uint8_t blocking, int op);
void LI_DisablePrintLine(int line, int spare);
void LI_EnablePrintLine(int line, int spare);
int LI_PutStringPrn(int ch, const void* text, int len);
int LI_PutCharPrn(int ch, uint8_t c);
int LI_GetStringPrn(int ch, void* dst);  // dst holds kPrnMsgMax bytes
int LI_PrintAll(int trace);
int LI_PrintGetUdpTrace();
void LI_PrintUdpTraceEvt(int arg);
void LI_PrintUdpTraceData(const void* data, int len);
int LI_PrintInitUdpTrace();
int LI_PrintSetupUdpTrace();

// ---- input side ----
int LI_InpInitialize(void* ctx);
int LI_OpenInput(int ch, int line, int size, int blocking);
int LI_CloseInput(int ch);
int LI_GetIputLine(int ch);
int LI_ChangeIputLine(int ch, int line);
int LI_ChangeInputState(int ch, uint8_t read_enabled, uint8_t enabled, uint8_t blocking, int op);
int LI_LockInputLine(int ch);
int LI_UnlockInputLine(int ch);
int LI_GetInputMode(int ch);
int LI_PutCharInput(int ch);
int LI_PutCharAll(int arg);  // the number of keys queued
int LI_GetCharInput(int ch, uint8_t* out);
void LI_ResetInput(int ch);
// Waits up to ms of board time (ms < 0: without bound) for the channel's
// bell: a key queued, or the channel moved, switched or closed. A reader
// looks for a key first and waits only when it found none.
void LI_WaitInput(int ch, int64_t ms);
uint32_t LI_InputGeneration(int ch);
// The generation the channel's lock was taken at; the current one while
// the channel is not locked.
uint32_t LI_InputLockGeneration(int ch);
