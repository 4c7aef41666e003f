// DSP library OS wrappers: counting semaphores (used as locks and signals).
#pragma once

#include <cstdint>

struct UT_Sem;
constexpr uint32_t UT_WAIT_FOREVER = 0xFFFFFFFEu;

UT_Sem* UT_SemInit(uint32_t initial);
// 0 taken; -1 time-out, error or NULL semaphore.
int UT_SemWait(UT_Sem* sem, uint32_t ms);
int UT_SemPost(UT_Sem* sem);
int UT_SemDestroy(UT_Sem* sem);
