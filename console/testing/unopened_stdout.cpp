// Linked into every unit-test program: while print channel 0 is not open,
// mt_printf texts go to standard output, where the tests of other
// subsystems read what a function prints on the console. Console tests that
// check the dropping switch it off.
#include "console/chan.h"

namespace {
struct On {
  On() { console_testing::unopened_to_stdout(true); }
} g_on;
}  // namespace
