// Tone, ring, DTMF and line-attribute commands of the peer (messages 68-72),
// run by the main loop's dispatch: tones played by the DSP towards the line
// (on the port's conference participant while it is in a conference),
// ringing through the line services, DTMF digits played into the call, the
// DTMF mode, the caller-ID method and the codec coefficient set; and the
// level rule of DTMF tones, which writes the DSP library's tone table
// before each DTMF tone starts.
#include "voice/vp_tonecmd.h"

#include <algorithm>
#include <cstdio>

#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "dsp/vmp_country.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_connect.h"
#include "voice/vp_ports.h"

namespace {

constexpr int kDefaultGain = 21, kDefaultCoeffType = 3;
// The country row every tone start uses.
constexpr int kToneCountry = 0;

bool valid_port(int port) { return port >= 0 && port < kMaxPorts; }

// The IE area of a handler's message: it starts 3 bytes after the code.
ie::Walk area(const uint8_t* code, int len) {
  return ie::Walk(code ? code + 3 : nullptr, code && len > 3 ? static_cast<size_t>(len - 3) : 0);
}

// Stops the tone the peer started: on the port's conference participant
// (no longer the conference's tone, which its room's end would give back
// to the port), or the port's own.
void tone_off(int port, uint32_t part) {
  if (part) {
    Vmp_Stop_Tone_ConnID(part);
    g_oConfStartTone[port] = 0;
  } else {
    vmp_currentToneStop(port);
  }
}

}  // namespace

int DtmfLevelIndex(int port, int tone, int direction) {
  if (!valid_port(port) || tone < 0 || tone >= kToneRecords) return kDtmfLevelMin;
  int level;
  if (direction == 1) {
    level = g_oDefaultRTP_HDTMFLevel;
  } else {
    // The correction is negative for gains above neutral: a sum below the
    // table stays at its bottom rather than wrapping to its top.
    level = g_sIPKTSToneRingTbl[tone] + static_cast<int32_t>(g_IncGain[port]);
  }
  return std::clamp(level, kDtmfLevelMin, kDtmfLevelMax);
}

void SetOneDTMF_PCMConfigureLevel(int port, int tone, int direction) {
  if (!valid_port(port) || tone < kDtmfToneFirst || tone > kDtmfToneLast) return;
  int level = DtmfLevelIndex(port, tone, direction);
  if (direction != 1)
    GWLOG(1, "DTMF_PCMConfigureLevel : port=%d, dtmf=%d, CurGain=%d, DtmfGain=%d\r\n", port, tone,
          g_oCurrentGain[port], level);
  VmpToneSegment& s = astCountryInfoList_g[kToneCountry].astToneDefs[tone].astSegment[0];
  s.usLevel2 = g_sToneLevelTbl[level];
  s.usLevel1 = g_sToneLevelTbl[level - 2];
}

void Cmd_ToneRingCmdSvc(int port, const uint8_t* code, int len) {
  if (!valid_port(port)) return;
  int gain = kDefaultGain;
  uint8_t tone = 0, on = 0;
  for (const ie::Elem& e : area(code, len)) {
    if (e.id == IPS_IE_GAIN && e.len >= 1) {
      gain = e.v[0];
    } else if (e.id == IPS_IE_TONE_RING_TYPE && e.len >= 1) {
      tone = e.v[0];  // the last one counts
      on = e.len >= 2 ? e.v[1] : 0;
    } else if (e.id == TONE_IE_CALLERID_TYPE && e.len >= 1) {
      g_CidSendType[port] = e.v[0] == 1 ? 1 : 2;
      GWLOG(1, "ToneRingCmdSvc > CALLERID_TYPE : %s\n", e.v[0] == 1 ? "CID_TYPE_DTMF" : "CID_TYPE_FSK");
    }
  }
  g_oCurrentRingIndex[port] = on ? tone : 0;
  if (tone == 22 || tone == 23 || tone == 26) {
    RingType[port] = tone == 22 ? 0 : tone == 23 ? 1 : 2;
    SLTG_RingCommand(port, RingType[port], on);
    return;
  }
  uint32_t part = IsMemberConfRoom(port);
  if (tone == 0) {
    tone_off(port, part);
    if (!part) {
      SLTG_RingCommand(port, 0, 0);
      SLTG_RingCommand(port, 1, 0);
    }
    return;
  }
  if (!on) {
    tone_off(port, part);
    return;
  }
  if (part) {
    Vmp_Start_Tone_ConnID(port, part, tone, 0);
    return;
  }
  if (g_uiConId[port] < 0) {
    GWLOG(1, "Vmp_Create_Channel : %d ****************************** \r\n", port);
    Vmp_Create_Channel(port);
  }
  Set_PassThru_Gain(port, gain);
  if (tone == g_AudioToneIPKTS[port] || g_bFaxMode[port]) return;
  GWLOG(1, "Vmp_Start_Tone : %d ****************************** \r\n", port);
  g_AudioToneIPKTS[port] = tone;
  Vmp_Start_Tone(port, tone, 0);
}

// Message 69 carries nothing the gateway uses.
void Cmd_DTMFDigitRTPSendCommand(int, const uint8_t* code, int len) {
  for (const ie::Elem& e : area(code, len)) (void)e;
}

// A mixed voice set-up that never came to be: the message's gain,
// connect index (twice), payload type and packet time are looked up and
// left unused. Nothing in the gateway calls it or End_Mix_Voice.
void Start_Mix_Voice(int, const uint8_t* code, int len) {
  for (uint8_t id : {IPS_IE_GAIN, IPS_IE_RTP_PORT_IDX, IPS_IE_RTP_PORT_IDX, IPS_IE_RTP_CODEC_TYPE,
                     IPS_IE_PACKETIZATION})
    for (const ie::Elem& e : area(code, len))
      if (e.id == id) break;
}

int End_Mix_Voice(int value) { return value; }

// The coefficient type (3 without IE 35, or with an empty IE area) matters
// only as 0 on port 0: the 600 Ohm set for every codec.
int SLTG_SetLineAttributes(int port, const uint8_t* code, int len) {
  if (len <= 3) return kDefaultCoeffType;
  int type = kDefaultCoeffType;
  for (const ie::Elem& e : area(code, len))
    if (e.id == LATTR_IE_COEFF_TYPE && e.len >= 1) type = e.v[0];
  if (type == 0 && port == 0) {
    std::printf("LineAttributes[P:%d] : LCF_COEFF_TYPE >>> 600 Ohm\r\n", type);
    IPKTS_SetLcfVars(3);
  }
  return type;
}

void LineAttributesMsg(int port, const uint8_t* code, int len) { SLTG_SetLineAttributes(port, code, len); }

void Cmd_DTMFDigitCommand(int port, const uint8_t* code, int len) {
  if (!valid_port(port) || len <= 3) return;
  int digit = -1;
  for (const ie::Elem& e : area(code, len)) {
    if (e.id != IPS_IE_TONE_RING_TYPE || e.len < 1) continue;
    int d = e.v[0] & 0x7F;
    if (d > 0) digit = d - 1;
  }
  if (digit < 0 || !g_VoiceConnectedChan[port]) return;
  if (uint32_t part = IsMemberConfRoom(port)) {
    GWLOG(1, "Port %d Vmp_Start_Tone Conf(%d) dtmf_val : %02x)\r\n", port, static_cast<int>(part), digit);
    Vmp_Start_Tone_ConnID(port, part, kDtmfToneFirst + digit, 0);
  } else {
    GWLOG(1, "Port %d Vmp_Start_Tone dtmf_val : %02x)\r\n", port, digit);
    Vmp_Start_Tone(port, kDtmfToneFirst + digit, 0);
  }
}

void Cmd_DTMFModeCommand(int port, const uint8_t* code, int len) {
  if (!valid_port(port)) return;
  const uint8_t* detect = nullptr;
  for (const ie::Elem& e : area(code, len))
    if (e.id == IPS_IE_DETECT_DTMF && e.len >= 1) detect = e.v;
  if (!detect) return;
  if (*detect) {
    g_oDtmfBypass[port] = 0;
    Set_PassThru_Cmd(port, VOIP_DTMF_OPT_INVOICE_DISABLE);
    Set_PassThru_Cmd(port, TONE_DETECT_ENABLE);
    return;
  }
  VP_DtmfBypassOn(port);
}
