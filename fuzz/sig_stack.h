// The signalling stack as its start leaves it, without its threads, for the
// harnesses of the receive path: queues, timers, the common layer (keys,
// NAT discovery, parameter sub-protocol), duplicate check, retransmission
// store and the unicast socket; own address 198.18.0.2. reset() brings
// every input back to that state.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>

#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptdup.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptparam.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/ptstun.h"
#include "sigproto/pttimer.h"

namespace fuzz {

constexpr uint32_t kOwnIp = 0xC6120002;   // 198.18.0.2
constexpr uint32_t kPeerIp = 0xC6120001;  // 198.18.0.1, the call-control peer
inline const uint8_t kOwnMac[6] = {0x02, 0xda, 0, 0, 0, 0x02};

class SigStack {
 public:
  SigStack() {
    ptSetLocalIdentity(htonl(kOwnIp), kOwnMac);
    g_ulPtLocalIPAddr = kOwnIp;
    std::memcpy(g_aucPtLocalMacAddr, kOwnMac, 6);
    ptMsgQInitialize();
    ptTmrInitialize();
    ptPktCmnInitialize();
    ptPktRxInitRcvSocket();
    g_siPktTxSocket = g_siPktRxSocket;
    g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_READ_NB, 1);
    for (int obj : {PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
      g_siPktRxMsgQIDs[obj] = ptMsgQOpen(obj, PT_MSGQ_MODE_WRITE, 0);
    app_ = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
    tx_ = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_READ_NB, 1);
    ptPktRxInitDChk();
    ptPktTxInitRBuf();
  }
  // NAT discovery on or off, everything an input left behind dropped.
  void reset(bool stun) {
    drain(app_);
    drain(tx_);
    drain(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX]);
    ptTmrKillAllDrct();
    ptPktTxTermRBuf();
    ptPktTxInitRBuf();
    ptPktRxTermDChk(0);
    ptPktRxInitDChk();
    g_ucHUBMProtVersion.store(0);
    g_blPtSTUNEnabled = stun ? 1 : 0;
    ptPktCmnInitSTUNVars();
    ptPktCmnInitParamVars(kOwnMac);
  }

 private:
  static void drain(int q) {
    uint8_t buf[PT_MSGQ_MSG_SIZE];
    while (q >= 0 && ptMsgQReceive(q, buf, sizeof buf) > 0) {
    }
  }
  int app_ = -1, tx_ = -1;
};

// The one stack of the process, made on the first call (after fuzz::start).
inline SigStack& sig_stack() {
  static SigStack* s = new SigStack;
  return *s;
}

}  // namespace fuzz
