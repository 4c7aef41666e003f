// The library's configuration and default tables: the configuration record,
// the default VoIP and FoIP channel records, the conference defaults, the
// device configuration table (codecs and memory map per device type) and
// the country table (vmp_country.h). Installed at library start.
#pragma once

#include <cstdint>

#include "dsp/vmp_country.h"
#include "dsp/vmp_params.h"

// Conference defaults (52 bytes).
struct VmpConfDefaults {
  uint32_t ulUnused;
  uint16_t ausDts[12];  // DTS parameters when a conference is created without its own
  uint32_t ulAgcA;      // participant AGC switches
  uint32_t ulAgcB;
  uint8_t ucMode1, ucMode2;
  uint16_t us38, us40, us42;
  int16_t s44;
  uint16_t us46;
  int16_t s48;
  uint16_t usRsvd;
};
static_assert(sizeof(VmpConfDefaults) == 52);

struct VmpConfig {
  uint32_t ulRespTimeout;  // seconds, the response timer of every command
  uint32_t ulMaxDevices;   // device slots
  uint32_t ulCountries;    // rows of the country table
  CountryInfo* pstCountries;
  VmpConfDefaults* pstConfParams;
  VmpVoipParams* pstVoipDefaults;
  VmpFoipParams* pstFoipDefaults;
};

// One codec of a device type.
struct VmpCodecCaps {
  uint32_t ulSupported;
  uint16_t usCoding;  // the media processor's coding value
  uint8_t ucRanges;   // packet-interval ranges, 0-2 (0: any interval)
  uint8_t ucRsvd;
  struct {
    uint8_t ucMax, ucMin;  // ms
    uint8_t aucRsvd[2];
  } astRange[2];
};
static_assert(sizeof(VmpCodecCaps) == 16);

constexpr int kVmpCodecs = 32;
constexpr int kVmpDeviceTypes = 3;

struct VmpDeviceConfig {
  VmpCodecCaps astCodec[kVmpCodecs];
  uint32_t ulMemAreas;
  uint32_t aulMemStart[4];
  uint32_t aulMemSize[4];
};

extern VmpConfig stVMPConfig_g;
extern VmpVoipParams stVoipDefaultParams_g;
extern VmpFoipParams stFoipDefaultParams_g;
extern VmpConfDefaults stConfParams_g;
extern VmpDeviceConfig astDeviceConfig_g[kVmpDeviceTypes];

void DMGR_SetVMPDefaults(VmpConfig* cfg);
void DMGR_SetVoIPDefaults(VmpVoipParams* p);
void DMGR_SetFoIPDefaults(VmpFoipParams* p);
void DMGR_SetVMPDeviceConfig(VmpDeviceConfig* rows);
