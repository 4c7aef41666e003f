// The library's country table: tone definitions, caller-ID sending and
// detection parameters per country. Row 0 is the one the gateway uses and
// rewrites at run time (tone plan, DTMF levels and durations).
#pragma once

#include <cstdint>

constexpr int kVmpToneDefs = 84;
constexpr int kVmpToneSegments = 4;
constexpr int kVmpCountries = 2;

struct VmpToneSegment {
  uint16_t usFreq1;   // Hz, at most 4000
  uint16_t usLevel1;  // at most 692
  uint16_t usFreq2;   // Hz, 0 = single tone
  uint16_t usLevel2;
  uint16_t usOnTime;   // ms
  uint16_t usOffTime;  // ms
};

struct VmpToneDef {
  uint8_t ucDirection;  // written on a copy when the tone starts
  uint8_t aucRsvd1[3];
  uint8_t ucOption1;
  uint8_t ucRsvd2;
  uint16_t usOption2;
  uint8_t ucOption3;
  uint8_t ucRsvd3;
  uint16_t usOption4;
  uint8_t ucMode;        // at most 3
  uint8_t ucFlag;        // 0 or 1
  uint8_t ucRepetition;  // 0xFF = until stopped, else a count
  uint8_t ucSegments;    // 1-4, 0 = undefined tone
  VmpToneSegment astSegment[kVmpToneSegments];
};
static_assert(sizeof(VmpToneDef) == 64);

struct VmpOnhookParam {
  uint16_t usMarkBits;
  uint16_t usParam1;
  uint16_t usParam2;
  uint8_t ucParam3;  // 0-3
  uint8_t ucParam4;
  uint16_t usParam5;
};
static_assert(sizeof(VmpOnhookParam) == 10);

// Caller-ID sending (312 bytes on the board; the last word is a pointer).
struct VmpCallerIdParams {
  uint8_t ucMsgKind;  // 1 off-hook, 0 on-hook; set per call
  uint8_t ucFlag;
  uint8_t ucMsgLen;
  uint8_t aucMsg[255];
  uint8_t aucRsvd1[2];
  uint8_t ucParam260;
  uint8_t ucParam261;
  uint8_t ucParam262;
  uint8_t ucRsvd263;
  uint16_t usParam264;
  uint8_t ucParam266;
  uint8_t ucRsvd267;
  VmpOnhookParam stOnhookParam;
  uint16_t usAlertFreq1;  // Hz
  uint16_t usAlertFreq2;  // Hz
  uint16_t usParam282;
  uint16_t usParam284;
  uint16_t usParam286;
  uint8_t ucParam288;
  uint8_t ucParam289;
  uint16_t usParam290;  // at most 40
  uint16_t usParam292;  // at most 4000
  uint8_t ucParam294;
  uint8_t ucParam295;
  uint16_t usParam296;  // at most 630
  uint8_t aucRsvd2[2];
  uint32_t ulAlertTone;  // alert tone before the message: 0 no
  uint32_t ulParam304;
  const VmpToneDef* pstAlertTone;  // filled per call from tone 25 of the row
};

// Caller-ID detection defaults (36 bytes).
struct VmpCidDetParams {
  uint32_t aulParam[3];
  uint16_t usParam12;
  uint16_t usParam14;
  uint32_t ulParam16;
  uint8_t aucParam20[4];
  uint32_t ulParam24;
  uint32_t ulParam28;
  uint8_t ucEnable;  // the caller's enable value
  uint8_t aucRsvd[3];
};
static_assert(sizeof(VmpCidDetParams) == 36);

struct CountryInfo {
  VmpToneDef astToneDefs[kVmpToneDefs];
  VmpCallerIdParams stCallerIdParams;
  VmpCidDetParams stCidDetParams;
};

extern CountryInfo astCountryInfoList_g[kVmpCountries];

// The table's defaults (row 0 or 1); also how tests restore it.
CountryInfo DMGR_CountryDefaults(int row);
