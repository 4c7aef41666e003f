// DSP library intrusive list.
#include "dsp/ut_list.h"

#include <new>

#include "dsp/ut_osw.h"
#include "platform/log.h"

namespace {
// Reads an item's address as its link, which holds only while the link sits at offset 0 of the
// item.
UT_ListNode* node(void* p) { return static_cast<UT_ListNode*>(p); }
}  // namespace

UT_List* UT_CreateList() {
  auto* l = new (std::nothrow) UT_List{nullptr, nullptr, nullptr};
  if (!l) {
    UT_ErrorLog(LOG_MOD_UT, "Memory couldn't be alloted to linked list");
    return nullptr;
  }
  // An initial count of 1 makes the semaphore a lock: the first wait takes it and the post gives
  // it back.
  l->pstSem = UT_SemInit(1);
  if (!l->pstSem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_CreateList : SemInit failed so List can not be created");
    delete l;
    return nullptr;
  }
  return l;
}

// The node must not be in a list already, since its link is overwritten and the nodes behind it
// would be lost.
void UT_AddToTail(UT_List* l, void* p) {
  if (!l) {
    UT_ErrorLog(LOG_MOD_UT, "UT_AddToTail: Adding to null list\n");
    return;
  }
  if (!p) {
    UT_ErrorLog(LOG_MOD_UT, "Node passed to UT_AddToTail is NULL");
    return;
  }
  UT_SemWait(l->pstSem, UT_WAIT_FOREVER);
  // UT_RemoveNode leaves the old link in a node, so a reused one must be cut here or the tail
  // would lead on to stale nodes.
  node(p)->pstNext = nullptr;
  if (l->pstLast)
    l->pstLast->pstNext = node(p);
  else
    l->pstFirst = node(p);
  l->pstLast = node(p);
  UT_SemPost(l->pstSem);
}

void UT_AddToFront(UT_List* l, void* p) {
  if (!l) return;
  if (!p) {
    UT_ErrorLog(LOG_MOD_UT, "Node passed to UT_AddToFront is NULL");
    return;
  }
  UT_SemWait(l->pstSem, UT_WAIT_FOREVER);
  node(p)->pstNext = l->pstFirst;
  l->pstFirst = node(p);
  // On an empty list the new front is also the tail; without this the next UT_AddToTail would
  // replace pstFirst and drop it.
  if (!l->pstLast) l->pstLast = node(p);
  UT_SemPost(l->pstSem);
}

void UT_RemoveNode(UT_List* l, void* p) {
  if (!p) {
    UT_ErrorLog(LOG_MOD_UT, "Node passed to UT_RemoveNode was NULL");
    return;
  }
  if (!l) return;
  UT_SemWait(l->pstSem, UT_WAIT_FOREVER);
  if (!l->pstFirst) {
    // Each early return after the wait has to post, or the next caller blocks for good.
    UT_SemPost(l->pstSem);
    VLOG(LOG_MOD_UT, 4, "Linked list is EMPTY");
    return;
  }
  UT_ListNode* prev = nullptr;
  for (UT_ListNode* n = l->pstFirst; n; prev = n, n = n->pstNext) {
    if (n != p) continue;
    if (prev)
      prev->pstNext = n->pstNext;
    else
      l->pstFirst = n->pstNext;
    // prev is the new tail, or null when the only node goes, which leaves both ends null.
    if (l->pstLast == n) l->pstLast = prev;
    break;
  }
  UT_SemPost(l->pstSem);
}

// Peeks without unlinking. The lock is released before the return, so the caller must make sure
// that the node stays valid.
void* UT_GetFrontNode(UT_List* l) {
  if (!l) {
    VLOG(LOG_MOD_UT, 4, "Pointer to linked list is NULL");
    return nullptr;
  }
  UT_SemWait(l->pstSem, UT_WAIT_FOREVER);
  UT_ListNode* n = l->pstFirst;
  UT_SemPost(l->pstSem);
  if (!n) VLOG(LOG_MOD_UT, 4, "Uninitialized link list");
  return n;
}

int UT_IsListEmpty(UT_List* l) {
  if (!l) return 1;
  UT_SemWait(l->pstSem, UT_WAIT_FOREVER);
  int empty = l->pstFirst == nullptr;
  UT_SemPost(l->pstSem);
  return empty;
}

// Nodes still linked are left as they are. No other thread may be using the list, because its lock
// goes too.
void UT_DelLinkedList(UT_List* l) {
  if (!l) return;
  UT_SemDestroy(l->pstSem);
  delete l;
}
