// Status reply, attributes and other peer commands. The flash-time
// reset-log entry is written only when a time set before changes (each
// entry is a store commit); an upgrade order whose download cannot start
// is withdrawn (UPGRADE and RESETCOUNT as before, the watchdog on).
#include "core/gw_status.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/text.h"
#include "console/console_if.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/gw_restart.h"
#include "dsp/vmp_country.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/ring.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/thread.h"
#include "sigproto/ptkts.h"
#include "voice/vp_ports.h"
#include "web/web_if.h"

// Builds the device status message sent to the hub and applies what the peer sends back: board
// attributes, LED flashing and upgrade orders. Incoming data is walked as information elements,
// and most values go straight into globals that other modules read, so the effect of a command
// lasts beyond the call. The port range comes from one pair of helpers, which keeps status entries
// and the LED check on the same ports. An upgrade order saves the pending state, stores and
// commits its own, and only then starts the download; the saved state is put back through a
// callback if the start fails.
uint8_t g_oIsFirstBootup = 1;
pthread_t g_tidDownThread;

namespace {

constexpr int kRtpBase = 8002;
constexpr int kUpgradeNameMax = 127;

// Ports in use: 4-7 on the 4-line model, else 0 to g_cMaxChannel - 1.
int first_port() { return g_bDaxl4 ? 4 : 0; }
// The result is one past the final port, so loops run with p < last_port(). The kMaxPorts cap
// keeps the index inside the per-port arrays even when g_cMaxChannel is larger.
int last_port() { return g_bDaxl4 ? 8 : std::min<int>(g_cMaxChannel, kMaxPorts); }

// Each row takes 10 bytes: a unit selector, a repeat flag and eight durations. Only two or three
// whole rows are accepted; with another length the cadences stay as they were.
void ring_cadences(const uint8_t* v, int len) {
  if (len != 20 && len != 30) return;
  for (int row = 0; row < len / 10; row++) {
    const uint8_t* c = v + 10 * row;
    RingCadence& rc = g_SLTGRingCadences[row];
    rc.ucRepeat = c[1] ? 1 : 0;
    int nonzero = 0;
    for (int d = 0; d < 8; d++) {
      // A selector of 100 scales the duration by ten, so a byte of 4 is stored as 40; with another
      // selector it is stored as 4.
      rc.ausDuration[d] = static_cast<uint16_t>(c[0] == 100 ? c[2 + d] * 10 : c[2 + d]);
      if (rc.ausDuration[d]) nonzero++;
    }
    // Counts the nonzero durations rather than finding the first gap: four nonzero entries give 2
    // pairs, five also give 2.
    rc.ucPairs = static_cast<uint8_t>(nonzero / 2);
  }
}

void peer_time(const uint8_t* v, int len) {
  if (len < 7) return;
  PeerTime t{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  GWLOG(1, "d[%d], m[%d], y[%d], w[%d], h[%d], m[%d], s[%d]\r\n", t.day, t.month, t.year, t.weekday,
        t.hour, t.minute, t.second);
  // Only the first time message after start sets the system clock. Later ones still update the
  // uptime base and the display text below, but leave the clock alone.
  if (g_oIsFirstBootup) {
    setSystemTime(t);
    g_oIsFirstBootup = 0;
  }
  set_systemUptime(t);
  // The year arrives as an offset from 2000, so a byte of 16 prints as 2016.
  std::snprintf(g_hubm_time, sizeof g_hubm_time, "%04d %02d/%02d %02d:%02d  ", 2000 + t.year, t.month,
                t.day, t.hour, t.minute);
}

void dscp(uint8_t value) {
  // 255 means "keep the stored code point"; the value applied to the sockets is then read back
  // from the store.
  if (value != 255) DscpStore(value);
  uint8_t dscp_now = DscpLoad();
  // The code point fills the upper six bits of the TOS byte, so it is shifted up by two: 46
  // becomes 184.
  uint8_t tos = static_cast<uint8_t>(dscp_now * 4);
  int err = setipoptions(tos, 128);
  if (err < 0) GWLOG(1, "Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n", err, dscp_now);
  ptPktTxSetIPToSValueAll(tos);
  SetDiffServCodePointAll(value);
  GWLOG(1, "DIFF_SERV_PRETAG >>> DSCP = %02x\r\n", dscp_now);
}

// Sub-IEs of IE 127; true when sub-IE 6 came.
bool board_options(const uint8_t* v, int len, bool* have_number, uint16_t* number) {
  // Tells the caller that a cabinet check came, even if its value is 0. A cabinet number alone
  // leaves it false, so it triggers no control message.
  bool cabinet = false;
  for (const ie::Elem& e : ie::Walk(v, static_cast<size_t>(len))) {
    switch (e.id) {
      case IPS_SUB_IE_T38_ENABLE:
        if (const uint8_t* s = e.value(1)) {
          g_T38Enable = s[0];
          GWLOG(6, g_T38Enable ? "Board Attribute : T38 Enable\r\n" : "Board Attribute : T38 Disable\r\n");
        }
        break;
      case IPS_SUB_IE_CABINET_CHECK:
        if (const uint8_t* s = e.value(1)) {
          g_CabinetCheck = s[0];
          cabinet = true;
          mt_printf("Cabinet Check : %d \r\n", g_CabinetCheck);
        }
        break;
      case IPS_SUB_IE_CABINET_NUMBER:
        if (e.value(2)) {
          *number = e.reader().be16();
          *have_number = true;
          mt_printf("Cabinet Number : %d \r\n", *number);
        }
        break;
      default:
        break;
    }
  }
  return cabinet;
}

// The pending state an upgrade order replaces, put back when its download
// cannot start (then on the download's thread).
struct UpgradeBefore {
  std::mutex mu;
  bool had_upgrade = false, had_count = false;
  char upgrade[cfg::kBufShort] = "", count[cfg::kBufShort] = "";
} g_stUpgradeBefore;

void remember_before_upgrade() {
  std::lock_guard<std::mutex> g(g_stUpgradeBefore.mu);
  UpgradeBefore& b = g_stUpgradeBefore;
  // A failed read is remembered as "not there", and the restore then writes an empty string
  // instead of the buffer's contents.
  b.had_upgrade = ConfigGetParam(cfg::UPGRADE, b.upgrade, sizeof b.upgrade) == CONFIG_OK;
  b.had_count = ConfigGetParam(cfg::RESETCOUNT, b.count, sizeof b.count) == CONFIG_OK;
}

// The download thread, detached: nothing joins it, and a download that
// fails returns to the main loop, whose next order starts another; a
// joinable one would keep every ended thread's stack.
bool start_download_thread() {
  return thread_start(&g_tidDownThread, _RomDownFromHubp, nullptr, {.name = "_RomDownFromHubp"}) == 0;
}

// The order's parameters (server, file, method, mode) stay as the record
// of the last order, as after a failed download.
void upgrade_not_started() {
  {
    // The lock covers both writes and the commit, so another order cannot replace the remembered
    // values halfway through. The block ends before the log call and the watchdog are reached.
    std::lock_guard<std::mutex> g(g_stUpgradeBefore.mu);
    UpgradeBefore& b = g_stUpgradeBefore;
    ConfigSetParam(cfg::UPGRADE, b.had_upgrade ? b.upgrade : "");
    ConfigSetParam(cfg::RESETCOUNT, b.had_count ? b.count : "");
    ConfigCommit();
  }
  GWLOG(6, "Cmd_Upgrade_FTPSet : the download did not start, order withdrawn\r\n");
  WatchdogEnable();
}

}  // namespace

// Writes the status elements into out and returns their length, or -1 if they did not fit. It also
// has a side effect: the local RTP port table is filled here, so a caller that only wants the
// bytes still updates it.
int Status_BuildIEs(uint8_t* out, int size) {
  ie::Writer w(out, static_cast<size_t>(size));
  w.u8(IPS_IE_DEV_ID, g_cDevID == 2 ? 119 : 120);
  // Entries {port number from 1, RTP port of index 1, of index 2}.
  size_t rtp = w.open(IPS_IE_RTP_PORT);
  for (int p = first_port(), i = 1; p < last_port(); p++, i++) {
    // Each port owns four consecutive numbers, RTP on the even ones and RTCP one above. Port 0
    // gets 8002 and 8004 with RTCP 8003 and 8005; port 4, entry 1 on the 4-line model, gets 8018
    // and 8020.
    uint16_t a = static_cast<uint16_t>(kRtpBase + 4 * p), b = static_cast<uint16_t>(a + 2);
    w.value().u8(static_cast<uint8_t>(i)).be16(a).be16(b);
    // The table holds network byte order, while the writer above takes host order and converts by
    // itself.
    g_wLocalRTPPort[p][0] = htons(a);
    g_wLocalRTPPort[p][1] = htons(b);
  }
  w.close(rtp);
  size_t rtcp = w.open(IPS_IE_RTCP_PORT);
  for (int p = first_port(), i = 1; p < last_port(); p++, i++)
    w.value().u8(static_cast<uint8_t>(i)).be16(static_cast<uint16_t>(kRtpBase + 1 + 4 * p))
        .be16(static_cast<uint16_t>(kRtpBase + 3 + 4 * p));
  w.close(rtcp);
  w.put(IPS_IE_MAC_ADDR, g_oMacAddress, 6);
  w.put(IPS_IE_IP_ADDR, &g_dwLocalIpAddr, 4);
  w.be16(IPS_IE_IPKTS_PORT, kIpktsPeerPort);
  w.u8(IPS_IE_NO_OF_PORT, g_bDaxl4 ? 4 : g_cMaxChannel);
  // The lengths here and in the next element count the characters alone, so no terminating NUL is
  // sent. They must be changed together with the text.
  w.put(IPS_IE_FW_VERSION, "61Ga", 4);
  w.put(IPS_IE_RELEASE_DATE, "(26/JAN/16)", 11);
  w.u8(IPS_IE_CPU_TYPE, 8);
  w.u8(IPS_IE_DEV_SERVICE_SW, ServiceSwitch);
  size_t sub = w.open(IPS_IE_SUB_IE);
  w.u8(IPS_SUB_IE_STATUS_MARK, 1);
  w.close(sub);
  return w.ok() ? static_cast<int>(w.pos()) : -1;
}

void Status_IPKTS_Msg() {
  GWLOG(1, "Status_IPKTS_Msg \r\n");
  uint8_t ie[512];
  int n = Status_BuildIEs(ie, sizeof ie);
  // A build that failed or came out empty sends nothing.
  if (n > 0) Send_IPKTS_Msg(0, g_dwCallID[0], 0, n, ie, g_szHUBPIpAddr);
}

// Applies the elements in the order they arrive, so a repeated one overrides the earlier. Unknown
// ids are skipped. The first three bytes precede the element list, hence the minimum of four.
void Cmd_SetAttributes(const uint8_t* code, int len) {
  if (!code || len < 4) return;
  bool cabinet = false, have_number = false;
  uint16_t number = 0;
  for (const ie::Elem& e : ie::Walk(code + 3, static_cast<size_t>(len - 3))) {
    const uint8_t* v = e.v;
    const int n = e.len;
    switch (e.id) {
      case ATTR_IE_SLT_TYPE:
        if (n == 1 || n == 2 || n == 4) {
          // Cleared first because a one- or two-byte value covers only the start of the table; the
          // remaining entries must read as zero.
          std::memset(SltType, 0, sizeof SltType);
          std::memcpy(SltType, v, n);
          if (n == 2)
            GWLOG(1, "SltType : %02x %02x\r\n", SltType[0], SltType[1]);
          else
            GWLOG(1, "SltType : %02x %02x %02x %02x\r\n", SltType[0], SltType[1], SltType[2], SltType[3]);
        } else {
          std::memset(SltType, 0, sizeof SltType);
          GWLOG(1, "All SltType is set to Pulse Type\n");
          GWLOG(1, "SltType : %02x %02x %02x %02x\r\n", SltType[0], SltType[1], SltType[2], SltType[3]);
        }
        break;
      case ATTR_IE_FLASH_TIME:
        // A single byte counts in tens, so 30 gives 300; an element of another length selects the
        // default of 50.
        tmFlashBnc = static_cast<uint16_t>(n == 1 ? v[0] * 10 : 50);
        // Each entry is a store commit: only a change of a time set before.
        if (g_wFlashBounceTime && g_wFlashBounceTime != tmFlashBnc) {
          char text[64];
          std::snprintf(text, sizeof text, "CMD > FB_Time : tmFB=%d, wFB=%d", tmFlashBnc, g_wFlashBounceTime);
          gw_log(text);
          GWLOG(6, "CMD > FlashBounce Time was changed >>> tmFB=%d, wFB=%d\r\n", tmFlashBnc, g_wFlashBounceTime);
        }
        // Updated after the comparison above, which needs the previous value. While it is still 0,
        // as before a first setting, no entry is logged.
        g_wFlashBounceTime = tmFlashBnc;
        GWLOG(6, "tmFlashBnc : %d, g_wFBT : %d\r\n", tmFlashBnc, g_wFlashBounceTime);
        break;
      case ATTR_IE_OFFHOOK_TIME:
        tmOffHookBnc = static_cast<uint16_t>(n == 1 ? v[0] * 10 : 10);
        GWLOG(6, "tmOffHookBnc : %d\r\n", tmOffHookBnc);
        break;
      case ATTR_IE_ONHOOK_TIME:
        // An empty element keeps the current time, unlike the two cases above, where it selects
        // the default.
        if (n == 1)
          tmOnHookBnc = v[0];
        else if (n != 0)
          tmOnHookBnc = 10;
        GWLOG(6, "tmOnHookBnc : %d\r\n", tmOnHookBnc);
        break;
      case ATTR_IE_RING_CADENCE:
        ring_cadences(v, n);
        break;
      case IPS_IE_GAIN:
        GWLOG(6, "g_sIPKTSToneRingTbl : \r\n");
        // Entries past the level-index table are not written.
        for (int k = 1; k <= n / 2 - 1 && k < kToneRecords; k++) {
          // The byte is raised by 10 and held to the last level, so the stored number always
          // remains a valid index into the level table.
          g_sIPKTSToneRingTbl[k] = static_cast<uint16_t>(std::min(v[k] + 10, kToneLevels - 1));
          GWLOG(6, "%4d ", g_sIPKTSToneRingTbl[k]);
        }
        GWLOG(6, "\r\n");
        break;
      case IPS_IE_RTP_CODEC_TYPE:
        if (n >= 1) g_oBaseCodec = v[0];
        break;
      case IPS_IE_SET_TIME:
        peer_time(v, n);
        break;
      case ATTR_IE_DTMF_SEND:
        // Zero is ignored, so the tone segments keep their on-time; a value of 10 sets 100 in
        // entries 65 to 80.
        if (n == 2 && v[0] == 1 && v[1] != 0) {
          for (int t = 65; t <= 80; t++)
            astCountryInfoList_g[0].astToneDefs[t].astSegment[0].usOnTime = static_cast<uint16_t>(v[1] * 10);
          GWLOG(1, "IPS_IE_DTMF_SEND : %d\r\n", v[1] * 10);
        }
        break;
      case IPS_IE_PACKETIZATION:
        if (n >= 1) g_oBasePacketizaton = v[0];
        break;
      case ATTR_IE_HDTMF_LEVEL:
        if (n >= 2) {
          g_oDefaultPCM_HDTMFLevel = v[0];
          for (auto& g : g_oCurrentGain) g = 34;
          g_oDefaultRTP_HDTMFLevel = v[1];
          // A level index past the level table is taken as its last entry.
          uint16_t level = std::min<uint16_t>(g_oDefaultPCM_HDTMFLevel, kToneLevels - 1);
          for (int t = 49; t <= 60; t++) g_sIPKTSToneRingTbl[t] = level;
          for (int t = 65; t <= 80; t++) g_sIPKTSToneRingTbl[t] = level;
          GWLOG(1, "PCM_HDTMF=%d, RTP_HDTMF=%d\r\n", g_oDefaultPCM_HDTMFLevel, g_oDefaultRTP_HDTMFLevel);
        }
        break;
      case ATTR_IE_PACKETIZATION:
        // The value is a list of {codec, size} pairs, and an odd byte at the end is ignored. A
        // size of 0 selects the default: 4, 0, 0, 40 sets 30 for codec 4 and 40 for the other
        // setting.
        for (int i = 0; i + 1 < n; i += 2) {
          if (v[i] == 4)
            g_o723Packetizaton = v[i + 1] ? v[i + 1] : 30;
          else
            g_o711Packetizaton = v[i + 1] ? v[i + 1] : 20;
        }
        break;
      case IPS_IE_DIFF_SERV_PRETAG:
        if (n >= 1) dscp(v[0]);
        break;
      case IPS_IE_SUB_IE:
        if (board_options(v, n, &have_number, &number)) cabinet = true;
        break;
      default:
        break;
    }
  }
  // Sent after the whole walk so that the check and the number are combined whichever came first.
  // Without a number only the first byte goes out.
  if (cabinet) {
    uint8_t m[4] = {g_CabinetCheck, 0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    mnt_SendPsuCtrl(m, have_number ? 4 : 1);
  }
}

// Flashing is all or nothing: one port in use with a nonzero line state turns the request off,
// even when value asks for it.
void Cmd_Led_Flash(uint8_t value) {
  for (int p = first_port(); p < last_port(); p++) {
    if (pxHandset[p].oLineState != 0) {
      CmdLedFlashReq = 0;
      return;
    }
  }
  CmdLedFlashReq = value ? 1 : 0;
}

// Order matters throughout: parse and refuse first, remember the old state, store, commit, then
// start. A refusal while parsing leaves the configuration untouched.
void Cmd_Upgrade_FTPSet(const uint8_t* ie, int len) {
  if (!IpktsSenderTrusted()) return;
  char serv[20] = "", name[kUpgradeNameMax + 1] = "";
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  ie::Elem r;
  if (const uint8_t* a = ie::value(ie, n, UPGR_IE_SERVER, 4))
    text::put(serv, text::ipv4(a));
  if (ie::find(ie, n, UPGR_IE_FILENAME, &r) && !r.one_byte()) {
    // The store keeps at most 99 characters: a longer name, or one with a
    // NUL inside, is refused and no download starts.
    if (r.len > cfg::kBufLong - 1 || std::memchr(r.v, 0, static_cast<size_t>(r.len))) {
      GWLOG(6, "Cmd_Upgrade_FTPSet : file name of %d bytes refused\r\n", r.len);
      return;
    }
    // The buffer starts zeroed and is longer than the longest accepted name, so the copy needs no
    // terminator of its own.
    std::memcpy(name, r.v, static_cast<size_t>(r.len));
  }
  int method = 0;
  const uint8_t* m = ie::value(ie, n, UPGR_IE_METHOD, 1);
  bool have_method = m != nullptr;
  if (have_method) method = m[0];
  // Null leaves the stored mode alone, whereas an empty string overwrites it. Methods other than 1
  // and 2 therefore never change the mode.
  const char* mode = nullptr;
  if (const uint8_t* v = ie::value(ie, n, UPGR_IE_MODE, 1)) {
    if (method == 1) mode = v[0] == 1 ? cfg::UPGR_MODE_FIXED : "";
    if (method == 2) mode = v[0] == 1 ? cfg::UPGR_MODE_PASV : "";
  }
  // Must come before the writes below, or the order's own values would be remembered as the
  // earlier state.
  remember_before_upgrade();
  int rc = ConfigSetParam(cfg::UPGR_SERV, serv);
  rc |= ConfigSetParam(cfg::UPGR_FILENAME, name);
  if (have_method)
    rc |= ConfigSetParam(cfg::UPGR_METHOD, method == 1 ? cfg::UPGR_METHOD_TFTP : cfg::UPGR_METHOD_FTP);
  if (mode) rc |= ConfigSetParam(cfg::UPGR_MODE, mode);
  rc |= ConfigSetParam(cfg::UPGRADE, cfg::YES);
  rc |= ConfigSetParam(cfg::RESETCOUNT, cfg::RESETCOUNT_CLEARED);
  // The results were combined with OR, so a single failed write is enough to stop here, before the
  // watchdog is turned off.
  if (rc != CONFIG_OK || ConfigCommit() != CONFIG_OK) {
    GWLOG(6, "Cmd_Upgrade_FTPSet : order not stored, no download\r\n");
    return;
  }
  WatchdogDisable();
  // Set before either start, since a download that cannot begin may need the callback right away,
  // possibly on its own thread.
  g_pfnDownloadNotStarted = upgrade_not_started;
  if (method == 2) {
    FTPClientStart();
  } else if (!start_download_thread()) {
    GWLOG(6, "Cmd_Upgrade_FTPSet : no download thread\r\n");
    upgrade_not_started();
  }
}
