// DSP event callbacks and their tick follow-up: the 32 per-port slots the
// library calls in its receive thread, which only note what the DSP
// detected (DTMF digits with their timing, fax tones, voice, caller-ID
// completion) in per-port flags; ProcessCallBackVmp, run by the main loop
// each tick, turns those flags into DSP commands and peer events.
//
// The flags cross threads without a lock: each is one byte or word, written
// by one side and cleared by the other. They are read and written here
// through relaxed atomic references, and an accepted digit's code is
// stored before the flag that announces it (release / acquire), so the
// tick never reports a digit with a stale code.
#include "voice/vp_events.h"

#include <atomic>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "dsp/vmc_engine.h"
#include "line/line_tick.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

// Receives the DSP library's events and turns them into work for the main loop. EventCallback
// sorts them by code: tones go through tone_detected to digit_start or tone_end, caller-ID endings
// to caller_id_complete, and undefined events to PrintEventInfo. ProcessCallBackVmp then visits
// the ports and acts on what was noted, in fax_tone_ended, digit_accepted and the voice detection
// countdown. The shared state is arrays indexed by port, so EventPort must turn a connection id
// into a port first. A digit needs its start before its end, because the end event carries only
// tone id 255; code and start time come from what digit_start stored.
uint32_t g_adwDtmfTime[32];
// Set by tone_end when a noted fax tone stops and cleared by fax_tone_ended once it has been
// handled.
uint8_t g_bReceiveFaxTone[32];
// Non-zero prints the start and end of each digit to the log; detection does not depend on it.
uint8_t g_blDTMFFlag = 0;

namespace {

constexpr uint8_t kEvtFaxTone = 74, kEvtDigit = 163;
// Values of g_oDisablePLC: the first stands while a digit lasts, and tone_end replaces it by the
// second once the digit is accepted.
constexpr uint8_t kPlcHeld = 255, kPlcAfterDigit = 200;
// Values for g_wPacketRxDisabled after a digit: the larger one follows an accepted digit, the
// smaller one a digit that was too short.
constexpr uint16_t kMuteAfterDigit = 30, kMuteAfterShort = 2;
// Start values of g_bVoiSiDetEnabled, counted in calls of ProcessCallBackVmp: the first starts a
// countdown, the second restarts one that is already running.
constexpr uint8_t kVoiSiCountdown = 50, kVoiSiCountdownDigit = 40;
constexpr int kRowVoiceOpt = 8, kRowVoiSiDet = 99;
constexpr uint32_t kTdmPartBase = 3000;

// Relaxed order keeps a single value whole but says nothing about other variables. Where one value
// announces another, as g_bDigitDetected does for the digit's code, the caller must pass a
// stronger order.
template <typename T>
T ld(T& v, std::memory_order o = std::memory_order_relaxed) {
  return std::atomic_ref<T>(v).load(o);
}
// The cast to the variable's own type lets callers pass plain integer constants to byte and word
// flags.
template <typename T, typename U>
void st(T& v, U x, std::memory_order o = std::memory_order_relaxed) {
  std::atomic_ref<T>(v).store(static_cast<T>(x), o);
}

uint32_t tick() { return TimeCountInterval.load(std::memory_order_relaxed); }

// The digit code of a DTMF tone id 0-15 (0 -> 10, *, # -> 11, 12, A-D -> 16-19).
uint8_t digit_code(uint16_t tone) {
  // Code 0 has to stay free, as g_aucDtmfTone uses it for no digit in progress; without this the 0
  // key would look like no digit at all.
  if (tone == 0) return 10;
  if (tone <= 9) return static_cast<uint8_t>(tone);
  if (tone <= 11) return static_cast<uint8_t>(tone + 1);
  // Tone ids 12 to 15 become 16 to 19. The caller must not pass an id above 15.
  return static_cast<uint8_t>(tone + 4);
}

// Traces of the tone ids that are not digits; false for an unknown id.
bool trace_tone(int port, uint16_t tone) {
  switch (tone) {
    case 12: GWLOG(1, "DetectedTone >>> port=%d, DIAL_A\r\n", port); return true;
    case 13: GWLOG(1, "DetectedTone >>> port=%d, DIAL_B\r\n", port); return true;
    case 14: GWLOG(1, "DetectedTone >>> port=%d, DIAL_C\r\n", port); return true;
    case 15: GWLOG(1, "DetectedTone >>> port=%d, DIAL_D\r\n", port); return true;
    case 16:
      GWLOG(1, "V.25 answer tone w/o phase reversals detected >>> port=%d\r\n", port);
      // Here the tone's kind is only noted. The tick hears of it when the tone stops and tone_end
      // finds 4, 1 or 16 in this array.
      st(g_oReceiveFaxToneData[port], 4);
      return true;
    // Traced only: unlike id 16, this tone leaves the noted fax kind unchanged.
    case 17: GWLOG(1, "V.25 answer tone with phase reversals >>> port=%d\r\n", port); return true;
    case 32:
      GWLOG(1, "T.30 CNG start detected (fax calling tone) >>> port=%d\r\n", port);
      st(g_oReceiveFaxToneData[port], 1);
      return true;
    case 34:
      GWLOG(1, "V.21 flags detected (fax without answer tone) >>> port=%d\r\n", port);
      st(g_oReceiveFaxToneData[port], 16);
      return true;
    case 48: GWLOG(1, "Call Progress Tone detected >>> port=%d\r\n", port); return true;
    case 49: GWLOG(1, "Inactivity Timeout detected >>> port=%d\r\n", port); return true;
    case 65: GWLOG(1, "Fax CNG tone with correct cadence detected >>> port=%d\r\n", port); return true;
    case 66: GWLOG(1, "End of fax CNG sequence >>> port=%d\r\n", port); return true;
    case 67: GWLOG(1, "Special Information Tone / No Circuit Tone detected  >>> port=%d\r\n", port); return true;
    case 80: GWLOG(1, "SS7/COT tone detected >>> port=%d\r\n", port); return true;
    // Ids 0 to 11 and the end mark 255 are known but have no trace here; false makes the caller
    // log an unknown tone.
    default: return tone <= 11 || tone == 255;
  }
}

// A digit starts: its code and time; the receive side muted while it lasts.
void digit_start(int port, uint16_t tone, uint32_t stamp) {
  uint8_t code = digit_code(tone);
  // Kept in the units of the event's time stamp, since tone_end subtracts it from the stamp of the
  // end event.
  st(g_adwDtmfTime[port], stamp);
  st(g_aucDtmfTone[port], code);
  if (g_blDTMFFlag) {
    log_printf("\r\n[T:%d] DTMF S(%02d: %02x) ", static_cast<int>(tick()), port, code);
    print_timestamp();
  }
  // With voice/silence detection any connected state counts, but only for tones 0 to 11, so A-D do
  // not mute. Without it the state must be exactly 1 and the port must not be a modem port.
  bool mute = g_bSetVoiSiDetect ? ld(g_VoiceConnectedChan[port]) != 0 && tone <= 11
                                : !ld(g_ModemFlag[port]) && ld(g_VoiceConnectedChan[port]) == 1;
  if (!mute) return;
  st(g_oPacketRxDisableFlag[port], 1);
  // Only the step from 0 clears g_wPacket_PLC_Fifo8. A digit that starts while the value is still
  // non-zero just sets it back to 255.
  if (ld(g_oDisablePLC[port]) == 0) {
    st(g_wPacket_PLC_Fifo8[port], 0);
    GWLOG(1, "Disable PLC >>> port=%d\r\n", port);
  }
  st(g_oDisablePLC[port], kPlcHeld);
}

// The end of a tone: a fax tone is handed to the tick; a digit in progress
// is accepted or rejected by its duration.
void tone_end(int port, uint32_t stamp) {
  uint8_t fax = ld(g_oReceiveFaxToneData[port]);
  // Kind 4 counts only on a port without the modem flag, while 1 and 16 count on every port.
  if ((fax == 4 && !ld(g_ModemFlag[port])) || fax == 1 || fax == 16) st(g_bReceiveFaxTone[port], 1);
  uint8_t code = ld(g_aucDtmfTone[port]);
  // This follows the fax check because a fax tone has already set the code to 0; returning earlier
  // would lose the fax tone.
  if (code == 0) return;
  if (g_blDTMFFlag) log_printf("[T:%d] DTMF E(%02d: %02x) \r\n", static_cast<int>(tick()), port, code);
  // Unsigned subtraction stays right when the stamp wraps: start 0xFFFFFFF0 and end 0x10 give 32.
  uint32_t duration = stamp - ld(g_adwDtmfTime[port]);
  bool connected = ld(g_VoiceConnectedChan[port]) != 0;
  bool modem = ld(g_ModemFlag[port]) != 0;
  // The receive mute: a connected port (with voice/silence detection not
  // for A-D), or a connected non-modem port without it.
  bool mute = g_bSetVoiSiDetect ? connected && code <= 15 : !modem && ld(g_VoiceConnectedChan[port]) == 1;
  if (duration >= kDtmfMinDuration) {
    st(g_oDigitDetectedData[port], code);
    st(g_bDigitDetected[port], 1, std::memory_order_release);
    // On a modem port without voice/silence detection the digit is still reported, but the mute
    // and g_oDisablePLC are left alone.
    if (g_bSetVoiSiDetect || !modem) {
      if (mute) st(g_wPacketRxDisabled[port], kMuteAfterDigit);
      // Changed only if digit_start set the hold, so a digit that did not mute leaves the value as
      // it was.
      if (ld(g_oDisablePLC[port]) == kPlcHeld) st(g_oDisablePLC[port], kPlcAfterDigit);
    }
  } else {
    // A digit that is too short is not reported to the tick; it gets the short mute and two log
    // lines with its code and duration.
    if (mute) st(g_wPacketRxDisabled[port], kMuteAfterShort);
    log_printf("Error port %02d dtmf detect : %02d\r\n", port, code);
    log_printf("Error Time Stamp : %d\r\n", static_cast<int>(duration));
  }
  // Cleared after the outcome is stored. Zero tells held_back that no digit is in progress, so the
  // port's postponed switches may go ahead.
  st(g_aucDtmfTone[port], 0);
}

void tone_detected(VmpEventData* e) {
  int port = EventPort(e->stTone.uiConnId);
  if (port < 0) {
    GWLOG(1, "Tone event for connection %u of no port\r\n", e->stTone.uiConnId);
    return;
  }
  // The event itself is changed: after the callback its connection id field holds the port number.
  e->stTone.uiConnId = static_cast<uint32_t>(port);
  uint16_t tone = e->stTone.usTone;
  uint32_t stamp = e->stTone.uiTimeStamp;
  if (!trace_tone(port, tone)) GWLOG(1, "01 Unknown DTMF digit detected (%02x)  >>> port=%d\r\n", tone, port);
  // Ids 0 to 15 start a digit and 255 ends a tone. Ids 16 to 254 zero the digit's code, so the 255
  // that follows handles at most a fax tone and reports no digit.
  if (tone <= 15) {
    digit_start(port, tone, stamp);
  } else if (tone < 255) {
    // Any other tone drops a digit in progress.
    st(g_aucDtmfTone[port], 0);
    st(g_adwDtmfTime[port], 0);
  } else if (tone == 255) {
    tone_end(port, stamp);
  } else {
    log_printf("02 Unknown DTMF digit detected (%02x) \r\n", tone);
  }
}

void caller_id_complete(const VmpEventData* e) {
  uint32_t id = e->stConnWord.uiConnId;
  GWLOG(1, "CALLER_ID_CMPLT_EVENT:Connection ID : %d\r\n", static_cast<int>(id));
  // The port may be -1 here. The reason is traced all the same, and the port's state is touched
  // only behind a check.
  int port = EventPort(id);
  switch (e->stConnWord.usWord) {
    case 0:
      // Only the normal end clears the sending flag; the other reasons are just traced.
      if (port >= 0) st(pxCidInfo[port].bCidSending, 0);
      GWLOG(1, "Normal termination of programmed sequence \r\n");
      break;
    case 1: GWLOG(1, "Termination due to callerID stop request \r\n"); break;
    case 2:
      GWLOG(1, "Termination due to failure of receiving of ACK from CPE in response to CNDOffHookGen \r\n");
      break;
    default: GWLOG(1, "Else strange return \r\n"); break;
  }
  if (port < 0) return;
  HandsetState& h = pxHandset[port];
  // The reason word plays no part from here on: however the sequence ended, a message waiting
  // indication in progress counts as complete, and its resend request is dropped.
  if (ld(h.FSKMWFlag)) {
    GWLOG(1, "eVMP_CALLER_ID_CMPLT_EVENT : FSK Message Wait \r\n");
    st(h.FSKMWFlag, 0);
    st(h.bFSKMWResend, 0);
    st(h.ucFSKMWCmplt, 1);
  } else if (ld(h.bFSKMWResend)) {
    // The end of an indication an off-hook cut short: its channel is
    // closed all the same, and the indication is still sent again.
    GWLOG(1, "eVMP_CALLER_ID_CMPLT_EVENT : FSK Message Wait \r\n");
    st(h.ucFSKMWCmplt, 1);
  }
}

// Indexed by the parameter word of an 0x8011 event, so the order of the texts is their meaning.
// From index 6 on, even entries are demodulation and odd ones remodulation.
const char* const kFaxStates[32] = {
    "Idle", "No Signal from IP", "CNG received from PCM", "CNG sent to PCM", "CED recieved from PCM",
    "CED sent to PCM", "V.21 Ch2 demodulation", "V.21 Ch 2 remodulation", "V.27 ter 2400 demodulation",
    "V.27 ter 2400 remodulation", "V.27 ter 4800 demodulation", "V.27 ter 4800 remodulation",
    "V.29 7200 demodulation", "V.29 7200 remodulation", "V.29 9600 demodulation", "V.29 9600 remodulation",
    "V.17 7200 short train demodulation", "V.17 7200 short train remodulation",
    "V.17 7200 long train demodulation", "V.17 7200 long train remodulation",
    "V.17 9600 short train demodulation", "V.17 9600 short train remodulation",
    "V.17 9600 long train demodulation", "V.17 9600 long train remodulation",
    "V.17 12000 short train demodulation", "V.17 12000 short train remodulation",
    "V.17 12000 long train demodulation", "V.17 12000 long train remodulation",
    "V.17 14400 short train demodulation", "V.17 14400 short train remodulation",
    "V.17 14400 long train demodulation", "V.17 14400 long train remodulation"};

void trace_command(const VmpEventData* e) {
  const auto& u = e->stUndef;
  GWLOG(1, "Index for Event=%d\r\n", u.ucIndex);
  GWLOG(1, "Command Class=%d\r\n", u.ucClass);
  GWLOG(1, "Command Type=%d\r\n", u.ucType);
  GWLOG(1, "Function Code=%3x\r\n", u.usFcode);
}

// The held-back mode switches and tone of a port, once no digit is in
// progress; each step looks again, as a new digit may start meanwhile.
void held_back(int port) {
  // Reads the code anew at each call. The receive thread may start a digit between two steps, and
  // what is left then stays held for a later call.
  auto idle = [port] { return ld(g_aucDtmfTone[port]) == 0; };
  // A held-back switch, unless the port is in data mode already: modem
  // pass-through on a modem port, else the switch itself.
  auto carry_out = [port](uint8_t& held, void (*mode)(int)) {
    if (!held) return;
    if (!g_bNonAdaptJitterSet[port]) (g_ModemFlag[port] ? SetPassThruModem : mode)(port);
    // Cleared also when the switch was skipped, so a request for a port already in data mode is
    // dropped and not tried again.
    held = 0;
  };
  if (!idle()) return;
  carry_out(g_oT38RsvdFlag[port], SetT38FaxOption);
  if (!idle()) return;
  carry_out(g_o711RsvdFlag[port], SetPassThruG711Fax);
  // Values from 128 up mean that no tone is held; 255 is written below once the tone is dealt
  // with.
  if (!idle() || g_oRsvdTone[port] >= 128) return;
  uint8_t tone = g_oRsvdTone[port];
  // For a member of a conference room the held tone is dropped without being started or stopped.
  if (IsMemberConfRoom(port) == 0) {
    // A held 0 is a request to stop the tone and is carried out even in fax mode, while starting a
    // tone is left out there.
    if (tone == 0) Vmp_Stop_Tone(port);
    else if (!g_bFaxMode[port]) Vmp_Start_Tone(port, tone, 0);
  }
  g_oRsvdTone[port] = 255;
}

// Sends table row 99 with only FIFO word 4 replaced. The tick uses 4 when the countdown runs out,
// and 0 when voice is detected or a new countdown begins.
void row99(int port, uint16_t word4) {
  Set_PassThru_Cmd(port, kRowVoiSiDet, [word4](PassThruCmd& r) { r.ausFifo[4] = word4; });
}

void fax_tone_ended(int port) {
  // A port already in data mode, or a board in hardware test, keeps its mode, but the peer may
  // still be told of the tone below.
  if (!g_bNonAdaptJitterSet[port] && !g_blHWTest) {
    GWLOG(6, "<<<<<<<<< AUTO FAX MODE >>>>>>>>>>>\r\n");
    // T.38 needs both the global switch and the port's data security flag; if either is missing
    // the port falls back to G.711 pass-through with its own gain setting.
    if (g_T38Enable && g_blDataSecurity[port]) {
      GWLOG(6, "Set up T.38 Fax Option \r\n");
      SetT38FaxOption(port);
    } else {
      GWLOG(6, "Set up Passthru Fax Option \r\n");
      g_oAutoFaxFlag[port] = 1;
      SetPassThruG711Fax(port);
      Set_PassThru_Gain(port, 34);
    }
    Set_PassThru_Cmd(port, kRowVoiceOpt);
  }
  // Does not depend on the mode switch above: under the same two conditions as T.38, the peer gets
  // the tone's kind as one byte.
  if (g_blDataSecurity[port] && g_T38Enable) {
    uint8_t fax = ld(g_oReceiveFaxToneData[port]);
    Evt_SendEventToHUBP(port, kEvtFaxTone, 1, &fax);
  }
  st(g_bReceiveFaxTone[port], 0);
}

void digit_accepted(int port) {
  uint8_t code = ld(g_oDigitDetectedData[port]);
  GWLOG(1, "g_bDigitDetected[P:%d] : Bypass=%d, SetVoiSiDetect=%d, Digit=%02x\r\n", port, g_oDtmfBypass[port],
        g_bSetVoiSiDetect, code);
  // Without bypass every accepted digit goes to the peer. With bypass nothing is sent, and only
  // A-D (codes 16 to 19) have an effect, on the voice detection countdown.
  if (!g_oDtmfBypass[port]) {
    Evt_SendEventToHUBP(port, kEvtDigit, 1, &code);
  } else if (g_bSetVoiSiDetect && code >= 16 && code <= 19) {
    // A running countdown is just set back to 40. Otherwise row 99 is sent with 0 and a new
    // countdown of 50 begins.
    if (g_bVoiSiDetEnabled[port]) {
      g_bVoiSiDetEnabled[port] = kVoiSiCountdownDigit;
    } else {
      row99(port, 0);
      g_bVoiSiDetEnabled[port] = kVoiSiCountdown;
    }
  }
  st(g_bDigitDetected[port], 0);
  // The only call of held_back, so postponed switches and tones are carried out after an accepted
  // digit. A digit rejected as too short does not release them.
  held_back(port);
}

}  // namespace

// Connection ids repeat every 3000, so 5 and 3005 both belong to port 5. A remainder of kMaxPorts
// or more gives -1, which callers must check before they index an array.
int EventPort(uint32_t id) {
  uint32_t port = id % kTdmPartBase;
  return port < static_cast<uint32_t>(kMaxPorts) ? static_cast<int>(port) : -1;
}

void PrintEventInfo(VmpEventData* e) {
  const auto& u = e->stUndef;
  GWLOG(1, "************************************\r\n");
  // A device event carries no channel, so it is traced and left before any port is looked up.
  if (u.ucLevel) {
    GWLOG(1, "EventReceived for Device=%d\r\n", static_cast<int>(u.uiId));
    trace_command(e);
    return;
  }
  GWLOG(1, "EventReceived for Channel=%d\r\n", static_cast<int>(u.uiId));
  // The first parameter word (w4) follows w3.
  uint16_t param = u.usCount > 1 ? u.ausWords[1] : 0;
  if (u.usFcode == 0x8017) {
    switch (param) {
      case 0x50: log_printf("\r\n Primary Silence Detector Period satisfied. >>>> \r\n"); break;
      case 0x51: log_printf("\r\n Secondary Silence Detector Period satisfied. >>>> \r\n"); break;
      case 0x52: {
        int port = EventPort(u.uiId);
        if (port < 0) break;
        log_printf("\r\n Voice detection occurred. >>>>>>>>>> port=%d\r\n", port);
        // Only noted here; ProcessCallBackVmp sends the commands that follow from it on its next
        // pass.
        st(g_bVoiSiDetected[port], 1);
        break;
      }
      default: GWLOG(1, "EventReceived : FnCode=0x8017, param=%02x\r\n", param); break;
    }
  } else if (u.usFcode == 0x8011) {
    // Keeps the index inside the 32 texts; a higher state is traced as a number together with the
    // whole command header.
    if (param < 32) {
      GWLOG(1, "Fax State : %s\r\n", kFaxStates[param]);
    } else {
      GWLOG(1, "Fax State : Default : %03x\r\n", param);
      trace_command(e);
    }
  }
}

// Tone and caller-ID events change port state, and so does an undefined event that reports voice.
// The remaining codes are only traced, and an unknown code is ignored without a trace.
void EventCallback(uint32_t code, VmpEventData* e) {
  if (!e) return;
  switch (code) {
    case eVMP_UNDEFINED_EVENT:
      PrintEventInfo(e);
      GWLOG(1, "UNdefined Event Received.\r\n");
      break;
    case eVMP_SPI_EVENT: GWLOG(1, "eVMP_SPI_EVENT\r\n"); break;
    case eVMP_TONE_DETECT_EVENT: tone_detected(e); break;
    case eVMP_NTE_TRANSMIT_COMPLETE_EVENT:
      GWLOG(1, "eVMP_NTE_TRANSMIT_COMPLETE_EVENT\r\n");
      GWLOG(1, "NTE_TRANSMIT_COMPLETE_EVENT on ConId:%d\r\n", static_cast<int>(e->stNteTx.uiConnId));
      break;
    case eVMP_NTE_RECVD_EVENT:
      GWLOG(1, "eVMP_NTE_RECVD_EVENT\r\n");
      GWLOG(1, "NTE_RECVD_EVENT on ConId:%d\r\n", static_cast<int>(e->stNteRx.uiConnId));
      GWLOG(1, "Paylod :%d\r\n", static_cast<int>(e->stNteRx.uiPayload));
      GWLOG(1, "PayloadTypeOverride :%d\r\n", e->stNteRx.usPtOverride);
      GWLOG(1, "PayloadType :%d\r\n", e->stNteRx.usPayloadType);
      GWLOG(1, "SSRC :%d\r\n", static_cast<int>(e->stNteRx.uiSsrc));
      break;
    case eVMP_CALLER_ID_CMPLT_EVENT: caller_id_complete(e); break;
    case eVMP_REMOTE_DETECT_EVENT:
      GWLOG(1, "eVMP_REMOTE_DETECT_EVENT\r\n");
      GWLOG(1, "REMOTE event detected pkt type = %02x event = %02x\r\n", e->stRemDet.ucPktType, e->stRemDet.ucEvent);
      break;
    case eVMP_FAX_SWITCH_CMPLT_EVENT:
      GWLOG(1, "FAX swithover completed at VMP forConnection %d on Event %d", static_cast<int>(e->stFaxSwitch.uiConnId),
            static_cast<int>(e->stFaxSwitch.uiFaxEvent));
      break;
    default: break;
  }
}

// This callback and the three after it only leave a trace and change no port state.
void DevEventCallback(uint32_t code, VmpEventData*) {
  GWLOG(1, "Inside Device Level Event Callback %d\r\n", static_cast<int>(code));
}
void GenericEventCallback(uint32_t, VmpEventData*) { GWLOG(1, "Inside Generic Event Callback\r\n"); }
void ConnEventCallback_0(uint32_t, VmpEventData*) {
  GWLOG(1, "Inside Conn Level Event Callback ConnEventCallback_0\r\r\n");
}
void ConnEventCallback_1(uint32_t, VmpEventData*) {
  GWLOG(1, "Inside Conn Level Event Callback ConnEventCallback_1\r\r\n");
}

// Slot p of the table, registered for the connection of port p and for the
// conference participants of timeslot p: hands the event on unchanged.
#define SLOT(p) \
  void ConnEventCallback_slot##p(uint32_t code, VmpEventData* e) { EventCallback(code, e); }
// The slot number does not reach EventCallback, which finds the port from the connection id in the
// event. An event that arrives through another slot is therefore still booked on the right port.
SLOT(0) SLOT(1) SLOT(2) SLOT(3) SLOT(4) SLOT(5) SLOT(6) SLOT(7)
SLOT(8) SLOT(9) SLOT(10) SLOT(11) SLOT(12) SLOT(13) SLOT(14) SLOT(15)
SLOT(16) SLOT(17) SLOT(18) SLOT(19) SLOT(20) SLOT(21) SLOT(22) SLOT(23)
SLOT(24) SLOT(25) SLOT(26) SLOT(27) SLOT(28) SLOT(29) SLOT(30) SLOT(31)
#undef SLOT

VmpEventCallback apfnConnEventCallbacks_daxl[32] = {
    ConnEventCallback_slot0,  ConnEventCallback_slot1,  ConnEventCallback_slot2,  ConnEventCallback_slot3,
    ConnEventCallback_slot4,  ConnEventCallback_slot5,  ConnEventCallback_slot6,  ConnEventCallback_slot7,
    ConnEventCallback_slot8,  ConnEventCallback_slot9,  ConnEventCallback_slot10, ConnEventCallback_slot11,
    ConnEventCallback_slot12, ConnEventCallback_slot13, ConnEventCallback_slot14, ConnEventCallback_slot15,
    ConnEventCallback_slot16, ConnEventCallback_slot17, ConnEventCallback_slot18, ConnEventCallback_slot19,
    ConnEventCallback_slot20, ConnEventCallback_slot21, ConnEventCallback_slot22, ConnEventCallback_slot23,
    ConnEventCallback_slot24, ConnEventCallback_slot25, ConnEventCallback_slot26, ConnEventCallback_slot27,
    ConnEventCallback_slot28, ConnEventCallback_slot29, ConnEventCallback_slot30, ConnEventCallback_slot31};

void ProcessCallBackVmp() {
  // The kMaxPorts bound protects the per-port arrays if g_cMaxChannel is set higher.
  for (int port = g_START_PORT_NO; port < g_cMaxChannel && port < kMaxPorts; port++) {
    if (ld(g_bReceiveFaxTone[port]) == 1) fax_tone_ended(port);
    // Counts down by one per call and stops at 0, only under this nation code.
    if (g_usNationCode == 0x44FF && g_oFskSendReadyFlag[port]) g_oFskSendReadyFlag[port]--;
    if (ld(g_bVoiSiDetected[port])) {
      // Cleared before the commands go out, so voice detected while they are sent is kept for the
      // next pass.
      st(g_bVoiSiDetected[port], 0);
      // Zero also keeps the countdown below from running out in this same pass and undoing the two
      // commands that follow.
      g_bVoiSiDetEnabled[port] = 0;
      Set_PassThru_EchoCancel(port, 1);
      row99(port, 0);
    }
    // Acts once, on the step from 1 to 0: no voice was detected in time, so echo cancel is set to
    // 0 and row 99 is sent with 4. At 0 the countdown rests.
    if (g_bVoiSiDetEnabled[port] && --g_bVoiSiDetEnabled[port] == 0) {
      Set_PassThru_EchoCancel(port, 0);
      row99(port, 4);
    }
    // Digits come after the countdown, so a countdown of 50 started here is first reduced on the
    // next pass and runs out on the 50th.
    if (ld(g_bDigitDetected[port], std::memory_order_acquire) == 1) digit_accepted(port);
  }
}
