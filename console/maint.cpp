// The login thread Maint_Task and the shell MNT_Main: the first key at an
// idle console starts a login (other print channels held, input channel 0
// locked); the console password opens the shell, which hands each line to
// the IP dialog when it runs, to its own words, to the command table, to
// the fixed words and last to the service command interpreter. A login
// ends with "exit", an hour without a key, or when the console moves to
// another terminal (nobody inherits another's shell). Also the shell's own
// commands and the helpers other commands share.
#include "console/maint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/bsp.h"
#include "console/cmd_table.h"
#include "console/cread.h"
#include "console/diag.h"
#include "console/io/chan.h"
#include "console/io/con_clock.h"
#include "console/io/maint_state.h"
#include "console/io/mt_print.h"
#include "console/lmon.h"
#include "console/maint_pass.h"
#include "console/psu_mon.h"
#include "console/svc.h"
#include "console/uart_builtin.h"
#include "console/uart_init.h"
#include "console/uart_ipcfg.h"
#include "core/base/gw_board.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/kpriv.h"
#include "base/text.h"
#include "platform/thread.h"
#include "voice/vp_direct.h"
#include "web/http_ports.h"
#include "web/web_if.h"

// Runs the console on one thread, which waits for a key, asks for the password and then calls the
// shell loop, with g_login as the record for both. The shell reads a line with k_stack as the
// editor's context and passes the parsed record down a chain of handlers until one takes it. A
// recall writes an old line back into that record and raises hist_cmd, so the next pass parses it
// instead of reading input. mnt_StartTasks has to prepare k_stack and the command table before the
// thread starts.
ParConsole k_stack;
std::atomic<int32_t> hist_cmd{0};
const char szBadInput[] = "\a\a\t Bad input!\n\r";
const char szPromptMain[] = "\n\rmain> ";
char g_ascVersion[20] = "6.1Ga";
char g_ascLastUpdateDate[20] = "26 Jan 2016";
char g_ascLastUpdateTime[20] = "10:20:05";

MAINT_CMD(5, httpport, mnt_setHttpMaintPort, "[port]                 - set HTTP maint port\r\n", "");
MAINT_CMD(6, maintport, mnt_setTcpMaintPort, "[port]                 - set TCP maint port\r\n", "");
MAINT_CMD(10, clearpw, mnt_ClearWebPw, "                       - Clear Web Password\r\n", "");
MAINT_CMD(12, history, mnt_KstackProc, "[!n|reset]             - Commamd history\r\n",
          "\t    !n    : Run n-th command\r\n\t    reset : Clear histories\r\n");
MAINT_CMD(13, sys, mnt_ShellProc, "shell-command          - run linux command\r\n", "");
MAINT_CMD(14, help, mnt_DisplayGreetingMain, "(or ?) [cmd-name]      - Display Help on Menu\r\n",
          "\t    command-name \r\n");
MAINT_CMD(16, exit, mnt_exitProc, "(or x)                 - Exit Monitor Mode\r\n", "");

namespace {

constexpr int kShellIdle = 360000;  // 10 ms units: one hour
constexpr int kJoinedMax = 255;
// Readers of input channel 0 wait on its bell for a key; the bound only
// covers a writer outside the process.
constexpr int64_t kIdleWaitMs = 1000;

// One record is enough because the login thread itself runs the shell; the shell's first read
// replaces the login line left in it.
ParArgs g_login;  // the parsed line of the login thread and the shell

bool is(const char* w, const char* s) { return std::strcmp(w, s) == 0; }

// A decimal port 1-65535, or -1.
long port_of(const char* w) {
  if (!w || !*w) return -1;
  char* end = nullptr;
  // strtol reports an overflow through errno and does not clear it on success, so an old value has
  // to go first.
  errno = 0;
  long v = std::strtol(w, &end, 10);
  // The test of *end refuses trailing text: "80x" stops at the x and gives -1, as do "0" and
  // "65536", while "8080" gives 8080.
  if (errno || *end || v < 1 || v > 65535) return -1;
  return v;
}

void wait_delay(unsigned ms) {
  // Short steps let a console move end the wait early: 3200 ms is up to 320 sleeps with a check
  // before each.
  for (unsigned t = 0; t < ms && !mnt_ConsoleMoved(); t += 10) bsp::sleep_ms(10);
}

// The shell's fixed words (tried for a first word of two characters or
// more that the command table did not run).
struct FixedWord {
  const char* word;
  bool prefix_dot;  // "mr" also matches "mr.<size>"
  void (*run)(ParArgs*);
  bool prompt;      // prints the prompt itself
};

void eth_statistics(ParArgs*) { va_StatisticsNIF(0); }
void tcp_port_prompt(ParArgs* a) {
  mnt_setTcpMaintPort(a);
  mt_printf("%s", szPromptMain);
}
void http_port_prompt(ParArgs* a) {
  mnt_setHttpMaintPort(a);
  mt_printf("%s", szPromptMain);
}

// Words are compared in full, so rp and rport each need a row to reach the same handler. A handler
// gets the whole record, with its own name in words[0] and its arguments from words[1] on.
const FixedWord kFixed[] = {
    {"trace", false, uart_TraceSetting, false},      {"maintport", false, tcp_port_prompt, true},
    {"httpport", false, http_port_prompt, true},     {"rp", false, mnt_ProcRelayPorts, false},
    {"rport", false, mnt_ProcRelayPorts, false},     {"rc", false, mnt_ProcRelayCrypto, false},
    {"rcrypto", false, mnt_ProcRelayCrypto, false},  {"rs", false, mnt_ProcRelayStat, false},
    {"rstat", false, mnt_ProcRelayStat, false},      {"rd", false, mnt_ProcRelayDump, false},
    {"rdump", false, mnt_ProcRelayDump, false},      {"mr", true, mnt_MemoryDump_, false},
    {"mw", true, mnt_MemorySet, false},              {"ping", false, mnt_Ping, false},
    {"phy", false, mnt_ProcPhyReg, false},           {"eth", false, eth_statistics, false},
    {"pid", false, mnt_ProcessPriority, false},      {"factory", false, uart_FactorySetting, false},
};

bool fixed_word(ParArgs* a) {
  const char* w = a->words[0];
  for (const auto& f : kFixed) {
    size_t n = std::strlen(f.word);
    // For "mr" n is 2, so "mr.4" matches because w[2] is the dot, and "mrx" does not. The strncmp
    // stands first so that w[n] is read only when w has at least n characters.
    bool hit = is(w, f.word) || (f.prefix_dot && std::strncmp(w, f.word, n) == 0 && w[n] == '.');
    if (!hit) continue;
    f.run(a);
    return true;
  }
  return false;
}

// Hands the line, its words joined without blanks, to the interpreter.
void service_command(ParArgs* a) {
  char joined[kJoinedMax + 1];
  size_t n = 0;
  // The words "ab" and "12" become "ab12" with n = 4. The buffer is one byte larger than
  // kJoinedMax, so the terminator fits even after a cut at 255.
  for (int i = 0; i < a->count && n < kJoinedMax; i++) {
    size_t w = std::strlen(a->words[i]);
    if (w > kJoinedMax - n) w = kJoinedMax - n;  // longer lines are cut
    std::memcpy(joined + n, a->words[i], w);
    n += w;
  }
  joined[n] = '\0';
  if (Set_Serial_Specific(static_cast<int>(n), joined, a) == 0) mt_printf("%s", szBadInput);
}

}  // namespace

void mnt_StartTasks() {
  // par_init frees the prompt and ring it finds in the context and copies records out of that
  // ring, so both pointers must be null before the first set-up.
  std::memset(&k_stack, 0, sizeof k_stack);
  cmd_table_sort();
  // Ten is the capacity of the recall ring. This stands before thread_start because the shell uses
  // k_stack without a lock.
  par_init(&k_stack, szPromptMain, 10, __start_cmd_maint, __stop_cmd_maint);
  thread_start(&taskMaint, Maint_Task, nullptr, {.name = "Maint_Task", .stack = 32768});
  mnt_StartPsuMonitor();
}

void mnt_DisplayGreetingPassword() {
  mt_printf("\n\n\n\r eKORA System, %s Maintenance Utility\n\r", g_UTIL_NAME);
  mt_printf("\t\t\a\a- %s, %s\n\r", "17:09:02", "Mar 18 2013");
}

void* Maint_Task(void*) {
  setthreadname("Maint_Task");
  WaitTaskStartEventNormal();
  mt_printf("\n\n\n\r eKORA System, %s Maintenance Utility \n\r     Ver. %s, last updated time & date - %s, %s\n\r",
            g_UTIL_NAME, g_ascVersion, g_ascLastUpdateTime, g_ascLastUpdateDate);
  WaitTaskStartEvent();
  for (;;) {
    uint8_t key;
    // The key only wakes the login; its value is not used, so it does not become part of the
    // password.
    if (mt_getchar(&key) != 0) {
      LI_WaitInput(0, kIdleWaitMs);
      continue;
    }
    g_InMntMode = 1;
    // What is taken here is given back after the inner loop, so that loop may be left only by
    // break. A return would keep the input line locked.
    LI_LockInputLine(0);
    LI_DisablePrintLine(LI_GetPrintLine(0), 0);
    mnt_BeginLoginTerminal();
    for (;;) {
      uart_InitDisplay();
      // The arguments ask for stars instead of an echo, fold capitals to small letters and set no
      // time limit. Without a context the simple editor runs and keeps no line for recall.
      int r = PAR_GetArguments(0, 0, 1, 1, &g_login, -1, nullptr);
      if (r == 0 && g_login.count > 0) {
        if (!maint_pass_check(PASS_CONSOLE, g_login.words[0])) {
          // The wait comes before the answer, so each wrong word costs its delay. If the console
          // moved meanwhile, the next read returns -4 and ends the login.
          wait_delay(maint_pass_failed(PASS_CONSOLE));
          mt_printf("%s", szBadInput);
          continue;
        }
        maint_pass_succeeded(PASS_CONSOLE);
        mnt_setInMaintenance("Maint_Task", 1);
        // The result is not looked at, because exit, the idle limit and a closed channel all need
        // the same clean-up.
        MNT_Main(&g_login);
        mnt_setInMaintenance("Maint_Task", 0);
        mt_flush();
        mnt_DisplayGreetingPassword();
        break;
      }
      // An empty line gives the login up and goes back to waiting for a key.
      if (r == 0) {
        if (ipcfg_state.load() == 0) mt_printf("\n\r");
        break;
      }
      if (r == -4) break;
    }
    LI_EnablePrintLine(LI_GetPrintLine(0), 0);
    LI_UnlockInputLine(0);
    mnt_EndLoginTerminal();
    g_InMntMode = 0;
  }
  return nullptr;
}

int MNT_Main(ParArgs* a) {
  mt_printf("\r\n");
  mt_printf("%s", szPromptMain);
  uart_IPCFG_Initialize(0);
  int last = 0;
  for (;;) {
    int r;
    // Kept in a local because the flag is cleared before the "!" branch below, which still has to
    // know where the line came from.
    bool recalled = hist_cmd.load() != 0;
    if (recalled) {
      // hist_get filled a->line only; until this call words and count still describe the typed
      // "!n".
      par_parse(a);
      hist_cmd = 0;
      r = 0;
    } else {
      // Echo is plain and case is kept. While ipcfg_state is not 0 this call takes the simple
      // editor, even though a context is given.
      r = PAR_GetArguments(0, 0, 0, 0, a, kShellIdle, &k_stack);
    }
    if (r != 0 || a->count == 0) {
      if (r == -4 || r == -5) return r;
      // The running dialog gets empty lines too; in the shell an empty line only brings a new
      // prompt.
      if (r == 0 && ipcfg_state.load() != 0) {
        uart_IPCFG_ProcessCharacters(a);
      } else if (r != 0 && a->count > 0) {
        mt_printf("%s", szBadInput);
      }
    } else if (ipcfg_state.load() != 0) {
      // This branch stands before the shell's own words, so "exit" typed during the dialog is the
      // dialog's input and does not end the shell.
      uart_IPCFG_ProcessCharacters(a);
      continue;
    } else {
      const char* w = a->words[0];
      if (is(w, "x") || is(w, "exit")) {
        mt_printf("\n\r");
        return 3;
      }
      if (is(w, "?") || is(w, "h") || is(w, "help")) {
        mnt_DisplayGreetingMain(a);
        mt_printf("%s", szPromptMain);
        continue;
      }
      if (w[0] == '!') {
        // A recall line takes no part in the fallbacks below, and a recalled
        // line never recalls another: the next line is read from the user.
        if (!recalled) mnt_KstackProc(a);
      } else {
        last = run_command(&k_stack, a);
        // Only -1 from the table lets a line fall through. A one-letter word stops there and
        // reaches neither the fixed words nor the interpreter.
        if (std::strlen(a->words[0]) > 1 && last == -1 && !fixed_word(a)) service_command(a);
      }
    }
    // No prompt appears while a recalled line waits, since the next pass runs it at once, nor
    // while the dialog is in progress.
    if (!hist_cmd.load() && ipcfg_state.load() == 0) mt_printf("%s", szPromptMain);
  }
}

void mnt_setTcpMaintPort(ParArgs* a) {
  if (a->count > 1) {
    long p = port_of(a->words[1]);
    // A refused port returns silently and stores nothing. mnt_setHttpMaintPort makes the mirrored
    // test, so neither command can set its port to the other's current one.
    if (p < 0 || p == 1720 || p == RdPsysHttpPort()) return;
    WrPsysTcpMaintPort(static_cast<uint16_t>(p));
  }
  // The value is read back from the setting, so this line serves both as the answer without an
  // argument and as the confirmation of a change.
  mt_printf(" TCP maintenance port : %d\r\n", RdPsysTcpMaintPort());
}

void mnt_setHttpMaintPort(ParArgs* a) {
  if (a->count > 1) {
    long p = port_of(a->words[1]);
    if (p < 0 || p == 1720 || p == RdPsysTcpMaintPort()) return;
    WrPsysHttpPort(static_cast<uint16_t>(p));
  }
  mt_printf(" Http maintenance port : %d\r\n", RdPsysHttpPort());
}

void mnt_ShellProc(ParArgs* a) {
  mt_printf("\r\n");
  if (a->count < 2) {
    mt_printf(" usage : sys shell-command\n\r");
    return;
  }
  std::string cmd;
  if (is(a->words[1], "ping")) {
    // Only the last word is kept and the count is fixed, so the command ends by itself: "sys ping
    // -i 5 host" runs "ping -c 3 host".
    cmd = std::string("ping -c 3 ") + a->words[a->count - 1];
  } else {
    for (int i = 1; i < a->count; i++) {
      if (i > 1) cmd += ' ';
      cmd += a->words[i];
    }
  }
  mt_printf("\n\r");
  bsp::sleep_ms(50);
  // Runs on the board only; the simulated board records it.
  WatchdogDisable();
  bsp::system(cmd.c_str());
  WatchdogEnable();
}

int mnt_WaitKey() {
  for (;;) {
    uint8_t c;
    int r = mt_getchar(&c);
    if (r == 0) return c;
    // Any other non-zero result means no key yet. A key is 0 to 255, so -1 cannot be taken for
    // one.
    if (r == -2 || mnt_ConsoleMoved()) return -1;
    LI_WaitInput(0, kIdleWaitMs);
  }
}

void mnt_ClearWebPw(ParArgs*) {
  mt_printf("Are you sure to clear Web Password? (y/n) : ");
  // A closed channel or a moved console gives -1, which is not echoed and ends in the cancel
  // branch.
  int c = mnt_WaitKey();
  if (c >= 0) mt_printf("%c\n\r", c);
  if (c == 'y' || c == 'Y') {
    g_bAuthenticationOn = 0;
    ConfigSetParam(cfg::PWVAL, "");
    ConfigCommit();
    mt_printf("Web password cleared successfully\n\r");
  } else {
    mt_printf("Operation is cancelled\n\r");
  }
}

void mnt_KstackProc(ParArgs* a) {
  const char* w = a->words[0];
  if (w[0] == '!' && a->count == 1) {
    char* end = nullptr;
    long n = std::strtol(w + 1, &end, 10);
    // "!3" gives 3, while "!", "!0" and "!3x" are ignored. The word lies in a->line, which
    // hist_get overwrites, so w must not be read after that call.
    if (end != w + 1 && *end == '\0' && n > 0 && n <= kHistLines &&
        hist_get(&k_stack, static_cast<int>(n), a->line) > 0)
      hist_cmd = 1;
    return;
  }
  if (a->count == 1) {
    hist_print(&k_stack, mt_printf);
  } else if (is(a->words[1], "reset")) {
    hist_init(&k_stack);
  }
}

void mnt_DisplayGreetingMain(ParArgs* a) { help_command(&k_stack, a->count > 1 ? a->words[1] : nullptr); }

// The shell loop tests for "x" and "exit" before it asks the table, so the return to the login
// happens there and not through this handler.
void mnt_exitProc(ParArgs*) { mt_printf("\r\n"); }

void mnt_DumpPrint(const char* text, size_t len) {
  char piece[161];
  // A text of 350 characters goes out as 160, 160 and 30. The length sets the end, so the text
  // needs no terminator; piece has a byte more for its own.
  for (size_t at = 0; at < len; at += 160) {
    size_t n = len - at < 160 ? len - at : 160;
    std::memcpy(piece, text + at, n);
    piece[n] = '\0';
    mt_printf("%s", piece);
    bsp::sleep_ns(1000);
  }
}

int bt_tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

uint32_t bt_hexatoi(const char* text) {
  uint32_t v = 0;
  // "12g" gives 1, then 1 * 16 + 2 = 18, and stops at the g. Null or no digit gives 0; beyond
  // eight digits the highest ones are shifted out.
  for (int d; text && (d = text::hex_digit(*text)) >= 0; text++) v = v * 16 + static_cast<uint32_t>(d);
  return v;
}

// A zero in any argument means no match. With 0x0105, 0x0107 and mask 0xFF00 the difference 0x0002
// lies outside the mask, so the result is 1.
int inet_netmatch(uint32_t a, uint32_t b, uint32_t mask) { return a && b && mask && ((a ^ b) & mask) == 0 ? 1 : 0; }

int ENV_Main(ParArgs* a) {
  for (;;) {
    mt_printf("\n\rmain:> ");
    int r = PAR_GetArguments(0, 0, 0, 1, a, -1, nullptr);
    if (r < 0) return r;
    if (a->count == 0) continue;
    if (is(a->words[0], "x")) {
      mt_printf("\n\r");
      return 3;
    }
    mt_printf("%s", szBadInput);
  }
}

int mnt_GetAIpLength(const char* text) {
  // Counts up to a dot, a blank or the end, at most 3: "19.4" gives 2 and "1234" gives 3. The
  // characters need not be digits.
  int n = 0;
  while (n < 3 && text[n] && text[n] != '.' && text[n] != ' ') n++;
  return n;
}

int mnt_TraceSet(int v) { return v; }

void* mnt_malloc(size_t size) { return std::malloc(size); }
void mnt_free(void* p) { std::free(p); }

int mnt_ConvertMacAddress(const char* text, uint8_t* mac) {
  if (std::strlen(text) != 12) return 0;
  // Converted aside, so a text that is no MAC leaves the caller's bytes alone.
  auto* bytes = static_cast<uint8_t*>(mnt_malloc(6));
  if (!bytes) return 0;
  // Success is six converted bytes; a character that is no hexadecimal digit gives another count
  // and so 0.
  int ok = mnt_ConvertAsciiToHex(text, bytes, 12) == 6 ? 1 : 0;
  if (ok) std::memcpy(mac, bytes, 6);
  mnt_free(bytes);
  return ok;
}

const char* mnt_getarglineII(ParArgs* a, int first, const char* pattern) {
  for (int i = first; i < a->count; i++) {
    // The pattern may stand anywhere in the word: "ip=5" searched for "ip=" returns "5". The
    // pointer leads into the record's line and is good only until the next line is read into it; a
    // pattern at the word's end gives an empty text, not null.
    const char* hit = std::strstr(a->words[i], pattern);
    if (hit) return hit + std::strlen(pattern);
  }
  return nullptr;
}
