// The shell's built-in commands (rows ver, bdissue, nr, tr, log, reset and
// the fixed words trace, pid, factory) and the login banner. Every line goes
// to the console with mt_printf.
#include "console/uart_builtin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <vector>

#include "board/bsp.h"
#include "console/cmd_table.h"
#include "console/io/mt_print.h"
#include "console/maint.h"
#include "console/uart_ipcfg.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/faultlog.h"
#include "voice/vp_direct.h"

// Answers the shell's built-in words for versions, network settings, tracing, fault and reset
// logs, process priority and factory defaults. Each MAINT_CMD row ties a word to a handler. The
// handlers that take options read them from the ParArgs word list, where words[0] is the command
// itself and count includes it, so a count below 2 means no option was typed. Settings travel
// through the config store: ConfigSetParam changes a key and ConfigCommit follows once the group
// of changes is complete. The small helpers in the unnamed namespace compare words, read keys and
// print labelled lines.
MAINT_CMD(1, ver, uart_Print_Version, "[msp|ker]              - Show S/W version\r\n",
          "\t    msp : Display msp Version\r\n\t    ker : Display Linux Kernel Version\r\n");
MAINT_CMD(2, bdissue, uart_Print_BDIssue, "bdissue  : Show current board issue\r\n", "");
MAINT_CMD(3, nr, mnt_networkResource, "view|set               - View/Set Networking Resources\r\n",
          "\t    view : View network resource\r\n\t    set  : Set network resource\r\n");
// The handler also accepts vmp, which this help text does not list.
MAINT_CMD(4, tr, uart_TraceSetting, "[ace] cmd|off          - Set Trace Options\r\n",
          "\t    cmd : Enable Board Trace\r\n\t    off : Disable Board Trace\r\n");
// The handler names are easy to mix up: log runs mnt_ResetSystem, which deals with the fault log,
// while reset runs mnt_ResetFunc, which restarts the gateway and also keeps the reset history.
MAINT_CMD(7, log, mnt_ResetSystem, "view|clear [dump last] - System log management tool\r\n",
          "\t    view  : print fault log\r\n\t    clear : clear fault log\r\n\t    dump  : print fault log with "
          "stack dump\r\n\t    last  : print a last fault log\r\n");
MAINT_CMD(11, reset, mnt_ResetFunc, "                       - Reset Gateway\r\n", "");

namespace {

// Matches the whole word and is case-sensitive, so an abbreviation or a capital letter does not
// select an option.
bool is(const char* w, const char* s) { return std::strcmp(w, s) == 0; }

// A stored key, or nullptr when missing.
const char* key(const char* name, char* buf, size_t size) { return ConfigGetParam(name, buf, size) == 0 ? buf : nullptr; }

void addr_line(const char* label, uint32_t net_order) {
  const auto* b = reinterpret_cast<const uint8_t*>(&net_order);
  if (net_order == 0)
    mt_printf("%s: N/A\r\n", label);
  else
    mt_printf("%s: %d.%d.%d.%d\r\n", label, b[0], b[1], b[2], b[3]);
}

// A missing key prints N/A. A key that is stored but empty prints a blank value unless empty_is_na
// is set, as it is for the two tag lines. The buffer is local, so a caller's own key() result
// survives the call.
void text_line(const char* label, const char* name, bool empty_is_na = false) {
  char buf[cfg::kBufLong];
  const char* v = key(name, buf, sizeof buf);
  if (!v || (empty_is_na && !*v))
    mt_printf("%s: N/A\r\n", label);
  else
    mt_printf("%s: %s\r\n", label, v);
}

// Two decimal digits: their value, or -1.
int two_digits(const char* s) {
  // The tests run left to right and stop at the end of a short string, so s[1] is read only when
  // s[0] is a digit. "07" gives 7 and "7" gives -1, while characters after the second are ignored,
  // so "345" gives 34.
  if (!s || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return -1;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

// Both usage texts are passed as the format string itself, so neither may contain a bare percent
// sign.
void priority_usage(bool help) {
  mt_printf("\r\nProcess priority management tool\n\r");
  mt_printf(help ? "usage : pid set|get pid #\n\r" : "usage : pid set|get pid # priority\n\r");
  mt_printf("   Ex)  pid set 34 00\r\n");
}

}  // namespace

void uart_InitDisplay() {
  mt_printf("\r\n###############################################\r\n");
  mt_printf("  eKORA %s Gateway\r\n", g_UTIL_NAME);
  mt_printf("  %s (%s) \r\n", g_TRACE_VERSION, g_REVISION_DATE);
  mt_printf("###############################################\r\n\r\n");
  // No line end follows, so the cursor stays behind the prompt.
  mt_printf("Enter Password: ");
}

void uart_Print_Version(ParArgs* a) {
  if (a->count > 1) {
    if (is(a->words[1], "msp")) {
      uart_Print_MSPVersion();
    } else if (is(a->words[1], "ker")) {
      uart_Print_KernelVersion();
    } else {
      mt_printf("\r\nShow S/W version Display\n\r");
      mt_printf("usage : ver     - Display Gateway Version\n\r");
      mt_printf("        ver msp - Display MSP Version\n\r");
      mt_printf("        ver ker - Display Kernel Version\n\r");
    }
    return;
  }
  char name[kBootEnvText] = "board_version";
  char value[kBootEnvText] = "";
  if (getbootenv(name, value, -1) == 0)
    mt_printf("\r\n ArmBoot Ver.  : %s\r\n", value);
  else
    mt_printf("\r\n ArmBoot Ver.  : N/A\r\n");
  mt_printf(" Current Ver.  : %s, %s\r\n", g_ascVersion, g_ascLastUpdateDate);
  mt_printf(" Board Issue   : %d\r\n", g_oBoardIssue);
  mt_printf("\r\n\r\n");
}

void uart_Print_BDIssue(ParArgs*) { mt_printf(" Board Issue   : %d\r\n", g_oBoardIssue); }

void uart_Print_MSPVersion() { mt_printf("\r\n  MSP version : %s\r\n\r\n", g_ascMSPCode); }

void uart_Print_KernelVersion() {
  utsname u{};
  if (::uname(&u) != 0) {
    mt_printf("\r\n  Kernel version : N/A\r\n");
    return;
  }
  char version[65];
  std::snprintf(version, sizeof version, "%s", u.version);
  const char* blank = std::strchr(version, ' ');
  // Drops the leading build number when a blank occurs within the first 20 characters: "#1 SMP
  // Mon" becomes "SMP Mon". Otherwise the text starts at character 20, or at the terminator when
  // the string is shorter than that, which prints nothing rather than reading past the end.
  const char* rest = blank && blank - version < 20 ? blank + 1 : version + (std::strlen(version) < 20 ? std::strlen(version) : 20);
  mt_printf("\r\n  Kernel version : %s, %s\r\n\r\n", u.release, rest);
}

// A bare nr acts as nr view; the count is tested first so that words[1] is looked at only when it
// was typed.
void mnt_networkResource(ParArgs* a) {
  if (a->count < 2 || is(a->words[1], "view"))
    uart_NRDisplay();
  else if (is(a->words[1], "set"))
    uart_ConfigureSetting();
  else
    mt_printf("%s", szBadInput);
}

void uart_NRDisplay() {
  char buf[cfg::kBufLong];
  mt_printf("\r\n");
  // key() returns a pointer into buf, so each result must be used up before the next key() call on
  // the same buffer. Here mode is done with by the time the branch below reads another key over
  // it.
  const char* mode = key(cfg::IPMODE, buf, sizeof buf);
  if (mode && is(mode, cfg::IPMODE_REMOTE)) {
    mt_printf("Registration Mode    : Remote Mode\r\n");
  } else if (const char* direct = key(cfg::SETDIRECTSENDING, buf, sizeof buf)) {
    // This branch is taken when the key exists, whatever its value; only the stored NO selects
    // Local Remote Mode.
    mt_printf(is(direct, cfg::NO) ? "Registration Mode    : Local Remote Mode\r\n" : "Registration Mode    : Local Mode\r\n");
  } else if (ConfigSetParam(cfg::SETDIRECTSENDING, cfg::YES) == 0) {
    mt_printf("Registration Mode    : Local Mode\r\n");
    ConfigCommit();
  }
  const char* dhcp = key(cfg::IF0DHCP, buf, sizeof buf);
  // Without the DHCP key no IP Mode line appears and the stored fixed addresses are shown. Under
  // DHCP the addresses come from the running globals instead, because the stored ones need not be
  // those in use.
  bool dhcp_view = dhcp && !is(dhcp, cfg::IF0DHCP_FIXED);
  if (dhcp) mt_printf(dhcp_view ? "IP Mode              : DHCP Mode\r\n" : "IP Mode              : Fixed Mode\r\n");
  if (dhcp_view) {
    addr_line("ip address           ", g_dwLocalIpAddr);
    addr_line("subnet mask          ", g_dwLocalNetMask);
    addr_line("gateway address      ", g_dwRouterIpAddr);
  } else {
    text_line("ip address           ", cfg::IF0IPADDRESS);
    text_line("subnet mask          ", cfg::IF0IPNETMASK);
    text_line("gateway address      ", cfg::IF0IPGATEWAY);
  }
  text_line("hubp gateway address ", cfg::HUBPIPADDRESS);
  text_line("vlan tag             ", cfg::IF0VLANTAG, true);
  text_line("priority tag         ", cfg::IF0PRIORITYTAG, true);
  if (const char* mac = key(cfg::IF0MAC, buf, sizeof buf))
    mt_printf("\r\nmac address          : %s\r\n\r\n", mac);
  else
    mt_printf("\r\nmac address has not been set.\r\n\r\n");
}

// Each option changes the running flag at once and stores the matching keys, and the valid options
// share the commit at the end. A wrong option returns before it, leaving the store untouched.
void uart_TraceSetting(ParArgs* a) {
  if (a->count < 2) {
    mt_printf("\r\nSet Trace Option\n\r");
    mt_printf("usage : trace cmd   - Enable Board Trace\n\r");
    mt_printf("        trace off   - Diable Board Trace\n\r");
    return;
  }
  mt_printf("\r\n");
  const char* w = a->words[1];
  if (is(w, "cmd")) {
    // Leaves the user debug level and T1ENABLE as they are, so cmd typed after vmp does not undo
    // what vmp switched on; off clears both.
    tr_bt_Flag = 1;
    mt_printf("     Board Trace Enabled.........\r\n");
    ConfigSetParam(cfg::BTENABLE, cfg::YES);
  } else if (is(w, "off")) {
    tr_bt_Flag = 0;
    SetUserDebugLevel(0);
    mt_printf("     Board Trace Disabled.........\r\n");
    ConfigSetParam(cfg::BTENABLE, cfg::NO);
    ConfigSetParam(cfg::T1ENABLE, cfg::NO);
  } else if (is(w, "vmp")) {
    tr_bt_Flag = 1;
    SetUserDebugLevel(1);
    mt_printf("     Vmp Trace Enabled.........\r\n");
    ConfigSetParam(cfg::BTENABLE, cfg::YES);
    ConfigSetParam(cfg::T1ENABLE, cfg::YES);
  } else {
    mt_printf("\r\n<-- wrong option...\n\r");
    return;
  }
  ConfigCommit();
}

void mnt_ResetSystem(ParArgs* a) {
  if (a->count < 2 || is(a->words[1], "help")) {
    mt_printf("\r\nsystem log management tool\n\r");
    mt_printf("usage : log view|clear [dump last]\n\r");
    mt_printf("        view   - view reset history\n\r");
    mt_printf("        clear  - clears reset history\n\r");
    mt_printf("        dump   - view reset history with stack dump\n\r");
    mt_printf("        last   - view a latest\n\r");
    return;
  }
  if (is(a->words[1], "clear")) {
    mt_printf("\n\r");
    getfaultlog(FAULTLOG_DELETE, 0, nullptr, 0);
    mt_printf("\n\r");
    return;
  }
  // A word other than help, clear or view ends here without a message.
  if (!is(a->words[1], "view")) return;
  bool dump = false, last = false;
  // The options may come in either order or together, and unknown ones are ignored.
  for (int i = 2; i < a->count; i++) {
    dump |= is(a->words[i], "dump");
    last |= is(a->words[i], "last");
  }
  int count = getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0);
  // A negative result is treated as an empty log, so the total never prints below zero.
  if (count < 0) count = 0;
  mt_printf("\r\nTotal Fault Count = %d\n\r", count);
  int size = count > 0 ? getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0) : 0;
  if (count == 0 || size <= 0) return;
  // One buffer of the size reported for the largest entry serves every pass of the loop.
  std::vector<char> buf(static_cast<size_t>(size));
  // Entries are read from index 0 but shown from 1. With five entries, last starts at i = 4 and
  // prints only index(5).
  for (int i = last ? count - 1 : 0; i < count; i++) {
    int n = getfaultlog(i, 1, buf.data(), dump ? 1 : 0, buf.size());
    mt_printf("index(%d)\n\r", i + 1);
    mt_printf("************************************************************\n\r");
    if (n > 0) mnt_DumpPrint(buf.data(), static_cast<size_t>(n));
  }
}

void mnt_ResetFunc(ParArgs* a) {
  if (a->count < 2) {
    mt_printf("\r\nthe adjunct gateway is reset\r\n\r\n");
    WatchdogEnable();
    reset_gw("reset command in serial");
  }
  char buf[cfg::kBufLong], name[24];
  if (is(a->words[1], "log")) {
    mt_printf("\r\nsystem reset management tool\n\r");
    int n = 0;
    if (const char* cnt = key(cfg::RESET_CNT, buf, sizeof buf)) {
      mt_printf("   Reset Count:  %s\r\n", cnt);
      n = std::atoi(cnt);
    } else {
      mt_printf("   Reset Count:  no\r\n");
    }
    // Looking at the log also resets a stored count above 100. The line printed above still shows
    // the old count, and the listing goes on with n = 20.
    if (n > 100) {
      ConfigSetParam(cfg::RESET_CNT, cfg::RESET_CNT_CLEARED);
      ConfigCommit();
      n = 20;
    }
    if (n < 0) n = 0;
    // Oldest first: the entries after the newest, then up to it.
    for (int pass = 0; pass < 2; pass++) {
      // Treats n as the newest slot of a ring. If there were 10 slots and n were 3, the first pass
      // would print 4 to 10 and the second 1 to 3. With n = 0 the first pass covers all the slots
      // and the second none.
      int from = pass == 0 ? n + 1 : 1, to = pass == 0 ? cfg::kResetLogEntries : n;
      for (int k = from; k <= to; k++) {
        std::snprintf(name, sizeof name, cfg::RESET_ENTRY_FMT, k);
        if (const char* v = key(name, buf, sizeof buf)) mt_printf("   log_%02d:  %s \r\n", k, v);
      }
    }
  } else if (is(a->words[1], "del")) {
    for (int k = 1; k <= cfg::kResetLogEntries; k++) {
      std::snprintf(name, sizeof name, cfg::RESET_ENTRY_FMT, k);
      ConfigSetParam(name, "");
    }
    ConfigSetParam(cfg::RESET_CNT, cfg::RESET_CNT_CLEARED);
    ConfigCommit();
    mt_printf("\r\nreset count was deleted.\n\r");
  } else {
    mt_printf("\r\n!! invalid parameter\n\r");
  }
}

void mnt_ProcessPriority(ParArgs* a) {
  if (a->count < 3) {
    priority_usage(a->count > 1 && is(a->words[1], "help"));
    return;
  }
  bool set = is(a->words[1], "set"), get = is(a->words[1], "get");
  // set needs a priority as a fourth word, whereas get is complete with three; this check must
  // come before words[3] is read.
  if (set && a->count < 4) {
    priority_usage(false);
    return;
  }
  if (!set && !get) return;
  int pid = two_digits(a->words[2]);
  const char* p = set ? a->words[3] : nullptr;
  // A leading minus is skipped for parsing and applied later, so -1 from two_digits can still mean
  // bad input. "-05" becomes 5 and then -5, while "-5" has only one digit and brings up the usage
  // text.
  int prio = set ? two_digits(p[0] == '-' ? p + 1 : p) : 0;
  if (pid < 0 || prio < 0) {
    priority_usage(false);
    return;
  }
  if (set) {
    if (p[0] == '-') prio = -prio;
    mt_printf("\r\npid : %d, priority : %d\r\n", pid, prio);
    // On the simulated board only the program's own processes change.
    bsp::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), prio);
  }
  errno = 0;
  // Asks for the priority again after a set, so the last line shows the value read back and not
  // merely the one requested.
  int now = bsp::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  mt_printf(set ? "pid : %d, priority : %d\r\n" : "\r\npid : %d, priority : %d\r\n", pid, now);
}

void uart_FactorySetting(ParArgs*) {
  mt_printf("\r\n All network configurations will be set to default.\r\n");
  mt_printf(" If select 'Y', it will be reset after setting.\r\n\r\n");
  mt_printf(" Proceed? (Y/N) : ");
  // A negative result is not echoed and falls through to the cancel branch, so only an explicit y
  // or Y restores the defaults.
  int c = mnt_WaitKey();
  if (c >= 0) mt_printf("%c\r\n", c);
  if (c == 'y' || c == 'Y')
    set_default_and_display();
  else
    mt_printf(" cancelled...\r\n\r\n");
}
