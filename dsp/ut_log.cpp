// Log-threshold presets under the DSP library's semaphore.
#include "dsp/ut_log.h"

#include <cstdio>

#include "dsp/ut_osw.h"
#include "platform/log.h"

void* pstDebugSem_g = nullptr;

int UT_SetDebugLevel(uint8_t type, uint8_t level) {
  // Before the DSP library starts there is no semaphore: change unguarded.
  if (pstDebugSem_g) UT_SemWait(static_cast<UT_Sem*>(pstDebugSem_g), UT_WAIT_FOREVER);
  // Thresholds of modules 0-3 per preset; 0 = unchanged.
  static const uint8_t presets[7][4] = {
      {6, 6, 6, 6}, {1, 6, 6, 6}, {1, 3, 6, 6}, {1, 1, 6, 6},
      {1, 1, 1, 6}, {1, 6, 6, 1}, {1, 1, 1, 1},
  };
  if (type <= 6) {
    for (int m = 0; m < 4; m++) aucSeverity_g[m] = presets[type][m];
    aucSeverity_g[4] = level;
  } else if (type == 7) {
    if (level == 1) {
      aucSeverity_g[5] = 1;
      std::printf(" [TRUE]");
    } else if (level == 6) {
      aucSeverity_g[5] = 6;
      std::printf(" [FALSE]");
    }
  }
  return UT_SemPost(static_cast<UT_Sem*>(pstDebugSem_g));
}

int UT_InitLog() {
  pstDebugSem_g = UT_SemInit(1);
  return 0;
}

int UT_CloseLog() {
  if (pstDebugSem_g) UT_SemDestroy(static_cast<UT_Sem*>(pstDebugSem_g));
  pstDebugSem_g = nullptr;
  return 0;
}
