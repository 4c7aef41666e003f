// DSP library sorted array and the endianness routines.
#include "dsp/ut_sarray.h"

#include <new>

#include "dsp/ut_osw.h"
#include "platform/log.h"

// Hands out an array only when record, slots and lock were all obtained; on failure it frees what
// it has and returns null.
UT_SortedArray* UT_CreateSortedArray(uint32_t capacity) {
  auto* a = new (std::nothrow) UT_SortedArray{nullptr, capacity, 0, nullptr};
  if (!a) return nullptr;
  // At least one slot is allocated even for capacity 0; UT_AddElement still refuses, since count 0
  // is not below capacity 0.
  a->pstItems = new (std::nothrow) UT_SortedItem[capacity ? capacity : 1];
  a->pstSem = UT_SemInit(1);
  if (!a->pstItems || !a->pstSem) {
    if (!a->pstSem) UT_ErrorLog(LOG_MOD_UT, "UT_CreateSortedArray : SemInit failed so array can not be created");
    // UT_SemDestroy accepts null, as does delete[], so one path serves whichever of the two
    // allocations failed.
    UT_SemDestroy(a->pstSem);
    delete[] a->pstItems;
    delete a;
    return nullptr;
  }
  for (uint32_t i = 0; i < capacity; i++) a->pstItems[i] = {kUtNoKey, nullptr};
  return a;
}

namespace {
// Ascending bubble sort of the first count items (the caller holds the lock).
void sort_locked(UT_SortedArray* a) {
  // Written as i + 1 < count because count - 1 would wrap on an empty array. After pass i the i +
  // 1 largest keys are in place at the end.
  for (uint32_t i = 0; i + 1 < a->ulCount; i++)
    for (uint32_t j = 0; j + 1 < a->ulCount - i; j++)
      if (a->pstItems[j].ulKey > a->pstItems[j + 1].ulKey) {
        // Only a strictly larger key is swapped, so equal keys keep their order of insertion.
        UT_SortedItem t = a->pstItems[j];
        a->pstItems[j] = a->pstItems[j + 1];
        a->pstItems[j + 1] = t;
      }
}
}  // namespace

void UT_SortArray(UT_SortedArray* a) {
  if (!a) return;
  UT_SemWait(a->pstSem, UT_WAIT_FOREVER);
  sort_locked(a);
  UT_SemPost(a->pstSem);
}

int UT_AddElement(UT_SortedArray* a, const UT_SortedItem* item) {
  if (!a || !item) {
    VLOG(LOG_MOD_UT, 4, "Array passed for adding an element was NULL");
    return -1;
  }
  UT_SemWait(a->pstSem, UT_WAIT_FOREVER);
  if (a->ulCount >= a->ulCapacity) {
    UT_SemPost(a->pstSem);
    VLOG(LOG_MOD_UT, 4, "Array passed is already full");
    return -1;
  }
  // The new item starts at the end and moves down one place per pass: 3, 5, 1 becomes 3, 1, 5 and
  // then 1, 3, 5.
  a->pstItems[a->ulCount++] = *item;
  sort_locked(a);
  UT_SemPost(a->pstSem);
  return 0;
}

int UT_RemElement(UT_SortedArray* a, const UT_SortedItem* item) {
  if (!a || !item) return -1;
  UT_SemWait(a->pstSem, UT_WAIT_FOREVER);
  for (uint32_t i = 0; i < a->ulCount; i++) {
    if (a->pstItems[i].ulKey != item->ulKey) continue;
    // The emptied slot is sorted to the end while the count still covers it, then the count drops.
    // Removing 1 from 1, 3, 5 gives 3, 5, kUtNoKey with count 2. Lowering the count first would
    // leave the last element outside the sort.
    a->pstItems[i] = {kUtNoKey, nullptr};
    sort_locked(a);
    a->ulCount--;
    UT_SemPost(a->pstSem);
    return 0;
  }
  UT_SemPost(a->pstSem);
  VLOG(LOG_MOD_UT, 4, "UT_RemElement: Element not found\n");
  return -1;
}

// Null is returned both for a miss and for an element whose data is null; only the log line tells
// them apart.
void* UT_SearchElement(uint32_t key, UT_SortedArray* a) {
  VLOG(LOG_MOD_UT, 1, "UT_SearchElement Entry\n");
  if (!a) return nullptr;
  UT_SemWait(a->pstSem, UT_WAIT_FOREVER);
  if (a->ulCount == 0) {
    UT_SemPost(a->pstSem);
    VLOG(LOG_MOD_UT, 1, "UT_SearchElement Exit - No Element in the List\n");
    return nullptr;
  }
  // Signed 64-bit indexes let hi start from any 32-bit count, and lo + hi cannot overflow.
  int64_t lo = 0, hi = static_cast<int64_t>(a->ulCount) - 1;
  void* found = nullptr;
  bool hit = false;
  while (hi >= lo) {
    int64_t mid = (lo + hi) / 2;
    uint32_t k = a->pstItems[mid].ulKey;
    if (k == key) {
      found = a->pstItems[mid].pvData;
      hit = true;
      break;
    }
    // Looking for 4 in 1, 3, 5: mid 1 holds 3, so lo becomes 2; mid 2 holds 5, so hi becomes 1 and
    // the loop ends without a hit.
    if (k < key) {
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  UT_SemPost(a->pstSem);
  VLOG(LOG_MOD_UT, 1, "%s", hit ? "UT_SearchElement Exit - SUCCESS\n" : "UT_SearchElement Exit - Failure\n");
  return found;
}

// The data pointers are not freed, and no other thread may still use the array.
void UT_DeleteSortedArray(UT_SortedArray* a) {
  if (!a) return;
  delete[] a->pstItems;
  UT_SemDestroy(a->pstSem);
  delete a;
}

// Looks at the first byte in memory of a 16-bit 1, which is 1 only when the low byte is stored
// first.
int UT_IsLittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

void UT_BtoLl(uint32_t* v) {
  // On a little-endian target the value stays as it is; on a big-endian one 0x11223344 becomes
  // 0x44332211.
  if (!v || UT_IsLittleEndian()) return;
  VLOG(LOG_MOD_VMC, 1, "VMC_BigToLittleEndian: Swaping \n");
  *v = (*v >> 24) | ((*v >> 8) & 0xFF00u) | ((*v << 8) & 0xFF0000u) | (*v << 24);
}
