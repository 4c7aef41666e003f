// NAT discovery's client and responder on the messages the receive path
// hands them (ptPktRxProcessSubCtlSTUNMsg): bind requests, replies and
// error replies and their TLVs, over a procedure of several messages.
//
// Input: records (fuzz::records), each one message from the sub-protocol
// byte on; its control byte:
//   bit 0     a reply (general-class type 4), else a request
//   bits 1-2  1-3: start a procedure of type 0-2 towards the peer first
//   bits 3-4  source: the peer, another host, the own address, a NAT's
//   bit 5     then 3 s pass and the protocol timers run (replies given up)
//   bit 6     the header asks for an ACK; bit 7 multicast
#include "fuzz/fuzz.h"
#include "fuzz/sig_stack.h"
#include "sigproto/pthdr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  fuzz::sig_stack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint32_t kSources[4] = {fuzz::kPeerIp, 0xC6120009, fuzz::kOwnIp, 0xCB007101};
  fuzz::sig_stack().reset(true);
  fuzz::records(data, size, [](uint8_t ctl, const uint8_t* p, size_t n) {
    if (int type = ctl >> 1 & 3) ptPktCmnStartSTUNProc(static_cast<uint8_t>(type - 1), fuzz::kPeerIp, kPtSigPort);
    uint8_t flags = PT_FLAG_SUBCTL | ((ctl & 0x40) ? PT_FLAG_ACKREQ : 0) | ((ctl & 0x80) ? PT_FLAG_MC : 0);
    PtRxGenPkt g{p, n, kSources[ctl >> 3 & 3], kPtSigPort, flags};
    ptPktRxProcessSubCtlSTUNMsg(&g, ctl & 1);
    if (ctl & 0x20) {
      fuzz::advance_ms(3000);
      ptTmrAppTimerProcess();
    }
  });
  return 0;
}
