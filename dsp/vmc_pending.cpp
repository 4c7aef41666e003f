// Pending: the connection-destroy and T.38 switch-over request handlers come
// with the connection and fax operations. Until then each completes its
// request with -68007 (not supported), following the handler protocol.
#include "dsp/vmc_engine.h"

namespace {
int32_t not_yet(VmcChnl* ch, const char* name) {
  if (!ch) return -68004;
  VmcRequest* r = VMC_NextStep(ch, name);
  if (!r) return -68011;
  return VMC_CompleteRequest(ch, r, -68007);
}
}  // namespace

int32_t VMC_DestroyConnection(VmcChnl* ch, GtlMsg*) { return not_yet(ch, "VMC_DestroyConnection"); }
int32_t VMC_SwitchToT38(VmcChnl* ch, GtlMsg*) { return not_yet(ch, "VMC_SwitchToT38"); }
