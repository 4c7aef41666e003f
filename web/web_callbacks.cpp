// The default substitution and POST callbacks of the web server: page token
// values, and what a submitted form changes (the settings the pages offer,
// the web password and its check, ports, the staged LAN and LLDP settings,
// a reset). Only the settings of the table below are stored from a form.
#include "web/web_callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "lldp/lldp_if.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ethlink.h"
#include "web/http_ports.h"

// Fills page tokens from live state or the parameter store, and applies a posted form pair by pair
// in the order it arrives. LAN and LLDP fields are only staged in these globals; a later REDIRECT
// pair naming lanset.htm or lldp_conf.htm makes mnt_ConfigSetParam apply them, so the fields must
// come before it in the form. Names that no special branch takes go through store_setting, which
// accepts just the keys of kSettings with a valid value. Changed keys are committed together once
// the pairs are done.
uint8_t g_ucLLDP = 0, g_ucLLDPMED = 0;
int32_t g_bAutoNegoWr = 0, g_b100MBWr = 0, g_bFullWr = 0;

// Staged values stay from one form to the next until a field overwrites them, so without this a
// later redirect could apply what an earlier form left here.
void WebCallbacksReset() {
  g_ucLLDP = g_ucLLDPMED = 0;
  g_bAutoNegoWr = g_b100MBWr = g_bFullWr = 0;
}

namespace {

// The server address a fixed set-up gives the boot environment, as the
// console's IP dialog saves it: the call-control peer the gateway takes its
// firmware from (0 while none is stored).
uint32_t fixed_setup_server() {
  char v[100];
  return ConfigGetParam(cfg::HUBPIPADDRESS, v, sizeof v) == 0 ? text::ipv4_net_of(v) : 0;
}
// Logged in place of a posted password.
constexpr char kMaskedValue[] = "********";

// ---- the settings a form may store ----
enum class Kind { Choice, Ipv4, Number, TagNumber };
// One storable key and the rule its value must meet. Which fields count depends on kind; lo and hi
// are both inclusive.
struct WebSetting {
  const char* key;
  Kind kind;
  const char* choices;  // Choice: '|'-separated words
  long lo, hi;          // Number, TagNumber (TagNumber: empty allowed)
};
// A form field is stored by store_setting only if its key is listed here, so a new page setting
// needs a row as well as its page. Choice words are compared exactly, including case.
const WebSetting kSettings[] = {
    {cfg::IPMODE, Kind::Choice, "LOCAL|REMOTE", 0, 0},
    {cfg::SETDIRECTSENDING, Kind::Choice, "YES|NO", 0, 0},
    {cfg::HUBPIPADDRESS, Kind::Ipv4, nullptr, 0, 0},
    {cfg::IF0DHCP, Kind::Choice, "FIXED|DHCP", 0, 0},
    {cfg::IF0IPADDRESS, Kind::Ipv4, nullptr, 0, 0},
    {cfg::IF0IPGATEWAY, Kind::Ipv4, nullptr, 0, 0},
    {cfg::IF0IPNETMASK, Kind::Ipv4, nullptr, 0, 0},
    {cfg::IF0VLANTAG, Kind::TagNumber, nullptr, 0, 4094},
    {cfg::IF0PRIORITYTAG, Kind::TagNumber, nullptr, 0, 7},
    {cfg::DUALFILTER, Kind::Choice, "DISABLED|DFDATTEN|ENABLED", 0, 0},
    {cfg::ECENABLED, Kind::Choice, "ON|OFF", 0, 0},
    {cfg::SETVOISIDET, Kind::Choice, "ON|OFF", 0, 0},
    {cfg::NETWORK_JITTER, Kind::Number, nullptr, 0, 1000},
    {cfg::SETCONFIGTRACE, Kind::Choice, "ON|OFF", 0, 0},
    {cfg::SETVMPLOG, Kind::Choice, "ON|FIFO|OFF", 0, 0},
};

// The pointer refers to the static table and stays valid; null means the pages may not store this
// key.
const WebSetting* setting_of(const char* name) {
  for (const auto& s : kSettings)
    if (std::strcmp(s.key, name) == 0) return &s;
  return nullptr;
}

// The whole text must be a number: "12x" stops at the x and fails. Empty text is refused first,
// since strtol would turn it into 0. A number too large for long comes back as the largest long
// and fails the upper bound of the ranges used here. out may be null and is written only on
// success.
bool parse_number(const char* v, long lo, long hi, long* out) {
  if (!v[0]) return false;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end || n < lo || n > hi) return false;
  if (out) *out = n;
  return true;
}

bool valid_value(const WebSetting& s, const char* v) {
  switch (s.kind) {
    case Kind::Choice: {
      size_t n = std::strlen(v);
      // Walks the words without copying them. For "FIFO" in "ON|FIFO|OFF" the first word has
      // length 2 and is skipped with its bar, then length 4 and the text agree. Comparing lengths
      // first keeps "O" from passing as a prefix of "ON".
      for (const char* c = s.choices; *c;) {
        const char* e = std::strchr(c, '|');
        size_t len = e ? static_cast<size_t>(e - c) : std::strlen(c);
        if (n && len == n && std::strncmp(c, v, n) == 0) return true;
        // The bar is skipped only where there is one, so after the last word c stands on the
        // terminator and the loop ends.
        c += len + (e ? 1 : 0);
      }
      return false;
    }
    case Kind::Ipv4: {
      uint32_t a;
      return text::parse_ipv4(v, &a);
    }
    case Kind::Number:
      return parse_number(v, s.lo, s.hi, nullptr);
    case Kind::TagNumber:
      // An empty tag is valid and is stored as empty text.
      return !v[0] || parse_number(v, s.lo, s.hi, nullptr);
  }
  return false;
}

// Store keys whose values are secrets: a page token never shows them.
bool secret_key(const char* name) {
  // The last two are prefix tests, so numbered keys of these families are covered too.
  return std::strcmp(name, cfg::PWVAL) == 0 || std::strncmp(name, "SIGMAC", 6) == 0 ||
         std::strncmp(name, "FTPCLI_PASSWORD", 15) == 0;
}

// The attribute lets the compiler check the arguments against fmt, which is parameter 2, with the
// values starting at 3.
void put(HttpSubstVar* var, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(HttpSubstVar* var, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Text longer than achValue is cut and still terminated.
  std::vsnprintf(var->achValue, sizeof var->achValue, fmt, ap);
  va_end(ap);
}

// Model version and date, from the trace version ("DAXL8-6.1Ga") and the
// revision date.
void sw_revision(HttpSubstVar* var) {
  const char* dash = std::strchr(g_TRACE_VERSION, '-');
  // "DAXL8-6.1Ga" gives "6.1Ga" followed by the date; without a dash the whole version is shown.
  put(var, "%s - %s", dash ? dash + 1 : g_TRACE_VERSION, g_REVISION_DATE);
}

// The result says whether the name was a port field, not whether a port changed. True ends the
// caller's chain, so a refused port does not go on to store_setting.
bool apply_port(const char* name, const char* value) {
  long port = 0;
  bool maint = std::strcmp(name, "REM_MAINT_PORT") == 0;
  if (!maint && std::strcmp(name, "WEB_ACCESS_PORT") != 0) return false;
  // Port 0 and values above 65535 are dropped here, which also makes the casts to 16 bits below
  // lossless.
  if (!parse_number(value, 1, 65535, &port)) return true;
  // Neither service may take the port the other uses now. With the web on 80 and maintenance on
  // 5000, a form that swaps them changes nothing: 80 is refused for one and 5000 for the other.
  if (maint && port != RdPsysHttpPort()) WrPsysTcpMaintPort(static_cast<uint16_t>(port));
  if (!maint && port != RdPsysTcpMaintPort()) WrPsysHttpPort(static_cast<uint16_t>(port));
  return true;
}

void store_setting(const char* name, const char* value) {
  const WebSetting* s = setting_of(name);
  if (!s) {
    mt_printf("DefaultWebPostCallback [%s] is no setting of the pages - ignored\r\n", name);
    return;
  }
  if (!valid_value(*s, value)) {
    mt_printf("DefaultWebPostCallback [%s] invalid value - ignored\r\n", name);
    return;
  }
  // The value is only set here; the caller commits after the last pair.
  ConfigSetParam(name, value);
  mt_printf("smdebug ParamName=%s, Value=%s\r\n", name, value);
  if (std::strcmp(name, cfg::IF0DHCP) == 0) {
    if (std::strcmp(value, cfg::IF0DHCP_DHCP) == 0) {
      // Under DHCP the fixed addresses are cleared to 0, and the server address with them.
      SetLocalNetwork(0, 0, 0);
      SetLocalServerIP(0);
    } else {
      // Reads the store at this moment, so a peer address later in the same form is not picked up
      // by this call.
      SetLocalServerIP(fixed_setup_server());
    }
  } else if (std::strcmp(name, cfg::IF0IPADDRESS) == 0) {
    mt_printf("ipaddr : %s \n", value);
    // The address goes to the boot environment as well as the store, and the gateway and netmask
    // below do the same; a change to one place needs the other.
    setbootenv("ipaddr", value);
  } else if (std::strcmp(name, cfg::IF0IPGATEWAY) == 0) {
    mt_printf("gatewayip : %s \n", value);
    setbootenv("gatewayip", value);
  } else if (std::strcmp(name, cfg::IF0IPNETMASK) == 0) {
    mt_printf("netmask : %s \n", value);
    setbootenv("netmask", value);
  }
}

// Recognised so that these names do not reach store_setting and get logged as unknown settings.
bool is_log_option(const char* name) {
  return !std::strcmp(name, "FILEDUMP_OPT") || !std::strcmp(name, "LAST_OPT") || !std::strcmp(name, "STACK_OPT") ||
         !std::strcmp(name, "LOG_CLEAR");
}

}  // namespace

// The order of the branches matters: exact names come before prefixes, and the store lookup is
// last. Names with an empty branch, such as MAC, give blank text and are not looked up. The result
// is 1 even when nothing was found.
int DefaultWebSubstCallback(HttpSubstVar* var) {
  const char* n = var->pchName;
  var->achValue[0] = '\0';
  if (!std::strcmp(n, ".PASSWORD")) {
    char v[100];
    // Shows that a password is stored, never the password.
    if (ConfigGetParam(cfg::PWVAL, v, sizeof v) == 0) put(var, "Y");
  } else if (!std::strncmp(n, "CFGPARAMNAME", 12)) {
    // The index follows the prefix, so CFGPARAMNAME12 asks for entry 12. On failure the buffer is
    // emptied again, in case the call wrote to it.
    if (ConfigGetParamName(std::atoi(n + 12), var->achValue, 199) != 0) var->achValue[0] = '\0';
  } else if (!std::strcmp(n, "APPSWVERSION") || !std::strcmp(n, "ROMAVERSION") || !std::strcmp(n, "ROMBVERSION") ||
             !std::strcmp(n, "ROMATYPE") || !std::strcmp(n, "ROMBTYPE") || !std::strcmp(n, "MAC")) {
  } else if (!std::strcmp(n, "SYSUPTIME")) {
    put(var, "%s", sysupstring);
  } else if (!std::strcmp(n, "IF0CONNSTATUS")) {
    put(var, "Up");
  } else if (!std::strcmp(n, "SWREVISION")) {
    sw_revision(var);
  } else if (!std::strcmp(n, "BOOTVER")) {
    char name[kBootEnvText] = "board_version", v[kBootEnvText];
    if (getbootenv(name, v, -1) == 0)
      put(var, "%.51s", v);
    else
      put(var, "N/A");
  } else if (!std::strcmp(n, "BDISSUE")) {
    put(var, "%d", g_oBoardIssue);
  } else if (!std::strcmp(n, "UTILNAME") || !std::strcmp(n, "GWPORTTYPE")) {
    put(var, "%s", g_UTIL_NAME);
  } else if (!std::strcmp(n, cfg::LLDP_CTRL_LAN1)) {
    // These two exact names are tested before the LLDP prefix below, which would otherwise take a
    // key that starts with those letters.
    put(var, "%d", g_ucLLDPEnable.load());
  } else if (!std::strcmp(n, cfg::LLDP_MEDCTRL_LAN1)) {
    put(var, "%d", g_ucLLDPMEDEnable.load());
  } else if (!std::strncmp(n, "LLDP", 4)) {
    put(var, "%s", get_lldp_http_value(n).c_str());
  } else if (!std::strcmp(n, "LAN1_AUTONEGO") || !std::strcmp(n, "LAN1_SPEED") || !std::strcmp(n, "LAN1_MODE")) {
    int autoneg = 0, full = 0, speed = 0;
    RdPsysLinkSet(1, &autoneg, &full, &speed);
    // The words are the ones the POST callback compares with, so a page can send back what it was
    // shown.
    if (!std::strcmp(n, "LAN1_AUTONEGO")) put(var, "%s", autoneg ? "ENABLED" : "DISABLED");
    if (!std::strcmp(n, "LAN1_SPEED")) put(var, "%s", speed ? "100MBPS" : "10MBPS");
    if (!std::strcmp(n, "LAN1_MODE")) put(var, "%s", full ? "FULL" : "HALF");
  } else if (!std::strcmp(n, "REM_MAINT_PORT")) {
    put(var, "%d", RdPsysTcpMaintPort());
  } else if (!std::strcmp(n, "WEB_ACCESS_PORT")) {
    // Secret names skip the last branch and keep the empty value set at the top.
    put(var, "%d", RdPsysHttpPort());
  } else if (!secret_key(n)) {
    if (ConfigGetParam(n, var->achValue, sizeof var->achValue) != 0) var->achValue[0] = '\0';
  }
  return 1;
}

int DefaultWebPostCallback(HttpSocket* slot, PostVarList* form, void*) {
  mt_printf("Http default post callback\n");
  std::snprintf(form->achRedirect, sizeof form->achRedirect, "index.htm");
  int result = HTTP_POST_NONE;
  for (int i = 0; i < form->iCount; i++) {
    const char* name = form->pairs[i].pchName;
    const char* value = form->pairs[i].pchValue;
    bool secret = !std::strcmp(name, "NEWPASSWORD") || !std::strcmp(name, ".PASSWORD");
    mt_printf("DefaultWebPostCallback [%s]=>%s\r\n", name, secret ? kMaskedValue : value);
    if (!std::strcmp(name, "REDIRECT") || !std::strcmp(name, ".REDIRECT")) {
      std::snprintf(form->achRedirect, sizeof form->achRedirect, "%.199s", value);
      // Both spellings choose the next page, but only the one without the dot applies the staged
      // settings.
      if (!std::strcmp(name, "REDIRECT")) mnt_ConfigSetParam(name, value);
    } else if (!std::strcmp(name, "NEWPASSWORD")) {
      // An empty new password switches the check off. The result is taken back below if the store
      // refused the password, so the server does not change its check for a password that was not
      // saved.
      result = value[0] ? HTTP_POST_AUTH_ON : HTTP_POST_AUTH_OFF;
      if (WebPasswordSet(value) != CONFIG_OK) {
        mt_printf("web password not stored\r\n");
        result = HTTP_POST_NONE;
      }
      ConfigCommit();
      // Leaves at once: pairs after NEWPASSWORD are not processed, while settings from earlier
      // pairs are included in the commit above.
      return result;
    } else if (!std::strcmp(name, ".PASSWORD")) {
      char stored[100];
      // With no stored password there is nothing to compare, and the result stays HTTP_POST_NONE.
      if (ConfigGetParam(cfg::PWVAL, stored, sizeof stored) == 0) {
        if (WebPasswordCheck(value))
          result = HTTP_POST_AUTH_OK;
        else
          mt_printf("password did not match\r\n");
      }
    } else if (!std::strcmp(name, "RESET")) {
      // Set and committed before the restart, because the commit after the loop comes too late for
      // this branch.
      ConfigSetParam(cfg::UPGRADE, cfg::NO);
      ConfigCommit();
      // A running download keeps the watchdog disabled, so it is switched on before the restart.
      WatchdogEnable();
      reset_gw("Web Reset Button");
    } else if (!std::strcmp(name, "LOGVIEW")) {
      std::printf("LOGVIEW \r\n");
      std::fflush(stdout);
      result = LogView(slot, form);
      // The log view ends the loop, so later pairs are not visited, but the commit below still
      // runs.
      break;
    } else if (!std::strcmp(name, cfg::LLDP_CTRL_LAN1)) {
      // Text that is no number counts as 0, which means off.
      g_ucLLDP = static_cast<uint8_t>(std::atoi(value));
    } else if (!std::strcmp(name, cfg::LLDP_MEDCTRL_LAN1)) {
      g_ucLLDPMED = static_cast<uint8_t>(std::atoi(value));
    } else if (!std::strcmp(name, "LAN1_AUTONEGO")) {
      g_bAutoNegoWr = !std::strcmp(value, "ENABLED");
    } else if (!std::strcmp(name, "LAN1_SPEED")) {
      g_b100MBWr = !std::strcmp(value, "100MBPS");
    } else if (!std::strcmp(name, "LAN1_MODE")) {
      g_bFullWr = !std::strcmp(value, "FULL");
    } else if (apply_port(name, value)) {
    } else if (is_log_option(name)) {
      // Options of a log view; nothing to store.
    } else {
      store_setting(name, value);
    }
  }
  ConfigCommit();
  return result;
}

// Acts on REDIRECT alone and uses the page name to decide which staged group to apply; the pair
// itself is not stored.
void mnt_ConfigSetParam(const char* name, const char* value) {
  mt_printf("mnt_ConfigSetParam : %s (%s) \r\n", name, value);
  if (std::strcmp(name, "REDIRECT") != 0) return;
  mt_printf("--------- end-of-write!!! \n\r");
  if (!std::strcmp(value, "lanset.htm")) {
    int autoneg = 0, full = 0, speed = 0;
    RdPsysLinkSet(1, &autoneg, &full, &speed);
    mt_printf("g_bAutoNegoWr : %d, g_bFullWr : %d, g_b100MBWr : %d \r\n", g_bAutoNegoWr, g_bFullWr, g_b100MBWr);
    mt_printf("bAuto : %d, bFull : %d, b100Mbps : %d \r\n", autoneg, full, speed);
    // Without a difference the link is left alone, so saving an unchanged page does not set it up
    // again.
    if (g_bAutoNegoWr == autoneg && g_bFullWr == full && g_b100MBWr == speed) return;
    // With autonegotiation the staged speed and duplex are not passed on.
    if (g_bAutoNegoWr)
      mnt_EthAutoLink(1);
    else
      mnt_EthSetupLink(1, g_bFullWr, g_b100MBWr);
  } else if (!std::strcmp(value, "lldp_conf.htm")) {
    if (g_ucLLDP) {
      ConfigSetParam(cfg::LLDP_CTRL_LAN1, cfg::LLDP_ON);
    } else {
      // LLDP-MED cannot stay on without LLDP: a form with LLDP 0 and MED 1 stores both as off. The
      // flag must be cleared before it is read for the second key.
      g_ucLLDPMED = 0;
      ConfigSetParam(cfg::LLDP_CTRL_LAN1, cfg::LLDP_OFF);
    }
    ConfigSetParam(cfg::LLDP_MEDCTRL_LAN1, g_ucLLDPMED ? cfg::LLDP_ON : cfg::LLDP_OFF);
    ConfigCommit();
    // Going from off to on calls LLDPService() and leaves the live flags to it; otherwise, on to
    // on or to off, the flags are copied here.
    if (g_ucLLDPEnable.load() == 0 && g_ucLLDP) {
      LLDPService();
    } else {
      g_ucLLDPEnable = g_ucLLDP;
      g_ucLLDPMEDEnable = g_ucLLDPMED;
    }
  }
}

// Refuses every piece with 0, the failure result, until _UpgradeInit registers the real callback.
// The web reset puts this one back, so registration is needed again after it.
int DefaultWebFileUploadCallback(int, int, const char*, uint8_t, const uint8_t*, int) { return 0; }
