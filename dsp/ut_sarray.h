// DSP library sorted array with binary search (the transport's device list
// and the manager's device index), with its own lock. Keys compare as
// unsigned 32-bit numbers; empty and removed slots hold kUtNoKey.
#pragma once

#include <cstdint>

struct UT_Sem;

constexpr uint32_t kUtNoKey = 0xFFFFFFFEu;

struct UT_SortedItem {
  uint32_t ulKey;
  void* pvData;
};

struct UT_SortedArray {
  UT_SortedItem* pstItems;
  uint32_t ulCapacity;
  uint32_t ulCount;
  UT_Sem* pstSem;
};

UT_SortedArray* UT_CreateSortedArray(uint32_t capacity);
// 0, or -1 for a NULL argument or a full array.
int UT_AddElement(UT_SortedArray* a, const UT_SortedItem* item);
// 0, or -1 when no element has the item's key.
int UT_RemElement(UT_SortedArray* a, const UT_SortedItem* item);
// The data pointer of the element with the key, or NULL.
void* UT_SearchElement(uint32_t key, UT_SortedArray* a);
void UT_DeleteSortedArray(UT_SortedArray* a);
void UT_SortArray(UT_SortedArray* a);

// Byte order of the target (little-endian) and the 32-bit swap used on a
// big-endian one.
int UT_IsLittleEndian();
void UT_BtoLl(uint32_t* v);
