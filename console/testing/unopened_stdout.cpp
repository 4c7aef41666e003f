// Linked into every test program: while print channel 0 is not open,
// mt_printf texts go to standard output, where the tests read what a
// function prints on the console. Programs without the console (the layers
// below it) leave the switch unresolved. Console tests that check the
// dropping switch it off.
namespace console_testing {
void unopened_to_stdout(bool on) __attribute__((weak));
}  // namespace console_testing

namespace {
struct On {
  On() {
    if (console_testing::unopened_to_stdout) console_testing::unopened_to_stdout(true);
  }
} g_on;
}  // namespace
