// The IP configuration dialog: registration mode, DHCP or a fixed address
// with gateway and mask, the peer's address, VLAN tag and priority, one
// question at a time. Single-key questions act on the key (the key filter
// the input editor calls); every finished line comes to the line handler.
// "S" at the summary writes the store and the boot environment and resets;
// nothing changes in the running network before. Also the factory setting.
#include "console/uart_ipcfg.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "board/bsp.h"
#include "console/io/con_clock.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_reset.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"

std::atomic<int32_t> ipcfg_state{0};

namespace {

// Counts the terminating zero, so an answer holds at most 31 characters.
constexpr int kAnswer = 32;
// An empty buffer has a meaning that depends on the question: for mode, addresses and peer it
// means nothing was chosen and the stored value stands, for the two tags it means no tag.
char cfg_mode[kAnswer], cfg_dhcp[kAnswer], cfg_ip[kAnswer], cfg_gw[kAnswer], cfg_sn[kAnswer], cfg_mp[kAnswer],
    cfg_vtag[kAnswer], cfg_ptag[kAnswer];

// The server addresses the save of a fixed set-up and the factory setting
// give the boot environment: the peer the gateway takes its firmware from.
constexpr char kFactoryPeer[] = "10.10.10.2";

// Indexed by state, so the order must follow the state numbers. State 0 has an empty entry and
// state 9 has none, because its question is printed by uart_print_ipcfg.
const char* const kPrompt[] = {
    "",
    "\r\n     Mode(1:Local/2:LocalRemote/3:Remote) : ",
    "\r\n     DHCP (Y/N)             : ",
    "\r\n     IP Address             : ",
    "\r\n     GATEWAY                : ",
    "\r\n     SUBNET MASK            : ",
    "\r\n     HUBM IP Address        : ",
    "\r\n     VLAN TAG (0~4094|del)  : ",
    "\r\n     PRIORITY TAG (0~7|del) : ",
};
// Same index as kPrompt. Each text ends with the prompt again because a rejected line leaves the
// state as it is; states 1 and 2 never reject a line with a message, hence their empty entries.
const char* const kInvalid[] = {
    "", "", "",
    "  Invalid IP Address\r\n     IP Address             : ",
    "  Invalid Gateway Address\r\n     GATEWAY                : ",
    "  Invalid Subnet\r\n     SUBNET MASK            : ",
    "  Invalid HUBM IP\r\n     HUBM IP Address        : ",
    "  Invalid VLAN Tag\r\n     VLAN TAG (0~4094|del)  : ",
    "  Invalid PTag\r\n     PRIORITY TAG (0~7|del) : ",
};

// A null value gives an empty answer and a longer text is cut to fit, so callers can pass the
// result of key() unchecked.
void set(char* answer, const char* v) { std::snprintf(answer, kAnswer, "%.*s", kAnswer - 1, v ? v : ""); }

void enter(int state) {
  ipcfg_state = state;
  // The bound keeps state 9 from reading past the end of kPrompt.
  if (state >= 1 && state <= 8) mt_printf("%s", kPrompt[state]);
  if (state == 9) uart_print_ipcfg();
}

// The result points into the caller's buffer, so it is good only until the next read into that
// buffer. Null means the read failed.
const char* key(const char* name, char* buf, size_t size) { return ConfigGetParam(name, buf, size) == 0 ? buf : nullptr; }

// The address of a dotted text in network order; 0 for a text that is
// missing or no address at all.
uint32_t addr_of(const char* text) {
  in_addr a{};
  return text && inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

// The stored address text, or the fallback when it gives no address.
void stored_or(const char* name, const char* fallback, char* out) {
  char buf[cfg::kBufLong];
  const char* v = key(name, buf, sizeof buf);
  set(out, addr_of(v) != 0 ? v : fallback);
}

const char* board_default_ip() { return std::strcmp(FTP_ROM_FILENAME, "42G") == 0 ? "10.10.10.247" : "10.10.10.248"; }

bool is_del(const char* t) {
  // The length is tested first so that the three characters exist; setting bit 0x20 turns a
  // capital letter into its small one.
  return std::strlen(t) == 3 && (t[0] | 0x20) == 'd' && (t[1] | 0x20) == 'e' && (t[2] | 0x20) == 'l';
}

// A tag answer: 1 "del", 2 a decimal number up to max, else 0.
int check_tag(const char* t, long max) {
  if (!t || !*t) return 0;
  if (is_del(t)) return 1;
  long v = 0;
  for (const char* p = t; *p; p++) {
    // Stops at the sixth character, which keeps v at 99999 or less. With max 4094, "4094" gives 2,
    // "4095" gives 0, and "0012" passes as 12.
    if (*p < '0' || *p > '9' || p - t >= 5) return 0;
    v = v * 10 + (*p - '0');
  }
  return v <= max ? 2 : 0;
}

void store(const char* name, const char* v) { ConfigSetParam(name, v); }

}  // namespace

int uart_IPCFG_Initialize(int v) {
  ipcfg_state = 0;
  for (char* a : {cfg_mode, cfg_dhcp, cfg_ip, cfg_gw, cfg_sn, cfg_mp, cfg_vtag, cfg_ptag}) std::memset(a, 0, kAnswer);
  return v;
}

void uart_ConfigureSetting() {
  // Clears the answers of an earlier run, which would otherwise appear in the summary and be
  // saved.
  uart_IPCFG_Initialize(0);
  enter(1);
}

int uart_check_ipaddr(const char* text) {
  uint32_t a = addr_of(text);
  in_addr probe{};
  return text && inet_pton(AF_INET, text, &probe) == 1 && a != 0xFFFFFFFFu ? 1 : 0;
}

int uart_check_vlanid(const char* text) { return check_tag(text, 4094); }
int uart_check_ptag(const char* text) { return check_tag(text, 7); }

int uart_IPCFG_Check(uint8_t c) {
  int state = ipcfg_state.load();
  // Ctrl-C is tested before the state, so it abandons the dialog at any question and nothing is
  // stored.
  if (c == 3) {
    mt_printf("^C\r\n\r\n");
    uart_IPCFG_Initialize(0);
    return 0;
  }
  switch (state) {
    case 1:
      // The digit alone answers the question, without Enter; other keys are dropped and the
      // question stays open.
      if (c < '1' || c > '3') return 0;
      mt_printf(" %c", c);
      set(cfg_mode, c == '1' ? "LOCAL" : c == '2' ? "LOCALREMOTE" : "REMOTE");
      enter(2);
      return 2;
    case 2:
      if (c == 'N' || c == 'n') {
        mt_printf(" N");
        set(cfg_dhcp, "N");
        enter(3);
        return 2;
      }
      if (c == 'Y' || c == 'y') {
        mt_printf(" Y");
        set(cfg_dhcp, "Y");
        // DHCP skips address, gateway and mask (states 3 to 5) and goes on with the peer address,
        // so those three answers stay empty.
        enter(6);
        return 2;
      }
      return 0;
    case 3:
    case 4:
    case 5:
    case 6:
      // Only the character set is filtered here; whether the text forms an address is decided when
      // the line is finished.
      return (c >= '0' && c <= '9') || c == '.' ? 1 : 0;
    case 7:
    case 8: {
      // The letters d, e and l are let through in either case so that "del" can be typed; their
      // order is checked with the whole line.
      int l = c | 0x20;
      return (c >= '0' && c <= '9') || l == 'd' || l == 'e' || l == 'l' ? 1 : 0;
    }
    case 9:
      if (c == 'S' || c == 's') {
        mt_printf(" S");
        mt_printf("\r\n     Save IP Configuration and Reset.\r\n\r\n");
        uart_IPCFG_SaveReset();
      }
      if (c == 'I' || c == 'i') {
        mt_printf(" I");
        mt_printf("\r\n     Operation Cancelled...\r\n\r\n");
        uart_IPCFG_Initialize(0);
        return 2;
      }
      return 0;
    default:
      return 0;
  }
}

void uart_IPCFG_ProcessCharacters(ParArgs* a) {
  int state = ipcfg_state.load();
  char buf[cfg::kBufLong];
  // An empty line means keep what is stored, or take the default where the question has one.
  const bool empty = a->count == 0;
  const char* w = empty ? "" : a->words[0];
  const bool too_long = std::strlen(w) > kAnswer - 1;
  switch (state) {
    case 1:
      // The digits are consumed by the key filter, so only an empty line counts here.
      if (!empty) return;
      // The store has no separate value for local remote: it is the local mode with direct sending
      // set to NO. If nothing stored matches, cfg_mode stays empty and the save leaves the stored
      // mode alone.
      if (const char* mode = key(cfg::IPMODE, buf, sizeof buf)) {
        char direct[cfg::kBufShort] = "";
        ConfigGetParam(cfg::SETDIRECTSENDING, direct, sizeof direct);
        if (std::strcmp(mode, cfg::IPMODE_LOCAL) == 0 && std::strcmp(direct, cfg::YES) == 0) {
          mt_printf(" (Local Mode)");
          set(cfg_mode, "LOCAL");
        } else if (std::strcmp(mode, cfg::IPMODE_LOCAL) == 0 && std::strcmp(direct, cfg::NO) == 0) {
          mt_printf(" (Local Remote Mode)");
          set(cfg_mode, "LOCALREMOTE");
        } else if (std::strcmp(mode, cfg::IPMODE_REMOTE) == 0) {
          mt_printf(" (Remote Mode)");
          set(cfg_mode, "REMOTE");
        }
      }
      enter(2);
      return;
    case 2:
      if (!empty) return;
      // Without a recognised stored value the state does not change, and the question waits for Y
      // or N.
      if (const char* d = key(cfg::IF0DHCP, buf, sizeof buf)) {
        if (std::strcmp(d, cfg::IF0DHCP_FIXED) == 0) {
          mt_printf("N");
          set(cfg_dhcp, "N");
          enter(3);
        } else if (std::strcmp(d, cfg::IF0DHCP_DHCP) == 0) {
          mt_printf("Y");
          set(cfg_dhcp, "Y");
          enter(6);
        }
      }
      return;
    case 3:
    case 4:
    case 5:
    case 6: {
      char* answer = state == 3 ? cfg_ip : state == 4 ? cfg_gw : state == 5 ? cfg_sn : cfg_mp;
      if (empty) {
        if (state == 3) stored_or(cfg::IF0IPADDRESS, board_default_ip(), answer);
        if (state == 4) stored_or(cfg::IF0IPGATEWAY, "0.0.0.0", answer);
        if (state == 5) stored_or(cfg::IF0IPNETMASK, "255.255.255.0", answer);
        // The peer has no default: with nothing stored the answer stays empty.
        if (state == 6) set(answer, key(cfg::HUBPIPADDRESS, buf, sizeof buf));
        mt_printf("%s", answer);
      } else if (too_long || !uart_check_ipaddr(w)) {
        mt_printf("%s", kInvalid[state]);
        return;
      } else {
        set(answer, w);
      }
      // Works because the states are numbered in question order: 3 leads to 4, and 8 leads to 9,
      // the summary.
      enter(state + 1);
      return;
    }
    case 7:
    case 8: {
      char* answer = state == 7 ? cfg_vtag : cfg_ptag;
      const char* k = state == 7 ? cfg::IF0VLANTAG : cfg::IF0PRIORITYTAG;
      if (empty) {
        if (const char* v = key(k, buf, sizeof buf)) {
          set(answer, v);
          mt_printf("%s", v);
        } else {
          set(answer, "");
          mt_printf(state == 7 ? "N/A" : "N/A\r\n");
        }
      } else {
        // 0 is invalid, 1 is "del" and 2 a number; "del" is kept as an empty answer, which the
        // save writes over the stored tag.
        int ok = too_long ? 0 : state == 7 ? uart_check_vlanid(w) : uart_check_ptag(w);
        if (ok == 0) {
          mt_printf("%s", kInvalid[state]);
          return;
        }
        set(answer, ok == 1 ? "" : w);
      }
      enter(state + 1);
      return;
    }
    default:
      return;
  }
}

void uart_print_ipcfg() {
  char buf[cfg::kBufLong];
  mt_printf("\r\n\r\n     [Network Configuration]\r\n");
  if (std::strcmp(cfg_mode, "LOCALREMOTE") == 0)
    mt_printf("     REGISTRATION MODE  : LOCAL REMOTE\r\n");
  else
    mt_printf("     REGISTRATION MODE  : %s\r\n", cfg_mode);
  // Shows the answer, or the stored value if there is none. The calls share buf, so each result
  // must be printed before the next call.
  auto shown = [&](const char* answer, const char* name) {
    if (*answer) return answer;
    const char* v = key(name, buf, sizeof buf);
    return v ? v : "";
  };
  if ((cfg_dhcp[0] | 0x20) == 'y') {
    mt_printf("     IP MODE            : DHCP\r\n");
  } else {
    mt_printf("     IP MODE            : FIXED\r\n");
    mt_printf("     IP Address         : %s\r\n", shown(cfg_ip, cfg::IF0IPADDRESS));
    mt_printf("     GATEWAY            : %s\r\n", shown(cfg_gw, cfg::IF0IPGATEWAY));
    mt_printf("     SUBNET MASK        : %s\r\n", shown(cfg_sn, cfg::IF0IPNETMASK));
  }
  mt_printf("     HUBM IP Address    : %s\r\n", shown(cfg_mp, cfg::HUBPIPADDRESS));
  // No fall back to the store here: an empty tag is what will be saved.
  if (*cfg_vtag)
    mt_printf("     VLAN TAG (0~4094)  : %s\r\n", cfg_vtag);
  else
    mt_printf("     VLAN TAG (0~4094)  : N/A\r\n");
  if (*cfg_ptag)
    mt_printf("     PRIORITY TAG (0~7) : %s\r\n\r\n", cfg_ptag);
  else
    mt_printf("     PRIORITY TAG (0~7) : N/A\r\n");
  mt_printf("\r\n     SAVE&RESET(S) or IGNORE&EXIT(I)? ");
}

void uart_IPCFG_SaveReset() {
  char buf[cfg::kBufLong];
  if (std::strcmp(cfg_mode, "LOCAL") == 0) {
    store(cfg::IPMODE, cfg::IPMODE_LOCAL);
    store(cfg::SETDIRECTSENDING, cfg::YES);
  } else if (std::strcmp(cfg_mode, "LOCALREMOTE") == 0) {
    // Local and local remote share one stored mode and differ only in direct sending, the pair
    // that state 1 reads back.
    store(cfg::IPMODE, cfg::IPMODE_LOCAL);
    store(cfg::SETDIRECTSENDING, cfg::NO);
  } else if (std::strcmp(cfg_mode, "REMOTE") == 0) {
    store(cfg::IPMODE, cfg::IPMODE_REMOTE);
    store(cfg::SETDIRECTSENDING, cfg::NO);
  }
  if ((cfg_dhcp[0] | 0x20) == 'y') {
    store(cfg::IF0DHCP, cfg::IF0DHCP_DHCP);
    // With DHCP there is no fixed set-up to hand over, so zeros are passed for the network and the
    // server.
    SetLocalNetwork(0, 0, 0);
    SetLocalServerIP(0);
  } else if ((cfg_dhcp[0] | 0x20) == 'n') {
    store(cfg::IF0DHCP, cfg::IF0DHCP_FIXED);
    char ip[kAnswer], gw[kAnswer], sn[kAnswer];
    // The same fallbacks as for an empty line in the dialog, so the store and SetLocalNetwork get
    // the same three texts even if an answer is empty.
    if (*cfg_ip) set(ip, cfg_ip); else stored_or(cfg::IF0IPADDRESS, board_default_ip(), ip);
    if (*cfg_gw) set(gw, cfg_gw); else stored_or(cfg::IF0IPGATEWAY, "0.0.0.0", gw);
    if (*cfg_sn) set(sn, cfg_sn); else stored_or(cfg::IF0IPNETMASK, "255.255.255.0", sn);
    store(cfg::IF0IPADDRESS, ip);
    store(cfg::IF0IPGATEWAY, gw);
    store(cfg::IF0IPNETMASK, sn);
    // The order is address, mask, gateway, unlike the order of the questions; all three have the
    // same type, so the compiler would not notice a swap.
    SetLocalNetwork(addr_of(ip), addr_of(sn), addr_of(gw));
    const char* peer = *cfg_mp ? cfg_mp : key(cfg::HUBPIPADDRESS, buf, sizeof buf);
    SetLocalServerIP(addr_of(peer));
  }
  // An empty peer leaves the stored one untouched, while the tags below are written even when
  // empty, which is how "del" removes them.
  if (*cfg_mp) store(cfg::HUBPIPADDRESS, cfg_mp);
  store(cfg::IF0VLANTAG, cfg_vtag);
  store(cfg::IF0PRIORITYTAG, cfg_ptag);
  ConfigCommit();
  ipcfg_state = 0;
  WatchdogEnable();
  // The keeper thread passes this flag to wdt_keeper_wake, which from now on is told that the
  // watchdog is off.
  g_bWatchdog = 0;
  reset_gw("IPCFG_SaveReset ipconfig changed");
}

void set_default_and_display() {
  store(cfg::IPMODE, cfg::IPMODE_LOCAL);
  store(cfg::SETDIRECTSENDING, cfg::YES);
  store(cfg::IF0DHCP, cfg::IF0DHCP_FIXED);
  store(cfg::IF0IPGATEWAY, "10.10.10.254");
  store(cfg::IF0IPNETMASK, "255.255.255.0");
  store(cfg::HUBPIPADDRESS, kFactoryPeer);
  store(cfg::IF0VLANTAG, "");
  store(cfg::IF0PRIORITYTAG, "");
  setbootenv("gatewayip", "10.10.10.254");
  setbootenv("netmask", "255.255.255.0");
  // The address depends on the board name: DAXL8 gets 248, DAXL32 gets 247 and any other name 252
  // as the last number. The store and the boot environment must get the same one.
  const char* ip = std::strcmp(g_UTIL_NAME, "DAXL8") == 0    ? "10.10.10.248"
                   : std::strcmp(g_UTIL_NAME, "DAXL32") == 0 ? "10.10.10.247"
                                                              : "10.10.10.252";
  store(cfg::IF0IPADDRESS, ip);
  setbootenv("ipaddr", ip);
  SetLocalServerIP(addr_of(kFactoryPeer));
  ConfigCommit();
  char back[cfg::kBufLong] = "";
  // Only the address line shows what the store gives back; the other lines are fixed text and must
  // be changed together with the values stored above.
  ConfigGetParam(cfg::IF0IPADDRESS, back, sizeof back);
  mt_printf("\r\n ==============================\r\n");
  mt_printf("   Mode     : LOCAL\r\n");
  mt_printf("   DHCP     : DIABLED\r\n");
  mt_printf("   IP       : %s\r\n", back);
  mt_printf("   GATEWAY  : 10.10.10.254\r\n");
  mt_printf("   SUBNET   : 255.255.255.0\r\n");
  mt_printf("   HUBM IP  : 10.10.10.2\r\n");
  mt_printf("   VLAN ID  : N/A\r\n");
  mt_printf("   VLAN PRI : N/A\r\n");
  mt_printf(" ==============================\r\n");
  mt_printf("\r\n rebooting...\r\n\r\n");
  bsp::sleep_ms(500);
  ConfigClearAll();
  bsp::sleep_ms(500);
  WatchdogEnable();
  reset_gw("set_default_and_display");
}
