// Line records and the line tick: the per-port records and group bytes
// every line file shares, the start-up defaults, the start-up of the line
// chips of either board type, the fixed order of one line tick, the
// voice-connected timers and the line-state displays.
#include "line/line_tick.h"

#include <cstring>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_reset.h"
#include "core/base/ipkts_msg.h"
#include "core/base/ipkts_route.h"
#include "line/cid.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/msgwait.h"
#include "line/ring.h"
#include "line/slx_hooks.h"
#include "line/spi.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_bringup.h"
#include "voice/vp_ports.h"

// Holds the line state that the start-up calls fill and the periodic tick advances. SLTG_LineReset
// puts it back to its load values in memory, SLTG_InitTimeValues then sets the working timings and
// idle port state, and SLTG_InitBoardLines and SLTG_InitSPI set up the hardware for the board
// found. After that SLTG_Services reads the hooks, runs the same sequence of steps for each port,
// and finishes with the work shared by the board. Ports share group bytes, four to a byte, so a
// change for one port must leave its neighbours' bits alone.
HandsetState pxHandset[32];
CidInfo pxCidInfo[32];
RguRing pxRguRing[1];

// Repeats four values for eight ports, so four uses fill 32 entries. Port 6 gets the third value,
// 0x10 in RelayBitMap02, and applies it to group byte 6 / 4 = 1.
#define X4(a, b, c, d) a, b, c, d, a, b, c, d
const uint8_t RelayBitMap02[32] = {X4(0x01, 0x04, 0x10, 0x40), X4(0x01, 0x04, 0x10, 0x40),
                                   X4(0x01, 0x04, 0x10, 0x40), X4(0x01, 0x04, 0x10, 0x40)};
// These bits make up 0xAA and those of RelayBitMap02 make up 0x55, so the two tables never overlap
// within a byte.
const uint8_t RelayBitMap13[32] = {X4(0x02, 0x08, 0x20, 0x80), X4(0x02, 0x08, 0x20, 0x80),
                                   X4(0x02, 0x08, 0x20, 0x80), X4(0x02, 0x08, 0x20, 0x80)};
const uint8_t DeviceBitMap[32] = {X4(1, 2, 4, 8), X4(1, 2, 4, 8), X4(1, 2, 4, 8), X4(1, 2, 4, 8)};
// Used with byte port / 8, not port / 4: port 13 is bit 32 of byte 1.
const uint8_t RGUBitMap[32] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
                               1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
#undef X4

uint8_t HookLook[8], RingRelayState[8], MsgRelayState[8], PolarRelayState[8], PowerRelayState[8],
    LineLedState[8], PolarityMSGFlag[8], MSGServiceFlag[8], LoopDiscReqFlag[8], ValidBreakChecked[8];
uint8_t RcvDigitCount[32];
uint16_t LoopDiscCount[32];
uint8_t SltType[4] = {0xFF, 0xFF, 0xFF, 0xFF};

uint16_t tmFlashBnc, tmOffHookBnc, tmOnHookBnc, tmMsgWaitFlash, tmIdpDuration;
uint16_t g_wFlashBounceTime;
uint8_t g_oLoopDetectTimer, g_cMSGMax, g_cRguMax;

uint8_t g_CidSendType[32], g_oUkRingIndex[32], g_oCurrentRingIndex[32];
uint16_t g_oFskSendReadyFlag[32], g_oFskSendReadyTime[32];
uint8_t g_oFskSendFailFlag[32];
uint32_t g_oFskSendFailTimer[32];
uint8_t g_uDtmfSendInterval[32];

// Touches no line device directly. Zero suits the records because ONHOOK_STATE is 0, but a zero
// HookLook bit means off-hook, which holds until SLTG_InitTimeValues writes 0xFF.
void SLTG_LineReset() {
  std::memset(pxHandset, 0, sizeof pxHandset);
  std::memset(pxCidInfo, 0, sizeof pxCidInfo);
  std::memset(pxRguRing, 0, sizeof pxRguRing);
  // The loop variable is a pointer, so sizeof would give the pointer's size; the literal 8 has to
  // follow the length of the arrays.
  for (uint8_t* g : {HookLook, RingRelayState, MsgRelayState, PolarRelayState, PowerRelayState, LineLedState,
                     PolarityMSGFlag, MSGServiceFlag, LoopDiscReqFlag, ValidBreakChecked})
    std::memset(g, 0, 8);
  std::memset(RcvDigitCount, 0, sizeof RcvDigitCount);
  std::memset(LoopDiscCount, 0, sizeof LoopDiscCount);
  std::memset(SltType, 0xFF, sizeof SltType);
  tmFlashBnc = tmOffHookBnc = tmOnHookBnc = tmMsgWaitFlash = tmIdpDuration = 0;
  g_wFlashBounceTime = 0;
  g_oLoopDetectTimer = g_cMSGMax = g_cRguMax = 0;
  // Byte arrays only. The wider per-port arrays are cleared by their own sizeof below, since 32
  // bytes would cover just part of them.
  for (uint8_t* a : {g_CidSendType, g_oUkRingIndex, g_oCurrentRingIndex, g_oFskSendFailFlag, g_uDtmfSendInterval})
    std::memset(a, 0, 32);
  std::memset(g_oFskSendReadyFlag, 0, sizeof g_oFskSendReadyFlag);
  std::memset(g_oFskSendReadyTime, 0, sizeof g_oFskSendReadyTime);
  std::memset(g_oFskSendFailTimer, 0, sizeof g_oFskSendFailTimer);
  // Ringing and the ring generator (ring.cpp).
  RGUControlFlagU32 = RGUMsgWaitFlagU32 = 0;
  RGUReadyFlag = RGUReadyCount = 0;
  g_blRingCountFlag = 0;
  for (int r = 0; r < 4; r++) g_SLTGRingCadences[r] = kSLTGLoadCadences[r];
  // LEDs, loop disconnect, the service switch (msgwait.cpp).
  tmLoopDisc = 50;
  CmdLedFlashReq = LedFlashCount = 0;
  g_Led_Data = 0;
  ServiceSwitch = 0;
  // Caller ID (cid.cpp).
  std::memset(g_stCIDBuffer, 0, sizeof g_stCIDBuffer);
  g_CidStartTime = 60;
  g_OffHookCliReq = 0;
  // The live LCF coefficient set as at load (lcf.cpp; console commands write into it).
  LcfResetLiveSet();
  // The console's switches of the line code.
  g_spiPrintEnabled = 0;
  g_spiRdPrint = 1;
  g_DisableSlxRoutine = 0;
}

// Needs the channel count, first port and board type to be set already, as they bound the loops
// and choose the TDM values.
void SLTG_InitTimeValues() {
  tmOffHookBnc = 10;
  tmFlashBnc = 50;
  tmOnHookBnc = 10;
  tmMsgWaitFlash = 400;
  tmIdpDuration = 20;
  std::memset(SltType, 0xFF, sizeof SltType);
  std::memset(ValidBreakChecked, 0, sizeof ValidBreakChecked);
  for (int p = 0; p < g_cMaxChannel && p < 32; p++) {
    g_uSetCodecType[p] = 0xFF;
    RcvDigitCount[p] = 0;
    pxCidInfo[p] = CidInfo{};
    HandsetState& h = pxHandset[p];
    // Only these fields are reset; the timers and ring fields of the record keep what they held.
    h.oLineState = ONHOOK_STATE;
    h.ucFSKMWCmplt = 0;
    h.FSKMWFlag = 0;
    h.bFSKMWResend = 0;
  }
  for (int g = 0; g < g_cMaxChannel / 4 && g < 8; g++) {
    // A set LED bit means off, so 0x0F darkens the whole group; 0xFF in HookLook likewise reads as
    // on-hook for all four ports.
    LineLedState[g] = 0x0F;
    RingRelayState[g] = 0x55;
    PowerRelayState[g] = 0;
    HookLook[g] = 0xFF;
    PolarRelayState[g] = 0;
    MsgRelayState[g] = 0;
  }
  // The TDM bus's U1 and U2 for the media processor's bring-up, by board.
  const uint16_t u = g_bNewBoard ? 0xFF : 0;
  astTdmSetupParams_g.astBus[0].usU1 = u;
  astTdmSetupParams_g.astBus[0].usU2 = u;
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) {
    SLTG_RingCommand(p, 0, 0);
    SLTG_RingCommand(p, 1, 0);
  }
}

// Without a GPIO device the limits stay as they were, zero after SLTG_LineReset, and neither the
// ring generator nor the service switch is touched.
void SLTG_InitBoardLines() {
  if (devgpio < 0) return;  // the board probe found no GPIO device
  if (g_cDevID == 2) {
    g_cMSGMax = 4;
    g_cRguMax = 4;
    g_oLoopDetectTimer = g_oBoardIssue < 3 ? 2 : 4;
  } else {
    g_oLoopDetectTimer = 1;
    g_cRguMax = 12;
    g_cMSGMax = 6;
  }
  RGUPowerControl(0);
  SLTG_ReadServiceSwitch(0);
}

void SLTG_InitSPI() {
  if (!g_bNewBoard) {
    SLTG_InitDevSPI();
    SLTG_InitLcf();
    SLTG_InitLcfData();
    return;
  }
  // The watchdog stays off for the whole SLX set-up. A failed open skips the chip programming but
  // must still reach WatchdogEnable, so there is no early return here.
  WatchdogDisable();
  SLTG_InitDevSPI_SLX();
  if (devspi >= 0) SLTG_InitSLX();
  WatchdogEnable();
}

namespace {

// The order matters: the hook state is updated before SLTG_RingControl, so ringing is decided on
// this tick's state and not the previous one.
void SLTG_ControlSvc(int port) {
  SLTG_CliControl(port);
  SLTG_RingStartPoint(port);
  SLTG_UpdateLineState(port);
  SLTG_RingControl(port);
  SLTG_msg_wait_cmd(port);
  if (g_bNewBoard) SLTG_SLXRingControl(port);
  SLTG_voice_connected_channel(port);
  SLTG_uk_cli_timer(port);
  SLTG_fsk_mw_cmplt(port);
  SLTG_loop_disconnect_cmd(port);
}

}  // namespace

// Hooks are read once, ahead of the port loop. The LCF frame is written after the ports and LEDs
// have been handled, so it can carry this tick's changes.
void SLTG_Services(uint32_t) {
  if (g_bNewBoard) SLTG_Slx_Routine();
  SLTG_Rd_Hook_Status();
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) SLTG_ControlSvc(p);
  SLTG_led_process();
  if (!g_bNewBoard) SLTG_write_lcf_data();
  SLTG_RGUPowerControl();
}

// Without a connected voice path nothing here counts, so a pending mute mark or PLC hold waits
// unchanged until the path is back.
void SLTG_voice_connected_channel(int port) {
  if (g_VoiceConnectedChan[port] != 1) return;
  if (g_oPacketRxDisableFlag[port] == 1) {
    g_oPacketRxDisableFlag[port] = 0;
    // The mark is used up even when a mute is already running, which then keeps its remaining
    // time.
    if (g_wPacketRxDisabled[port] == 0) {
      SetPacketSideCtrl(port, 1, 1);  // mute
      g_wPacketRxDisabled[port] = 300;
    }
  }
  // Counting starts in the tick that mutes: 300 set in tick 1 reaches zero in tick 300. Clearing
  // the PLC hold first keeps the block below from sending a second enable.
  if (g_wPacketRxDisabled[port] != 0 && --g_wPacketRxDisabled[port] == 0) {
    g_oDisablePLC[port] = 0;
    g_wPacket_PLC_Fifo8[port] = 1;
    SetPacketSideCtrl(port, 1, 0);  // unmute
  }
  // 255 holds PLC off without end. Any other value counts down, so 200 re-enables it on the 200th
  // tick; the row word must be 1 before the command is sent.
  if (g_oDisablePLC[port] != 0 && g_oDisablePLC[port] != 255 && --g_oDisablePLC[port] == 0) {
    g_wPacket_PLC_Fifo8[port] = 1;
    Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
    GWLOG(1, "Enable PLC >>> port=%d\r\n", port);
  }
}

void DisplayLineState() {
  GWLOG(6, "\r\noLineState ::");
  for (int p = 0; p < g_cMaxChannel; p++) {
    if (p != 0 && p % 8 == 0) GWLOG(6, "\r\n");
    GWLOG(6, "%02x ", pxHandset[p].oLineState);
  }
  GWLOG(6, "\r\n");
}

void DisplayPrivateLineState(int port) {
  DisplayLineState();
  if (port >= 0 && port < g_cMaxChannel) {
    const HandsetState& h = pxHandset[port];
    GWLOG(6, "Information of HANDSET(%d)\r\n", port);
    GWLOG(6, "oRingPatternCount : %d\r\n", h.oRingPatternCount);
    GWLOG(6, "oLineState        : %d\r\n", h.oLineState);
    GWLOG(6, "bRinging          : %d\r\n", h.bRinging);
    GWLOG(6, "dwStateTimer      : %d\r\n", static_cast<int>(h.dwStateTimer));
    GWLOG(6, "dwRingTimer       : %d\r\n", static_cast<int>(h.dwRingTimer));
    GWLOG(6, "bMsgOn            : %d\r\n", h.bMsgOn);
    // Shows the group's whole byte, not one port's bit: for port 5 it is byte 1, where the port's
    // own bit is 0x04.
    GWLOG(6, "RingRelayState    : %x\r\n", RingRelayState[port / 4]);
  } else {
    GWLOG(6, "\r\n Port(%d) error!!!\r\n", port);
  }
  GWLOG(6, "\r\n");
}

namespace {
constexpr IpktsRow kLineRows[] = {
    {IPKTS_MSG_WAIT, {.form = IpktsForm::PortArea, .port_bytes = Cmd_MsgWait_Control}},
    {IPKTS_LINE_TEST, {.form = IpktsForm::Port, .cond = IpktsCond::NewBoard, .port = SLX_GR909Start}},
};
}  // namespace

// The rows have static storage, so the returned span stays valid for the whole run.
std::span<const IpktsRow> LineIpktsRows() { return kLineRows; }
