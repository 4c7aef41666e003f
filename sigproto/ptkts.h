// Signalling protocol stack: start and stop, its sockets and threads, the
// addresses and flags it keeps, the send lock, and a few small functions of
// the common layer. ToS of its sockets is declared here too; NAT discovery
// (sigproto/ptstun.h) comes with it.
//
// Locks (std::mutex, so ThreadSanitizer checks their order): the send lock
// g_tPktTxSema first, then the timer lock g_tTmrSema, the store lock
// g_tRBufSema or the key lock g_tMACSema; timer and store locks are never held
// together, and nothing takes the send lock while holding the timer lock. The
// ACK path (ptTmrKillReTxDrct) and the retransmission callback hold the send
// lock for their whole run; every reader of a timer's record holds it, so no
// timer points at freed space while the send lock is free. A store reset kills
// the timers of every record it drops after releasing the store lock and
// before heap blocks are freed. Thread priority 8 is asked for and refused
// under SCHED_OTHER; the threads run at the default policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "sigproto/ptstun.h"

constexpr uint16_t kPtSigPort = 5588;
constexpr uint16_t kPtSigMCPort = 6254;
constexpr uint32_t kPtSigMCGroup = 0xEF141332u;  // 239.20.19.50, host order
// Marker values of the thread-stop message (GenCmd, layout 2, sub 0).
constexpr uint32_t kPtStopMarker1 = 0x7054544Bu;
constexpr uint32_t kPtStopMarker2 = 0x53544F50u;
constexpr uint8_t kPtRxSenderId = 5;
constexpr uint8_t kPtTxSenderId = 4;

extern uint8_t g_blKTSProtInited;
extern uint32_t g_ulPtLocalIPAddr;  // host order
extern uint8_t g_aucPtLocalMacAddr[6];
extern uint32_t g_ulPtHUBMIPAddr, g_ulPtSystemIPAddr, g_ulPtHUBMNetMask, g_ulPtSystemNetMask;
// Written by the receive thread, read by the transmit path without a lock.
extern std::atomic<uint8_t> g_ucHUBMProtVersion;

// Shared by the receive and transmit side; -1 when closed.
extern int g_siPktRxSocket, g_siPktTxSocket, g_siPktRxMCSocket, g_siPktTxMCSocket;
extern std::atomic<uint8_t> g_blPktRxThreadActive, g_blPktTxThreadActive;
extern int32_t g_siPktRxMsgQIDs[7], g_siPktTxMsgQIDs[7];
extern pthread_t g_tPktRxThread, g_tPktTxThread;

// The send lock: held for building and sending one packet; taken before the
// timer, store and authentication locks, never while one of them is held.
extern std::mutex g_tPktTxSema;

// ---- stack ----
// What the stack needs of the application, handed in before the start:
// the own address (network order) and MAC it binds and keys with, and the
// search for a destination's MAC (1 and the MAC for direct sending, else
// 0; destination in host order), called on the protocol threads. Without a
// search every unicast packet without a MAC element goes by the socket.
void ptSetLocalIdentity(uint32_t ip_net, const uint8_t* mac);
using PtMacSearch = int (*)(const uint32_t* dest, uint8_t* mac);
void ptSetMacSearch(PtMacSearch search);
extern std::atomic<PtMacSearch> g_pfnPtMacSearch;
int ptKTSProtInitialize(int flags);
int ptKTSProtTerminate();
int ptKTSProtGetLastError();
int ptKTSProtSetHUBMAddr(uint32_t addr, uint32_t netmask);
int ptKTSProtSetSystemAddr(uint32_t addr, uint32_t netmask);
void ptSetInitArgFlags(int flags);

// ---- common layer ----
int ptPktCmnInitialize();
int ptPktCmnTerminate();
uint8_t ptPktCmnGetByteValueFromByteHexString(const char* text);

// ---- receive side ----
int ptPktRxInitialize(int flags);
int ptPktRxTerminate();
int ptPktRxInitRcvSocket();
int ptPktRxInitRcvMCSocket();
int ptPktRxMCSocketAddMembership();
int ptPktRxMCSocketDropMembership();
int ptPktRxSendTermThread();
uint16_t ptPktRxGetSigPort();
void* ptPktRxThread(void* arg);
// Stop check of a GenCmd taken from the receive thread's own queue:
// 1 when it was the stop message (the thread ends), else 0.
int ptPktRxProcessMyGenCmd(const uint8_t* msg);

// ---- transmit side ----
int ptPktTxInitialize(int flags);
int ptPktTxTerminate();
int ptPktTxInitSndSocket();
int ptPktTxTermSndSocket();
void ptPktTxInitPPrcVar();
void ptPktTxTermPPrcVar();
int ptPktTxSendTermThread();
uint16_t ptPktTxGetSigPort();
int ptPktTxSendDummyMultiCastPkt(int sock);
int ptPktTxSendDummyLoopBackPkt(int sock);
void* ptPktTxThread(void* arg);
int ptPktTxProcessMyGenCmd(const uint8_t* msg);

// ---- kept for the transmit path ----
int ptPktTxSetIPToSValueAll(uint8_t tos);
