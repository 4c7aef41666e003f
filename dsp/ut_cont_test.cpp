// Library containers: the AVL tree against std::map under random changes,
// its balancing cases, the intrusive list and the sorted array.
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ut_avl.h"
#include "dsp/ut_list.h"
#include "dsp/ut_sarray.h"

namespace {

// Height of a subtree; checks order, balance words and the AVL bound on the way.
int check(const UT_AVLNode* n, int64_t lo, int64_t hi, std::vector<int32_t>& keys, bool& ok) {
  // An empty subtree has height 0, so a leaf measures 1 and must carry balance 0.
  if (!n) return 0;
  // Both bounds are exclusive, so a repeated key fails as well. They are 64-bit so that the
  // outermost pair admits the whole int32_t range, INT32_MIN and INT32_MAX included.
  if (n->iKey <= lo || n->iKey >= hi) ok = false;
  int l = check(n->pstSmaller, lo, n->iKey, keys, ok);
  // Pushed between the two descents, so the keys come out ascending, in the order in which
  // std::map iterates.
  keys.push_back(n->iKey);
  int r = check(n->pstLarger, n->iKey, hi, keys, ok);
  // The stored balance must equal the measured one: heights 1 on the smaller side and 2 on the
  // larger need +1.
  if (n->cBalance != r - l || r - l > 1 || r - l < -1) ok = false;
  return 1 + std::max(l, r);
}

// Checks the structure first, then the key set, then each lookup. A failed ASSERT leaves only this
// helper, so the calling test runs on.
void expect_matches(UT_AVLTree* t, const std::map<int32_t, void*>& ref) {
  bool ok = true;
  std::vector<int32_t> keys;
  check(t->pstRoot, INT64_MIN, INT64_MAX, keys, ok);
  ASSERT_TRUE(ok) << "order or balance broken";
  std::vector<int32_t> want;
  for (auto& [k, v] : ref) want.push_back(k);
  ASSERT_EQ(keys, want);
  for (auto& [k, v] : ref) ASSERT_EQ(UT_SearchInAVLTree(t, k), v);
}

TEST(UtAvl, RandomChangesKeepOrderBalanceAndContents) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 4; round++) {
    UT_AVLTree* t = UT_CreateAVLTree();
    std::map<int32_t, void*> ref;
    // Round 0 draws from 401 keys and round 3 from 1301. With 3000 steps a round, duplicates and
    // removals of present keys both come up often.
    std::uniform_int_distribution<int32_t> key(-200, 200 + 300 * round);
    for (int i = 0; i < 3000; i++) {
      int32_t k = key(rng);
      // Each step has its own nonzero value, so the data of a refused duplicate cannot pass for
      // the data stored first.
      void* v = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
      // About two steps in three add, so the tree grows while removals keep disturbing it.
      if (rng() % 3) {
        int rc = UT_AddToAVLTree(t, k, v);
        // The reference is asked before emplace below, so it still tells whether the key was there
        // before this add.
        EXPECT_EQ(rc, ref.count(k) ? -1 : 0);
        ref.emplace(k, v);  // a duplicate keeps the first data
      } else {
        UT_RemFromAVLTree(t, k);
        ref.erase(k);
      }
      // A full comparison walks the tree and looks up each key, so it runs on one step in 97 only.
      if (i % 97 == 0) expect_matches(t, ref);
    }
    expect_matches(t, ref);
    for (auto it = ref.begin(); it != ref.end();) {  // empty it again, root first
      // Taking the root each time exercises the replacement of a node that has children, and
      // rebalancing after it.
      int32_t k = t->pstRoot->iKey;
      UT_RemFromAVLTree(t, k);
      ref.erase(k);
      if (ref.size() % 13 == 0) expect_matches(t, ref);
      // The erase may have invalidated the iterator, so it is taken afresh; it serves only as the
      // loop's end test.
      it = ref.begin();
    }
    EXPECT_EQ(t->pstRoot, nullptr);
    UT_DeleteAVLTree(t);
  }
}

TEST(UtAvl, BalancingCases) {
  UT_AVLTree* t = UT_CreateAVLTree();
  // Slots 1 to 7 belong to the keys of the same number; slot 0 is the data offered with the
  // duplicate.
  int data[8];
  // Ascending keys are the worst case: unbalanced they would form a chain of height 7 instead of
  // 3.
  for (int k = 1; k <= 7; k++) ASSERT_EQ(UT_AddToAVLTree(t, k, &data[k]), 0);
  ASSERT_EQ(t->pstRoot->iKey, 4);  // perfectly balanced
  EXPECT_EQ(t->pstRoot->pstSmaller->iKey, 2);
  EXPECT_EQ(t->pstRoot->pstLarger->iKey, 6);
  EXPECT_EQ(t->pstRoot->cBalance, 0);
  EXPECT_EQ(UT_AddToAVLTree(t, 3, &data[0]), -1);
  EXPECT_EQ(UT_SearchInAVLTree(t, 3), &data[3]);
  UT_DeleteAVLTree(t);

  // The root of three nodes in balance gives way to the larger side's smallest.
  t = UT_CreateAVLTree();
  // 20 goes in first, so it is the root with 10 and 30 as children and no rotation is needed.
  for (int k : {20, 10, 30}) UT_AddToAVLTree(t, k, nullptr);
  UT_RemFromAVLTree(t, 20);
  EXPECT_EQ(t->pstRoot->iKey, 30);
  EXPECT_EQ(t->pstRoot->pstSmaller->iKey, 10);
  // Removing what is not there changes nothing.
  UT_RemFromAVLTree(t, 99);
  EXPECT_EQ(t->pstRoot->iKey, 30);
  UT_DeleteAVLTree(t);

  EXPECT_EQ(UT_AddToAVLTree(nullptr, 1, nullptr), -1);
  EXPECT_EQ(UT_SearchInAVLTree(nullptr, 1), nullptr);
  UT_RemFromAVLTree(nullptr, 1);
  UT_DeleteAVLTree(nullptr);
}

// The link has to stay the first member: the list uses an item's address as its link, and
// contents() casts it back.
struct Item {
  UT_ListNode link;
  int v;
};

// Walks the forward links only, so a wrong pstLast does not show here and is checked separately.
std::vector<int> contents(UT_List* l) {
  std::vector<int> out;
  for (UT_ListNode* n = l->pstFirst; n; n = n->pstNext) out.push_back(reinterpret_cast<Item*>(n)->v);
  return out;
}

TEST(UtList, QueueOperations) {
  EXPECT_EQ(UT_IsListEmpty(nullptr), 1);
  UT_List* l = UT_CreateList();
  EXPECT_EQ(UT_IsListEmpty(l), 1);
  Item a{{}, 1}, b{{}, 2}, c{{}, 3}, stranger{{}, 9};
  UT_AddToTail(l, &a);
  UT_AddToTail(l, &b);
  UT_AddToFront(l, &c);
  EXPECT_EQ(contents(l), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(UT_GetFrontNode(l), &c);
  UT_RemoveNode(l, &stranger);  // not in the list: unchanged
  EXPECT_EQ(contents(l), (std::vector<int>{3, 1, 2}));
  UT_RemoveNode(l, &b);  // the last: last mended
  EXPECT_EQ(l->pstLast, &a.link);
  // Appending again proves the repair: with pstLast still at b, b would be linked to itself and
  // never reached from a.
  UT_AddToTail(l, &b);
  EXPECT_EQ(contents(l), (std::vector<int>{3, 1, 2}));
  UT_RemoveNode(l, &c);
  UT_RemoveNode(l, &a);
  UT_RemoveNode(l, &b);
  EXPECT_EQ(UT_IsListEmpty(l), 1);
  // UT_AddToTail decides by pstLast whether the list is empty, so it must be cleared with the last
  // node.
  EXPECT_EQ(l->pstLast, nullptr);
  EXPECT_EQ(UT_GetFrontNode(l), nullptr);
  UT_DelLinkedList(l);
}

TEST(UtSortedArray, CapacitySearchAndRemoval) {
  UT_SortedArray* a = UT_CreateSortedArray(10);
  int data[11];
  // Added out of order, so that the lookups below depend on the sort.
  for (uint32_t k : {5u, 1u, 3u}) {
    UT_SortedItem it{k, &data[k]};
    ASSERT_EQ(UT_AddElement(a, &it), 0);
  }
  for (uint32_t k : {1u, 3u, 5u}) EXPECT_EQ(UT_SearchElement(k, a), &data[k]);
  // Keys 0, 4 and 6 miss below, between and above the stored 1, 3 and 5.
  EXPECT_EQ(UT_SearchElement(0, a), nullptr);
  EXPECT_EQ(UT_SearchElement(4, a), nullptr);
  EXPECT_EQ(UT_SearchElement(6, a), nullptr);
  UT_SortedItem one{1, nullptr};
  EXPECT_EQ(UT_RemElement(a, &one), 0);
  EXPECT_EQ(UT_RemElement(a, &one), -1);
  EXPECT_EQ(UT_SearchElement(1, a), nullptr);
  EXPECT_EQ(UT_SearchElement(3, a), &data[3]);
  EXPECT_EQ(UT_SearchElement(5, a), &data[5]);
  // Two elements are left, so keys 10 to 17 fill the ten slots.
  for (uint32_t k = 10; a->ulCount < 10; k++) {
    UT_SortedItem it{k, nullptr};
    ASSERT_EQ(UT_AddElement(a, &it), 0);
  }
  UT_SortedItem eleventh{99, nullptr};
  EXPECT_EQ(UT_AddElement(a, &eleventh), -1);
  for (uint32_t i = 1; i < a->ulCount; i++) EXPECT_LT(a->pstItems[i - 1].ulKey, a->pstItems[i].ulKey);
  EXPECT_EQ(UT_AddElement(nullptr, &eleventh), -1);
  UT_DeleteSortedArray(a);

  UT_SortedArray* empty = UT_CreateSortedArray(2);
  EXPECT_EQ(UT_SearchElement(1, empty), nullptr);
  UT_DeleteSortedArray(empty);
  EXPECT_EQ(UT_IsLittleEndian(), 1);
}

}  // namespace
