// DSP library AVL tree: search, insertion and removal with rebalancing.
#include "dsp/ut_avl.h"

#include <new>

#include "dsp/ut_osw.h"
#include "platform/log.h"

namespace {

using Node = UT_AVLNode;
using Cmp = int (*)(int32_t, int32_t);

// A positive cmp means this node's key is above the sought one, so the search goes on in the
// smaller side. Callers hold the tree's semaphore.
Node* AVL_Search(Node* n, int32_t key, Cmp cmp) {
  while (n) {
    int c = cmp(n->iKey, key);
    if (c == 0) return n;
    n = c > 0 ? n->pstSmaller : n->pstLarger;
  }
  return nullptr;
}

// The larger-key child rises to the root.
void AVL_SwingLeft(Node** root) {
  Node* r = *root;
  Node* c = r->pstLarger;
  // The child's smaller subtree holds keys between r and c, so it fits as r's larger side and key
  // order is kept. Rotations leave cBalance alone; callers must set it.
  r->pstLarger = c->pstSmaller;
  c->pstSmaller = r;
  *root = c;
}

// The smaller-key child rises to the root.
void AVL_SwingRight(Node** root) {
  Node* r = *root;
  Node* c = r->pstSmaller;
  r->pstSmaller = c->pstLarger;
  c->pstLarger = r;
  *root = c;
}

// Balances after a double rotation, from the new root's balance.
void AVL_Balance(Node* r) {
  // The risen node's two subtrees were split between its new children. If its larger side was the
  // taller, the smaller child received the shorter part and now leans to its smaller side.
  if (r->cBalance == 1) {
    r->pstSmaller->cBalance = -1;
    r->pstLarger->cBalance = 0;
  } else if (r->cBalance == -1) {
    r->pstSmaller->cBalance = 0;
    r->pstLarger->cBalance = 1;
  } else {
    r->pstSmaller->cBalance = 0;
    r->pstLarger->cBalance = 0;
  }
  r->cBalance = 0;
}

void rebalance_larger_insert(Node** root) {
  Node* c = (*root)->pstLarger;
  // Called when the root already leaned to its larger side and that side grew. Inserting 1, 2, 3
  // leans the child outwards and one rotation makes 2 the root; 1, 3, 2 leans it inwards and needs
  // two.
  if (c->cBalance > 0) {
    AVL_SwingLeft(root);
    (*root)->cBalance = 0;
    (*root)->pstSmaller->cBalance = 0;
  } else {
    AVL_SwingRight(&(*root)->pstLarger);
    AVL_SwingLeft(root);
    AVL_Balance(*root);
  }
}

void rebalance_smaller_insert(Node** root) {
  Node* c = (*root)->pstSmaller;
  if (c->cBalance < 0) {
    AVL_SwingRight(root);
    (*root)->cBalance = 0;
    (*root)->pstLarger->cBalance = 0;
  } else {
    AVL_SwingLeft(&(*root)->pstSmaller);
    AVL_SwingRight(root);
    AVL_Balance(*root);
  }
}

// Returns whether the subtree grew.
bool AVL_Insert(Node** root, Node* n, Cmp cmp) {
  Node* r = *root;
  if (!r) {
    *root = n;
    return true;
  }
  // An equal key would go to the larger side, but UT_AddToAVLTree refuses duplicates beforehand.
  bool larger = cmp(r->iKey, n->iKey) <= 0;
  Node** side = larger ? &r->pstLarger : &r->pstSmaller;
  // cBalance is the larger side's height minus the smaller's, so growth on a side adds its step.
  int step = larger ? 1 : -1;
  if (!*side) {
    *side = n;
    // A node that was even gets taller with its first child; one that already had the other child
    // only evens out.
    bool was_even = r->cBalance == 0;
    r->cBalance = static_cast<int8_t>(r->cBalance + step);
    return was_even;
  }
  if (!AVL_Insert(side, n, cmp)) return false;
  if (r->cBalance == -step) {
    r->cBalance = 0;
    return false;
  }
  if (r->cBalance == 0) {
    r->cBalance = static_cast<int8_t>(step);
    return true;
  }
  // The side that grew was already the taller, so the difference would be 2. Rotating restores the
  // height from before the insertion, hence the false below.
  if (larger)
    rebalance_larger_insert(root);
  else
    rebalance_smaller_insert(root);
  return false;
}

// After the smaller side shrank; returns whether the subtree shrank.
bool shrunk_smaller(Node** root) {
  Node* r = *root;
  if (r->cBalance == -1) {
    r->cBalance = 0;
    return true;
  }
  if (r->cBalance == 0) {
    r->cBalance = 1;
    return false;
  }
  Node* c = r->pstLarger;
  // An even child occurs here but not after an insertion. Removing 1 from the tree 2, 1, 4, 3, 5
  // makes 4 the root over 2 and 5, with 3 under 2; the height stays 3, so ancestors need no
  // change.
  if (c->cBalance == 0) {
    AVL_SwingLeft(root);
    (*root)->cBalance = -1;
    (*root)->pstSmaller->cBalance = 1;
    return false;
  }
  if (c->cBalance == 1) {
    AVL_SwingLeft(root);
    (*root)->cBalance = 0;
    (*root)->pstSmaller->cBalance = 0;
    return true;
  }
  // The child leans inwards, so its smaller child rises by two rotations; the subtree ends one
  // level lower.
  AVL_SwingRight(&r->pstLarger);
  AVL_SwingLeft(root);
  AVL_Balance(*root);
  return true;
}

// After the larger side shrank (the mirror image).
bool shrunk_larger(Node** root) {
  Node* r = *root;
  if (r->cBalance == 1) {
    r->cBalance = 0;
    return true;
  }
  if (r->cBalance == 0) {
    r->cBalance = -1;
    return false;
  }
  Node* c = r->pstSmaller;
  if (c->cBalance == 0) {
    AVL_SwingRight(root);
    (*root)->cBalance = 1;
    (*root)->pstLarger->cBalance = -1;
    return false;
  }
  if (c->cBalance == -1) {
    AVL_SwingRight(root);
    (*root)->cBalance = 0;
    (*root)->pstLarger->cBalance = 0;
    return true;
  }
  AVL_SwingLeft(&r->pstSmaller);
  AVL_SwingRight(root);
  AVL_Balance(*root);
  return true;
}

// Declared ahead because it and AVL_RemoveRoot call each other.
bool AVL_Remove(Node** root, int32_t key, Cmp cmp, Node** removed);

// Removes the subtree's root; returns whether the subtree shrank.
bool AVL_RemoveRoot(Node** root, Cmp cmp, Node** removed) {
  Node* r = *root;
  *removed = r;
  if (r->pstSmaller && r->pstLarger) {
    // In-order predecessor when the smaller side is taller, else successor.
    Node* rep;
    if (r->cBalance < 0) {
      rep = r->pstSmaller;
      while (rep->pstLarger) rep = rep->pstLarger;
    } else {
      rep = r->pstLarger;
      while (rep->pstSmaller) rep = rep->pstSmaller;
    }
    Node* gone = nullptr;
    // Taking rep from the taller side, or from either when even, leaves r's balance within -1 to
    // 1, so *root is still r afterwards.
    bool shrank = AVL_Remove(root, rep->iKey, cmp, &gone);  // never rotates at r
    // The links are copied after the removal, since it may have changed them; rep may even have
    // been r's direct child.
    rep->pstSmaller = r->pstSmaller;
    rep->pstLarger = r->pstLarger;
    rep->cBalance = r->cBalance;
    *root = rep;
    *removed = r;
    return shrank && rep->cBalance == 0;
  }
  *root = r->pstSmaller ? r->pstSmaller : r->pstLarger;
  // With at most one child, that child or null takes the place, one level lower.
  return true;
}

bool AVL_Remove(Node** root, int32_t key, Cmp cmp, Node** removed) {
  Node* r = *root;
  if (!r) return false;
  int c = cmp(r->iKey, key);
  if (c == 0) return AVL_RemoveRoot(root, cmp, removed);
  // The && rebalances on the way up only while the subtree below has shrunk; once a height is
  // unchanged, the nodes above stay as they are.
  if (c > 0) return AVL_Remove(&r->pstSmaller, key, cmp, removed) && shrunk_smaller(root);
  return AVL_Remove(&r->pstLarger, key, cmp, removed) && shrunk_larger(root);
}

// Children go before their parent, whose links are needed to reach them. The pvData pointers are
// not freed; they stay with whoever stored them.
void free_nodes(Node* n) {
  if (!n) return;
  free_nodes(n->pstSmaller);
  free_nodes(n->pstLarger);
  delete n;
}

}  // namespace

// The sign of the keys' difference (taken wide, so no key pair overflows).
int AVL_Cmpint(int32_t a, int32_t b) {
  // For instance 2147483647 against -2147483648 gives 4294967295, which 32 bits would turn into
  // the wrong sign.
  int64_t d = static_cast<int64_t>(a) - b;
  return d > 0 ? 1 : d < 0 ? -1 : 0;
}

UT_AVLTree* UT_CreateAVLTree() {
  auto* t = new (std::nothrow) UT_AVLTree{nullptr, AVL_Cmpint, nullptr};
  if (!t) return nullptr;
  t->pstSem = UT_SemInit(1);
  if (!t->pstSem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_CreateAVLTree : SemInit failed so tree can not be created");
    delete t;
    return nullptr;
  }
  return t;
}

int UT_AddToAVLTree(UT_AVLTree* t, int32_t key, void* data) {
  if (!t) return -1;
  // Allocated before the semaphore is taken, so the lock covers tree work alone.
  auto* n = new (std::nothrow) Node{nullptr, nullptr, 0, key, data};
  if (!n) return -1;
  UT_SemWait(t->pstSem, UT_WAIT_FOREVER);
  // Search and insertion share one hold of the semaphore, so two callers cannot both add the same
  // key. A duplicate leaves the stored data unchanged and returns -1.
  if (AVL_Search(t->pstRoot, key, t->pfnCmp)) {
    UT_SemPost(t->pstSem);
    VLOG(LOG_MOD_UT, 4, "The key =% d is already present in the AVL Tree\n", key);
    delete n;
    return -1;
  }
  AVL_Insert(&t->pstRoot, n, t->pfnCmp);
  UT_SemPost(t->pstSem);
  return 0;
}

void UT_RemFromAVLTree(UT_AVLTree* t, int32_t key) {
  if (!t) {
    VLOG(LOG_MOD_UT, 4, "Tree Pointer passed is invalid\n");
    return;
  }
  UT_SemWait(t->pstSem, UT_WAIT_FOREVER);
  Node* removed = nullptr;
  if (AVL_Search(t->pstRoot, key, t->pfnCmp)) AVL_Remove(&t->pstRoot, key, t->pfnCmp, &removed);
  UT_SemPost(t->pstSem);
  if (!removed) {
    VLOG(LOG_MOD_UT, 4, "The key =% d is not present in the AVL Tree.\n", key);
    return;
  }
  // The node is already unlinked, so it can be freed after the semaphore is released. Its data
  // pointer is left to the caller.
  delete removed;
}

void* UT_SearchInAVLTree(UT_AVLTree* t, int32_t key) {
  if (!t) {
    VLOG(LOG_MOD_UT, 4, "Tree Pointer passed is invalid\n");
    return nullptr;
  }
  UT_SemWait(t->pstSem, UT_WAIT_FOREVER);
  Node* n = AVL_Search(t->pstRoot, key, t->pfnCmp);
  // Null means an absent key or a stored null alike. The lock does not protect the data once this
  // returns.
  void* d = n ? n->pvData : nullptr;
  UT_SemPost(t->pstSem);
  return d;
}

void UT_DeleteAVLTree(UT_AVLTree* t) {
  if (!t) {
    VLOG(LOG_MOD_UT, 4, "The pointer of AVL tree passed to free memoryis NULL");
    return;
  }
  free_nodes(t->pstRoot);
  t->pstRoot = nullptr;
  UT_SemWait(t->pstSem, UT_WAIT_FOREVER);
  UT_SemDestroy(t->pstSem);
  delete t;
}
