// Request tracking of the voice path: one result node per request handed to
// the DSP library, in a tree keyed by request id under one recursive mutex;
// the completion callback CheckResult_PEP, which also ends a successful
// T.38 switch by starting the port's T.38 set-up thread; the thread and
// semaphore wrappers of the bring-up.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

struct UT_AVLTree;

// The application's record of one request.
struct ResultNode {
  int32_t iExpResult;  // always 0
  // Expected response header and copy area: filled only when a caller hands
  // an expected response (none does).
  uint8_t ucIndex, ucLength, ucType, ucClass;
  uint16_t usFcode, usParam1;
  uint8_t aucExpResp[16];
  uint32_t uiConId;
  uint8_t ucCmdLevel;  // 0 connection, 1 device, 2 conference
  uint32_t uiReqId;    // its key
};

extern UT_AVLTree* pstTree_g;
extern UT_AVLTree* g_valWaitGtlResp;
extern pthread_mutex_t* mutex_g;             // null when it could not be made
extern pthread_mutex_t* mutex_connection_g;  // made, never used
extern uint32_t uiReqId_g, uiCmdRecvd_g, uiCleanUpFlag_g;
extern sem_t mainSemId;
extern uint32_t ulPosixPrioMinVal_g, ulPosixPrioMaxVal_g, ulPrioMinVal_g, ulPrioMaxVal_g;
extern uint8_t g_ucFlag;  // asynchronous switch of the application's requests: 0

// T.38 switch bookkeeping per port (index = connection id).
extern uint32_t bAppSwitch[32];
extern int32_t iT38LocalSwitchReqId[32], iT38RemSwitchReqId[32];
extern pthread_t pstT38Thread[32];
// The port's T.38 set-up thread (argument: the connection id).
void* SetFaxIPUDP(void* conn);
// Takes the port's set-up thread handle (its slot cleared) under mutex_g,
// the lock CheckResult_PEP starts the thread under: a thread still being
// made, whose join would return at once and leave it running, is waited
// for. 0 when there is none.
pthread_t VP_TakeT38Thread(int port);
// The port's T.38 switch disarmed (a completion from now on starts no
// set-up thread) and its set-up thread's handle taken, under one hold of
// the request lock: what a channel close waits for and the last it waits
// for.
pthread_t VP_DisarmT38(int port);

void GlobalInit();
// Releases the request tree (with its nodes) and both mutexes.
void VP_RequestTrackingClose();
// A request id under mutex_g; the callback is kept only when async is 1.
void InitRequestStruct(VmpRequestInfo* info, VmpCompCallback cb, uint8_t async);
uint32_t GenerateReqId();
// A node for the request, in pstTree_g under its id (*node null when it
// could not be made).
void AddResNode(ResultNode** node, uint32_t conn, uint8_t level, uint32_t req_id, const void* exp_resp);
void AddResultNode(ResultNode** node, uint32_t key, const void* exp_resp);
void CheckResult_PEP(uint32_t conn, uint8_t level, int32_t result, void* data, uint32_t len, uint32_t req_id);
// Removes a request's node from the tree and frees it.
void CleanUp(ResultNode* node, UT_AVLTree* tree, int flag);
// After a submission: a synchronous success completes the node
// (CheckResult_PEP), a pending asynchronous request keeps it for the
// library's callback, any failure removes it.
void VP_Submitted(ResultNode* node, uint32_t conn, uint8_t level, int32_t rc, bool async);
// Nodes in the tree (tests, diagnostics); nodes of any tree.
int VP_PendingRequests();
int VP_TreeSize(UT_AVLTree* t);

int tc_pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a);
int tc_pthread_mutex_lock(pthread_mutex_t* m);
int tc_pthread_mutex_unlock(pthread_mutex_t* m);
int tc_sem_init(sem_t* s, int shared, unsigned value);
int tc_sem_destroy(sem_t* s);
int tc_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg);
int tc_pthread_detach(pthread_t t);
void tc_pthread_exit(void* v);
int initPthrAttr(pthread_attr_t* a, int prio);
