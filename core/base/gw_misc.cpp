// Time, uptime and shared routines, and those only the console's
// diagnostics will call (router MAC, memory dump, ARP table, time of day).
#include "core/base/gw_misc.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "dsp/ut_log.h"
#include "platform/arp.h"
#include "platform/busreg.h"
#include "platform/fd.h"
#include "platform/kpriv.h"
#include "platform/log.h"
#include "platform/netif.h"

// Gives the rest of the program its clock, address and diagnostic helpers. The peer's time goes
// through setSystemTime, which hands on its offset from the board clock, and through
// set_systemUptime, which formats it once. The get_my_* functions share one eth0 request routine,
// and GetRouterIPAddress refreshes the router's MAC at intervals of the shared tick counter. The
// dump and time routines print what they read.
char sysupstring[50];
char g_oStartTime[32];
const char* const tblMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Index 0 is Monday, unlike tm_wday, where 0 is Sunday. set_systemUptime indexes it with the
// peer's weekday.
const char* const tblWeek[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Looked up by row number, so the order matters and a name inserted in the middle would shift all
// later ones. Rows 0 to 103 are names; row 104 is the end marker.
const char* const str_Passthru[105] = {
    "UD_TDM_TX_ENABLE", "UD_TDM_TX_DISABLE", "UD_TDM_RX_ENABLE", "UD_TDM_RX_DISABLE",
    "UD_DIAG_ENABLE", "UD_DIAG_DISABLE", "VOIP_VOICE_ENA_ENABLE", "VOIP_VOICE_ENA_DISABLE",
    "VOIP_VOICE_OPT_ENABLE", "VOIP_VOICE_OPT_TX_DISABLE", "VOIP_VOICE_OPT_RX_DISABLE",
    "TONE_RELAY_OPT_DISABLE", "TONE_RELAY_OPT_ENABLE", "IN_BAND_TONE_ENABLE",
    "IN_BAND_TONE_DISABLE", "CID_DETECT_ENABLE", "CID_DETECT_DISABLE", "VOIP_DTMF_OPT",
    "CREATE_CONFERENCE", "CREATE_LOCAL_PART1", "CREATE_LOCAL_PART2", "SUPVSR_SET_MULTICAST",
    "ETH_STATISTICS", "SUPVSR_SET_MULTICAST_PAGING", "SET_MULTICAST_IP_RCV", "SET_ETH_HDR_CHANNEL",
    "SET_IP_HDR_CHANNEL", "NIF_DEFAULT_DEST_QUERY", "PKT_DEFAULT_DEST_QUERY",
    "PKT_RULE_CONFIG_QUERY", "NIF_SELECT_TDM", "NIF_SELECT_EMAC0", "NIF_SELECT_VEI0",
    "PKT_RULE_CONFIG_TDM", "SUPVSR_SET_TS_MODE", "VOIP_ECHOCAN_ENABLE", "VOIP_ECHOCAN_DISABLE",
    "VOIP_DTMFOPT", "VOIP_SRTP_DIRECT_SSESION", "VOIP_SRTP_FULL_SPECIFICATON_KEY",
    "VOIP_SRTP_KEY_DERIVATION", "VOIP_SPU_CONTROL", "VOIP_ECGAIN", "UD_PACKET_TX_ENABLE",
    "UD_PACKET_TX_DISABLE", "UD_PACKET_RX_ENABLE", "UD_PACKET_RX_DISABLE", "UD_SPU_IOPARAMS",
    "UD_SPU_INSTREAM", "UD_SPU_OUTSTREAM", "EC_CONTROL", "VOIP_ENABLE_FLOW_CONTROL",
    "VOIP_SET_CHANNEL_MODE", "VOIP_DTMF_OPT_INVOICE_DISABLE", "VOIP_DTMF_OPT_INVOICE_ENABLE",
    "FAX_TONE_DETECT_ENABLE", "FAX_TONE_DETECT_DISABLE", "UD_DIAG_REPORTALLCMD_ENABLE",
    "UD_DIAG_REPORTCMD_ENABLE", "UD_DIAG_REPORTCMD_DISABLE", "NO_LOOP_BACK",
    "MDIO_START_AUTODETECT", "MDIO_START_AUTODETECT_2", "MDIO_BUS_READ", "MDIO_BUS_WRITE",
    "FOIP_FAXSPLOPT", "NIF_DEFAULT_DEST", "PKT_DEFAULT_DEST", "NIF_SELECT", "PKT_RULE_CONFIG",
    "FOIP_SET_DATAGRAM", "FOIP_FAXOPT_ECM_OFF", "FOIP_FAXOPT_ECM_ON", "VOIP_DTMFTUNE",
    "VOIP_DTMFDPAR", "GET_MSP_VERSION", "VOIP_JB_OPT", "TONE_DETECT_ENABLE", "TONE_DETECT_DISABLE",
    "TERMINATE_CALLERID", "CND_ONHOOK_GEN", "CND_CLI_SET_PARAM", "DUAL_FILTER_ECAN_ENABLE",
    "DUAL_FILTER_ECAN_DISABLE", "FAX_DUAL_FILTER_ECAN_ENABLE", "FAX_VOIP_ECHOCAN_ENABLE",
    "FAX_VOIP_JB_OPT", "MODEM_VOIP_JB_OPT", "VOIP_AUTOSWITCH", "DUAL_FILTER_ECAN_TUNE_QUERY",
    "DUAL_FILTER_ECAN_TUNE", "T38_FAXOPT", "T38_FAXLVL", "T38_VOICEOPT", "CND_ONHOOK_GEN_MSG_WAIT",
    "SUPVSR_SET_PCM_LAW", "DIAG_DSP_TASK_IOPARAMS", "SUPVSR_SET_MULTICAST_LLDP", "VOIP_PTSET",
    "VoIP_VOISIDET", "LOOPBACK_RTP_DECODER", "FOIP_UDPTL_ENCAPS", "CND_OFFHOOK_GEN",
    "CND_OFFHOOK_CLI_SET_PARAM", "END_OF_STR_PASSTHRU"};

namespace {

// One interface request on eth0; the 4 address bytes of the answer.
int if_addr(const char* who, unsigned long req, uint32_t* out) {
  UniqueFd s = UniqueFd::socket(AF_INET, SOCK_DGRAM);
  if (!s.ok()) {
    GWLOG(1, "%s : ioctl Error %d\r\n", who, -1);
    return 0;
  }
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", "eth0");
  int rc = bsp::sock_ioctl(s.get(), req, &ifr);
  if (rc < 0) {
    GWLOG(1, "%s : ioctl Error %d\r\n", who, rc);
    return 0;
  }
  // The answer is an IPv4 socket address: two bytes of family and two of port come before the
  // address, hence the 4. The bytes are copied as they are, so the result is in network order. A
  // null out just tests whether the request works.
  if (out) std::memcpy(out, reinterpret_cast<uint8_t*>(&ifr.ifr_addr) + 4, 4);
  return 1;
}

tm broken_down(const PeerTime& t) {
  tm b{};
  b.tm_sec = t.second;
  b.tm_min = t.minute;
  b.tm_hour = t.hour;
  b.tm_mday = t.day;
  b.tm_mon = t.month - 1;
  // tm_year counts from 1900: 16 becomes 116 for 2016, while 95 stays 95 for 1995.
  b.tm_year = t.year < 90 ? t.year + 100 : t.year;
  // mktime ignores the weekday it is given and works it out from the date, so a wrong one does not
  // shift the time.
  b.tm_wday = t.weekday;
  b.tm_yday = 0;
  // Zero makes mktime read the peer's time as standard time, without summer time.
  b.tm_isdst = 0;
  return b;
}
}  // namespace

int setSystemTime(const PeerTime& t) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm b = broken_down(t);
  time_t when = mktime(&b);
  // The board clock itself is not set here. With the board at 1000 s and the peer at 1600 s, the
  // difference passed on is 600.
  settimedifference(static_cast<int32_t>(when - now.tv_sec));
  char text[32];
  ctime_r(&when, text);
  // The text from ctime_r ends in a newline, which stays in g_oStartTime; that is why the log
  // format below has none.
  std::snprintf(g_oStartTime, sizeof g_oStartTime, "%s", text);
  GWLOG(6, "Current Time %s", g_oStartTime);
  return 0;
}

void set_systemUptime(const PeerTime& t) {
  // Only the first call fills the text; later peer times leave it alone.
  if (sysupstring[0]) return;
  char year[8];
  // Splits the centuries at 90 as broken_down does: 16 prints as 2016 and 95 as 1995.
  std::snprintf(year, sizeof year, t.year <= 89 ? "20%02d" : "19%02d", t.year % 100);
  // Out-of-range fields from the peer are shown as "?" rather than read past the tables.
  const char* wday = t.weekday < 7 ? tblWeek[t.weekday] : "?";
  const char* mon = (t.month >= 1 && t.month <= 12) ? tblMonth[t.month - 1] : "?";
  std::snprintf(sysupstring, sizeof sysupstring, "%02d:%02d:%02d, %d(%s) %s %s", t.hour, t.minute,
                t.second, t.day, wday, mon, year);
}

void GW_SetPriority() {
  // Linux limits nice values to 19, so 20 asks for the weakest priority.
  bsp::setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), 20);
  errno = 0;
  // Read back from the kernel, so the message shows the priority in force and not the one
  // requested.
  int p = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  mt_printf("Priority was changed to %d\n", p);
}

void msleep(unsigned ms) { bsp::sleep_ms(ms); }

int mnt_ConvertAsciiToHex(const char* text, uint8_t* out, int len) {
  if (!text || !out || len <= 0) return 0;
  int n = 0;
  // With an odd length, "123" becomes 01 23 and the result is 2 bytes. out needs room for half of
  // len, rounded up.
  if (len % 2) {  // the first byte from the first digit alone
    int v = text::hex_digit(text[0]);
    if (v < 0) return 0;
    out[n++] = static_cast<uint8_t>(v);
  }
  const size_t rest = static_cast<size_t>(len - n);
  // n is 0 or 1 here, and one digit used matches one byte written, so the same n moves both
  // pointers on.
  return n + static_cast<int>(text::unhex(text + n, rest, out + n, rest / 2));
}

void MacStrtoHex(uint8_t* out, const char* text) {
  size_t n = text::unhex(text, 12, out, 6);
  if (n == 6) return;
  // A short text: a lone high digit stays, the rest of the MAC is zero and
  // nothing past the text's end is read.
  int hi = text::hex_digit(text[2 * n]);
  // "00A1B" gives n = 2 and a lone B, so the MAC becomes 00 A1 B0 00 00 00.
  out[n] = static_cast<uint8_t>(hi < 0 ? 0 : hi << 4);
  for (size_t j = n + 1; j < 6; j++) out[j] = 0;
}

int GetHubm_MacSearch(const uint32_t* dest, uint8_t* mac) {
  uint32_t addr = 0;
  if (!dest)
    GWLOG(6, "uRemoteAddr NULL\r\n");
  else
    addr = *dest;
  // Without direct sending the answer is "not found" for any address.
  if (!g_bDirectSend) return 0;
  // The protocol threads ask: the published identity, never the globals
  // the main loop is rewriting.
  PeerIdentity peer = PeerIdentityGet();
  // dest is in host order and the published address in network order, so just one side is
  // converted. A null dest was logged above and is compared as address 0.
  if (!peer.ip_valid || ntohl(peer.ip_net) != addr) return 0;
  if (mac) std::memcpy(mac, peer.mac, 6);
  return 1;
}

void SetUserDebugLevel(int on) { UT_SetDebugLevel(7, on ? 1 : 6); }

int GetRouterIPAddress() {
  // The lookup runs only when the counter stands on a multiple of 60000; a caller that misses that
  // count waits for the next one. The 1 means nothing was due, while 0 below means the router
  // answered.
  if (TimeCountInterval.load() % 60000 != 0 || g_dwRouterIpAddr == 0) return 1;
  // Off for the whole lookup, which may wait for an ARP answer twice; no return may come before
  // WatchdogEnable.
  WatchdogDisable();
  sockaddr_in router{};
  router.sin_family = AF_INET;
  router.sin_addr.s_addr = g_dwRouterIpAddr;
  uint8_t mac[6];
  int rc = -1;
  for (int attempt = 0; attempt < 2 && rc != 0; attempt++) rc = gethwaddress(0, &router, mac, ARP_WAIT, 100);
  // A failed lookup keeps the last known router MAC.
  if (rc != 0) {
    GWLOG(1, " Fail gethwaddress 20 minutes >>> value = %d\r\n", rc);
  } else if (std::memcmp(mac, g_oRouterMacAddr, 6) != 0) {
    std::memcpy(g_oRouterMacAddr, mac, 6);
    GWLOG(1, "Router Mac Changed=%02x %02x %02x %02x %02x %02x \r\n", mac[0], mac[1], mac[2], mac[3], mac[4],
          mac[5]);
  }
  WatchdogEnable();
  return rc;
}

namespace {
// A hex address of at most 4 bytes ("0x" allowed); false for anything else.
bool hex_address(const char* s, uint32_t* out) {
  // The prefix is dropped before the digits are counted, so "0xFFFFFFFF" still fits. A bare "0x"
  // leaves no digits and is refused.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  size_t n = std::strlen(s);
  if (n == 0 || n > 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) {
    int d = text::hex_digit(s[i]);
    if (d < 0) return false;
    // At most eight digits get here, so the shift loses no bits.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Makes one access of the requested width; volatile keeps the compiler from dropping or merging
// register reads. p must be aligned to the width, which mnt_MemoryDump sees to by rounding the
// address.
uint32_t read_unit(const volatile uint8_t* p, int width) {
  switch (width) {
    case 1: return *p;
    case 2: return *reinterpret_cast<const volatile uint16_t*>(p);
    default: return *reinterpret_cast<const volatile uint32_t*>(p);
  }
}
}  // namespace

int mnt_MemoryDump(int argc, const char* const* argv) {
  if (argc < 2 || !argv || !argv[0] || !argv[1]) {
    mt_printf("\r\n\r invalid hex-addr input!");
    return -1;
  }
  int width = 4;
  if (std::strcmp(argv[0], "mr") != 0) {
    // The fourth character of the command name gives the width in bytes, and "mr" alone means 4. A
    // shorter name or another character gives 0 and is refused below.
    char w = std::strlen(argv[0]) >= 4 ? argv[0][3] : 0;
    width = w == '1' ? 1 : w == '2' ? 2 : w == '4' ? 4 : 0;
  }
  if (width == 0) {
    mt_printf("\r\n\r read align error! valid - 1, 2, or 4");
    return -1;
  }
  uint32_t addr;
  // The read pointer is the mapping's base plus the offset into this window, so an address outside
  // it would point past the mapping.
  if (!hex_address(argv[1], &addr) || addr < kBusRegBase || addr >= kBusRegBase + kBusRegSize) {
    mt_printf("\r\n\r invalid hex-addr input!");
    return -1;
  }
  auto* base = static_cast<const volatile uint8_t*>(buls_getregmemory_va());
  if (!base) {
    mt_printf("\r\n\r invalid hex-addr input!");
    return -1;
  }
  // Rounds down to a multiple of the width: at width 4 an address ending in 6 becomes one ending
  // in 4.
  addr &= ~static_cast<uint32_t>(width - 1);
  unsigned long count = 256;
  // Base 0 takes decimal, 0x and octal, so "010" means 8 bytes. A text without a number gives 0,
  // which the next line raises to 1.
  if (argc >= 3 && argv[2]) count = std::strtoul(argv[2], nullptr, 0);
  // Added in 64 bits so that a high address plus the count does not wrap at 4 GB; the result is
  // then cut to the window's end.
  uint64_t end = std::min<uint64_t>(uint64_t{addr} + std::max<unsigned long>(count, 1), kBusRegBase + kBusRegSize);
  // The longest row is at width 1: 9 characters of address and 16 * 3 of data, 57 in all.
  char line[128];
  for (uint64_t at = addr; at < end; at += 16) {
    int n = std::snprintf(line, sizeof line, "%08X ", static_cast<unsigned>(at));
    char text[17] = {};
    int chars = 0;
    // A unit that starts before the end is read whole, so a count of 1 at width 4 still shows four
    // bytes.
    for (uint64_t u = at; u < at + 16 && u < end; u += static_cast<unsigned>(width)) {
      uint32_t v = read_unit(base + (u - kBusRegBase), width);
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), width == 1 ? "%02x " : width == 2 ? "%04x " : "%08x ", v);
      for (int b = width - 1; b >= 0; b--) {  // most significant byte first
        // The characters follow the printed digits: 41424344 shows as ABCD whatever the CPU's byte
        // order.
        auto c = static_cast<unsigned char>(v >> (8 * b));
        text[chars++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
      }
    }
    mt_printf("\n\r %s%s", line, text);
  }
  return 0;
}

int arp_table_getentry(uint32_t addr, uint8_t* mac) {
  uint8_t m[6];
  // Cleared so that the failure log cannot show an errno left by an earlier call.
  errno = 0;
  int rc = getarpentry(0, addr, m);
  if (rc != 0) {
    GWLOG(6, "arp_table_getentry : ioctl failed. !!! SIOCGARP errno:%x\r\n", errno);
    GWLOG(6, "IP:%08x\r\n", addr);
    return rc;
  }
  GWLOG(6, "arp_table_getentry :ioctl succeded.\r\n");
  GWLOG(6, "IP:%08x, MAC:%02x %02x %02x %02x %02x %02x\r\n", addr, m[0], m[1], m[2], m[3], m[4], m[5]);
  // Written on success only; a null mac makes this a mere check that the entry exists.
  if (mac) std::memcpy(mac, m, 6);
  return 0;
}

void print_gettimeofday() {
  timeval now{};
  gettimeofday(&now, nullptr);
  time_t t = now.tv_sec;
  char text[32];
  ctime_r(&t, text);
  GWLOG(6, "count : %u, usecs : %03d, time : %s", static_cast<unsigned>(TimeCountInterval.load()),
        static_cast<int>(now.tv_usec / 1000), text);
}

const char* Get_PassThru_Name(int row) {
  // 0x67 is 103, the last real name, so the end marker in row 104 also gives "UNKNOWN". Adding
  // names means raising this bound.
  if (row < 0 || row > 0x67) return "UNKNOWN";
  return str_Passthru[row];
}

// Like its two siblings it returns 1 for success and 0 for failure, which ConfigGetDHCPIPInfo
// relies on when it tests them with "!".
int get_my_ip_addr(uint32_t* out) { return if_addr("get_my_ip_addr", SIOCGIFADDR, out); }
int get_my_netmask_addr(uint32_t* out) { return if_addr("get_my_netmask_addr", SIOCGIFNETMASK, out); }
// The board kernel's request: the default gateway of eth0.
int get_my_gateway_addr(uint32_t* out) { return if_addr("get_my_gateway_addr", KPRIV_GET_GATEWAY, out); }

int CheckNationCodeEurope(uint16_t nation) {
  // The whole 16-bit code must match: 0x44FF is found, 0x4400 is not.
  static const uint16_t eu[] = {0x30FF, 0x31FF, 0x32FF, 0x33FF, 0x34FF, 0x351F, 0x352F, 0x353F,
                                0x356F, 0x357F, 0x358F, 0x377F, 0x39FF, 0x40FF, 0x41FF, 0x42FF,
                                0x44FF, 0x45FF, 0x46FF, 0x47FF, 0x48FF, 0x49FF, 0x90FF, 0xB39F};
  for (uint16_t c : eu)
    if (c == nation) return 1;
  return 0;
}

void print_timestamp() {
  if (!g_printTimeStamp) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Seconds are shown modulo 100 to keep the line short: 1234567890.5 s prints as 90.500.
  GWLOG(6, "[TIME] %d.%03dm >>> [T:%d] \r\n", static_cast<int>(tv.tv_sec % 100),
        static_cast<int>(tv.tv_usec / 1000), static_cast<int>(TimeCountInterval.load()));
}
