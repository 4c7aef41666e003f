// DSP library intrusive singly linked list (every channel's request queue):
// the first word of a node is its link to the next. The list owns neither
// the nodes nor their contents. Each list has its own lock.
#pragma once

#include <cstdint>

struct UT_Sem;

struct UT_ListNode {
  UT_ListNode* pstNext;
};

struct UT_List {
  UT_ListNode* pstFirst;
  UT_ListNode* pstLast;
  UT_Sem* pstSem;
};

UT_List* UT_CreateList();
void UT_AddToTail(UT_List* l, void* node);
void UT_AddToFront(UT_List* l, void* node);
// Unlinks the node when it is in the list; the node itself is not changed.
void UT_RemoveNode(UT_List* l, void* node);
void* UT_GetFrontNode(UT_List* l);
// 1 when empty or NULL.
int UT_IsListEmpty(UT_List* l);
void UT_DelLinkedList(UT_List* l);
