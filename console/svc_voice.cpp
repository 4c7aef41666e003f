// Voice path service handlers of the interpreter: fax options, transmit
// muting and the TDM law, DTMF injection, the diagnostic trace redirect,
// the dual-filter and standard echo cancellers, SRTP of conference legs,
// the hardware-test, noise-suppression and conference-room switches. They
// change switches, template words (sent the next time their row goes out)
// and configuration keys (committed at once), or send a row on a port.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "console/io/mt_print.h"
#include "console/svc.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "platform/arp.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_events.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

// Turns the text behind a voice keyword into a switch change, a new template word or a row sent on
// a port. An entry handler matches the next word, steps over it and passes the shortened text and
// length to a helper, which reads ports and values at fixed offsets. The templates are shared by
// all ports, so a value meant for one port has to be written just before its row is sent. Echo
// canceller choices are also stored as keys, next to the word or flag in use.
uint8_t g_CRTest = 0;
// In both words bit 0 stands for transmit and bit 1 for receive, so 3 is both directions on and
// the starting value 0 is everything off.
uint16_t g_usNSBase = 0, g_usNSDect = 0;

namespace {

const char kWrongParam[] = "\r\n <-- wrong parameter '%s'\n";
// The index of the word within a row's ausFifo array that the handlers below read and write.
constexpr int kFifo4 = 4;


void commit_key(const char* key, const char* value) {
  ConfigSetParam(key, value);
  ConfigCommit();
}

// A port read as a decimal number (cut to 8 bits).
int number(const char* t) { return static_cast<uint8_t>(std::atoi(t)); }
// number() gives 0 to 255, so no test for negative values is needed: "-1" becomes 255 and is
// refused. The bound of 31 holds whatever svc_port_ok accepts, before the port is used as an
// index.
bool port_ok(int port) { return port <= 31 && svc_port_ok(port); }

uint16_t hex4(const char* t) {
  // The first character is the highest digit: "840f" gives 8, 4, 0 and 15, that is 0x840F. Exactly
  // four characters are read, so leading zeros must be typed.
  return static_cast<uint16_t>(svc_hex(t[0]) << 12 | svc_hex(t[1]) << 8 | svc_hex(t[2]) << 4 | svc_hex(t[3]));
}

const char* const kFaxUsage[] = {"\r\n", "fax related command \r\n", "fax tcf on/off    :  tcf on/off \r\n",
                                 "fax ecm on/off    :  ecm on/off \r\n", "fax option        :  display fax option \r\n",
                                 "fax dg xxxx       : set datagram size \r\n",
                                 "fax dual 0        : set dual filter 0x0000 \r\n",
                                 "fax dual 1        : set dual filter 0x840f \r\n", "\r\n", nullptr};
const char* const kVoiceUsage[] = {"\r\n", "voice command \r\n", "voice tx ena xx  : enable \r\n",
                                   "voice tx dis xx  : disable \r\n", "voice codec a    : A-Law \r\n",
                                   "voice codec u    : U-Law \r\n", "\r\n", nullptr};
const char* const kDtmfUsage[] = {"\r\n", "dtmf commands \r\n", "dtmf dt on/off  : Trace DTMF detection On/Off \r\n",
                                  "dtmf pcm xx y   : send DTMF tone into PCM direction, (xx: port, y: digit) \r\n",
                                  "dtmf ip xx y    : send DTMF tone into IP  direction, (xx: port, y: digit) \r\n",
                                  "dtmf vdis xx    : disable VOIP Voice, (xx: port) \r\n",
                                  "dtmf vena xx    : enable  VOIP Voice, (xx: port) \r\n", "\r\n", nullptr};
const char* const kUdUsage[] = {"\r\n", "udtrace command \r\n", "udtrace : \r\n", "udena   : \r\n", "uddis   : \r\n",
                                "\r\n", nullptr};
const char* const kDfecUsage[] = {"\r\n", "dual filter command \r\n", "dfec query xx     : query \r\n",
                                  "dfec tune xx      : tune \r\n", "dfec atten on/off : atten on/off \r\n", "\r\n",
                                  nullptr};
const char* const kEchoUsage[] = {"\r\n", "echo command \r\n", "echo ctail xxx   : change echo cancellation tail \r\n",
                                  "echo can ena xx  : echo cancellation \r\n", "echo can dis xx  : echo cancellation \r\n",
                                  "echo can para    : echo cancellation parameter \r\n", "echo nlp x       : echo nlp \r\n",
                                  "\r\n", nullptr};
const char* const kHwUsage[] = {"\r\n", "hwtest on   : do not detect fax/modem tones \r\n",
                                "hwtest off  : detect fax/modem tones \r\n", "\r\n", nullptr};
const char* const kNsUsage[] = {"\r\n", "Noise Suppression command \r\n",
                                "fxx nsupp on/off            : Tx, Rx on/off  (Base, Dect) \r\n",
                                "fxx nsupp base on/off       : Tx, Rx on/off  (Base) \r\n",
                                "fxx nsupp dect on/off       : Tx, Rx on/off  (Dect) \r\n",
                                "fxx nsupp base tx/rx on/off : Tx, Rx on/off  (Base) \r\n",
                                "fxx nsupp dect tx/rx on/off : Tx, Rx on/off  (Dect) \r\n", "\r\n", nullptr};

// Sends DTMF digit D of port pp towards the line (0) or the network (1).
void dtmf_tone(const char* t, int n, int direction) {
  if (n != 3) mt_printf(kWrongParam, t);
  // Two digits of port, then one digit to send: "125" is digit 5 on port 12.
  uint8_t port = svc_nn(t), digit = svc_digit(t[2]);
  if (!port_ok(port)) return;
  // The tone is passed as the digit plus 65 and reported as the digit plus 1, so digit 5 goes out
  // as 70 and is shown as 6. The two numbers are not meant to agree.
  Vmp_Start_Tone(port, digit + 65, direction);
  mt_printf(direction ? "DTMF_SEND IP : port=%d, tone=%d\r\n" : "DTMF_SEND PCM : port=%d, tone=%d\r\n", port,
            digit + 1);
}

void dfec_port(const char* echo, const char* usage, int row, const char* t, int n) {
  mt_printf(echo, t, n);
  // The port is read as a whole decimal number, so "5" and "05" name the same one.
  int port = number(t);
  if (!svc_port_ok(port)) {
    mt_printf("port[%d] error!!\n", port);
    mt_printf("%s", usage);
    return;
  }
  // Only the row number differs between query and tune. The row goes out with the words it already
  // holds.
  Set_PassThru_Cmd(port, row);
}

}  // namespace

void mnt_fax_process(const char* t, int n) {
  if (!svc_start("mnt_fax_process %s (%d) \r\n", t, n, kFaxUsage)) return;
  if (svc_is(t, "tcfon")) {
    g_oTCFEnable = 1;
    mt_printf("\r\n TCF On \r\n");
  } else if (svc_is(t, "tcfoff")) {
    g_oTCFEnable = 0;
    mt_printf("\r\n TCF Off \r\n");
  } else if (svc_is(t, "dual1")) {
    // This command sends nothing and names no port; it changes the shared template, so the value
    // applies to every port on which the row is sent afterwards.
    PassThru_SetWord(FAX_DUAL_FILTER_ECAN_ENABLE, kFifo4, 0x840F);
    mt_printf("FAX_DUAL_FILTER_ECAN_ENABLE : 0x840f \r\n");
  } else if (svc_is(t, "dual0")) {
    PassThru_SetWord(FAX_DUAL_FILTER_ECAN_ENABLE, kFifo4, 0x0000);
    mt_printf("FAX_DUAL_FILTER_ECAN_ENABLE : 0x0000 \r\n");
  } else if (svc_is(t, "option")) {
    mt_printf("\r\n--------------------- Fax Option ---------------------------------\r\n");
    mt_printf("T.38       ECM Mode     Packet to TDM   TDM to Packet   Max. Datagram \r\n");
    mt_printf("%s", g_T38Enable ? "  On        " : "  Off       ");
    // The error correction switch decides the two columns next to it as well: on means byte based
    // in both directions, off means frame based. The datagram size comes from the template in both
    // cases.
    if (g_FaxEcmMode)
      mt_printf("  On         Byte Based       Byte Based        %d\r\n", PassThru_GetWord(70, kFifo4));
    else
      mt_printf("  Off        Frame Based      Frame Based       %d\r\n", PassThru_GetWord(70, kFifo4));
    mt_printf("\r\n");
  } else if (svc_is(t, "dg")) {
    // The digits are read by position, so all four are needed: 320 is typed as "dg0320", giving 0
    // + 300 + 20 + 0. The highest value, 9999, fits the 16-bit word.
    uint16_t v = static_cast<uint16_t>(1000 * svc_digit(t[2]) + 100 * svc_digit(t[3]) + 10 * svc_digit(t[4]) +
                                       svc_digit(t[5]));
    mt_printf("Fax DataGram: %d\r\n", v);
    // Row 70 is the one the option display reads, so the new size shows there at once.
    PassThru_SetWord(70, kFifo4, v);
  } else if (svc_is(t, "ecmon")) {
    g_FaxEcmMode = 1;
  } else if (svc_is(t, "ecmoff")) {
    g_FaxEcmMode = 0;
  } else if (svc_is(t, "popt")) {
    // The type counts from 1 and the table from 0, so "popt3" picks the third word, 0x3E.
    static const uint16_t kOpt[] = {0x7F, 0x70, 0x3E, 0x30};
    uint8_t k = svc_digit(t[4]);
    if (k >= 1 && k <= 4)
      PassThru_SetWord(65, kFifo4, kOpt[k - 1]);
    else
      mt_printf("usage : faxpopt type(1~4) (%d)\n", k);
    // The word is read back from the template, so after a refused type this line shows the value
    // that is still in place.
    mt_printf("g_stPassThruCmds[%d].ausFifo[4] = %x\n", 65, PassThru_GetWord(65, kFifo4));
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_voice_process(const char* t, int n) {
  if (!svc_start("mnt_voice_process %s (%d) \r\n", t, n, kVoiceUsage)) return;
  // The longer form goes to its own helper without the "tx"; the two codec words only set the TDM
  // law, 0 for A-Law and 1 for U-Law.
  if (svc_is(t, "tx"))
    mnt_voice_process_tx(t + 2, n - 2);
  else if (svc_is(t, "codeca"))
    g_TDMCodec = 0;
  else if (svc_is(t, "codecu"))
    g_TDMCodec = 1;
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_voice_process_tx(const char* t, int n) {
  mt_printf("mnt_voice_process_tx %s (%d) \r\n", t, n);
  if (n < 0) return;
  if (n <= 4) mt_printf(kWrongParam, t);
  // The port follows the three letters of "ena" or "dis", so "dis05" is port 5.
  int port = number(t + 3);
  if (!port_ok(port)) return;
  if (svc_is(t, "dis")) {
    mt_printf("Tx Disable port(%d)\r\n", port);
    // Bit 3 set means that transmitting is off. It is kept in a word per port, so the other bits
    // of that port survive: 0x0001 becomes 0x0009 here and 0x0001 again on enable.
    g_wPacket_Tx_Fifo4[port] |= 0x0008;
  } else if (svc_is(t, "ena")) {
    mt_printf("Tx Enable port(%d)\r\n", port);
    g_wPacket_Tx_Fifo4[port] &= static_cast<uint16_t>(~0x0008);
  }
  // This prints the template before it is overwritten, so it may show the word of another port;
  // the next line shows the one about to be sent.
  mt_printf("g_stPassThruCmds[VOIP_VOICE_OPT_ENABLE].ausFifo[4] = %04x\r\n",
            PassThru_GetWord(VOIP_VOICE_OPT_ENABLE, kFifo4));
  mt_printf("g_wPacket_Tx_Fifo4[%d] = %04x\r\n", port, g_wPacket_Tx_Fifo4[port]);
  // The port's own word is copied into the shared template right before the row is sent. In the
  // reverse order the port would get whatever the last use of the template left there.
  PassThru_SetWord(VOIP_VOICE_OPT_ENABLE, kFifo4, g_wPacket_Tx_Fifo4[port]);
  Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
}

void mnt_dtmf_process_dectection(const char* t, int) {
  // The trace flag is a single one for all ports, so no port is read here.
  if (svc_is(t, "on")) {
    g_blDTMFFlag = 1;
    mt_printf("Trace DTMF detection On port(all)\r\n");
  } else if (svc_is(t, "off")) {
    g_blDTMFFlag = 0;
    mt_printf("Trace DTMF detection Off port(all)\r\n");
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

// Direction 0 is towards the line and 1 towards the network; both commands read the same three
// digits.
void mnt_dtmf_process_pcm(const char* t, int n) { dtmf_tone(t, n, 0); }
void mnt_dtmf_process_ip(const char* t, int n) { dtmf_tone(t, n, 1); }

void mnt_dtmf_process_voice(const char* t, int n) {
  if (n != 5) mt_printf(kWrongParam, t);
  int port = number(t + 3);
  if (!port_ok(port)) return;
  if (svc_is(t, "ena")) {
    // Row 6 switches the voice of the port on and row 7 switches it off. The cancellation command
    // further down uses the same pair.
    Set_PassThru_Cmd(port, 6);
    mt_printf("VOIP_VOICE_ENA_ENABLE  : port=%d \r\n", port);
  } else if (svc_is(t, "dis")) {
    Set_PassThru_Cmd(port, 7);
    mt_printf("VOIP_VOICE_ENA_DISABLE : port=%d \r\n", port);
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_dtmf_process(const char* t, int n) {
  if (!svc_start(nullptr, t, n, kDtmfUsage)) return;
  if (svc_is(t, "dt"))
    mnt_dtmf_process_dectection(t + 2, n - 2);
  else if (svc_is(t, "pcm"))
    mnt_dtmf_process_pcm(t + 3, n - 3);
  else if (svc_is(t, "ip"))
    mnt_dtmf_process_ip(t + 2, n - 2);
  else if (t[0] == 'v')
    mnt_dtmf_process_voice(t + 1, n - 1);
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_ud_process(const char* t, int n) {
  if (!svc_start(nullptr, t, n, kUdUsage)) return;
  if (svc_is(t, "trace")) {
    mnt_ud_process_trace(t + 5, n - 5);
  } else if (svc_is(t, "ena")) {
    g_udtrace = 9;
    mt_printf("UD Trace >>> ENABLE \r\n");
  } else if (svc_is(t, "dis")) {
    g_udtrace = 0;
    mt_printf("UD Trace >>> DISABLE \n");
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_ud_process_trace(const char* t, int n) {
  // The direction selects one of the two templates that carry addresses.
  if (n <= 0 || t[0] == '?' || (t[0] != '0' && t[0] != '1')) {
    mt_printf("udtrace x[0:IP, 1:MAC] xxxxxxxxxxxx[MAC] [x.x.x.x] ex) udtrace 0 020000000001 192.0.2.10 \r\n");
    mt_printf("udena 9 \r\n");
    mt_printf("uddis \r\n");
    return;
  }
  // The test above lets only '0' and '1' through, so this value can safely index the two redirect
  // templates.
  g_ud_dir = svc_digit(t[0]);
  uint8_t mac[6];
  // The twelve hexadecimal digits fill t[1] to t[12], two per byte with the high one first. The
  // mask holds the second digit to four bits so that it cannot spill into the first.
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(svc_hex(t[1 + 2 * i]) << 4 | (svc_hex(t[2 + 2 * i]) & 0x0F));
  const uint8_t* own = g_oMacAddress;
  mt_printf("Board Mac : %02x %02x %02x %02x %02x %02x \r\n", own[0], own[1], own[2], own[3], own[4], own[5]);
  mt_printf("Dest  Mac : %02x %02x %02x %02x %02x %02x \r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  uint32_t dest = 0;
  // Only direction 0 carries IP addresses; direction 1 needs nothing beyond the two hardware
  // addresses.
  if (g_ud_dir == 0) {
    char addr[16] = {};
    // The address starts behind the direction and the twelve digits, at offset 13, and is read
    // only if the text gets that far. Fifteen characters are the longest dotted form, which leaves
    // one of the sixteen for the terminator.
    if (n > 13) std::snprintf(addr, sizeof addr, "%.15s", t + 13);
    dest = inet_addr(addr);
    mt_printf("Local  IP address : %s\r\n", text::ipv4_net(g_dwLocalIpAddr).s);
    mt_printf("Dest   IP address : %s\r\n", addr);
    // A target outside the local subnet is reached through the router, so the frame must carry the
    // router's hardware address instead of the one typed. All values here are in network byte
    // order, so they compare directly.
    if ((dest & g_dwLocalNetMask) != (g_dwLocalIpAddr & g_dwLocalNetMask)) {
      sockaddr_in router{};
      router.sin_family = AF_INET;
      router.sin_addr.s_addr = g_dwRouterIpAddr;
      uint8_t rmac[6];
      // A result of 0 means the address was found. It is looked up into a separate array, so a
      // failed lookup leaves the typed address in use.
      if (gethwaddress(0, &router, rmac, ARP_WAIT, 100) == 0) {
        std::memcpy(mac, rmac, 6);
        mt_printf("Router IP address : %s\r\n", text::ipv4_net(g_dwRouterIpAddr).s);
        mt_printf("Router  Mac : %02x %02x %02x %02x %02x %02x \r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      } else {
        mt_printf("get hw address failed\r\n");
      }
    }
  }
  uint16_t* w = Redirect_Cmd[g_ud_dir].ausFifo;
  // Each hardware address fills three words, high byte first: the bytes 02 and 00 become 0x0200.
  // The destination takes words 5 to 7 and the board's own address words 8 to 10, the order of an
  // Ethernet header.
  for (int i = 0; i < 3; i++) {
    w[5 + i] = static_cast<uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]);
    w[8 + i] = static_cast<uint16_t>(own[2 * i] << 8 | own[2 * i + 1]);
  }
  if (g_ud_dir == 0) {
    // The addresses are turned to host order first, so that the upper 16 bits hold the first two
    // octets: a host value of 0x0A010203 fills the words 0x0A01 and 0x0203.
    uint32_t src = ntohl(g_dwLocalIpAddr), dst = ntohl(dest);
    w[18] = static_cast<uint16_t>(src >> 16), w[19] = static_cast<uint16_t>(src);
    w[20] = static_cast<uint16_t>(dst >> 16), w[21] = static_cast<uint16_t>(dst);
    w[22] = w[23] = 0x1F40;
  }
}

void mnt_dfec_process_query(const char* t, int n) {
  dfec_port("mnt_dfec_process_query %s (%d) \r\n", "uasge : dfec query port[00~31]\n", 89, t, n);
}

void mnt_dfec_process_tune(const char* t, int n) {
  dfec_port("mnt_dfec_process_tune %s (%d) \r\n", "uasge : dfec tune port[00~31]\n", 90, t, n);
}

void mnt_dfec_process_atten(const char* t, int n) {
  mt_printf("mnt_dfec_process_atten %s (%d) \r\n", t, n);
  // The two words differ in a single bit, 0x0200, which is set for on. The whole word is replaced,
  // so a value set earlier with "echo can para" is lost.
  if (svc_is(t, "on"))
    PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, kFifo4, 0x920F);
  else if (svc_is(t, "off"))
    PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, kFifo4, 0x900F);
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_dfec_process(const char* t, int n) {
  if (!svc_start("mnt_dfec_process %s (%d) \r\n", t, n, kDfecUsage)) return;
  // Query and tune act on one port by sending a row; atten changes the shared template and needs
  // no port.
  if (svc_is(t, "query"))
    mnt_dfec_process_query(t + 5, n - 5);
  else if (svc_is(t, "tune"))
    mnt_dfec_process_tune(t + 4, n - 4);
  else if (svc_is(t, "atten"))
    mnt_dfec_process_atten(t + 5, n - 5);
  else
    mt_printf(kSvcUnknown, t);
}

void mnt_dual_filter_process(const char* t, int n) {
  mt_printf("mnt_dual_filter_process %s (%d) \r\n", t, n);
  if (n < 0) return;
  static const char kStd[] = "Standard Echo Cancellation > ENABLE \r\n";
  static const char kDual[] = "Dual filter > ENABLE : Dual Filter \r\n";
  static const char kDyn[] = "Dual filter > ENABLE : Dynamic Dual Filter \r\n";
  if (n == 0 || t[0] == '?') {
    mt_printf("\r\n");
    char v[100];
    // The stored key is preferred, because the flag in memory cannot tell the plain dual filter
    // from the dynamic one. The flag is used only when the key cannot be read.
    if (ConfigGetParam(cfg::DUALFILTER, v, sizeof v) != 0) {
      mt_printf("Current setting : %s", g_DualFilterEnabled ? kDual : kStd);
    } else {
      mt_printf("dualfilter config ok!!!\n");
      // Plain dual filter is the starting assumption, so any stored value other than the two
      // tested below is shown as that.
      const char* which = kDual;
      if (std::strcmp(v, cfg::DUALFILTER_DISABLED) == 0) which = kStd;
      if (std::strcmp(v, cfg::DUALFILTER_DFDATTEN) == 0) which = kDyn;
      mt_printf("Current setting : %s", which);
    }
    mt_printf("\r\n");
    return;
  }
  if (t[0] == '0') {
    ConfigSetParam(cfg::DUALFILTER, cfg::DUALFILTER_DISABLED);
    mt_printf("Set %s", kStd);
    g_DualFilterEnabled = 0;
  } else {
    // The first character only decides between standard and dual. A second character of 1 asks for
    // the dynamic kind: "11" is dynamic, while "1" and "10" are plain.
    bool dyn = t[1] == '1';
    ConfigSetParam(cfg::DUALFILTER, dyn ? cfg::DUALFILTER_DFDATTEN : cfg::DUALFILTER_ENABLED);
    mt_printf("Set %s", dyn ? kDyn : kDual);
    // Both kinds set the same flag; the difference between them lives in the stored key alone.
    g_DualFilterEnabled = 1;
  }
  ConfigCommit();
}

void mnt_srtpinfo_process(const char* t, int n) {
  mt_printf("mnt_srtpinfo_process %s (%d) \r\n", t, n);
  if (n < 0) return;
  int port = number(t);
  if (!svc_port_ok(port)) {
    mt_printf("port[%d] error!!\n", port);
    mt_printf("uasge : srtpinfo port[00~31]\n");
    return;
  }
  // Each port has two entries, shown as flags 1 and 2 but indexed 0 and 1.
  mt_printf("SavedConfSrtp[%d].UseFlag1/2 = %d/%d\n", port, static_cast<int>(SavedConfSrtp[port][0].UseFlag),
            static_cast<int>(SavedConfSrtp[port][1].UseFlag));
}

void mnt_echo_process_ctail(const char* t, int n) {
  mt_printf("mnt_echo_process %s (%d) \r\n", t, n);
  uint16_t len = svc_nnn16(t);
  // 64 is the fallback: any length other than 96 or 128 stores the 64 key and code 7. The codes
  // are the length divided by 8, less 1, so 96 gives 11 and 128 gives 15.
  const char* key = cfg::ECHOCANTAIL_64;
  uint16_t code = 7;
  if (len == 96) key = cfg::ECHOCANTAIL_96, code = 11;
  if (len == 128) key = cfg::ECHOCANTAIL_128, code = 15;
  commit_key(cfg::ECHOCANTAIL, key);
  // Only the lowest four bits are replaced, because the NLP option lives in the next four of the
  // same word. With length 128, 0x0087 becomes 0x008F.
  PassThru_SetWord(VOIP_ECHOCAN_ENABLE, kFifo4,
                   static_cast<uint16_t>((PassThru_GetWord(VOIP_ECHOCAN_ENABLE, kFifo4) & ~0x000F) | code));
  mt_printf("Echo Tail Len = %d \r\n", len);
}

void mnt_echo_process_nlp(const char* t, int n) {
  mt_printf("mnt_echo_process_cancellation %s (%d) \r\n", t, n);
  uint8_t opt = svc_digit(t[0]);
  const char* key = opt == 1 ? cfg::ECHOCANNLP_OPT1 : opt == 2 ? cfg::ECHOCANNLP_OPT2 : cfg::ECHOCANNLP_OPTNOR;
  // The option occupies bits 4 to 7: option 1 sets 0x80, option 2 sets 0x10, and any other digit
  // clears them and stores the normal key.
  uint16_t bits = opt == 1 ? 0x80 : opt == 2 ? 0x10 : 0;
  commit_key(cfg::ECHOCANNLP, key);
  // The tail code in the low four bits is kept: 0x008F with option 2 becomes 0x001F.
  PassThru_SetWord(VOIP_ECHOCAN_ENABLE, kFifo4,
                   static_cast<uint16_t>((PassThru_GetWord(VOIP_ECHOCAN_ENABLE, kFifo4) & ~0x00F0) | bits));
  if (opt == 1 || opt == 2)
    mt_printf("EchoCancel NLP Option : %d \r\n", opt);
  else
    mt_printf("EchoCancel NLP Option : %s \r\n", "Normal");
}

void mnt_echo_process_cancellation(const char* t, int n) {
  mt_printf("mnt_echo_process_cancellation %s (%d) \r\n", t, n);
  if (svc_is(t, "dis") || svc_is(t, "ena")) {
    int port = number(t + 3);
    if (!port_ok(port)) {
      GWLOG(6, "port=%d error\r\n", port);
      return;
    }
    // With the dual filter in use, the port's voice is switched off around the change and on again
    // afterwards. The three sends have to stay in this order, or the port would be left without
    // voice.
    if (g_DualFilterEnabled) Set_PassThru_Cmd(port, 7);
    Set_PassThru_EchoCancel(port, svc_is(t, "ena") ? 1 : 0);
    if (g_DualFilterEnabled) Set_PassThru_Cmd(port, 6);
    return;
  }
  // This test must come before the one for plain "para", which would also match and then read the
  // question mark as a hexadecimal digit.
  if (svc_is(t, "para?")) {
    // The flag decides which pair of words is shown, so the display follows the canceller in use.
    if (g_DualFilterEnabled) {
      mt_printf("EchoCancel Parameter[DF] : fifo4=0x%04x \r\n", PassThru_GetWord(DUAL_FILTER_ECAN_ENABLE, kFifo4));
      mt_printf("FAX EchoCancel Parameter[DF] : fifo4=0x%04x \r\n",
                PassThru_GetWord(FAX_DUAL_FILTER_ECAN_ENABLE, kFifo4));
    } else {
      mt_printf("EchoCancel Parameter[STD] \t: fifo4=0x%04x \r\n", PassThru_GetWord(VOIP_ECHOCAN_ENABLE, kFifo4));
      mt_printf("FAX EchoCancel Parameter[STD] : fifo4=0x%04x \r\n", PassThru_GetWord(FAX_VOIP_ECHOCAN_ENABLE, kFifo4));
    }
    return;
  }
  if (svc_is(t, "para")) {
    const char* digits = t + 4;
    uint16_t w = hex4(digits);
    // A fifth character of x turns the setting into the fax one: "para840fx" writes 0x840F to the
    // fax words, "para840f" to the voice words.
    if (digits[4] == 'x') {
      // The standard and the dual filter rows both get the word, so the value holds whichever
      // canceller is chosen later. The voice branch does the same.
      PassThru_SetWord(FAX_VOIP_ECHOCAN_ENABLE, kFifo4, w);
      PassThru_SetWord(FAX_DUAL_FILTER_ECAN_ENABLE, kFifo4, w);
      mt_printf("FAX EchoCancel Parameter : fifo4=0x%04x \r\n", w);
      // The key keeps the text as typed, including the trailing x, not the number made from it.
      ConfigSetParam(cfg::FAXECHOCANPARA, digits);
    } else {
      PassThru_SetWord(VOIP_ECHOCAN_ENABLE, kFifo4, w);
      PassThru_SetWord(DUAL_FILTER_ECAN_ENABLE, kFifo4, w);
      mt_printf("EchoCancel Parameter : fifo4=0x%04x \r\n", w);
      ConfigSetParam(cfg::ECHOCANPARASTD, digits);
    }
    ConfigCommit();
    return;
  }
  mt_printf(kSvcUnknown, t);
}

// "On " is padded to the width of "Off", so that the text behind it stays in its column when the
// state changes.
const char* on3(uint16_t w, int bit) { return (w & bit) ? "On " : "Off"; }
const char* on2(uint16_t w, int bit) { return (w & bit) ? "On" : "Off"; }

void mnt_echo_process(const char* t, int n) {
  if (!svc_start("mnt_echo_process %s (%d) \r\n", t, n, kEchoUsage)) return;
  if (svc_is(t, "ctail")) {
    mnt_echo_process_ctail(t + 5, n - 5);
  } else if (svc_is(t, "can")) {
    mnt_echo_process_cancellation(t + 3, n - 3);
  } else if (svc_is(t, "nlp")) {
    mnt_echo_process_nlp(t + 3, n - 3);
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_hw_test_process(const char* t, int n) {
  if (!svc_start(nullptr, t, n, kHwUsage)) return;
  if (svc_is(t, "on")) {
    // The sense is inverted: by the usage text, test mode on means that fax and modem tones are
    // not detected.
    g_blHWTest = 1;
    mt_printf("Hardware Test mode : on \r\n");
  } else if (svc_is(t, "off")) {
    g_blHWTest = 0;
    mt_printf("Hardware Test mode : off \r\n");
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_noise_suppression_process(const char* t, int n) {
  mt_printf("mnt_noise_suppression_process %s (%d) \r\n", t, n);
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    svc_lines(kNsUsage);
    mt_printf("Base Rx : %s, Tx : %s \r\n", on2(g_usNSBase, 2), on2(g_usNSBase, 1));
    mt_printf("Dect Rx : %s, Tx : %s \r\n", on2(g_usNSDect, 2), on2(g_usNSDect, 1));
    return;
  }
  struct Form {
    const char* text;
    uint16_t* word;  // null: both
    // Masks over the two direction bits: 1 is transmit, 2 is receive, 3 is both.
    int set, clear;
  };
  const Form forms[] = {
      {"on", nullptr, 3, 0},           {"off", nullptr, 0, 3},           {"baseon", &g_usNSBase, 3, 0},
      {"baseoff", &g_usNSBase, 0, 3},  {"decton", &g_usNSDect, 3, 0},    {"dectoff", &g_usNSDect, 0, 3},
      {"basetxon", &g_usNSBase, 1, 0}, {"baserxon", &g_usNSBase, 2, 0},  {"basetxoff", &g_usNSBase, 0, 1},
      {"baserxoff", &g_usNSBase, 0, 2}, {"decttxon", &g_usNSDect, 1, 0}, {"dectrxon", &g_usNSDect, 2, 0},
      {"decttxoff", &g_usNSDect, 0, 1}, {"dectrxoff", &g_usNSDect, 0, 2},
  };
  // The first match ends the search. No text in the table is the beginning of another, so the rows
  // can stand in any order.
  for (const Form& f : forms) {
    if (!svc_is(t, f.text)) continue;
    // A row without a word passes for both and changes both. Clearing comes before setting, and
    // bits in neither mask stay: with 3 in the Dect word, "decttxoff" clears bit 0 and leaves 2,
    // receive only.
    for (uint16_t* w : {&g_usNSBase, &g_usNSDect}) {
      if (f.word && f.word != w) continue;
      *w = static_cast<uint16_t>((*w & ~f.clear) | f.set);
    }
    mt_printf("Base Rx : %s, Tx : %s \r\n", on3(g_usNSBase, 2), on3(g_usNSBase, 1));
    mt_printf("Dect Rx : %s, Tx : %s \r\n", on3(g_usNSDect, 2), on3(g_usNSDect, 1));
    mt_printf("\r\n");
    return;
  }
  mt_printf(kSvcUnknown, t);
}

void mnt_cr_process(const char* t, int n) {
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mt_printf("\r\n");
    mt_printf("Conference room command \r\n");
    mt_printf("crtest on/off    \r\n");
    mt_printf("\r\n");
    mt_printf("Current : %s \r\n", g_CRTest ? "On" : "Off");
  } else if (svc_is(t, "on") || svc_is(t, "off")) {
    g_CRTest = svc_is(t, "on") ? 1 : 0;
    mt_printf("Conference Room : %s \r\n", g_CRTest ? "On" : "Off");
  } else {
    mt_printf(kSvcUnknown, t);
    // Leaving here skips the closing blank line, which the query and the on/off branch share.
    return;
  }
  mt_printf("\r\n");
}
