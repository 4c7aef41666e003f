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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/chan.h"
#include "console/cmd_table.h"
#include "console/comm.h"
#include "console/cread.h"
#include "console/par.h"
#include "console/uart_ipcfg.h"
#include "fuzz/fuzz.h"
#include "platform/config.h"

namespace {

ParConsole* g_ctx;
std::vector<MaintCmd> g_rows;
int g_master = -1;

void handler(ParArgs* a) {
  volatile size_t sum = 0;
  for (int i = 0; i < a->count; i++) sum = sum + std::strlen(a->words[i]);
}

void type(const uint8_t* keys, size_t n) {
  for (size_t i = 0; i < n; i++) {
    struct {
      long t;
      char c;
    } m{g_InpDrv[0].mtype, static_cast<char>(keys[i])};
    if (msgsnd(g_InpDrv[0].qid, &m, 1, IPC_NOWAIT) != 0) std::abort();
  }
}

size_t waiting() {
  msqid_ds st{};
  if (msgctl(g_InpDrv[0].qid, IPC_STAT, &st) != 0) std::abort();
  return st.msg_qnum;
}

// The print pump's part: the echo is taken off print channel 0 (and the
// serial line) as it comes, so the editor never waits for room.
void drain_loop() {
  char buf[kPrnMsgMax];
  char t[4096];
  for (;;) {
    bool any = false;
    while (LI_GetStringPrn(0, buf) > 0) any = true;
    while (::read(g_master, t, sizeof t) > 0) any = true;
    if (!any) ::usleep(200);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int slave = -1;
  char name[128] = {};
  if (::openpty(&g_master, &slave, name, nullptr, nullptr) != 0) std::abort();
  ::fcntl(g_master, F_SETFL, O_NONBLOCK);
  fuzz::start({{"serial_pty", name}});
  config_testing::forget();
  ConfigParamInit();
  std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
  COMM_Initialize(nullptr, 0, 0);
  LI_PrnInitialize(nullptr);
  LI_InpInitialize(nullptr);
  if (LI_OpenPrint(0, 0, 16384, 1) != 0 || LI_OpenInput(0, 0, 8192, 1) != 0) std::abort();
  cmd_table_sort();
  for (MaintCmd* c = __start_cmd_maint; c < __stop_cmd_maint; c++) {
    g_rows.push_back(*c);
    g_rows.back().handler = handler;
  }
  std::thread(drain_loop).detach();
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
