// Operator-variant caller-ID patches.
#include "core/gw_operator.h"

#include <cstdio>

#include "dsp/vmp_country.h"
#include "voice/passthru_table.h"

void YB_PassThruCmds() {
  // The reference changes the template in place, so the old value must be printed before the
  // assignment.
  uint16_t& w = g_stPassThruCmds[CND_CLI_SET_PARAM].ausFifo[8];
  std::printf("g_stPassThruCmds[CND_CLI_SET_PARAM].ausFifo[8] = 0x%04x => ", w);
  w = 0x6000;
  std::printf("0x%04x\n\r", w);
}

void YB_CountryInfo() {
  uint16_t& m = astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits;
  std::printf("astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits = 0x%04x =>", m);
  // 96 is 0x60, the same count that 0x6000 carries in its high byte in YB_PassThruCmds.
  m = 96;
  std::printf("0x%04x\n\r", m);
}
