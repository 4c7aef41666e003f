// Keys typed on the serial console as the shell reads them
// (PAR_GetArguments) off its input channel: the line editor's keys and
// escape sequences, insert and overwrite, the 1600-character limit, the
// history and its recall, Tab completion over the command table, the
// simple editor and its ring of lines; then each line as the shell runs it
// (run_command): the ";" lists with their quotes and backslashes, the
// splitting into words, the lookup by name or prefix.
//
// The command table is the shell's own rows (names, usage, help,
// completers) with one handler in place of each command's: it reads the
// words it is given. The commands' own work (settings, the network, a
// restart) is not run here.
//
// With set-up bit 3 the console's IP configuration dialog runs first: the
// simple editor with the dialog's key filter, each line to the dialog's
// state (mode, DHCP, addresses, VLAN and priority tags, the save question)
// as the shell hands it on; its save stores the settings and restarts.
//
// Input: a set-up byte (bit 0 lower case, bit 1 the simple editor, bit 2
// masked echo, bit 3 the IP dialog), then the keys; the harness types a CR
// after them (and with the dialog a CTRL-C and a CR), so the last line
// always ends.
#include <cstring>
#include <vector>

#include "console/cmd_table.h"
#include "console/cread.h"
#include "console/par.h"
#include "console/uart_ipcfg.h"
#include "fuzz/console_keys.h"

namespace {

using console_keys::type;
using console_keys::waiting;

ParConsole* g_ctx;
std::vector<MaintCmd> g_rows;

void handler(ParArgs* a) {
  volatile size_t sum = 0;
  for (int i = 0; i < a->count; i++) sum = sum + std::strlen(a->words[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No pump thread and the output off: no key waits for a hand-off to
  // another thread or pays for its echo's queue message.
  console_keys::start(false);
  cmd_table_sort();
  for (MaintCmd* c = __start_cmd_maint; c < __stop_cmd_maint; c++) {
    g_rows.push_back(*c);
    g_rows.back().handler = handler;
  }
  g_ctx = new ParConsole{};
  if (par_init(g_ctx, "\n\rmain> ", 10, g_rows.data(), g_rows.data() + g_rows.size()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4000) return -1;
  const bool lower = data[0] & 1, simple = data[0] & 2, dialog = data[0] & 8;
  const bool mask = (data[0] & 4) && !dialog;  // the dialog's keys are never masked
  hist_init(g_ctx);
  g_ctx->hist_setup = 1;
  par_reset(g_ctx);
  g_ctx->held = 0;
  uart_IPCFG_Initialize(0);
  if (dialog) uart_ConfigureSetting();
  type(data + 1, size - 1);
  // The save question takes no CR; CTRL-C leaves the dialog in any state.
  static const uint8_t kEnd[] = {'\r', 0x03, '\r'};
  type(kEnd, dialog ? 3 : 1);
  static ParArgs args;
  bool rebooted = fuzz::run([&] {
    while (waiting() > 0 || g_ctx->held) {
      int r = PAR_GetArguments(0, 0, mask, lower, &args, -1, simple ? nullptr : g_ctx);
      if (r != 0) continue;
      // As the shell hands a line on.
      if (ipcfg_state.load() != 0)
        uart_IPCFG_ProcessCharacters(&args);
      else if (args.count > 0)
        run_command(g_ctx, &args);
    }
  });
  if (rebooted) {
    // The dialog saved and restarted: the keys left are lost with the
    // program, the store starts again from its defaults.
    uint8_t c;
    while (LI_GetCharInput(0, &c) == 0) {
    }
    uart_IPCFG_Initialize(0);
    config_testing::forget();
    ConfigParamInit();
  }
  return 0;
}
