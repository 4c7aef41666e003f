// Caller ID: the data of message 161, the on-hook FSK sender (first ring
// pause), the UK sender (polarity reversal, CAS tone, FSK before the first
// ring), the DTMF sender (digits before the first ring), the UK failure
// timer and the console's off-hook caller ID, which the console asks for
// and the line tick sends (main thread only, as every sender). The DSP
// generates the signals; this file builds its commands, patching rows 80
// and 102 under the template lock, and times them in ticks.
#include "line/cid.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_tick.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

// Caller texts per port, filled by SLTG_SetCliDataToBuffer and used up by the senders. At most 32
// characters of a number or name are stored, possibly with no closing 0 among them, so readers
// stop at 32.
CIDBuffer g_stCIDBuffer[32];
// Ticks without ring that SLTG_CliSend lets pass before it sends: with 60, the 61st such tick in a
// row sends.
uint8_t g_CidStartTime = 60;
// One bit per port, set by the console and cleared by the line tick. Relaxed order is enough
// because the bit carries no other data with it.
std::atomic<uint32_t> g_OffHookCliReq{0};

// Row 0 is the CAS tone, row 1 the FSK parameters, rows 2-5 the DTMF codes A-D, row 6 '#', and
// rows 7-16 the digits 0-9.
CidRawCmd PathThroughMsg[17];

namespace {

constexpr int kOnHookGen = 80;         // CND_ONHOOK_GEN
constexpr int kOffHookGen = 102;       // CND_OFFHOOK_GEN
constexpr int kOffHookSetParam = 103;  // CND_OFFHOOK_CLI_SET_PARAM
// Type and length bytes plus text for date (8), number (32) and name (32), then the closing 0: 79
// bytes. Any new field in build_params must be added here too.
constexpr int kMaxParams = 2 + 8 + 2 + 32 + 2 + 32 + 1;

// Words 13 and 15 are the levels of the two tones; the 62 is only a start value that
// CidSetParam_PassThru overwrites before each send.
CidRawCmd tone_cmd(uint16_t f1, uint16_t f2, uint16_t w16) {
  CidRawCmd c{};
  c.w[0] = 40;
  c.w[1] = 0x0200;
  c.w[2] = 0x8009;
  c.w[12] = f1;
  c.w[13] = 62;
  c.w[14] = f2;
  c.w[15] = 62;
  c.w[16] = w16;
  return c;
}

struct Templates {
  Templates() {
    PathThroughMsg[0] = tone_cmd(2130, 2750, 86);  // CAS
    CidRawCmd& p = PathThroughMsg[1];
    p.w[0] = 50;
    p.w[1] = 0x0200;
    p.w[2] = 0x803A;
    // These 21 words go in from word 4, so the row ends after word 24: 25 words, the 50 bytes of
    // word 0. The second one lands in word 5, where the port's level is patched in.
    const uint16_t params[] = {0x0801, 0x0140, 0x0000, 0x00C8, 0x5000, 0x0602, 0x00D4, 0x0001, 0x0064, 0x0A03, 0x5208,
                               0xBE0A, 0x0050, 0x00D4, 0x00D4, 0x0A04, 0x6461, 0x0028, 0x00C8, 0x0101, 0x002C};
    std::memcpy(&p.w[4], params, sizeof params);
    const uint16_t abcd[4] = {697, 770, 852, 941};
    for (int i = 0; i < 4; i++) PathThroughMsg[2 + i] = tone_cmd(abcd[i], 1633, 60);
    PathThroughMsg[6] = tone_cmd(941, 1477, 60);  // '#'
    // Indexed by the digit: 5 gives 770 and 1336 Hz in row 12.
    const uint16_t lo[10] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852};
    const uint16_t hi[10] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477};
    for (int d = 0; d < 10; d++) PathThroughMsg[7 + d] = tone_cmd(lo[d], hi[d], 60);
  }
};

// Rows of PathThroughMsg: the start code is DTMF A, the end code C, or '#' for nation 0x45FF.
constexpr int kStartCode = 2, kEndCode = 4, kEndCodeHash = 6;

int tick() { return static_cast<int>(TimeCountInterval.load()); }

void trace_result(const char* what, int rc) {
  if (rc == 0)
    GWLOG(1, "%s : success\r\n", what);
  else if (rc == -68012)
    GWLOG(1, "%s : VMP_ERR_PENDING\r\n", what);
  else
    GWLOG(1, "%s : failed Status = %d\r\n", what, rc);
}

// The caller-ID level from the port's gain index.
unsigned level(int port) {
  unsigned g = g_oCurrentGain[port];
  // Flat at 62 up to index 21, then steps of 10 from 72 (index 22) to 182 (index 33), and 192
  // above. Index 25 gives 102, or 72 for nation 0x86FF.
  unsigned l = g <= 21 ? 62 : g <= 33 ? 72 + 10 * (g - 22) : 192;
  if (g_usNationCode == 0x86FF) l -= 30;
  return l;
}

// A connection-level command from raw words (length in bytes in word 0).
int send_words(int port, const uint16_t* w, size_t nwords) {
  PassThruCmd cmd{};
  // Only the low byte of word 0 counts as length. It is rounded up to whole 4-byte units below, so
  // 50 becomes 52.
  uint16_t len = static_cast<uint16_t>(w[0] & 0xFF);
  cmd.flags = 0x000B;
  cmd.size = static_cast<uint16_t>((len + 3) & ~3);
  cmd.fifo_len = cmd.size;
  std::memcpy(cmd.ausFifo, w, nwords * 2);
  return PassThru_Send(static_cast<uint32_t>(g_uiConId[port]), PASSTHRU_CONN, cmd);
}

// MDMF parameters: date, number (the stored one unless given), the name
// when stored, a closing 0. Returns their count without the closing 0.
int build_params(int port, uint8_t* out, const char* number = nullptr) {
  // The caller's buffer must hold kMaxParams bytes. An empty number still yields its type and a
  // length of 0, while an empty name is left out altogether.
  const CIDBuffer& b = g_stCIDBuffer[port];
  int n = 0;
  auto field = [&](uint8_t type, const char* v, size_t len) {
    out[n++] = type;
    out[n++] = static_cast<uint8_t>(len);
    std::memcpy(out + n, v, len);
    n += static_cast<int>(len);
  };
  field(1, b.acCallerDate, 8);
  const char* num = number ? number : b.pcCallerNumber;
  field(2, num, strnlen(num, 32));
  size_t name = strnlen(b.pcCallerName, 32);
  if (name) field(7, b.pcCallerName, name);
  // The closing 0 is not counted, but it must be there: callers that pack bytes into words read it
  // as the second half of the last word.
  out[n] = 0;
  return n;
}

// A caller-ID message's length (word 0) and the row's size and FIFO length
// (the length rounded down to a multiple of 4 after adding 3).
void set_length(PassThruCmd& row, int len) {
  row.ausFifo[0] = static_cast<uint16_t>(len);
  row.size = static_cast<uint16_t>((len + 3) & ~3);
  row.fifo_len = row.size;
}

// Run once the texts have been used, so that a later call without number or name does not show the
// previous caller. The date stays.
void clear_number_and_name(int port) {
  std::memset(g_stCIDBuffer[port].pcCallerNumber, 0, sizeof g_stCIDBuffer[port].pcCallerNumber);
  std::memset(g_stCIDBuffer[port].pcCallerName, 0, sizeof g_stCIDBuffer[port].pcCallerName);
}

void set_polarity(int port, bool reversed) {
  if (reversed)
    set_bit(PolarRelayState, RelayBitMap13, port);
  else
    clear_bit(PolarRelayState, RelayBitMap13, port);
}

// Polarity is restored by the sender only on the old 4/8-line boards of
// issues other than 4.
bool restores_polarity() { return !g_bNewBoard && g_cDevID != 4 && g_oBoardIssue != 4; }

// The ring that waited behind UK or DTMF caller ID.
void deferred_ring(int port) {
  // Nothing rings if no ring is waiting or the handset was lifted during the caller ID.
  if (g_oCurrentRingIndex[port] == 0 || pxHandset[port].oLineState != ONHOOK_STATE) return;
  int row = g_oUkRingIndex[port] & 3;
  if (IsReadyRingOrMsgRelay(port, first_on_time(static_cast<unsigned>(row))))
    SLTG_ring_relay_on(port, row);
  else
    ring_queue(port, row);
}

void state_trace(const char* name) { GWLOG(1, "[T:%d] state change to %s\n", tick(), name); }

}  // namespace

namespace {
// Its constructor fills PathThroughMsg at program start, before a sender can use the rows.
const Templates g_templates;
}  // namespace

int CidSetParam_PassThru(int row, int port) {
  if (row < 0 || row >= 17) return -1;
  unsigned l = level(port);
  // The level is written into the shared row itself and stays there until the next send, so two
  // threads must not call this at once.
  CidRawCmd& c = PathThroughMsg[row];
  if (row == 1) {
    c.w[5] = static_cast<uint16_t>(0x100 | l);
  } else {
    // The first tone's value is 20 above the second's: at level 62 the pair is 82 and 62.
    c.w[13] = static_cast<uint16_t>(l + 20);
    c.w[15] = static_cast<uint16_t>(l);
  }
  return send_words(port, c.w, 128);
}

int OnHookXmit_PassThru(const uint8_t* buffer, int port) {
  uint16_t w[128];
  // Reads 256 bytes whatever the message's length, low byte first, so the caller must pass a
  // full-size buffer.
  for (int i = 0; i < 128; i++) w[i] = static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
  return send_words(port, w, 128);
}

void SLTG_SetCliDataToBuffer(int port, int len, const uint8_t* code) {
  if (port < 0 || port >= 32 || !code || len < 3) return;
  // Without a method element the type stays 0 and the nation code picks the sender. Other elements
  // that are absent leave the stored text as it was.
  g_CidSendType[port] = 0;
  CIDBuffer& b = g_stCIDBuffer[port];
  // The elements start after the first three bytes of the message.
  for (const ie::Elem& e : ie::Walk(code + 3, static_cast<size_t>(len - 3))) {
    switch (e.id) {
      case CLI_IE_NUMBER:
        // Cleared first, so a shorter number leaves no digits of the one before; anything past 32
        // bytes is cut.
        std::memset(b.pcCallerNumber, 0, sizeof b.pcCallerNumber);
        std::memcpy(b.pcCallerNumber, e.v, e.len < 32 ? e.len : 32);
        GWLOG(1, "pcCallerNumber : %zu digits\n", strnlen(b.pcCallerNumber, 32));
        break;
      case CLI_IE_NAME:
        std::memset(b.pcCallerName, 0, sizeof b.pcCallerName);
        std::memcpy(b.pcCallerName, e.v, e.len < 32 ? e.len : 32);
        GWLOG(1, "pcCallerName : %zu characters\n", strnlen(b.pcCallerName, 32));
        break;
      case CLI_IE_DATE: {
        // Month, day, hour, minute; anything else is not a date.
        const uint8_t* v = e.len == 4 ? e.v : nullptr;
        if (!v || v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 31 || v[2] > 23 || v[3] > 59) {
          GWLOG(6, "SLTG_SetCliDataToBuffer : bad date IE (length %d) ignored\r\n", e.len);
          break;
        }
        // Two decimal digits each: 9 March, 14:05 is stored as "03091405".
        for (int i = 0; i < 4; i++) {
          b.acCallerDate[2 * i] = static_cast<char>('0' + v[i] / 10);
          b.acCallerDate[2 * i + 1] = static_cast<char>('0' + v[i] % 10);
        }
        break;
      }
      case CLI_IE_METHOD:
        // 1 forces DTMF; any other or empty method gives 2, which rules DTMF out and leaves the UK
        // or the ring-pause sender.
        g_CidSendType[port] = e.len >= 1 && e.v[0] == 1 ? 1 : 2;
        break;
      default:
        break;
    }
  }
}

// ---- on-hook FSK: in the first ring pause
void SLTG_CliSend(int port) {
  CidInfo& cid = pxCidInfo[port];
  if (cid.CliSndBit != 1 || g_uiConId[port] < 0) return;
  bool ring = bit_of(RingRelayState, RelayBitMap02, port);
  // A ring during the count starts it again, so the whole wait must fall into one pause.
  if (++cid.ucCidWaitCount <= g_CidStartTime) {
    if (ring) cid.ucCidWaitCount = 0;
    return;
  }
  // CliSndBit stays set here, so a later tick tries again.
  if (pxHandset[port].oLineState != ONHOOK_STATE || ring) return;
  uint8_t prm[kMaxParams + 1];
  int p = build_params(port, prm);
  clear_number_and_name(port);
  GWLOG(1, "VMP_StartCallerId port(%d) \n", port);
  Set_PassThru_Cmd(port, CND_CLI_SET_PARAM);
  // Rounded up: 27 parameter bytes take 14 words, the last one holding the closing 0.
  int words = (p + 1) / 2;
  Set_PassThru_Cmd(port, kOnHookGen, [&](PassThruCmd& row) {
    set_length(row, p + 10);
    // The parameters begin at word 5, byte 10 of the message, which is why its length is their
    // count plus 10.
    for (int i = 0; i < words; i++) row.ausFifo[5 + i] = static_cast<uint16_t>(prm[2 * i] | prm[2 * i + 1] << 8);
  });
  // Wipes this caller's text from the shared row, so a shorter message later carries no rest of
  // it.
  for (int i = 0; i < words; i++) PassThru_SetWord(kOnHookGen, 5 + i, 0);
  cid.bCidSending = 1;
  cid.ucCidWaitCount = 0;
  cid.CliSndBit = 0;
}

// ---- UK: polarity reversal, CAS tone, FSK, polarity back, the ring
void SLTG_UkCliSend(int port) {
  CidInfo& cid = pxCidInfo[port];
  // States 1 to 6 are a transmission under way; 7 means done, and the sender then does nothing.
  if (cid.CidState < 1 || cid.CidState > 6) return;
  cid.dwCidTicks++;
  uint32_t r = g_oFskSendReadyTime[port];
  bool failed = g_oFskSendFailFlag[port];
  // Times count from the start of the sequence, not from the previous step. With r = 10 the steps
  // fall at ticks 15, 28, 46, 153 and 163; after a cut-off transmission the fixed later times
  // apply and r is ignored.
  auto target = [&](int i) {
    static const uint32_t normal[5] = {5, 18, 36, 143, 153};
    static const uint32_t after_fail[5] = {300, 318, 336, 443, 453};
    return failed ? after_fail[i] : r + normal[i];
  };
  uint32_t t = cid.dwCidTicks;
  switch (cid.CidState) {
    case 1:
      if (t < target(0)) return;
      GWLOG(1, "[T:%d] UK CID target=%u R=%u CliRcvBit=%d CliSndBit=%d\n", tick(), target(0), r, cid.CliRcvBit,
            cid.CliSndBit);
      if (cid.CliRcvBit == 1) {
        set_polarity(port, true);
        cid.bCidSending = 1;
        cid.CidState = 2;
        state_trace("PR_STATE");
      } else {
        // No caller ID to send: polarity, tone and FSK are skipped and only the ring is left.
        cid.CidState = 5;
        state_trace("RESOTRE_PR_STATE");
      }
      return;
    case 2:
      if (t < target(1)) return;
      trace_result("CAS tone", CidSetParam_PassThru(0, port));
      cid.CidState = 3;
      state_trace("CAS_STATE");
      return;
    case 3: {
      if (t < target(2)) return;
      uint8_t buf[256] = {};
      int p = build_params(port, buf + 10);
      // Low byte of word 0, the length send_words reads. The bytes below are words with the low
      // byte first: word 1 is 0x0200, word 2 0x8039, word 4 0x8001.
      buf[0] = static_cast<uint8_t>(p + 10);
      buf[2] = 0x00;
      buf[3] = 0x02;
      buf[4] = 0x39;
      buf[5] = 0x80;
      buf[8] = 0x01;
      buf[9] = 0x80;
      clear_number_and_name(port);
      // The parameters with the port's level go out before the data they apply to.
      trace_result("CID parameters", CidSetParam_PassThru(1, port));
      trace_result("FSK", OnHookXmit_PassThru(buf, port));
      cid.ucCidWaitCount = 0;
      cid.CliSndBit = 0;
      cid.CidState = 4;
      state_trace("FSK_STATE");
      return;
    }
    case 4:
      if (t < target(3)) return;
      if (restores_polarity()) set_polarity(port, false);
      cid.CidState = 5;
      state_trace("RESOTRE_PR_STATE");
      return;
    case 5:
      // Without caller ID the ring starts at once; otherwise it waits for the last target, 10
      // ticks after the FSK time ends.
      if (cid.CliRcvBit != 0 && t < target(4)) return;
      deferred_ring(port);
      cid.ucCidWaitCount = 0;
      cid.CliSndBit = 0;
      cid.CidState = 6;
      state_trace("RING_STATE");
      return;
    case 6:
      cid.CidState = 7;
      return;
  }
}

// After a UK transmission was cut off: 500 ticks, then the first idle tick
// ends the failure mode.
void SLTG_uk_cli_timer(int port) {
  if (g_usNationCode != 0x44FF || !g_oFskSendFailFlag[port]) return;
  // The count runs on past 500 while a sequence is active. State 7 does not count as idle, only 0
  // does.
  if (++g_oFskSendFailTimer[port] >= 500 && pxCidInfo[port].CidState == 0) {
    g_oFskSendFailFlag[port] = 0;
    g_oFskSendFailTimer[port] = 0;
  }
}

// ---- DTMF: start code, the digits, end code, then the ring
void SLTG_DtmfCliSend(int port) {
  CidInfo& cid = pxCidInfo[port];
  if (cid.CidState < 1 || cid.CidState > 6) return;
  // A reference, since each step sets the count back to 0 and times itself from there, unlike the
  // UK sender.
  uint32_t& t = cid.dwCidTicks;
  t++;
  bool china = g_usNationCode == 0x86FF;
  CIDBuffer& b = g_stCIDBuffer[port];
  uint8_t& interval = g_uDtmfSendInterval[port];
  // Read before the switch, so an interval set in this tick applies from the next one. The 1 keeps
  // an unset interval from dividing by zero.
  unsigned iv = interval ? interval : 1;
  auto code = [&](int row) { CidSetParam_PassThru(row, port); };
  auto to = [&](uint8_t s, const char* name) {
    cid.CidState = s;
    GWLOG(1, "[T:%d,p:%d] DtmfCliSend : state change to %s\n", tick(), port, name);
  };
  switch (cid.CidState) {
    case 1:
      if (t != 10) return;
      t = 0;
      if (b.pcCallerNumber[0]) {
        // Nation 0x86FF reverses polarity and waits 50 ticks before the start code; the others
        // send the start code right away.
        if (china) {
          set_polarity(port, true);
          interval = 12;
          GWLOG(1, "DtmfCliSend : set ... PolarRelayState = %x %x\n", PolarRelayState[0], PolarRelayState[1]);
          GWLOG(1, "[T:%d,p:%d] DtmfCliSend : sstate change to PR_STATE\n", tick(), port);
          cid.CidState = 2;
        } else {
          interval = 16;
          code(kStartCode);
          to(3, "FIRSTDIGIT_SEND_STATE");
        }
      } else {
        if (g_usNationCode == 0x46FF)
          for (int row : {kStartCode, 7, 7, kEndCode}) code(row);
        to(6, "RING_START_STATE");
      }
      return;
    case 2:
      if (t % 50 != 0) return;
      t = 0;
      if (b.pcCallerNumber[0]) {
        code(kStartCode);
        to(3, "FIRSTDIGIT_SEND_STATE");
      } else {
        to(6, "RING_START_STATE");
      }
      return;
    case 3: {
      if (t % iv != 0) return;
      // Digit k goes out at tick (k + 1) * iv: with 16, the first at 16 and the second at 32.
      unsigned k = t / iv - 1;
      // Ends a number that fills all 32 places and has no closing 0, before the index leaves them.
      if (k >= 32) {
        t = 0;
        to(4, "CID_SEND_STATE");
        return;
      }
      char c = b.pcCallerNumber[k];
      if (c >= '0' && c <= '9') {
        // '0' is 48 and gives row 7, '9' gives row 16. A character that is neither digit nor 0
        // sends nothing but still takes its interval.
        code(c - 41);
        GWLOG(6, "[T:%d,p:%d] uCidIndex(%u) DTMF(%d)\n", tick(), port, k, c - '0');
      } else if (c == 0) {
        t = 0;
        if (china) {
          code(kEndCode);
          clear_number_and_name(port);
          // Gives the end code 60 ticks before polarity and ring; the other nations keep their 16.
          interval = 60;
          to(5, "LASTDIGIT_SEND_STATE");
        } else {
          to(4, "CID_SEND_STATE");
        }
      }
      return;
    }
    case 4:
      code(g_usNationCode == 0x45FF ? kEndCodeHash : kEndCode);
      clear_number_and_name(port);
      t = 0;
      to(5, "LASTDIGIT_SEND_STATE");
      return;
    case 5:
      if (t % iv != 0) return;
      if (china && restores_polarity()) set_polarity(port, false);
      to(6, "RING_START_STATE");
      return;
    case 6:
      deferred_ring(port);
      cid.CliSndBit = 0;
      cid.ucCidWaitCount = 0;
      to(7, "done");
      return;
  }
}

void SLTG_CliControl(int port) {
  const uint32_t bit = 1u << port;
  if (g_OffHookCliReq.load(std::memory_order_relaxed) & bit) {
    // Cleared before sending, so a request arriving meanwhile is kept for the next tick.
    g_OffHookCliReq.fetch_and(~bit, std::memory_order_relaxed);
    SLTG_OffHook_CliSend(port);
  }
  uint16_t n = g_usNationCode;
  // 1 is DTMF for every nation, 0 follows the nation's own method, and the rest never use DTMF.
  switch (g_CidSendType[port]) {
    case 1:
      SLTG_DtmfCliSend(port);
      break;
    case 0:
      if (n == 0x45FF || n == 0x46FF)
        SLTG_DtmfCliSend(port);
      else if (n == 0x44FF)
        SLTG_UkCliSend(port);
      else
        SLTG_CliSend(port);
      break;
    default:
      if (n == 0x44FF)
        SLTG_UkCliSend(port);
      else
        SLTG_CliSend(port);
      break;
  }
}

// Console: asks for the off-hook caller ID; the port's next line tick
// sends it, so the caller-ID data and records stay the main loop's.
void SLTG_OffHook_CliRequest(int port) {
  // Also keeps the shift below within 32 bits. Requests repeated before the tick merge into one.
  if (port < 0 || port >= 32) return;
  g_OffHookCliReq.fetch_or(1u << port, std::memory_order_relaxed);
}

// A call-waiting caller ID to an off-hook line (number "1234").
void SLTG_OffHook_CliSend(int port) {
  if (port < 0 || port >= 32) return;
  uint8_t prm[kMaxParams + 1];
  int n = build_params(port, prm, "1234");
  GWLOG(1, "Offhook CID Caller ID nCnt : %d : ", n);
  GWLOG(1, "Offhook CID StartCallerId port:%d, ConID:%d \n", port, g_uiConId[port]);
  clear_number_and_name(port);
  Set_PassThru_Cmd(port, kOffHookSetParam);
  Set_PassThru_Cmd(port, kOffHookGen, [&](PassThruCmd& row) {
    set_length(row, n + 10);
    // The first parameter byte shares word 4, so the text starts at byte 9, one earlier than in
    // the on-hook message.
    row.ausFifo[4] = static_cast<uint16_t>(0x80 | prm[0] << 8);
    int words = n / 2;  // bytes 1..n-1 and the closing 0, two at a time
    for (int i = 0; i < words; i++) row.ausFifo[5 + i] = static_cast<uint16_t>(prm[1 + 2 * i] | prm[2 + 2 * i] << 8);
    // Closes an odd count: with n = 17 the 8 words hold bytes 1 to 16 and this word brings the 0.
    // With n = 16 the last pair already held it.
    row.ausFifo[5 + words] = 0;
  });
  CidInfo& cid = pxCidInfo[port];
  cid.bCidSending = 1;
  cid.ucCidWaitCount = 0;
  // Also drops an on-hook send still waiting, whose number and name were cleared above.
  cid.CliSndBit = 0;
}
