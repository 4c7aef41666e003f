// The parameter sub-protocol's responder on the messages the receive path
// hands it (ptPktRxProcessSubCtlParamMsg): header TLVs, presence, sessions,
// value set and get, restart, over a session of several messages.
//
// Input: records (fuzz::records), each one message from the sub-protocol
// byte on; its control byte:
//   bits 0-1  source: the peer, another host, the own address, a manager
//   bit 2     multicast; bit 3 the header asks for an ACK
//   bit 4     the session's idle time (two minutes) passes first
//   bit 5     then the protocol timers run
#include "fuzz/fuzz.h"
#include "fuzz/sig_stack.h"
#include "sigproto/pthdr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  fuzz::sig_stack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint32_t kSources[4] = {fuzz::kPeerIp, 0xC6120009, fuzz::kOwnIp, 0xC6120005};
  fuzz::sig_stack().reset(false);
  fuzz::records(data, size, [](uint8_t ctl, const uint8_t* p, size_t n) {
    if (ctl & 0x10) fuzz::advance_ms(PT_PARAM_SESSION_IDLE_MS + 1);
    uint8_t flags = PT_FLAG_SUBCTL | ((ctl & 4) ? PT_FLAG_MC : 0) | ((ctl & 8) ? PT_FLAG_ACKREQ : 0);
    PtRxGenPkt g{p, n, kSources[ctl & 3], kPtSigPort, flags};
    ptPktRxProcessSubCtlParamMsg(&g);
    if (ctl & 0x20) ptTmrAppTimerProcess();
  });
  return 0;
}
