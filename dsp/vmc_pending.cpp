// Pending: the T.38 switch-over request handler comes with the fax
// operations. Until then it completes its request with -68007 (not
// supported), following the handler protocol.
#include "dsp/vmc_engine.h"

namespace {
int32_t not_yet(VmcChnl* ch, const char* name) {
  if (!ch) return -68004;
  VmcRequest* r = VMC_NextStep(ch, name);
  if (!r) return -68011;
  return VMC_CompleteRequest(ch, r, -68007);
}
}  // namespace

int32_t VMC_SwitchToT38(VmcChnl* ch, GtlMsg*) { return not_yet(ch, "VMC_SwitchToT38"); }
