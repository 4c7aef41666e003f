// Log-threshold changes of the DSP library's OS layer: the presets of
// aucSeverity_g (platform/log.h), serialised by the library's semaphore.
#pragma once

#include <cstdint>

extern void* pstDebugSem_g;  // UT_Sem, made by UT_InitLog

int UT_SetDebugLevel(uint8_t type, uint8_t level);
int UT_InitLog();
int UT_CloseLog();
