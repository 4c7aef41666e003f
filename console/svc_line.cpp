// Line and system service handlers of the interpreter: LCF codec registers,
// the watchdog, network-management displays and alerts, the cabinet
// power-supply monitor, line and DSP statistics state, the line impedance
// set, ring-message counting and the Ethernet link of the LAN port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/ring.h"
#include "console/console_if.h"
#include "console/dsp_stat.h"
#include "console/io/mt_print.h"
#include "console/svc.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ethlink.h"

namespace {



// The usage tables are passed on without a length, so the closing nullptr is the only mark of
// their end; a new line of text has to go in before it.
const char* const kLcfUsage[] = {
    "\r\n",
    "lcf command \r\n",
    "usage : lcf wr|rd xop|sop|cop port|ser data \n\r",
    "   ex : lcf wr cop 00 th1 xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 th2 xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 th3 xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 im1 xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 im2 xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 frx xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 frr xx xx xx xx xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 ax xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr cop 00 ar xx xx xx xx (99 for all, x: Hexa decimal) \n\r",
    "        lcf wr sop 00 xx xx xx xx(00 ~ 31 for each port, 99 for all) \n\r",
    "        lcf wr xop 00 (not implemented) \n\r",
    "        lcf rd cop 00 (00 ~ 31 for each port, 99 for all) \n\r",
    "        lcf rd sop 00 (00 ~ 31 for each port, 99 for all) \n\r",
    "        lcf rd xop 00 (00 for DAXL4, 00 or 01 for DAXL8, 00 ~ 07 for DAXL32, 99 for all) \n\r",
    "\r\n",
    nullptr};
const char* const kWatchdogUsage[] = {"\r\n", "watchdog command \r\n", "watchdog on  : Enable \r\n",
                                      "watchdog off : Disable \r\n", "\r\n", nullptr};
const char* const kNmsUsage[] = {"\r\n", "nms command \r\n", "nms state  : display nms state buffer \r\n",
                                 "nms alert  : alert \r\n", "\r\n", nullptr};
const char* const kPsuUsage[] = {"\r\n", "psu monitor command \r\n", "psu on  xxx  : enable \r\n",
                                 "psu off xxx : disable \r\n", "\r\n", nullptr};
const char* const kStateUsage[] = {"\r\n", "state command \r\n", "state line       : all lines \r\n",
                                   "state hline xx   : individual line \r\n", "state voice xx y : voice \r\n",
                                   "state t38 xx y   : t38 \r\n", "\r\n", nullptr};
const char* const kImpedanceUsage[] = {"\r\n",
                                       "impedance command \r\n",
                                       "idance 0\t\t=> applied according to a nation code\r\n",
                                       "idance 1\t\t=> lcf vars of Korea, USA \r\n",
                                       "idance 2\t\t=> lcf vars of Australia \r\n",
                                       "idance 3\t\t=> lcf vars of South Africa \r\n",
                                       "idance 4\t\t=> lcf vars of New Zealand \r\n",
                                       "idance 5\t\t=> lcf vars of Europe \r\n",
                                       nullptr};

// state voice / state t38: two digits of a port and the mode digit.
void state_stat(const char* echo, const char* err, const char* usage, void (*show)(int, int), const char* t, int n) {
  // The echo comes before the checks, so even a refused command shows the text and length that
  // reached this point.
  mt_printf(echo, t, n);
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mt_printf("%s", usage);
    return;
  }
  // The port takes exactly two digits and the mode digit follows at index 2, so "051" is port 5
  // with mode 1. A port below ten therefore needs its leading zero.
  int port = svc_nn(t);
  if (!svc_port_ok(port)) {
    mt_printf(err, port);
    return;
  }
  // The display function arrives as a pointer, which lets the voice and T.38 commands share one
  // parser and differ only in their texts and in what they show.
  show(port, svc_digit(t[2]));
}

}  // namespace

void mnt_reg_mdi_process(const char* t, int n) {
  static const char* const kUsage[] = {"\r\n", "read mdi register \r\n", "rdmdi xx  :  xx is register number \r\n",
                                       "\r\n", nullptr};
  svc_start("mnt_reg_mdi_process %s (%d) \r\n", t, n, kUsage);
}

void mnt_lcf_process(const char* t, int n) {
  // A false result ends the command; the fixed offsets used below need a text to read.
  if (!svc_start(nullptr, t, n, kLcfUsage)) return;
  const bool wr = svc_is(t, "wr"), rd = svc_is(t, "rd");
  if (!wr && !rd) {
    mt_printf("Unknown command : rd, wr (%s) \r\n", t);
    return;
  }
  if (n <= 4) {
    mt_printf("\r\n <-- wrong parameter\n");
    return;
  }
  // The fields sit at fixed places with no blanks between them: two letters of direction, three of
  // the group, two digits, then data. "wrcop05th1..." gives the group at 2, the number 05 at 5 and
  // "th1..." at 7.
  const char* group = t + 2;
  // The number is not held against the port range here, because the usage also allows 99 for all,
  // and for xop it has a range of its own.
  int nn = svc_nn(t + 5);
  // With seven characters or fewer there is no data. The empty string then stands in, since t + 7
  // would lie beyond the end of a text of five characters.
  const char* rest = n > 7 ? t + 7 : "";
  if (svc_is(group, "xop")) {
    // The xop write is handed the number alone, while the sop and cop writes also get the data.
    wr ? mnt_scp_write_xop(nn) : mnt_scp_read_xop(nn);
  } else if (svc_is(group, "sop")) {
    wr ? mnt_scp_write_sop(nn, rest) : mnt_scp_read_sop(nn);
  } else if (svc_is(group, "cop")) {
    wr ? mnt_scp_write_cop(nn, rest) : mnt_scp_read_cop(nn);
  } else {
    mt_printf("\r\n <-- wrong parameter : xop, sop, cop (%s) \n", group);
  }
}

void mnt_watchdog_process(const char* t, int n) {
  if (!svc_start("mnt_watchdog_process %s (%d) \r\n", t, n, kWatchdogUsage)) return;
  // Besides the two listed words, res is accepted. Unlike off it calls no disable function and
  // changes one flag only.
  if (svc_is(t, "on"))
    WatchdogEnable();
  else if (svc_is(t, "off"))
    WatchdogDisable();
  else if (svc_is(t, "res"))
    g_bWatchdog = 0;  // the keeper stops pulsing; the watchdog stays armed
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_nms_process(const char* t, int n) {
  if (!svc_start("mnt_nms_process %s (%d) \r\n", t, n, kNmsUsage)) return;
  if (svc_is(t, "state")) {
    // The hook is a pointer that may be unset; the command then ends without any output of its
    // own.
    if (g_stSvcCoreHooks.nms_stat) g_stSvcCoreHooks.nms_stat();
  } else if (svc_is(t, "alert")) {
    // The alert number is read straight after the five letters of the word, so "alert07" takes it
    // from "07".
    if (g_stSvcCoreHooks.alert_ind) g_stSvcCoreHooks.alert_ind(svc_nn16(t + 5));
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_psu_mon_process(const char* t, int n) {
  if (!svc_start("mnt_psu_mon_process %s (%d) \r\n", t, n, kPsuUsage)) return;
  const bool on = svc_is(t, "on"), off = svc_is(t, "off");
  if (!on && !off) {
    mt_printf(kSvcUnknown, t);
    return;
  }
  // The cabinet number starts after the word itself, two characters in for "on" and three for
  // "off".
  uint16_t cabinet = svc_nnn16(t + (on ? 2 : 3));
  // This is one flag for the whole system, not one per cabinet; it follows the last on or off,
  // whichever cabinet was named.
  g_CabinetCheck = on ? 1 : 0;
  // The message holds the switch, a zero byte and the cabinet number with its high byte first.
  // Switching on cabinet 300, which is 0x012C, sends 01 00 01 2C.
  const uint8_t msg[4] = {static_cast<uint8_t>(on ? 1 : 0), 0, static_cast<uint8_t>(cabinet >> 8),
                          static_cast<uint8_t>(cabinet)};
  mnt_SendPsuCtrl(msg, 4);
}

void mnt_state_process_hline(const char* t, int n) {
  mt_printf("mnt_state_process_hline %s (%d) \r\n", t, n);
  // With no port digits the command reports the ring counters instead of a line. A negative length
  // takes this path as well.
  if (n <= 0) {
    CountRingMsg(0);
    mt_printf("RGUControlFlagU32 : %d, RGUReadyCount : %d, RGUReadyFlag : %d \r\n", static_cast<int>(RGUControlFlagU32),
              RGUReadyCount, RGUReadyFlag);
    return;
  }
  int port = svc_nn(t);
  if (svc_port_ok(port))
    DisplayPrivateLineState(port);
  else
    mt_printf("\r\n Port(%d) error!!!\r\n", port);
}

void mnt_state_process_voice(const char* t, int n) {
  // The last argument but two picks the voice display; the checks and the reading of port and mode
  // happen in state_stat.
  state_stat("mnt_state_process_voice %s (%d) \r\n", "voice port[%d] error\r\n", "state voice portno flag[0, 1]\r\n",
             dispStat, t, n);
}

void mnt_state_process_t38(const char* t, int n) {
  state_stat("mnt_state_process_t38 %s (%d) \r\n", "t38 port[%d] error\r\n", "state t38 portno flag[0, 1]\r\n",
             dispT38Stat, t, n);
}

void mnt_state_process(const char* t, int n) {
  if (!svc_start(nullptr, t, n, kStateUsage)) return;
  // Each branch passes on the text behind its own word and shortens the length by the same amount:
  // "hline05" with length 7 becomes "05" with length 2. The two numbers must change together if a
  // word is renamed.
  if (svc_is(t, "line"))
    DisplayLineState();
  else if (svc_is(t, "hline"))
    mnt_state_process_hline(t + 5, n - 5);
  else if (svc_is(t, "voice"))
    mnt_state_process_voice(t + 5, n - 5);
  else if (svc_is(t, "t38"))
    mnt_state_process_t38(t + 3, n - 3);
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_impedance_process(const char* t, int n) {
  mt_printf("mnt_impedance_process %s (%d) \r\n", t, n);
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    svc_lines(kImpedanceUsage);
    char v[100];
    int current = 0;
    // A nonzero result means the key could not be read. The query then stores and commits the
    // default, so asking for the setting can itself write the configuration, and 0 is shown as
    // current.
    if (ConfigGetParam(cfg::IMPEDANCE, v, sizeof v) != 0) {
      mt_printf("chParam : %s, value : %d \r\n", "", 0);
      ConfigSetParam(cfg::IMPEDANCE, cfg::IMPEDANCE_DEFAULT);
      ConfigCommit();
    } else {
      // The stored values repeat one digit, so the first character is enough: "3333" gives '3',
      // and 51 - 48 is 3.
      current = v[0] - 48;
      mt_printf("chParam : %s, value : %d \r\n", v, current);
      if (current > 5) mt_printf("invalid : %02x \r\n", static_cast<uint8_t>(v[0]));
    }
    mt_printf("Current : %d \r\n\r\n", current);
    return;
  }
  struct Set {
    const char* text;
    int lcf_set;  // -1: by the nation code at the next set-up
    const char* key;
  };
  // The digit typed is the index into this table, so the order of the rows matters. It is not the
  // number of the set: digit 1 loads set 3, digit 2 set 0 and digit 5 set 4.
  static const Set kSets[] = {
      {"Nation Code of System \r\n", -1, "0000"}, {"Nation Code : Korea, USA\r\n", 3, "1111"},
      {"Nation Code : Australia\r\n", 0, "2222"}, {"Nation Code : South Africa\r\n", 2, "3333"},
      {"Nation Code : New Zealand\r\n", 1, "4444"}, {"Nation Code : EU\r\n", 4, "5555"},
  };
  uint8_t k = svc_digit(t[0]);
  // The digit is held unsigned, so this one upper bound keeps the index within the six rows.
  if (k > 5) {
    mt_printf("\r\n! wrong input (%02x)\r\n", static_cast<uint8_t>(t[0]));
    return;
  }
  g_impedance = k;
  mt_printf("%s", kSets[k].text);
  // Choice 0 loads nothing now; the set in use stays until the next set-up picks one by the nation
  // code.
  if (kSets[k].lcf_set >= 0) IPKTS_SetLcfVars(kSets[k].lcf_set);
  ConfigSetParam(cfg::IMPEDANCE, kSets[k].key);
  ConfigCommit();
}

void mnt_ring_count_process(const char* t, int n) {
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mt_printf("\r\n");
    mt_printf("Ring Count command \r\n");
    mt_printf("rcount on/off    \r\n");
  } else if (svc_is(t, "on") || svc_is(t, "off")) {
    // Anything that reaches this line is "on" or "off", so a failed match for "on" can only mean
    // off.
    g_blRingCountFlag = svc_is(t, "on") ? 1 : 0;
    mt_printf("Ring Count : %s \r\n", g_blRingCountFlag ? "On" : "Off");
    // The call comes after the flag has changed, so it runs under the new setting, for on and off
    // alike.
    CountRingMsg(0);
  } else {
    mt_printf(kSvcUnknown, t);
    return;
  }
  mt_printf("\r\n");
}

void mnt_phy_link_process_set(const char* t, int n, ParArgs* a) {
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mt_printf("linkset speed(10/100) (half/full) \r\n");
    return;
  }
  // Speed and duplex come from the separated words, not from the running text. A missing list or a
  // missing word becomes an empty string, which matches none of the accepted values.
  const char* speed = a && a->count > 1 ? a->words[1] : "";
  const char* duplex = a && a->count > 2 ? a->words[2] : "";
  // Whole words are compared, so "10" is not taken for the start of "100". Anything else gives -1,
  // which the test below turns into the usage line.
  int s = std::strcmp(speed, "100") == 0 ? 1 : std::strcmp(speed, "10") == 0 ? 0 : -1;
  int d = std::strcmp(duplex, "full") == 0 ? 1 : std::strcmp(duplex, "half") == 0 ? 0 : -1;
  if (s < 0 || d < 0) {
    mt_printf("\n\r [usage] linkset speed(10/100) (half/full)");
    return;
  }
  // Duplex goes before speed, the reverse of the order typed, and the second argument 0 turns
  // auto-negotiation off. "100 half" becomes SetEthLink(1, 0, 0, 1).
  SetEthLink(1, 0, d, s);
  ConfigCommit();
}

void mnt_phy_link_process(const char* t, int n, ParArgs* a) {
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mnt_printLink(1);
  } else if (svc_is(t, "auto")) {
    // With auto-negotiation on, duplex and speed are passed as plain zeros.
    SetEthLink(1, 1, 0, 0);
  } else if (svc_is(t, "set")) {
    mnt_phy_link_process_set(t + 3, n - 3, a);
  } else {
    mt_printf(kSvcUnknown, t);
  }
}
