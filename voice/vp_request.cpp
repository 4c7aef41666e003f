// Request tracking (see vp_request.h): the tree of result nodes, request
// ids, completion, the T.38 switch's end, and the thin thread and semaphore
// wrappers. mutex_g guards the id counter and the tree; CheckResult_PEP
// runs in the caller's thread or in the library's receive thread.
#include "voice/vp_request.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dsp/ut_avl.h"
#include "dsp/vmc_engine.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

// Ties each library request to its completion. InitRequestStruct draws an id, AddResNode files a
// node under it, and after the library call CheckResult_PEP finds the node, judges the result and
// frees it; CleanUp does the freeing when the call was refused. A completed T.38 switch also
// starts the SetFaxIPUDP thread, whose handle is kept per port for the teardown. GlobalInit must
// run first, and pstTree_g must then be given a tree before requests can be tracked.
UT_AVLTree* pstTree_g = nullptr;
UT_AVLTree* g_valWaitGtlResp = nullptr;
// Null before GlobalInit succeeds and after VP_RequestTrackingClose; MutexGuard then locks
// nothing.
pthread_mutex_t* mutex_g = nullptr;
pthread_mutex_t* mutex_connection_g = nullptr;
uint32_t uiReqId_g = 0, uiCmdRecvd_g = 0, uiCleanUpFlag_g = 0;
sem_t mainSemId;
uint32_t ulPosixPrioMinVal_g, ulPosixPrioMaxVal_g, ulPrioMinVal_g, ulPrioMaxVal_g;
uint8_t g_ucFlag = 0;
// 0 means no thread to join.
pthread_t pstT38Thread[32];

namespace {

// Unlocks on every way out of the scope, which the early returns below rely on. A null mutex is
// accepted and gives no protection.
struct MutexGuard {
  pthread_mutex_t* m;
  explicit MutexGuard(pthread_mutex_t* mm) : m(mm) {
    if (m) pthread_mutex_lock(m);
  }
  ~MutexGuard() {
    if (m) pthread_mutex_unlock(m);
  }
};

// Recursive, so a thread that already holds the mutex can lock it again without deadlock.
int init_recursive(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

}  // namespace

namespace {
// Every node's record, then the tree.
void drop_tree(UT_AVLTree* t) {
  if (!t) return;
  for (;;) {
    UT_AVLNode* root = t->pstRoot;
    if (!root) break;
    // The key is copied first because the root must not be read once it is removed. The next round
    // reads the root afresh, as removal can rebalance the tree.
    int32_t key = root->iKey;
    std::free(root->pvData);
    UT_RemFromAVLTree(t, key);
  }
  UT_DeleteAVLTree(t);
}

// Takes the pointer by reference so that the global itself becomes null and later guards skip it.
void drop_mutex(pthread_mutex_t*& m) {
  if (!m) return;
  pthread_mutex_destroy(m);
  std::free(m);
  m = nullptr;
}
}  // namespace

// Runs without the lock, since it destroys the mutex itself; no other thread may be tracking
// requests at this point.
void VP_RequestTrackingClose() {
  drop_tree(pstTree_g);
  pstTree_g = nullptr;
  drop_mutex(mutex_g);
  drop_mutex(mutex_connection_g);
}

void GlobalInit() {
  // Once at start-up; a second start (tests) first releases the first.
  VP_RequestTrackingClose();
  pstTree_g = nullptr;
  uiReqId_g = 0;
  uiCmdRecvd_g = 0;
  uiCleanUpFlag_g = 0;
  mutex_g = nullptr;
  mutex_connection_g = nullptr;
  tc_sem_init(&mainSemId, 0, 0);
  int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
  ulPosixPrioMinVal_g = static_cast<uint32_t>(lo);
  ulPosixPrioMaxVal_g = static_cast<uint32_t>(hi);
  // Orders the two limits, so the minimum is never above the maximum whichever way the platform
  // numbers priorities. Linux gives 1 and 99 for SCHED_FIFO.
  ulPrioMinVal_g = static_cast<uint32_t>(lo < hi ? lo : hi);
  ulPrioMaxVal_g = static_cast<uint32_t>(lo < hi ? hi : lo);
  auto* a = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
  auto* b = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
  if (!a || !b) {
    // Either allocation may have failed; free accepts null.
    std::free(a);
    std::free(b);
    tc_sem_destroy(&mainSemId);
    return;
  }
  int rc = init_recursive(a);
  if (rc == 0) rc = init_recursive(b);
  if (rc != 0) {
    if (rc == EINVAL) GWLOG(1, "Invalid mutex.\r\n");
    if (rc == EBUSY) GWLOG(1, "Busy mutex.\r\n");
    GWLOG(1, "mutex initialization failed.\r\n");
    tc_sem_destroy(&mainSemId);
    std::free(a);
    std::free(b);
    return;
  }
  // Published only when both are initialised, so a failed start leaves both globals null, not one
  // of them half ready.
  mutex_g = a;
  mutex_connection_g = b;
}

uint32_t GenerateReqId() {
  MutexGuard g(mutex_g);
  // Increments first, so the first id after GlobalInit is 1.
  return ++uiReqId_g;
}

void InitRequestStruct(VmpRequestInfo* info, VmpCompCallback cb, uint8_t async) {
  if (!info) return;
  info->uiReqId = GenerateReqId();
  // Exactly 1 selects the callback. With any other value the submitter has to run CheckResult_PEP
  // itself.
  info->pfnCompCallback = async == 1 ? cb : nullptr;
}

// On return *node is either tracked in the tree or null. The record starts zeroed, so the reply
// header check in CheckResult_PEP stays off unless type, class or function code is filled in.
void AddResultNode(ResultNode** node, uint32_t key, const void*) {
  if (!node) return;
  *node = static_cast<ResultNode*>(std::calloc(1, sizeof(ResultNode)));
  if (!*node) {
    GWLOG(1, "USER AddResultNode:Cannot Allocate Memory to the result node\r\n");
    CleanUp(nullptr, pstTree_g, 0);
    return;
  }
  (*node)->iExpResult = 0;
  (*node)->uiReqId = key;
  MutexGuard g(mutex_g);
  // Ids above 0x7FFFFFFF become negative keys; searches and removals cast the same way, so they
  // still match.
  if (UT_AddToAVLTree(pstTree_g, static_cast<int32_t>(key), *node) != 0) {
    // No tree, or the id is still tracked: nothing is inserted.
    std::free(*node);
    *node = nullptr;
  }
}

void AddResNode(ResultNode** node, uint32_t conn, uint8_t level, uint32_t req_id, const void* exp_resp) {
  AddResultNode(node, req_id, exp_resp);
  if (!node || !*node) return;
  // The node is already in the tree while conn and level are filled in, so the request may be
  // submitted only after this function returns.
  MutexGuard g(mutex_g);
  (*node)->uiConId = conn;
  (*node)->ucCmdLevel = level;
}

void CleanUp(ResultNode* node, UT_AVLTree* tree, int) {
  if (!node || !tree) return;
  MutexGuard g(mutex_g);
  // Frees the node only while the tree still maps its id to this same pointer. The caller must not
  // use the pointer afterwards.
  if (UT_SearchInAVLTree(tree, static_cast<int32_t>(node->uiReqId)) == node) {
    UT_RemFromAVLTree(tree, static_cast<int32_t>(node->uiReqId));
    std::free(node);
  }
}

// Settles the node after a library call: pending and asynchronous waits for the callback, 0 or a
// synchronous pending completes at once, and any other code drops it. The caller should treat the
// node as gone in each case, since the callback may already have freed it.
void VP_Submitted(ResultNode* node, uint32_t conn, uint8_t level, int32_t rc, bool async) {
  if (!node) return;
  if (rc == VMP_ERR_PENDING && async) return;  // the library calls back
  if (rc == 0 || rc == VMP_ERR_PENDING)
    CheckResult_PEP(conn, level, 0, nullptr, 0, node->uiReqId);
  else
    CleanUp(node, pstTree_g, 0);
}

// Takes no lock, so the tree must not change during the walk; VP_PendingRequests holds mutex_g
// around it.
int VP_TreeSize(UT_AVLTree* t) {
  if (!t) return 0;
  int n = 0;
  // Walk without recursion: an AVL tree of 32-bit keys is under 64 deep.
  UT_AVLNode* stack[64];
  int sp = 0;
  if (t->pstRoot) stack[sp++] = t->pstRoot;
  while (sp) {
    UT_AVLNode* x = stack[--sp];
    n++;
    if (x->pstSmaller && sp < 64) stack[sp++] = x->pstSmaller;
    if (x->pstLarger && sp < 64) stack[sp++] = x->pstLarger;
  }
  return n;
}

// Reads and clears the handle under one lock, so only one caller receives it and becomes
// responsible for the join.
pthread_t VP_TakeT38Thread(int port) {
  if (port < 0 || port >= 32) return 0;
  MutexGuard g(mutex_g);
  pthread_t t = pstT38Thread[port];
  pstT38Thread[port] = 0;
  return t;
}

// Clearing bAppSwitch and taking the handle form one locked step. CheckResult_PEP holds the same
// mutex, so it has either stored its thread already, which is returned here, or later finds the
// port disarmed and starts none.
pthread_t VP_DisarmT38(int port) {
  if (port < 0 || port >= 32) return 0;
  MutexGuard g(mutex_g);
  bAppSwitch[port] = 0;
  pthread_t t = pstT38Thread[port];
  pstT38Thread[port] = 0;
  return t;
}

int VP_PendingRequests() {
  MutexGuard g(mutex_g);
  return VP_TreeSize(pstTree_g);
}

// Holds mutex_g throughout, including the thread start, so a disarm cannot slip in between the
// test and the stored handle.
void CheckResult_PEP(uint32_t conn, uint8_t level, int32_t result, void* data, uint32_t len, uint32_t req_id) {
  MutexGuard g(mutex_g);
  auto* node = static_cast<ResultNode*>(UT_SearchInAVLTree(pstTree_g, static_cast<int32_t>(req_id)));
  if (!node) {
    GWLOG(1,
          "USER CheckResult_PEP: Unknown response for ReqId %d\r\nuiConId=%lu\nucCmdLevel=%dResult=%d\npvRetData=%x\r\n",
          static_cast<int>(req_id), static_cast<unsigned long>(conn), level, result,
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    return;
  }
  uiCmdRecvd_g++;
  // A mismatch is only logged; the request is still completed and its node freed.
  if (node->uiConId != conn || node->ucCmdLevel != level) {
    GWLOG(1, "USER CheckResult_PEP: Unexpected ConId or Cmd Level\r\n");
    GWLOG(1, "Exp ConId %u, Exp CmdLevel %u Actual ConId %u Actual Cmd Level %u\r\n", node->uiConId,
          node->ucCmdLevel, conn, level);
  }
  if (data && result == node->iExpResult) {
    // A response header to compare against is kept only when the caller
    // handed one (the type/class word and function code non-zero).
    const auto* w = static_cast<const uint16_t*>(data);
    // Ten bytes are needed because w[4] occupies bytes 8 and 9. Class 2 with type 6 is compared as
    // 0x0206.
    if (len >= 10 && (node->ucType || node->ucClass || node->usFcode) &&
        (w[1] == (node->ucClass << 8 | node->ucType)) && w[2] == node->usFcode && w[4] != node->usParam1)
      GWLOG(1, "TEST CheckResult_PEP: The returned Fifo doesn't match that expected\r\nExpected param1 = %hd, Received=%hd\r\n",
            static_cast<short>(node->usParam1), static_cast<short>(w[4]));
  } else if (!data && result == node->iExpResult) {
    // Only a completion without data and with the expected result gets here. The port must still
    // be armed and the id must be one of its two switch requests.
    if (conn < 32 && bAppSwitch[conn] &&
        (static_cast<int32_t>(req_id) == iT38RemSwitchReqId[conn] ||
         static_cast<int32_t>(req_id) == iT38LocalSwitchReqId[conn])) {
      // Disarmed before the start, so a second switch completion cannot start another thread.
      bAppSwitch[conn] = 0;
      GWLOG(1, "uiTag = %d, uiConId = %d\r\n", static_cast<int>(req_id), static_cast<int>(conn));
      GWLOG(1, "iT38LocalSwitchReqId = %d\r\n", iT38LocalSwitchReqId[conn]);
      if (static_cast<int32_t>(req_id) == iT38RemSwitchReqId[conn])
        iT38RemSwitchReqId[conn] = -1;
      else
        iT38LocalSwitchReqId[conn] = -1;
      pstT38Thread[conn] = 0;
      // Joinable because the handle is kept for a later join; the port number travels in the
      // pointer argument.
      int rc = thread_start(&pstT38Thread[conn], SetFaxIPUDP, reinterpret_cast<void*>(static_cast<uintptr_t>(conn)),
                            {.name = "SetFaxIPUDP", .joinable = true});
      if (rc != 0) {
        pstT38Thread[conn] = 0;
        GWLOG(1, "\r\npthread_create : %d\r\n", rc);
      }
      if (pstT38Thread[conn] == 0) GWLOG(1, "pthread_create : Fail\r\n");
    }
  }
  if (result != node->iExpResult)
    GWLOG(1, "TEST CheckResult_PEP: Result mismatch 1\r\nExpected=%d, received=%d\r\n", node->iExpResult, result);
  // Every known request ends here, whatever its result. A repeated completion for the same id then
  // finds no node and is logged as unknown.
  UT_RemFromAVLTree(pstTree_g, static_cast<int32_t>(req_id));
  std::free(node);
}

int tc_pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a) { return pthread_mutex_init(m, a); }
int tc_pthread_mutex_lock(pthread_mutex_t* m) { return pthread_mutex_lock(m); }
int tc_pthread_mutex_unlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m); }
int tc_sem_init(sem_t* s, int shared, unsigned value) { return sem_init(s, shared, value); }
int tc_sem_destroy(sem_t* s) { return sem_destroy(s); }

int tc_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
  if (a) return pthread_create(t, a, fn, arg);  // the caller's own attributes
  return thread_start(t, fn, arg, {});
}

int tc_pthread_detach(pthread_t) { return 0; }
void tc_pthread_exit(void* v) { pthread_exit(v); }

// Returns 0, -1 for a null attribute, or the code of the first pthread call that failed, with
// earlier settings left in place. A negative prio leaves the scheduling attributes untouched.
int initPthrAttr(pthread_attr_t* a, int prio) {
  if (!a) {
    GWLOG(1, "ERROR: pAttr NULL.\r\n");
    return -1;
  }
  if (prio >= 0) {
    // Without explicit scheduling the new thread would inherit its creator's policy, and the
    // policy and priority set below would be ignored.
    if (int rc = pthread_attr_setinheritsched(a, PTHREAD_EXPLICIT_SCHED)) {
      GWLOG(1, "ERROR: pthread_attr_setinheritsched returned %d.\r\n", rc);
      return rc;
    }
    if (int rc = pthread_attr_setschedpolicy(a, SCHED_FIFO)) {
      GWLOG(1, "ERROR: pthread_attr_setschedpolicy returned %d.\r\n", rc);
      return rc;
    }
    sched_param sp{};
    sp.sched_priority = prio;
    if (int rc = pthread_attr_setschedparam(a, &sp)) {
      GWLOG(1, "ERROR: pthread_attr_setschedparam returned %d.\r\n", rc);
      return rc;
    }
  }
  // Applies with or without a priority: a thread made with these attributes cannot be joined.
  return pthread_attr_setdetachstate(a, PTHREAD_CREATE_DETACHED);
}
