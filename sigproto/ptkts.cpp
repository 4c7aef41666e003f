// Signalling protocol stack: start and stop, sockets, threads, the application's hand-ins.
#include "sigproto/ptkts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.h"
#include "board/bsp.h"
#include "platform/kpriv.h"
#include "platform/log.h"
#include "platform/ptmsgq.h"
#include "platform/thread.h"
#include "sigproto/ptdup.h"
#include "sigproto/ptmac.h"
#include "sigproto/ptparam.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/ptrx.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

uint8_t g_blKTSProtInited = 0;
uint32_t g_ulPtLocalIPAddr = 0;
uint8_t g_aucPtLocalMacAddr[6];
uint32_t g_ulPtHUBMIPAddr = 0, g_ulPtSystemIPAddr = 0;
uint32_t g_ulPtHUBMNetMask = 0xFFFFFF00u, g_ulPtSystemNetMask = 0xFFFFFF00u;
std::atomic<uint8_t> g_ucHUBMProtVersion{0};

int g_siPktRxSocket = -1, g_siPktTxSocket = -1, g_siPktRxMCSocket = -1, g_siPktTxMCSocket = -1;
std::atomic<uint8_t> g_blPktRxThreadActive{0}, g_blPktTxThreadActive{0};
int32_t g_siPktRxMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
int32_t g_siPktTxMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
pthread_t g_tPktRxThread, g_tPktTxThread;
std::mutex g_tPktTxSema;

namespace {
constexpr size_t kThreadStack = 0x40000;
constexpr int kThreadPriority = 8;
// Each protocol thread: made, and has taken its first step.
struct ProtoThread {
  bool made = false;
  std::atomic<uint8_t> ran{0};
};
ProtoThread g_rx_thread, g_tx_thread;

void close_sock(int* a, int* b) {
  if (*a >= 0 && *a == *b) ::close(*a);
  *a = *b = -1;
}

sockaddr_in sin_of(uint32_t addr_host, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr_host);
  return sa;
}

int bind_to(int s, uint32_t addr_host, uint16_t port) {
  sockaddr_in sa = sin_of(addr_host, port);
  return ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int set_nonblocking(int s) {
  int fl = fcntl(s, F_GETFL, 0);
  return fl < 0 ? -1 : fcntl(s, F_SETFL, fl | O_NONBLOCK);
}

int membership(int opt) {
  if (g_siPktRxMCSocket < 0) return -1;
  ip_mreq mr{};
  mr.imr_multiaddr.s_addr = htonl(kPtSigMCGroup);
  mr.imr_interface.s_addr = htonl(g_ulPtLocalIPAddr);
  return setsockopt(g_siPktRxMCSocket, IPPROTO_IP, opt, &mr, sizeof mr);
}

void open_queue(int32_t* ids, int object, int mode, int both) { ids[object] = ptMsgQOpen(object, mode, both); }
// The queue layer's stop (after the sides' stops) forgets every handle, so
// the ids go whatever the close says.
void close_queues(int32_t* ids) {
  for (int i = 0; i < 7; ++i) {
    if (ids[i] >= 0) ptMsgQClose(ids[i]);
    ids[i] = -1;
  }
}

// Starts a protocol thread (priority 8 is asked for under the default
// policy, where Linux refuses it: the thread is made without it). The
// thread is marked active here, before it exists, not by its own first
// step: a stop that comes before a busy machine has run the thread clears
// the mark, and the thread's loop then ends before it begins (marked by the
// thread itself, it came back on after the stop had joined, and the stop
// waited for good).
int start_thread(pthread_t* t, const char* name, void* (*body)(void*), int flags, std::atomic<uint8_t>* active,
                 ProtoThread* pt) {
  const ThreadSpec spec{.name = name, .stack = kThreadStack, .priority = kThreadPriority, .joinable = true};
  pt->ran.store(0);
  active->store(1);
  int rc = thread_start(t, body, reinterpret_cast<void*>(static_cast<intptr_t>(flags)), spec);
  if (rc != 0) {
    active->store(0);
    errno = rc;
    return -1;
  }
  pt->made = true;
  return 0;
}

// Sends the stop message and waits at most 50 ms for the thread to end. A
// thread that already ended (its own stop message came), or has not yet
// run, gets none: left in its queue, it would end the thread of the next
// start at its first turn. A thread still running after the 50 ms (a busy
// machine has not given it its turn) is told to end by its flag and joined:
// left behind, it would run on over the closed stack and beside the
// threads of the next start, which share its globals. Its loop looks at
// the flag at least once a second.
void stop_thread(pthread_t t, int (*send_stop)(), std::atomic<uint8_t>* active, ProtoThread* pt) {
  if (!pt->made) return;
  if (!pt->ran.load()) active->store(0);
  else if (active->load() && send_stop() != 0) active->store(0);  // no queue to carry it: end the loop directly
  for (int i = 0; i < 10 && active->load(); ++i) ptTmrMSleep(5);
  if (active->exchange(0)) GWLOG(6, "protocol thread did not stop within 50 ms\r\n");
  pthread_join(t, nullptr);
  pt->made = false;
}

int send_stop_to(int object, uint8_t sender) {
  int id = ptMsgQOpen(object, PT_MSGQ_MODE_WRITE, 0);
  if (id < 0) return -1;
  return ptMsgQSendType2Msg(id, sender, GenCmd, PT_SUB_THREAD_STOP, kPtStopMarker1, kPtStopMarker2);
}

int my_gencmd(const uint8_t* msg, uint8_t sender, std::atomic<uint8_t>* active) {
  if (!msg) return 0;
  uint32_t sub = 0, v1 = 0, v2 = 0;
  if (msg[0] != sender || msg[1] != GenCmd || ptMsgQReadParamType2(msg, &sub, &v1, &v2) != 0) return 0;
  if (sub != PT_SUB_THREAD_STOP || v1 != kPtStopMarker1 || v2 != kPtStopMarker2) return 0;
  active->store(0);
  return 1;
}
}  // namespace

// ---- stack ----

namespace {
uint32_t g_ulPtLocalIdentityIP;  // network order, as the application holds it
uint8_t g_aucPtLocalIdentityMac[6];
}  // namespace

void ptSetLocalIdentity(uint32_t ip_net, const uint8_t* mac) {
  g_ulPtLocalIdentityIP = ip_net;
  if (mac) std::memcpy(g_aucPtLocalIdentityMac, mac, 6);
}

std::atomic<PtMacSearch> g_pfnPtMacSearch{nullptr};

void ptSetMacSearch(PtMacSearch search) { g_pfnPtMacSearch.store(search, std::memory_order_release); }

void ptSetInitArgFlags(int flags) { g_blPtSTUNEnabled = (flags & 1) ? 1 : 0; }

int ptKTSProtInitialize(int flags) {
  if (g_blKTSProtInited) return 0;
  ptSetInitArgFlags(flags);
  g_ulPtHUBMIPAddr = g_ulPtSystemIPAddr = 0;
  g_ulPtHUBMNetMask = g_ulPtSystemNetMask = 0xFFFFFF00u;
  g_ulPtLocalIPAddr = ntohl(g_ulPtLocalIdentityIP);
  std::memcpy(g_aucPtLocalMacAddr, g_aucPtLocalIdentityMac, 6);

  ptMsgQInitialize();
  ptTmrInitialize();
  ptPktCmnInitialize();
  if (ptPktRxInitialize(flags) != 0) {
    ptPktCmnTerminate();
    ptTmrTerminate();
    ptMsgQTerminate();
    return -1;
  }
  if (ptPktTxInitialize(flags) != 0) {
    ptPktRxTerminate();
    ptPktCmnTerminate();
    ptTmrTerminate();
    ptMsgQTerminate();
    return -1;
  }
  g_blKTSProtInited = 1;
  return 0;
}

int ptKTSProtTerminate() {
  if (!g_blKTSProtInited) return 0;
  g_blKTSProtInited = 0;
  ptPktTxTerminate();
  ptPktRxTerminate();
  ptPktCmnTerminate();
  ptTmrTerminate();
  ptMsgQTerminate();
  return 0;
}

int ptKTSProtGetLastError() { return errno; }

int ptKTSProtSetHUBMAddr(uint32_t addr, uint32_t netmask) {
  g_ulPtHUBMIPAddr = addr;
  g_ulPtHUBMNetMask = netmask;
  return 0;
}

int ptKTSProtSetSystemAddr(uint32_t addr, uint32_t netmask) {
  g_ulPtSystemIPAddr = addr;
  g_ulPtSystemNetMask = netmask;
  return 0;
}

// ---- common layer ----

int ptPktCmnInitialize() {
  // NAT discovery's ports to the timers and the stack's addresses; its send
  // port is the transmit path's.
  g_tPtStunPorts.tmr_register = [](uint32_t ms, uint32_t value, int (*cb)(uint32_t, uint32_t, void*)) {
    return ptTmrRegisterDrct(ms, value, nullptr, -1, cb, PT_TMR_INS_PLAIN);
  };
  g_tPtStunPorts.tmr_kill = ptTmrKillDrct;
  g_tPtStunPorts.local_ip = [] { return g_ulPtLocalIPAddr; };
  g_tPtStunPorts.local_port = [] {
    // The unicast socket by its receive-side name, set before the threads
    // start (the transmit side's name is set after the receive thread runs).
    uint16_t p = ptPktRxGetSigPort();
    return p == 0xFFFF ? uint16_t{0} : ntohs(p);
  };
  g_tPtStunPorts.app_queue = [] { return static_cast<int>(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN]); };
  g_tPtStunPorts.send = [](const uint8_t* msg, uint8_t flags, uint8_t options) {
    return ptPktTxMakeAndSendPkt(msg, flags, options);
  };
  g_ucHUBMProtVersion.store(0);
  ptPktCmnLoadMACKeys();
  ptPktCmnInitSTUNVars();
  ptPktCmnInitParamVars(g_aucPtLocalMacAddr);
  return 0;
}

int ptPktCmnTerminate() { return 0; }

uint8_t ptPktCmnGetByteValueFromByteHexString(const char* text) {
  if (!text) return 0;
  auto nib = [](char c) { return text::hex_digit(c) < 0 ? 0 : text::hex_digit(c); };
  if (!text[0]) return 0;
  return static_cast<uint8_t>(nib(text[0]) << 4 | nib(text[1]));
}

// ---- receive side ----

int ptPktRxInitRcvSocket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind_to(s, g_ulPtLocalIPAddr, kPtSigPort) != 0 && bind_to(s, INADDR_ANY, kPtSigPort) != 0) {
    ::close(s);
    return -1;
  }
  if (set_nonblocking(s) != 0) {
    ::close(s);
    return -1;
  }
  timeval tv{0, 30000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  g_siPktRxSocket = s;
  return 0;
}

int ptPktRxInitRcvMCSocket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind_to(s, INADDR_ANY, kPtSigMCPort) != 0 || set_nonblocking(s) != 0) {
    ::close(s);
    return -1;
  }
  g_siPktRxMCSocket = s;
  if (ptPktRxMCSocketAddMembership() != 0) {
    ::close(s);
    g_siPktRxMCSocket = -1;
    return -1;
  }
  uint8_t loop = 0;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  return 0;
}

int ptPktRxMCSocketAddMembership() { return membership(IP_ADD_MEMBERSHIP); }
int ptPktRxMCSocketDropMembership() { return membership(IP_DROP_MEMBERSHIP); }

int ptPktRxInitialize(int flags) {
  g_blPktRxThreadActive.store(0);
  if (ptPktRxInitRcvSocket() != 0) return -1;
  g_siPktTxSocket = g_siPktRxSocket;
  if (ptPktRxInitRcvMCSocket() != 0) {
    close_sock(&g_siPktRxSocket, &g_siPktTxSocket);
    return -1;
  }
  g_siPktTxMCSocket = g_siPktRxMCSocket;
  open_queue(g_siPktRxMsgQIDs, PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_READ_NB, 1);
  for (int obj : {PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
    open_queue(g_siPktRxMsgQIDs, obj, PT_MSGQ_MODE_WRITE, 0);
  ptPktRxInitDChk();
  if (start_thread(&g_tPktRxThread, "ptPktRxThread", ptPktRxThread, flags, &g_blPktRxThreadActive, &g_rx_thread) != 0) {
    ptPktRxMCSocketDropMembership();
    close_sock(&g_siPktRxMCSocket, &g_siPktTxMCSocket);
    close_sock(&g_siPktRxSocket, &g_siPktTxSocket);
    return -1;
  }
  return 0;
}

int ptPktRxSendTermThread() { return send_stop_to(PT_MSGQ_OBJ_PROT_RX, kPtRxSenderId); }

int ptPktRxTerminate() {
  stop_thread(g_tPktRxThread, ptPktRxSendTermThread, &g_blPktRxThreadActive, &g_rx_thread);
  close_sock(&g_siPktRxSocket, &g_siPktTxSocket);
  if (g_siPktRxMCSocket >= 0) ptPktRxMCSocketDropMembership();
  close_sock(&g_siPktRxMCSocket, &g_siPktTxMCSocket);
  close_queues(g_siPktRxMsgQIDs);
  ptPktRxTermDChk(0);
  return 0;
}

int ptPktRxProcessMyGenCmd(const uint8_t* msg) { return my_gencmd(msg, kPtRxSenderId, &g_blPktRxThreadActive); }

void* ptPktRxThread(void*) {
  g_rx_thread.ran.store(1);
  setthreadname("ptPktRxThread");
  while (g_blPktRxThreadActive.load()) {
    ptPktRxSelectProcess();
    if (!g_blPktRxThreadActive.load()) break;
    ptPktRxMsgQProcess();
    if (!g_blPktRxThreadActive.load()) break;
    ptTmrAppTimerProcess();
  }
  delthreadname(0);
  return nullptr;
}

namespace {
uint16_t sig_port(int s) {
  if (s < 0) return 0xFFFF;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0xFFFF;
  return sa.sin_port;
}
}  // namespace

uint16_t ptPktRxGetSigPort() { return sig_port(g_siPktRxSocket); }

// ---- transmit side ----

int ptPktTxInitSndSocket() {
  if (g_siPktRxSocket < 0) return -1;
  g_siPktTxSocket = g_siPktRxSocket;
  g_siPktTxMCSocket = g_siPktRxMCSocket;
  return 0;
}

int ptPktTxTermSndSocket() {
  close_sock(&g_siPktTxSocket, &g_siPktRxSocket);
  return 0;
}

void ptPktTxInitPPrcVar() { g_uiSTUNClientTmrID = kPtTmrNone; }
void ptPktTxTermPPrcVar() {}

int ptPktTxInitialize(int flags) {
  g_blPktTxThreadActive.store(0);
  if (ptPktTxInitSndSocket() != 0) return -1;
  open_queue(g_siPktTxMsgQIDs, PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_READ, 1);
  for (int obj : {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
    open_queue(g_siPktTxMsgQIDs, obj, PT_MSGQ_MODE_WRITE, 0);
  ptPktTxInitPPrcVar();
  ptPktTxInitRBuf();
  // what the retransmission store keeps, and what its bounds dropped
  bsp::probe_value("sig_kept", [] { return std::to_string(ptPktTxRBufCount(0).all); });
  bsp::probe_value("sig_drops", [] { return std::to_string(g_ulPtTxRBufDrops.load()); });
  if (start_thread(&g_tPktTxThread, "ptPktTxThread", ptPktTxThread, flags, &g_blPktTxThreadActive, &g_tx_thread) != 0) {
    ptPktTxTermRBuf();
    return -1;
  }
  return 0;
}

int ptPktTxSendTermThread() { return send_stop_to(PT_MSGQ_OBJ_PROT_TX, kPtTxSenderId); }

int ptPktTxTerminate() {
  stop_thread(g_tPktTxThread, ptPktTxSendTermThread, &g_blPktTxThreadActive, &g_tx_thread);
  close_queues(g_siPktTxMsgQIDs);
  ptPktTxTermSndSocket();
  ptPktTxTermPPrcVar();
  ptPktTxTermRBuf();
  return 0;
}

int ptPktTxProcessMyGenCmd(const uint8_t* msg) { return my_gencmd(msg, kPtTxSenderId, &g_blPktTxThreadActive); }

void* ptPktTxThread(void*) {
  g_tx_thread.ran.store(1);
  setthreadname("ptPktTxThread");
  while (g_blPktTxThreadActive.load()) ptPktTxMsgQProcess();
  delthreadname(0);
  return nullptr;
}

uint16_t ptPktTxGetSigPort() { return sig_port(g_siPktTxSocket); }

namespace {
int send_dummy(int sock, const char* text, uint32_t addr, uint16_t port) {
  if (sock < 0) return -1;
  sockaddr_in to = sin_of(addr, port);
  return static_cast<int>(sendto(sock, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}
}  // namespace

int ptPktTxSendDummyMultiCastPkt(int sock) { return send_dummy(sock, "init_mc", kPtSigMCGroup, kPtSigMCPort); }
int ptPktTxSendDummyLoopBackPkt(int sock) { return send_dummy(sock, "init_lb", INADDR_LOOPBACK, kPtSigPort); }
