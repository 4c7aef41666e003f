// Start-up configuration: the configuration keys turned into the globals
// the gateway reads (one commit), the own identity read, the first
// registration's start point.
#include "core/gw_config.h"

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "voice/passthru_table.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/gw_register.h"
#include "core/gw_toneplan.h"
#include "dsp/ut_log.h"
#include "dsp/vmp_country.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/kpriv.h"
#include "platform/log.h"
#include "voice/voice_if.h"

namespace {

// A key read into a buffer of its reader's size; false when missing or too long.
template <size_t N>
bool get(const char* key, char (&buf)[N]) {
  // Starts as an empty text, so a read that fails before it writes leaves no uninitialised
  // characters behind.
  buf[0] = 0;
  return ConfigGetParam(key, buf, N) == CONFIG_OK;
}


// Four hex digits, most significant first; a short text ends the number.
uint16_t hex4(const char* text) {
  unsigned v = 0;
  for (int i = 0; i < 4 && text[i]; i++) {
    int d = text::hex_digit(text[i]);
    // A character that is no hex digit counts as 0 but keeps its place: "9x07" gives 0x9007, while
    // the short text "12" gives 0x0012.
    if (d < 0) d = 0;
    v = v << 4 | static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(v);
}

// Decimal value of a key text; false when it is not a number in range.
bool decimal(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // An empty text leaves end at its start and "20ms" leaves it at the m, so both fail. An
  // overflowing number is clamped by strtol to the limits of long, which lie outside the ranges
  // used here. On failure *out is untouched.
  if (end == text || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The two IPsec key texts: "default=" and "shared=" lines of the settings
// file; a key that is missing stays empty.
void load_ipsec_keys() {
  // Cleared before the file is opened, so a start without the file does not keep texts of an
  // earlier load.
  std::memset(g_adwIPSecDefaultKey, 0, sizeof g_adwIPSecDefaultKey);
  std::memset(g_adwIPSecSharedKey, 0, sizeof g_adwIPSecSharedKey);
  FILE* f = bsp::fopen(kIpsecKeyFile, "r");
  if (!f) {
    GWLOG(6, "IPsec keys : no %s\r\n", kIpsecKeyFile);
    return;
  }
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    // Cuts at the first CR or LF, so a file with CRLF line ends still passes the length test
    // below.
    line[std::strcspn(line, "\r\n")] = 0;
    char* dst = nullptr;
    const char* v = nullptr;
    if (std::strncmp(line, "default=", 8) == 0) {
      dst = g_adwIPSecDefaultKey;
      v = line + 8;
    } else if (std::strncmp(line, "shared=", 7) == 0) {
      dst = g_adwIPSecSharedKey;
      v = line + 7;
    }
    if (!dst) continue;
    // Exactly 24 characters are taken, and they are copied without a terminator. The log names the
    // length, not the text. When a name occurs twice, the later usable line wins.
    if (std::strlen(v) != 24) {
      GWLOG(6, "IPsec keys : a key of %zu characters ignored\r\n", std::strlen(v));
      continue;
    }
    std::memcpy(dst, v, 24);
  }
  std::fclose(f);
}

// Gives the repetition and segment count, then three pairs for each segment, from the first
// country entry: repetition 3 with one segment can read "3 1 350/10 440/10 100/0".
std::string tone_text(int id) {
  const VmpToneDef& t = astCountryInfoList_g[0].astToneDefs[id];
  std::string out = std::to_string(t.ucRepetition) + " " + std::to_string(t.ucSegments);
  for (int s = 0; s < t.ucSegments && s < kVmpToneSegments; s++) {
    const VmpToneSegment& g = t.astSegment[s];
    char b[64];
    std::snprintf(b, sizeof b, " %u/%u %u/%u %u/%u", g.usFreq1, g.usLevel1, g.usFreq2, g.usLevel2,
                  g.usOnTime, g.usOffTime);
    out += b;
  }
  return out;
}

// Values offered to the board's probe.
void expose_state() {
  // The functions capture nothing and read the globals when they are called, so an answer shows
  // the state at that moment.
  bsp::probe_value("setcadence", [] { return std::to_string(g_bSetCadence); });
  bsp::probe_value("tone0", [] { return tone_text(0); });
  bsp::probe_value("tone1", [] { return tone_text(1); });
  bsp::probe_value("uptime", [] { return std::string(sysupstring); });
}

}  // namespace








// The mode key sets the flag and a fixed word first; ECHOCANPARASTD may then replace the word but
// leaves the flag alone. The order matters: read the other way round, the mode's fixed word would
// overwrite the configured one.
void ConfigSetDualFilter() {
  char v[cfg::kBufLong];
  if (!get(cfg::DUALFILTER, v)) {
    PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, 4, 0x9007);
    g_DualFilterEnabled = 1;
  } else if (std::strcmp(v, cfg::DUALFILTER_DISABLED) == 0) {
    g_DualFilterEnabled = 0;
    PassThru_SetWord(VOIP_ECHOCAN_ENABLE, 4, 0x9017);
    std::printf("ConfigParam >>> STD. ECAN : fifo[4]=%04x\r\n", PassThru_GetWord(VOIP_ECHOCAN_ENABLE, 4));
  } else {
    g_DualFilterEnabled = 1;
    PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, 4,
                     std::strcmp(v, cfg::DUALFILTER_DFDATTEN) == 0 ? 0x9207 : 0x9007);
    std::printf("ConfigParam >>> DUALFILTER : fifo[4]=%04x\r\n", PassThru_GetWord(DUAL_FILTER_ECAN_ENABLE, 4));
  }
  if (get(cfg::ECHOCANPARASTD, v)) {
    // The word goes to both command entries, so it holds whichever filter is enabled: a stored
    // "9027" puts 0x9027 in both, in place of 0x9007, 0x9207 or 0x9017.
    PassThru_SetWord(VOIP_ECHOCAN_ENABLE, 4, hex4(v));
    PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, 4, PassThru_GetWord(VOIP_ECHOCAN_ENABLE, 4));
    std::printf("Config EchoCancel Parameter : fifo4=0x%04x \r\n", PassThru_GetWord(VOIP_ECHOCAN_ENABLE, 4));
  }
  std::printf("ECHO_FILTER : DF=%d, Fifo[4]=%04x\r\n", g_DualFilterEnabled,
              PassThru_GetWord(g_DualFilterEnabled ? DUAL_FILTER_ECAN_ENABLE : VOIP_ECHOCAN_ENABLE, 4));

  // Stays 0 unless the fax key is present; without the key the fax words are left as the table
  // holds them.
  g_bFaxEchoCanConfig = 0;
  if (get(cfg::FAXECHOCANPARA, v)) {
    std::printf("g_stPassThruCmds : Fax EchoCancel : fifo4=0x%04x \r\n", PassThru_GetWord(FAX_VOIP_ECHOCAN_ENABLE, 4));
    PassThru_SetWord(FAX_VOIP_ECHOCAN_ENABLE, 4, hex4(v));
    PassThru_SetWord(FAX_DUAL_FILTER_ECAN_ENABLE, 4, PassThru_GetWord(FAX_VOIP_ECHOCAN_ENABLE, 4));
    std::printf("Config Fax EchoCancel Parameter : fifo4=0x%04x \r\n", PassThru_GetWord(FAX_VOIP_ECHOCAN_ENABLE, 4));
    g_bFaxEchoCanConfig = 1;
  }
  std::printf("Fax ECHO_FILTER : DF=%d, Fifo[4]=0x%04x\r\n", g_DualFilterEnabled,
              PassThru_GetWord(g_DualFilterEnabled ? FAX_DUAL_FILTER_ECAN_ENABLE : FAX_VOIP_ECHOCAN_ENABLE, 4));

  // A missing key ends the test before the comparison, so it counts as off.
  g_bEcControlEnabled = get(cfg::ECENABLED, v) && std::strcmp(v, cfg::ON) == 0;
  g_bSetVoiSiDetect = get(cfg::SETVOISIDET, v) && std::strcmp(v, cfg::ON) == 0;
  std::printf("SETVOISIDET >>>>> %s\r\n", g_bSetVoiSiDetect ? "ON" : "OFF");
}

void ConfigSetNetworkJitter() {
  char v[cfg::kBufLong];
  long j;
  if (!get(cfg::NETWORK_JITTER, v)) {
    // Only the store gets the default here; the global keeps the 20 that InitConfigParams sets
    // before this call.
    ConfigSetParam(cfg::NETWORK_JITTER, cfg::NETWORK_JITTER_DEFAULT);
  } else if (decimal(v, 0, 0xFFFF, &j)) {
    g_wNetJitter = static_cast<uint16_t>(j);
    PassThru_SetWord(VOIP_JB_OPT, 6, g_wNetJitter);
    GWLOG(6, "NETWORK_JITTER : %d\r\n", g_wNetJitter);
  }
  ConfigSetParam(cfg::IF0ENABLED, cfg::YES);
}

void ConfigSetNetworkResource() {
  char v[cfg::kBufMid];
  if (!get(cfg::IPMODE, v)) {
    g_bRemoteMode = 0;
    g_blUseDirectSend = 1;
    ConfigSetParam(cfg::IPMODE, cfg::IPMODE_LOCAL);
    // Any mode text other than the remote one is treated as local and rewritten as such. Direct
    // sending is then on unless its key says exactly NO.
    ConfigSetParam(cfg::SETDIRECTSENDING, cfg::YES);
  } else if (std::strcmp(v, cfg::IPMODE_REMOTE) != 0) {
    g_bRemoteMode = 0;
    ConfigSetParam(cfg::IPMODE, cfg::IPMODE_LOCAL);
    if (!get(cfg::SETDIRECTSENDING, v) || std::strcmp(v, cfg::NO) != 0) {
      g_blUseDirectSend = 1;
      ConfigSetParam(cfg::SETDIRECTSENDING, cfg::YES);
    } else {
      g_blUseDirectSend = 0;
    }
  } else {
    // Remote mode turns direct sending off without touching its stored key, so an earlier choice
    // is still there when the mode goes back to local.
    g_bRemoteMode = 1;
    g_blUseDirectSend = 0;
  }

  std::memset(g_szHUBPIpAddr, 0, sizeof g_szHUBPIpAddr);
  if (!get(cfg::HUBPIPADDRESS, g_szHUBPIpAddr)) {
    ConfigSetParam(cfg::HUBPIPADDRESS, cfg::HUBPIPADDRESS_DEFAULT);
  } else {
    g_dwHUBPIpAddr = text::ipv4_net_of(g_szHUBPIpAddr);
    g_bUniCast = 1;
  }

  // The text and the binary form of the MAC are set or cleared together, so one never stands for
  // an address the other lacks.
  if (!get(cfg::HUBPMACADDRESS, g_szHUBPMacAddr)) {
    std::memset(g_szHUBPMacAddr, 0, sizeof g_szHUBPMacAddr);
    std::memset(g_oHUBPMacAddr, 0, sizeof g_oHUBPMacAddr);
  } else {
    GWLOG(6, "IPKTS_SetParam >>> HUBM  MAC Addr : %s\r\n", g_szHUBPMacAddr);
    MacStrtoHex(g_oHUBPMacAddr, g_szHUBPMacAddr);
  }
  // Called once the address and both MAC forms are settled, so it does not run on a half-filled
  // set.
  PeerIdentityPublish();

  if (!get(cfg::IF0DHCP, v)) {
    ConfigSetParam(cfg::IF0DHCP, cfg::IF0DHCP_FIXED);
    g_bDhcpMode = 0;
  } else {
    // Any stored text other than the fixed one selects DHCP. GW_InitVal later picks the source of
    // the own identity by this flag.
    g_bDhcpMode = std::strcmp(v, cfg::IF0DHCP_FIXED) != 0;
  }
  // Derived from the flag and rewritten at each call, so the second key follows the first.
  ConfigSetParam(cfg::IF0DHCP_A, g_bDhcpMode ? cfg::IF0DHCP_A_DYNAMIC : cfg::IF0DHCP_A_STATIC);
}

void ConfigSetTraceOption() {
  char v[cfg::kBufMid];
  // These keys only raise levels. A missing key or another text switches nothing off and leaves
  // the level as it was.
  if (get(cfg::SETCONFIGTRACE, v) && std::strcmp(v, cfg::ON) == 0) {
    UT_SetDebugLevel(7, 1);
    tr_bt_Flag = 1;
  }
  if (get(cfg::SETVMPLOG, v)) {
    if (std::strcmp(v, cfg::ON) == 0)
      UT_SetDebugLevel(6, 1);
    else if (std::strcmp(v, cfg::SETVMPLOG_FIFO) == 0)
      UT_SetDebugLevel(2, 1);
  }
}

void ConfigSetVLAN() {
  char v[cfg::kBufLong];
  long n;
  // 0xFFFF means untagged; it lies outside 0-4095, so it cannot be mistaken for a configured id.
  g_wVlanTag = 0xFFFF;
  if (get(cfg::IF0VLANTAG, v) && v[0]) {
    // A value that is no VLAN id (0-4095) leaves the interface untagged.
    if (decimal(v, 0, 4095, &n)) {
      g_wVlanTag = static_cast<uint16_t>(n);
      GWLOG(6, "VLANTAG >>> %d\r\n", g_wVlanTag);
    } else {
      GWLOG(6, "VLANTAG >>> invalid value ignored\r\n");
    }
  }
  g_oPriorityTag = 0;
  if (get(cfg::IF0PRIORITYTAG, v) && v[0] && decimal(v, 0, 7, &n)) {
    g_oPriorityTag = static_cast<uint8_t>(n);
    GWLOG(6, "PRIORITYTAG >>> %d\r\n", g_oPriorityTag);
  }
  // The priority counts only together with a tag: id 100 and priority 5 give setvlantag(0, 5,
  // 100), while priority 5 without a valid id still resets the tag.
  if (g_wVlanTag == 0xFFFF)
    resetvlantag(0);
  else
    setvlantag(0, g_oPriorityTag, g_wVlanTag);
}

void ConfigSetImpedance() {
  char v[cfg::kBufMid];
  if (!get(cfg::IMPEDANCE, v)) {
    g_impedance = 0;
    ConfigSetParam(cfg::IMPEDANCE, cfg::IMPEDANCE_DEFAULT);
    return;
  }
  mt_printf("\r\n Imdedance value : %s \r\n", v);
  // Only the first character counts. One below '0' wraps to a large unsigned value ('/' gives
  // 255), so the single test against 5 catches both sides: "3" gives 3, "7" and an empty text give
  // 0.
  uint8_t d = static_cast<uint8_t>(v[0] - '0');
  g_impedance = d <= 5 ? d : 0;
}

int InitConfigParams() {
  // Must come before ConfigSetNetworkJitter, which writes the global only for a usable key.
  g_wNetJitter = 20;
  int rc = ConfigParamInit();
  // A failed load is logged and the start goes on, with the setters below working on whatever the
  // store then holds.
  if (rc != CONFIG_OK) GWLOG(6, "ConfigParamInit : %d\r\n", rc);
  ConfigSetDualFilter();
  ConfigSetNetworkJitter();
  ConfigSetNetworkResource();
  ConfigSetTraceOption();
  ConfigSetVLAN();
  ConfigSetImpedance();
  return ConfigCommit();
}

int GW_InitVal() {
  expose_state();
  g_bSetCallID = 0;
  g_bSetCadence = 0;
  g_iRetryCnt = 0;
  g_oStartPoint = 0;
  g_oSlot = 0;
  g_wSlot = 0;
  InitConfigParams();

  g_ulSTUNMappedIPAddr = 0;
  g_usSTUNMappedPort = 0;
  std::memset(g_oRouterMacAddr, 0, sizeof g_oRouterMacAddr);
  load_ipsec_keys();
  g_ulSoftRestartChan = 0;

  _InitializeDiffServParam();

  // Needs InitConfigParams to have run, since that sets g_bDhcpMode.
  int ok = g_bDhcpMode ? ConfigGetDHCPIPInfo() : ConfigGetStaticIPInfo();
  Reg_InitSchedule();  // the first attempt, from the mode and the own MAC
  // Leaves after the schedule is set up but before RESETCAUSE is read, so the cause stays stored
  // for a later start.
  if (!ok) return 0;

  char v[cfg::kBufMid];
  if (get(cfg::RESETCAUSE, v) && std::strcmp(v, cfg::NO) != 0) {
    // Takes the first character as a digit: "3" gives start point 3.
    g_oStartPoint = static_cast<uint8_t>(v[0] - '0');
    ConfigSetParam(cfg::RESETCAUSE, cfg::NO);
  }
  g_blHWTest = 0;
  return 1;
}
