// SLX analog line module, the operations the gateway itself never calls
// (offered to maintenance tools): line type, receive and transmit gains,
// the high-level bit's neighbours, capacitance measurement, line
// calibration, the test loop, a generated hook pulse and the duplication
// timer override. Each is a small read-modify-write of one prepared
// command of the line's block, under the guards of the line-feed set.
//
// Payload layouts the chip defines and the module only carries: the gain
// words (tables below), the calibration values (words 0-3: TX path offset,
// measurement equipment offset, IDAC gain correction, combined DC/DC
// voltage correction), the capacitance command (word 0 bit 15 starts a
// measurement; a read answers the three raw values tip-ring, tip-ground
// and ring-ground, bits 14-0, with bit 15 of the first still set while the
// chip measures), the duplication timer (bits 15-12 of
// the basic DC configuration's word 0) and the hook pulse (bit 13 of the
// line-mode word, which every mode change clears).
#include <cstring>

#include "line/drv_slx/src/slx_alm.h"

// Gain words of -24..+1 dB (receive) and -4..+24 dB (transmit), 1 dB steps.
// SYNTHETIC: the linear gain in Q14 (receive) and Q11 (transmit), in place
// of the chip maker's values.
const uint16_t SLX_AlmRxGain[SLX_ALM_RX_GAIN_MAX - SLX_ALM_RX_GAIN_MIN + 1] = {
    1034, 1160, 1301, 1460, 1638, 1838, 2063, 2314, 2597, 2914, 3269, 3668, 4115,
    4618, 5181, 5813, 6523, 7318, 8211, 9213, 10338, 11599, 13014, 14602, 16384, 18383};
const uint16_t SLX_AlmTxGain[SLX_ALM_TX_GAIN_MAX - SLX_ALM_TX_GAIN_MIN + 1] = {
    1292, 1450, 1627, 1825, 2048, 2298, 2578, 2893, 3246, 3642, 4086, 4585, 5144, 5772, 6476,
    7267, 8153, 9148, 10264, 11517, 12922, 14499, 16268, 18253, 20480, 22979, 25783, 28929, 32459};

namespace {

constexpr int kLineTypeErr = 0x704A;
constexpr uint16_t kHookPulse = 0x2000;  // line-mode bit 13
constexpr uint16_t kCapStart = 0x8000;
constexpr uint8_t kCmdTestLoop = 30;
constexpr uint32_t kEvtCapResult = 0x29000002, kEvtCapFailed = 0x29000003, kEvtNltCapResult = 0x29000006,
                   kEvtCalibrated = 0x36000001;
enum : uint32_t { kCalIdle = 0, kCalRunning = 1, kCalDone = 2 };

uint16_t& lm_word(SLX_ALM_CH* a) { return a->lineModeCmd[2]; }
uint8_t mode_of(const SLX_CHANNEL* ch) { return ch && ch->pALM ? ch->pALM->lineModeCmd[2] & SLX_LM_MODE_MASK : 0; }

// Sets the prepared mode and sends it; a refused write keeps the old word.
int send_mode(SLX_CHANNEL* ch, uint8_t mode) {
  uint16_t before = lm_word(ch->pALM);
  lm_word(ch->pALM) = static_cast<uint16_t>((before & ~SLX_LM_MODE_MASK) | mode);
  int r = SLX_CmdWrite(ch->pParent, ch->pALM->lineModeCmd);
  if (r) lm_word(ch->pALM) = before;
  return r;
}

// The guards of a measurement: a block, the converter type known, and the
// other line of a combined converter disabled.
int measure_guard(SLX_CHANNEL* ch) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  if (ch->pParent->bCombDcDcActive && mode_of(SLX_GetNeighbourChannel(ch)) != SLX_OPMODE_DISABLED)
    return SLX_statusTestNeighbour;
  return 0;
}

void dispatch(SLX_CHANNEL* ch, uint32_t id, uint32_t data) {
  SlxEvent e{};
  e.nCh = ch->nChannel;
  e.nModule = 1;
  e.nEventId = id;
  e.nData = data;
  SLX_TEL_Event_Dispatch(ch->pParent, &e);
}

void cal_from_words(SLX_CALIBRATION* c, const uint16_t* w) {
  c->nTxOffset = static_cast<int16_t>(w[0]);
  c->nMeasOffset = static_cast<int16_t>(w[1]);
  c->nIdacGain = static_cast<int16_t>(w[2]);
  c->nDcDcVoltage = static_cast<int16_t>(w[3]);
}

}  // namespace

int SLX_TEL_LL_ALM_Line_Type_Set(SLX_CHANNEL* ch, int type) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  return type >= 0 && type <= 2 ? 0 : kLineTypeErr;
}

int SLX_TEL_LL_ALM_Volume_Set(SLX_CHANNEL* ch, int rxDb, int txDb) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  if (rxDb < SLX_ALM_RX_GAIN_MIN || rxDb > SLX_ALM_RX_GAIN_MAX) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_ERR: RxGain Level out of range (%d), (allowed range %d..%d dB)\n", rxDb,
              SLX_ALM_RX_GAIN_MIN, SLX_ALM_RX_GAIN_MAX);
    return SLX_statusBadLamp;
  }
  if (txDb < SLX_ALM_TX_GAIN_MIN || txDb > SLX_ALM_TX_GAIN_MAX) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_ERR: TxGain Level out of range (%d), (allowed range %d..%d dB)\n", txDb,
              SLX_ALM_TX_GAIN_MIN, SLX_ALM_TX_GAIN_MAX);
    return SLX_statusBadLamp;
  }
  SLX_ALM_CH* a = ch->pALM;
  uint16_t old[2] = {a->gainCmd[2], a->gainCmd[3]};
  a->gainCmd[2] = SLX_AlmRxGain[rxDb - SLX_ALM_RX_GAIN_MIN];
  a->gainCmd[3] = SLX_AlmTxGain[txDb - SLX_ALM_TX_GAIN_MIN];
  int r = SLX_CmdWriteCopy(ch->pParent, a->gainCmd);
  if (r) a->gainCmd[2] = old[0], a->gainCmd[3] = old[1];
  return r;
}

int SLX_TEL_LL_ALM_LT_CheckCapMeasSup(SLX_CHANNEL* ch) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  return ch->pParent->bCMeas ? 0 : SLX_statusUnsupported;
}

int SLX_ALM_CapMeasInProgress(const SLX_CHANNEL* ch) { return ch->pALM && ch->pALM->capState[0] ? 1 : 0; }

int SLX_TEL_LL_ALM_LT_CapMeasStart(SLX_CHANNEL* ch) {
  if (int r = SLX_TEL_LL_ALM_LT_CheckCapMeasSup(ch)) return r;
  if (SLX_ALM_CapMeasInProgress(ch)) return 0;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  if (send_mode(ch, SLX_OPMODE_DISABLED)) return SLX_statusGr909WrErr;
  if (int r = measure_guard(ch)) return r;
  SLX_ALM_CH* a = ch->pALM;
  a->capCmd[2] = kCapStart;
  a->capCmd[3] = a->capCmd[4] = 0;
  a->capState[1] = a->capState[2] = a->capState[3] = 0;
  if (SLX_CmdWriteCopy(ch->pParent, a->capCmd)) return SLX_statusGr909WrErr;
  if (send_mode(ch, SLX_OPMODE_LINETEST)) return SLX_statusGr909WrErr;
  a->capState[0] = 1;
  return 0;
}

int SLX_TEL_LL_ALM_LT_CapMeasStop(SLX_CHANNEL* ch) {
  if (!SLX_ALM_CapMeasInProgress(ch)) return 0;
  if (send_mode(ch, SLX_OPMODE_DISABLED)) return SLX_statusGr909WrErr;
  ch->pALM->capState[0] = 0;
  return 0;
}

int SLX_TEL_LL_ALM_LT_CapMeasResult(SLX_CHANNEL* ch, SLX_CAP_RESULT* res) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  SLX_ALM_CH* a = ch->pALM;
  uint16_t cmd[2 + 3];
  SLX_CmdHdrSet(cmd, static_cast<uint8_t>(ch->nChannel - 1), 1, SLX_CMD_CAPACITANCE, 6);
  if (SLX_CmdRead(ch->pParent, cmd, cmd)) {
    dispatch(ch, kEvtCapFailed, 0);
    return SLX_statusGr909RdErr;
  }
  if (cmd[2] & kCapStart) return SLX_statusGr909NotReady;
  a->capState[0] = 0;
  for (int k = 0; k < 3; k++) a->capState[1 + k] = cmd[2 + k] & 0x7FFFu;
  SLX_ALM_CorrectLinemodeCache(ch, SLX_OPMODE_DISABLED);  // the chip ends the measurement disabled
  SLX_TEL_LL_ALM_NLT_Cap_Result(ch, res);
  dispatch(ch, kEvtCapResult, a->capState[1]);
  return 0;
}

int SLX_TEL_LL_ALM_NLT_Cap_Result(SLX_CHANNEL* ch, SLX_CAP_RESULT* res) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  const SLX_ALM_CH* a = ch->pALM;
  for (int k = 0; k < 3; k++) {
    res->aRaw[k] = static_cast<uint16_t>(a->capState[1 + k]);
    res->fCap[k] = static_cast<float>(res->aRaw[k]) / a->fCapFloat[k];
  }
  dispatch(ch, kEvtNltCapResult, res->aRaw[0]);
  return 0;
}

int slx_alm_Calibration_Start(SLX_CHANNEL* ch) {
  if (int r = measure_guard(ch)) return r;
  if (ch->pALM->nCalState == kCalRunning) return 0;
  if (send_mode(ch, SLX_OPMODE_CALIBRATION)) return SLX_statusLineModeWrErr;
  ch->pALM->nCalState = kCalRunning;
  return 0;
}

int slx_alm_Calibration_Stop(SLX_CHANNEL* ch) {
  if (ch->pALM->nCalState != kCalRunning) return 0;
  if (send_mode(ch, SLX_OPMODE_DISABLED)) return SLX_statusLineModeWrErr;
  ch->pALM->nCalState = kCalIdle;
  return 0;
}

int slx_alm_Calibration_Get(SLX_CHANNEL* ch, SLX_CALIBRATION* out) {
  SLX_ALM_CH* a = ch->pALM;
  uint16_t cmd[2 + 8];
  std::memcpy(cmd, a->calCmd, sizeof cmd);
  if (int r = SLX_CmdRead(ch->pParent, cmd, cmd)) return r;
  std::memcpy(&a->calCmd[2], &cmd[2], 16);
  std::memcpy(a->calCopy, &cmd[2], 16);
  cal_from_words(out, &cmd[2]);
  return 0;
}

int slx_alm_Calibration_Set(SLX_CHANNEL* ch, const SLX_CALIBRATION* in) {
  SLX_ALM_CH* a = ch->pALM;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  uint16_t cmd[2 + 8];
  std::memcpy(cmd, a->calCmd, sizeof cmd);
  cmd[2] = static_cast<uint16_t>(in->nTxOffset);
  cmd[3] = static_cast<uint16_t>(in->nMeasOffset);
  cmd[4] = static_cast<uint16_t>(in->nIdacGain);
  cmd[5] = static_cast<uint16_t>(in->nDcDcVoltage);
  SLXOS_PRN(SLXOS_PRN_HIGH,
            "Calibration set values. ch%d:\n  TX path offset %i\n  Measurement equipment offset %i\n  IDAC gain "
            "correction %i\n  Combined DC/DC voltage correction %i\n",
            ch->nChannel - 1, in->nTxOffset, in->nMeasOffset, in->nIdacGain, in->nDcDcVoltage);
  uint16_t sent[2 + 8];
  std::memcpy(sent, cmd, sizeof sent);
  if (int r = SLX_CmdWrite(ch->pParent, sent)) return r;
  std::memcpy(a->calCmd, cmd, sizeof cmd);
  return 0;
}

int SLX_TEL_LL_ALM_Calibration_Start(SLX_CHANNEL* ch) { return ch->pALM ? slx_alm_Calibration_Start(ch) : SLX_statusNoLineRes; }
int SLX_TEL_LL_ALM_Calibration_Stop(SLX_CHANNEL* ch) { return ch->pALM ? slx_alm_Calibration_Stop(ch) : SLX_statusNoLineRes; }
int SLX_TEL_LL_ALM_Calibration_Get(SLX_CHANNEL* ch, SLX_CALIBRATION* out) {
  return ch->pALM ? slx_alm_Calibration_Get(ch, out) : SLX_statusNoLineRes;
}
int SLX_TEL_LL_ALM_Calibration_Set(SLX_CHANNEL* ch, const SLX_CALIBRATION* in) {
  return ch->pALM ? slx_alm_Calibration_Set(ch, in) : SLX_statusNoLineRes;
}

int SLX_TEL_LL_ALM_Calibration_Finish(SLX_CHANNEL* ch) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->pALM->nCalState != kCalRunning) return 0;
  SLX_CALIBRATION c{};
  if (int r = slx_alm_Calibration_Get(ch, &c)) return r;
  SLX_ALM_CorrectLinemodeCache(ch, SLX_OPMODE_DISABLED);  // the chip leaves calibration disabled
  ch->pALM->nCalState = kCalDone;
  dispatch(ch, kEvtCalibrated, 0);
  return 0;
}

int SLX_TEL_LL_ALM_Calibration_Results(SLX_CHANNEL* ch, SLX_CALIBRATION* out) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->pALM->nCalState != kCalDone) return SLX_statusGr909NotReady;
  uint16_t w[4];
  std::memcpy(w, ch->pALM->calCopy, sizeof w);
  cal_from_words(out, w);
  SLXOS_PRN(SLXOS_PRN_HIGH,
            "Calibration results on channel %d:\n  TX path offset %i\n  Measurement equipment offset %i\n  IDAC gain "
            "correction %i\n",
            ch->nChannel - 1, out->nTxOffset, out->nMeasOffset, out->nIdacGain);
  return 0;
}

int SLX_TEL_LL_ALM_TestLoop(SLX_CHANNEL* ch, int on) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  uint16_t cmd[2 + 1];
  SLX_CmdHdrSet(cmd, static_cast<uint8_t>(ch->nChannel - 1), 1, kCmdTestLoop, 2);
  cmd[2] = on ? 1 : 0;
  return SLX_CmdWrite(ch->pParent, cmd);
}

int SLX_TEL_LL_ALM_TestHookGen(SLX_CHANNEL* ch) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  SLX_ALM_CH* a = ch->pALM;
  uint16_t before = lm_word(a);
  lm_word(a) = static_cast<uint16_t>(before | kHookPulse);
  int r = SLX_CmdWrite(ch->pParent, a->lineModeCmd);
  lm_word(a) = before;
  if (r) return SLX_statusLineModeWrErr;
  SLXOS_USecSleep(750);
  return SLX_CmdWrite(ch->pParent, a->lineModeCmd) ? SLX_statusLineModeWrErr : 0;
}

int SLX_TEL_LL_ALM_CfgDupTimer_Override(SLX_CHANNEL* ch, uint8_t value) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  if (value > 15) return SLX_statusBadLamp;
  SLX_ALM_CH* a = ch->pALM;
  uint16_t cmd[2 + 12];
  std::memcpy(cmd, a->basicCfgCmd, sizeof cmd);
  if (SLX_CmdRead(ch->pParent, cmd, cmd)) return SLX_statusDcCfgRdErr;
  cmd[2] = static_cast<uint16_t>((cmd[2] & 0x0FFF) | value << 12);
  if (SLX_CmdWrite(ch->pParent, cmd)) return SLX_statusDcCfgWrErr;
  std::memcpy(a->basicCfgCmd, cmd, sizeof cmd);
  a->nDupTimer = value;
  return 0;
}
