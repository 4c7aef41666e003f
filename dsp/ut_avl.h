// DSP library AVL tree keyed by signed 32-bit ids (connections, conferences
// and the application's request and waiter trees), with its own lock.
#pragma once

#include <cstdint>

struct UT_Sem;

struct UT_AVLNode {
  UT_AVLNode* pstSmaller;  // child with smaller keys
  UT_AVLNode* pstLarger;   // child with larger keys
  int8_t cBalance;         // height(larger) - height(smaller): -1, 0, +1
  int32_t iKey;
  void* pvData;
};

struct UT_AVLTree {
  UT_AVLNode* pstRoot;
  int (*pfnCmp)(int32_t, int32_t);
  UT_Sem* pstSem;
};

UT_AVLTree* UT_CreateAVLTree();
// 0 added; -1 for a NULL tree, no memory, or a key already present.
int UT_AddToAVLTree(UT_AVLTree* t, int32_t key, void* data);
// Removes and frees the key's node (never the data).
void UT_RemFromAVLTree(UT_AVLTree* t, int32_t key);
void* UT_SearchInAVLTree(UT_AVLTree* t, int32_t key);
// Frees every node (not the data), the record and the semaphore.
void UT_DeleteAVLTree(UT_AVLTree* t);
int AVL_Cmpint(int32_t a, int32_t b);
