// The core tests' death tests fork from a process whose earlier cases may
// have left threads running (a download thread between its tries): the
// parameter store's lock is taken across every fork of this program.
#include "platform/config.h"

namespace {
const bool kHeld = (config_testing::hold_across_fork(), true);
}  // namespace
