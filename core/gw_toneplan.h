// Tone plan from the peer: cadences (message 5) and frequencies (message 6)
// collected into tone records and written over country row 0's tone
// definitions once both arrived; applying the plan completes registration.
#pragma once

#include <cstdint>

#include "core/base/gw_peervals.h"  // kToneRecords
#include "dsp/vmp_country.h"


struct ToneGenRecord {
  uint8_t ucRepetition;  // 0xFF = until stopped
  uint8_t ucSegments;    // 1-4
  VmpToneSegment astSegment[kVmpToneSegments];  // level words left 0
};

extern ToneGenRecord axToneGenParams[kToneRecords];
extern uint8_t g_oCadenceLen;   // records received
extern uint8_t g_oSetCadence;   // completed plan messages since the last application

// Message 5 and 6: pointer to the message code byte, IE-area length + 3.
void Cmd_SetToneCadence(const uint8_t* code, int len);
void Cmd_SetToneFrequency(const uint8_t* code, int len);
// Stores cadence records (10 bytes each) from record position first up to
// g_oCadenceLen - 1; records holds at least that many.
void IPKTS_Cadence_Setup(int first, const uint8_t* records);
// 4 bytes per tone for records 0 to g_oCadenceLen - 1.
void IPKTS_Frequency_Setup(const uint8_t* freqs);
// Writes records 0 to count - 1 into country row 0.
void _ConfigureIPKTS_RingTone(int count);
// Start-up state of the plan (records cleared, counts and levels at load).
void ToneplanReset();
