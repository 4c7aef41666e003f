// SLX line-chip driver: device and channel records, events, status codes,
// the command-header fields, host-register access and the command and
// event mailboxes, device start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line/drv_slx/os/slxos.h"

// ---- status codes (0 success; above 0x4000, or -1, an error) ----
enum : int {
  SLX_statusOk = 0,
  SLX_statusFwStartDwldErr = 0x6010,  // firmware download failed during chip start
  SLX_statusDwldTimeout = 0x6011,     // downloaded firmware never ran
  SLX_statusBootCfgErr = 0x6013,      // resetting the boot configuration failed
  SLX_statusDwldStepErr = 0x6015,     // a firmware download step failed
  SLX_statusNoMem = 0x6016,
  SLX_statusInvalidArg = 0x6017,
  SLX_statusRevReadErr = 0x601A,      // revision read failed during chip start
  SLX_statusCibSpaceErr = 0x601B,     // not enough command inbox space
  SLX_statusCibDrainErr = 0x601C,     // inbox did not drain during an image transfer
  SLX_statusCobTimeout = 0x601D,      // no data in the command outbox
  SLX_statusCmdObRdErr = 0x601F,      // command read failed (also: surplus outbox data)
  SLX_statusEvtMbxEmpty = 0x6020,     // not an error: the event mailbox is empty
  SLX_statusEvtRdErr = 0x6021,
  SLX_statusCmdWrErr = 0x6023,
  SLX_statusHostAccessErr = 0x6024,   // an SPI transfer failed
  SLX_statusBbdCorrupt = 0x6027,
  SLX_statusMbxTestErr = 0x602B,
  SLX_statusChAllocErr = 0x602E,
  SLX_statusDefRegErr = 0x602F,
  SLX_statusDefEvtErr = 0x6030,
  SLX_statusGpioReserveErr = 0x6032,
  SLX_statusGpioReleaseErr = 0x6033,
  SLX_statusGpioConfigErr = 0x6034,
  SLX_statusGpioSetErr = 0x6035,
  SLX_statusGpioGetErr = 0x6036,
  SLX_statusNoLineRes = 0x7004,       // channel has no line-module block
  SLX_statusCramDwldErr = 0x7008,
  SLX_statusRingCfgDwldErr = 0x7009,
  SLX_statusBasicCfgDwldErr = 0x700A,
  SLX_statusBbdBlockErr = 0x700B,
  SLX_statusNotPrepared = 0x7040,
  SLX_statusRegAccessErr = 0x7042,    // chip registers not accessible (0xFFFF)
  SLX_statusBuckBoostUnsup = 0x704C,
  SLX_statusDcDcSkip = 0x704E,        // not an error for the download: DC/DC already set
  SLX_statusDcDcMismatch = 0x7051,
};
constexpr bool SLX_IS_ERR(int r) { return r > 0x4000 || r == -1; }

// ---- host registers ----
enum : uint8_t {
  SLX_HOST_CTRL = 0x06,       // 0x0080 reset controller, 0x0002 start firmware
  SLX_HOST_CFG08 = 0x08,
  SLX_HOST_CFG0A = 0x0A,
  SLX_HOST_INT_STAT = 0x10,   // bit 0 hardware status, bits 14/15 event mailbox
  SLX_HOST_HW_STAT = 0x12,
  SLX_HOST_CMD_DATA = 0x14,   // command inbox (write) / outbox (read)
  SLX_HOST_EVT_DATA = 0x16,
  SLX_HOST_LEN_CB = 0x18,     // bits 14-8 outbox words, bits 7-0 free inbox words
  SLX_HOST_LEN_EVT = 0x1A,    // bits 15-8 event words
  SLX_HOST_MBX_RESET = 0x1C,  // write 1; bit 0 reads 1 until done
  SLX_HOST_BOOT = 0x20,       // boot configuration (write) / status (read)
  SLX_HOST_DWLD_STAT = 0x24,  // bits 7-4 = 4 once a downloaded firmware runs
};

// ---- command header (two words, then the payload) ----
// word 0: bit 15 read, bits 14-13 cleared, bits 12-8 group, bits 7-0 channel
// word 1: bits 15-13 sub-field, bits 12-8 number, bits 7-0 payload bytes
inline void SLX_CmdHdrSet(uint16_t* cmd, uint8_t ch, uint8_t group, uint8_t number, uint8_t len) {
  cmd[0] = static_cast<uint16_t>((group & 0x1F) << 8 | ch);
  cmd[1] = static_cast<uint16_t>((number & 0x1F) << 8 | len);
}
inline uint8_t SLX_CmdCh(const uint16_t* c) { return static_cast<uint8_t>(c[0] & 0xFF); }
inline uint8_t SLX_CmdGroup(const uint16_t* c) { return static_cast<uint8_t>(c[0] >> 8 & 0x1F); }
inline uint8_t SLX_CmdNumber(const uint16_t* c) { return static_cast<uint8_t>(c[1] >> 8 & 0x1F); }
inline uint8_t SLX_CmdLen(const uint16_t* c) { return static_cast<uint8_t>(c[1] & 0xFF); }
inline uint8_t SLX_CmdSub(const uint16_t* c) { return static_cast<uint8_t>(c[1] >> 13); }
inline void SLX_CmdChSet(uint16_t* c, uint8_t ch) { c[0] = static_cast<uint16_t>((c[0] & 0xFF00) | ch); }
constexpr size_t SLX_CMD_WORDS_MAX = 2 + 127;  // header + largest payload (outbox size)

// ---- events ----
struct SLX_ERR_DETAIL {
  uint16_t nReserved;  // 0
  uint16_t nCode;      // status code
  uint32_t nLine;      // source line
  char sFile[20];      // base name of the source file
  uint8_t aExtra[64];  // optional extra data, zero when none
};

struct SlxEvent {
  uint16_t nCh;        // 1 or 2, 0 for a device event
  uint32_t nModule;    // 0 device, 1 line
  uint32_t nEventId;
  uint32_t nData;      // 16-bit value in the low half (hook events: time since the last)
  const SLX_ERR_DETAIL* pErr;  // error events, during their dispatch only (cleared after)
  uint32_t aData[2];   // command-error event
};

enum : uint32_t {
  SLX_EVENT_ERR_CH = 0xF1000002,
  SLX_EVENT_ERR_DEV = 0xF1000003,
};

// ---- records ----
struct SLX_DEVICE;
struct SLX_ALM_CH;
struct SLX_PCM_CH;
struct SLX_GPIO;
struct SLX_GPIO_HANDLE;

struct SLX_CHANNEL {
  uint8_t nChannel;            // 1 or 2 (record kind: non-zero)
  SLX_DEVICE* pParent;
  SLX_ALM_CH* pALM;            // line-module block
  SLX_PCM_CH* pPCM;            // PCM block
  uint32_t bGfPowerDown;       // hardware line power down on ground fault
  uint8_t nDiscardHookEvent;   // 0 none, 2 pass the next and arm, 1 discard the next
  uint32_t nDcDcType;          // 0 until the coefficient download set it
  uint32_t nLastHookEvent;     // 0x20000007 on-hook / 0x20000008 off-hook, consumed by the glue
  uint32_t aPcmCfg[7];         // last PCM channel configuration
  uint32_t bPcmActive;
  uint32_t bPcmConfigured;
  uint8_t bOffHook;
  uint8_t bReversed;
  uint8_t bFeed67;
  uint8_t nLineFeed;
  uint32_t bLineFeedLock;
  uint32_t bGr909Running;
  uint32_t bGr909StartReq;
  uint32_t bGfRecoveryPending;
  uint32_t nGfRecoveryCount;
  uint32_t nGfRecoveryTick;
  uint32_t nGr909Tick;          // tick the running GR-909 test started
  uint32_t bGr909ResultPending; // its end was seen, its result not yet read
};

struct SLX_CAPS {
  uint16_t nReserved;
  char sName[80];
  uint32_t nType;
  uint32_t nValue;
  uint32_t nIndex;
};
constexpr unsigned SLX_MAX_CAPS = 12;

// Device flags.
enum : uint32_t {
  SLX_DEV_FW_READY = 0x01,   // firmware downloaded and initialised
  SLX_DEV_UP = 0x02,         // start-up event seen
  SLX_DEV_PREPARED = 0x04,   // record built by the board glue
  SLX_DEV_STARTED = 0x10,    // initialised; events decoded, tick poll runs
  SLX_DEV_PCM_IF = 0x40,     // PCM interface configured
};

// Event mailbox bytes held back from one read to the next (a message cut
// at the end of a piece), and bytes of an over-long message still to drop.
constexpr unsigned SLX_EVT_PIECE = 64;

struct SLX_DEVICE {
  uint8_t nRecKind;            // 0: a device record
  int32_t nErrorCode;          // status of the last failed host access
  uint32_t nDevNum;            // chip index on the SPI transport
  uint32_t nDevState;          // SLX_DEV_* flags
  uint8_t nHwRev;
  uint16_t nFwRev;
  uint16_t nDevId;
  SLX_CAPS* pCapList;
  uint8_t nMaxCaps;            // entries filled
  uint8_t nPCM, nALM, nDTMFG, nDTMFR, nCIDS;
  uint32_t bAsdsp, bDtmfr, bMwi, bAs;
  uint32_t bIdleExt;
  uint32_t bCMeas, bExtLT, bCombDcDc, bWbTsSplit, bBuckBoost;
  uint32_t bCapsFilled;
  uint8_t nMbxCachedCbiLen;    // cached free command inbox bytes
  SLX_CHANNEL pChannel[2];
  uint32_t PcmRxTs[8];         // two highways of 128 timeslots
  uint32_t PcmTxTs[8];
  uint16_t nPcmMaxTs;
  SLX_GPIO* pGpio;
  uint32_t nEventHandlingMode;
  uint32_t bPollEnable;
  uint32_t bCombDcDcActive;
  SLX_GPIO_HANDLE* pDcDcGpio;
  SlxEvent lastEvent;
  uint32_t aGFMark[2];
  uint32_t aGFTick[2];
  uint8_t aEvtCarry[SLX_EVT_PIECE];
  uint8_t nEvtCarry;
  uint16_t nEvtSkip;
};

// The board's device records (filled by the board glue).
constexpr unsigned SLX_MAX_DEVICES = 32;
extern SLX_DEVICE SlxDevices[SLX_MAX_DEVICES];

// ---- the SPI transport the driver sits on ----
// send: one transfer of a request (words most significant byte first),
// with an answer buffer for a read (words returned in host order); 0, or
// -1 when the transfer failed. usleep: the SPI device's microsecond delay.
// trace: the SPI trace switch (event dispatch trace), may be none.
struct SLX_SPI_TRANSPORT {
  int (*pfnSend)(int chip, const uint8_t* req, int reqLen, uint8_t* ans, int ansLen);
  int (*pfnUsleep)(uint32_t usec);
  const volatile uint8_t* pTraceOn;
};
void SLX_SetSpiTransport(const SLX_SPI_TRANSPORT* t);

// ---- host-register access and mailboxes ----
int slx_read_spi(SLX_DEVICE* dev, uint8_t reg, void* dst, unsigned nBytes);
int slx_write_spi(SLX_DEVICE* dev, uint8_t reg, const uint16_t* src, unsigned nBytes);
int slx_init_spi(int arg);
int slx_exit_spi(int arg);
int slx_setup_spi();
void slx_cpw2b(uint8_t* dst, const uint16_t* src, unsigned firstByte, unsigned count);
void SLX_cpb2w(uint16_t* dst, const uint8_t* src, unsigned nBytes);
// One 16-bit host register.
int SLX_RegRead(SLX_DEVICE* dev, uint8_t reg, uint16_t* val);
int SLX_RegWrite(SLX_DEVICE* dev, uint8_t reg, uint16_t val);
// Mailbox reset, its poll bounded.
int SLX_MbxReset(SLX_DEVICE* dev);

int Wait_COB_Data(SLX_DEVICE* dev, uint8_t* count);
int Wait_CIB_Space(SLX_DEVICE* dev, uint8_t count);
int SLX_TEL_LL_GetCmdMbxSize(SLX_DEVICE* dev, uint8_t* size);
int SLX_CmdWrite(SLX_DEVICE* dev, uint16_t* cmd);
// Sends a copy of a prepared command (the caller's stays as it is).
template <size_t N>
int SLX_CmdWriteCopy(SLX_DEVICE* dev, const uint16_t (&cmd)[N]) {
  uint16_t c[N];
  for (size_t i = 0; i < N; i++) c[i] = cmd[i];
  return SLX_CmdWrite(dev, c);
}
int slx_cmdWrite(SLX_DEVICE* dev, const uint16_t* cmd, unsigned extraBytes);
int SLX_CmdRead_xT(SLX_DEVICE* dev, uint16_t* cmd, uint16_t* dst, unsigned wrPayload);
int SLX_CmdRead(SLX_DEVICE* dev, uint16_t* cmd, uint16_t* dst);
int SLX_EvtRead(SLX_DEVICE* dev, uint16_t* dst, uint8_t* count);

int SLX_TEL_Event_Dispatch(SLX_DEVICE* dev, const SlxEvent* ev);
void SLX_DevErrorEvent(SLX_DEVICE* dev, uint16_t code, uint32_t line, const char* file, const uint8_t* extra);
void SLX_ChErrorEvent(SLX_CHANNEL* ch, uint16_t code, uint32_t line, const char* file, const uint8_t* extra);
void SLX_StripPathCpy(char* dst, const char* path);

// Reports an error result as a device error event from the calling line,
// then gives the result.
int SLX_Report(SLX_DEVICE* dev, int ret, uint32_t line, const char* file);
#define SLX_REPORT(dev, ret) SLX_Report((dev), (ret), __LINE__, __FILE__)

// ---- device records and start-up ----
struct SLX_FW_DESC {
  uint32_t nFlags;        // bit 0: no download wanted
  const uint8_t* pImage;
  uint32_t nImageSize;
};

int SLX_GetDevice(uint16_t idx, SLX_DEVICE** out);
// Frees a record's line, PCM, GPIO blocks and capability list, and clears it.
void SLX_DeviceRelease(SLX_DEVICE* d);
SLX_CHANNEL* SLX_GetNeighbourChannel(SLX_CHANNEL* ch);
int slx_ReadRevision(SLX_DEVICE* dev);
int SLX_DwldAndStartFW(SLX_DEVICE* dev, const SLX_FW_DESC* fw);
int SLX_FW_Start(SLX_DEVICE* dev, const SLX_FW_DESC* fw);
int SLX_TEL_LL_FW_Init(SLX_DEVICE* dev, void* unused);
void slx_SetDevCaps(SLX_DEVICE* dev);
int slx_AddCaps(SLX_DEVICE* dev);
void AddCapability(SLX_CAPS* list, uint8_t* count, const char* name, uint32_t type, uint32_t value);
int slx_FW_DevDataInit(SLX_DEVICE* dev);
int slx_DefaultRegInit(SLX_DEVICE* dev);
int slx_DefaultEvtEnable(SLX_DEVICE* dev);
int SLX_DeviceDriverStart();
// Configured DC/DC hardware type name (none in this system).
extern const char* g_pSlxDcDcTypeName;
