// Tone plan download.
#include "core/gw_toneplan.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/base/gw_peervals.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "platform/ie.h"
#include "platform/log.h"

// Collects the peer's tone plan in axToneGenParams and copies it into country row 0. Cadence
// messages store repetition and on/off times, and the frequency message then fills the segments
// they counted, so cadences have to arrive first. g_oCadenceLen is the record count shared by all
// steps, and the second completed message applies the plan.
ToneGenRecord axToneGenParams[kToneRecords];
uint8_t g_oCadenceLen = 28;
uint8_t g_oSetCadence;
namespace {
// Time unit, repetition, then four on/off pairs: 2 + 4 x 2 bytes.
constexpr int kCadenceRecLen = 10;

// The first IE of a plan message when it has the expected id and fits the
// area: its value and length.
bool first_ie(const uint8_t* code, int len, uint8_t id, const uint8_t** value, int* vlen) {
  // Three header bytes plus an IE's id and length are the least that can be read.
  if (!code || len < 3 + 2) return false;
  ie::Walk w(code + 3, static_cast<size_t>(len - 3));
  ie::Elem e;
  if (!w.next(&e) || e.id != id) return false;
  *value = e.v;
  *vlen = e.len;
  return true;
}

// The first completion only counts. On the second the tone table is written before g_bSetCadence
// is raised, so the flag never announces a plan that is not in place.
void plan_message_done() {
  if (++g_oSetCadence < 2) return;
  g_wHUBPPolling = 0;
  g_oSetCadence = 0;
  _ConfigureIPKTS_RingTone(g_oCadenceLen);
  g_bSetCadence = 1;
}
}  // namespace

void ToneplanReset() {
  std::memset(axToneGenParams, 0, sizeof axToneGenParams);
  g_oCadenceLen = 28;
  g_oSetCadence = 0;
}

void IPKTS_Cadence_Setup(int first, const uint8_t* records) {
  for (int k = first; k < g_oCadenceLen && k < kToneRecords; k++) {
    // Records in the message count from 0 even when they are stored from position first on.
    const uint8_t* c = records + (k - first) * kCadenceRecLen;
    ToneGenRecord& t = axToneGenParams[k];
    // One less than the received count: 3 becomes 2 and 1 becomes 0. A received 0 wraps to 0xFF
    // and so also means until stopped.
    t.ucRepetition = c[1] == 0xFF ? 0xFF : static_cast<uint8_t>(c[1] - 1);
    t.ucSegments = 0;
    for (int s = 0; s < kVmpToneSegments; s++) {
      uint8_t on = c[2 + 2 * s], off = c[3 + 2 * s];
      // A zero on-time ends the list; segments after it keep the times of an earlier plan.
      if (on == 0) break;
      // The largest product, 255 x 255 = 65025, still fits 16 bits.
      t.astSegment[s].usOnTime = static_cast<uint16_t>(c[0] * on);
      t.astSegment[s].usOffTime = static_cast<uint16_t>(c[0] * off);
      t.ucSegments++;
    }
    // At least one segment, so that the record still receives its frequencies.
    if (t.ucSegments == 0) t.ucSegments = 1;
  }
}

void Cmd_SetToneCadence(const uint8_t* code, int len) {
  const uint8_t* v;
  int n;
  if (!first_ie(code, len, IPS_IE_SYS_CANDENCE, &v, &n) || n < 1) return;
  // 251 value bytes make 25 records; an incomplete last record is dropped.
  int count = (n - 1) / kCadenceRecLen;
  uint8_t flag = v[0];
  if (flag == 1) {
    // A plan holds at most the record table; further records are dropped.
    g_oCadenceLen = static_cast<uint8_t>(std::min(count, kToneRecords));
    IPKTS_Cadence_Setup(0, v + 1);
  } else if (flag & 0x03) {
    // Appends behind the records held so far. The new length must be set before the setup call,
    // whose loop stops there and so reads only records that were received.
    int first = g_oCadenceLen;
    g_oCadenceLen = static_cast<uint8_t>(std::min(first + count, kToneRecords));
    IPKTS_Cadence_Setup(first, v + 1);
    // Bit 7 marks the last block: 0x82 appends and completes the cadences, 0x02 only appends.
    if (flag & 0x80) plan_message_done();
  }
}

void IPKTS_Frequency_Setup(const uint8_t* freqs) {
  for (int i = 0; i < g_oCadenceLen && i < kToneRecords; i++) {
    bytes::Reader r(freqs + 4 * i, 4);
    uint16_t f1 = r.be16(), f2 = r.be16();
    ToneGenRecord& t = axToneGenParams[i];
    // All segments of a tone share one frequency pair; a record without segments takes none.
    for (int s = 0; s < t.ucSegments && s < kVmpToneSegments; s++) {
      t.astSegment[s].usFreq1 = f1;
      t.astSegment[s].usFreq2 = f2;
    }
  }
}

void Cmd_SetToneFrequency(const uint8_t* code, int len) {
  const uint8_t* v;
  int n;
  if (!first_ie(code, len, IPS_IE_SYS_FREQUENCY, &v, &n)) return;
  // The frequency count replaces the cadence count, so 60 frequencies after 82 cadence records
  // leave a plan of 60 tones.
  g_oCadenceLen = static_cast<uint8_t>(std::min(n / 4, kToneRecords));
  IPKTS_Frequency_Setup(v);
  plan_message_done();
}

void _ConfigureIPKTS_RingTone(int count) {
  count = std::clamp(count, 0, kToneRecords);
  GWLOG(6, "ConfigureIPKTS_RingTone : Cnt=%d\r\n", count);
  GWLOG(6, "g_sToneLevelTbl : ");
  VmpToneDef* defs = astCountryInfoList_g[0].astToneDefs;
  for (int i = 0; i < count; i++) {
    const ToneGenRecord& t = axToneGenParams[i];
    VmpToneDef& d = defs[i];
    uint16_t level = ToneLevelOf(i);
    d.ucRepetition = t.ucRepetition;
    d.ucSegments = t.ucSegments;
    for (int s = 0; s < kVmpToneSegments; s++) {
      const VmpToneSegment& src = t.astSegment[s];
      VmpToneSegment& dst = d.astSegment[s];
      dst.usFreq1 = src.usFreq1;
      // An absent frequency gets level 0, for the second one below as well.
      dst.usLevel1 = src.usFreq1 ? level : 0;
      dst.usFreq2 = src.usFreq2;
      dst.usLevel2 = src.usFreq2 ? level : 0;
      dst.usOnTime = src.usOnTime;
      dst.usOffTime = src.usOffTime;
    }
    GWLOG(6, "%d, ", g_sIPKTSToneRingTbl[i]);
  }
}
