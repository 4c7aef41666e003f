// DSP statistics: the three queries (voice and T.38 of a connection, IP of
// the device), each one 8-byte pass-through command answered with a reply
// FIFO, and the console's displays of them (level-6 lines of the gateway's
// log module). The voice list is bounded by the names it has and the drop
// count sums only the fields the reply holds; the T.38 list shows 0 for a
// field a short reply does not hold.
#include "console/dsp_stat.h"

#include <cstring>

#include "base/bytes.h"
#include "board/bsp.h"
#include "console/console_if.h"
#include "dsp/gtl_msg.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// Fetches counters from the media processor and prints them as tables and lists. A display calls
// one of the get functions, which all go through query(); that sends one command through
// g_pfnDspPassThru and reduces every kind of failure to length 0. Voice and IP replies stay in the
// caller's buffer and are read with voice_field(), which checks the length. T.38 replies go to the
// shared T38Stat, which is zeroed before each query and read at fixed offsets. T38Stat has no
// lock, so it holds whatever the latest T.38 display query left there.
int32_t DspStatPassThru(uint32_t id, uint8_t level, GtlMsg* msg, uint8_t* resp, uint32_t* len) {
  // The library stores the reply's length only when it copies the reply:
  // one byte more room than the caller has tells a reply that does not fit
  // (or none at all) from one that does.
  constexpr uint32_t kRoom = 256;
  uint8_t tmp[kRoom + 1];
  uint32_t room = *len < kRoom ? *len : kRoom;
  // For a caller with 200 bytes, n starts at 201. A 200-byte reply sets n to 200 and is copied; a
  // 201-byte reply, or none, leaves n at 201 and is reported as length 0. Callers with more than
  // 256 bytes still get at most 256.
  uint32_t n = room + 1;
  int32_t rc = VMP_PassThru(id, level, msg, nullptr, tmp, &n);
  // A negative code leaves *len as the caller set it, so the code has to be tested before the
  // length.
  if (rc < 0) return rc;
  if (n > room) {
    *len = 0;
    return rc;
  }
  std::memcpy(resp, tmp, n);
  *len = n;
  return rc;
}

DspPassThru g_pfnDspPassThru = DspStatPassThru;

// The position is the field number in the reply: name k labels the 32-bit value at byte 8 + 4 * k.
// Inserting or moving a name shifts every later label, and drop_count() and the table in
// dispStat() use the same numbers. Too few names would still compile and leave null pointers at
// the end.
const char* const name_of_stat[kVoiceStatNames] = {
    "Format Revision",
    "Reserved",
    "Call Timer(sec)",
    "Current Playout Delay [to PCM]",
    "Minimum Playout Delay [to PCM]",
    "Maximum Playout Delay [to PCM]",
    "Clock Offset",
    "PeakJitter(ms)",
    "Interpolative Concealment [to PCM]",
    "Silence Concealment [to PCM]",
    "Jitter Buffer Overflow Discard [from IP]",
    "End-point Detection Errors",
    "Number of Tx Voice Packets [to IP]",
    "Number of Tx Signaling Packets [to IP]",
    "Number of Tx Comfort Noise Packets [to IP]",
    "Total Transmit Duration [to IP]",
    "Voice Transmit Duration [to IP]",
    "Number of Rx Voice Packets [from IP]",
    "Number of Rx Signaling Packets [from IP]",
    "Number of Rx Comfort Noise Packets [from IP]",
    "Total Receive Duration [from IP]",
    "Voice Receive Duration [from IP]",
    "Packets Out of Sequence [from IP]",
    "Bad Protocol Headers [from IP]",
    "Late Packets [from IP]",
    "Reserved (Early Packets) always zero.",
    "Number of Rx Voice Octets",
    "Number of Lost Packets [from IP]",
    "Current Transmit Power [to PCM]",
    "Mean Transmit Power [to PCM]",
    "Current Receive Power [from PCM]",
    "Mean Receive Power [from PCM]",
    "Background Noise [from PCM]",
    "ERL Level [from PCM]",
    "ACOM Level [to PCM]",
    "Current Transmit Activity [to PCM]",
    "Current Receive Activity [from PCM]",
    "Discarded Unexpected Packets",
    "Discarded Packets Due to Rx Disabled",
    "Discarded Duplicated Packets",
    "Discarded Packets Due to Incorrect Primary Payload Length (for redundant packets)",
    "Discarded Packets Due to Channel Inactive",
    "Discarded Packets Due to Insufficient Memeory",
};

// Indexed by field number like the voice names, but here the list starts at field 0, so the format
// revisions are printed too.
const char* const name_of_ipstat[kIpStatNames] = {
    "IPv4 Format Revision",    "IPv4 Emitted Frames",   "IPv4 Received Frames",    "IPv4 Unknown IP Address",
    "IPv4 Unknown Protocol",   "IPv4 Fragment Packets", "IPv4 Unknown Port",       "IPv4 Bad IP Checksum",
    "IPv4 Bad UDP Checksum",   "IPv6 Format Revision",  "IPv6 Emitted Frames",     "IPv6 Received Frames",
    "IPv6 Unknown IP Address", "IPv6 Unknown Protocol", "IPv6 Fragment Packets",   "IPv6 Unknown Port",
    "IPv6 Bad UDP Checksum",
};
const int size_of_ipstat = kIpStatNames;

// Holds the reply from its first byte, head included. The last field shown is the 16-bit one at
// offset 90, which ends exactly at 92.
uint8_t T38Stat[kT38StatSize];

namespace {

constexpr int kReplyHead = 8;
// All 43 named voice fields need 8 + 43 * 4 = 180 bytes, so 200 leaves some room; a reply longer
// than the buffer counts as no reply at all.
constexpr int kStatBuf = 200;
constexpr int kLinesPerBreak = 60;
const char kDashes[] = "--------------------------------------------------------\r\n";

void table_head(const char* columns) {
  GWLOG(6, "%s", kDashes);
  GWLOG(6, "%s", columns);
  GWLOG(6, "%s", kDashes);
}

// One query: message header 0x000B, size 8, the id as channel; FIFO of
// 8 bytes (length, class/type, two zero words).
int query(uint32_t id, uint8_t level, uint16_t class_type, uint8_t* reply, int size) {
  if (!g_pfnDspPassThru || !reply || size <= 0) return 0;
  // The message only points at this local array, so the pass-through must be finished with it when
  // it returns; a replacement that queued the message would read a dead stack frame.
  uint16_t fifo[4] = {8, class_type, 0, 0};
  GtlMsg m{};
  m.msg_id = 0x000B;
  m.param1 = 8;
  m.param2 = static_cast<uint16_t>(id);
  m.fifo_len = 8;
  m.fifo = fifo;
  uint32_t len = static_cast<uint32_t>(size);
  int32_t r = g_pfnDspPassThru(id, level, &m, reply, &len);
  // The sign is tested first because a failed call can leave len at its initial value, which would
  // otherwise look like a full reply. Four bytes or fewer count as no reply.
  if (r < 0 || len > static_cast<uint32_t>(size) || len <= 4) return 0;
  return static_cast<int>(len);
}

// 32-bit field k of a voice reply (little-endian, after the reply head);
// 0 for a field the reply does not hold.
uint32_t voice_field(const uint8_t* reply, int len, int k) {
  // In a 100-byte reply, field 22 occupies bytes 96 to 99 and is read; field 23 would start at 100
  // and gives 0.
  int at = kReplyHead + 4 * k;
  if (at + 4 > len) return 0;
  bytes::Reader r(reply + at, 4);
  return r.le32();
}

// Adds ten separate counters, modulo 2^32. Fields missing from a short reply add 0, so a 100-byte
// reply contributes only fields 8 and 10.
uint32_t drop_count(const uint8_t* reply, int len) {
  uint32_t sum = voice_field(reply, len, 8) + voice_field(reply, len, 10) + voice_field(reply, len, 24) +
                 voice_field(reply, len, 27);
  for (int k = 37; k <= 42; k++) sum += voice_field(reply, len, k);
  return sum;
}

// Offsets count from the start of the reply, unlike the field numbers of voice_field(), and
// nothing checks them: off + 4 must not exceed 92. Several fields, such as the one at 14, are not
// 4-byte aligned, hence the byte reader rather than a cast.
uint32_t t38_u32(int off) {
  bytes::Reader r(T38Stat + off, 4);
  return r.le32();
}
// Widened to 32 bits so that 2-byte and 4-byte fields can be printed with the same %u.
uint32_t t38_u16(int off) {
  bytes::Reader r(T38Stat + off, 2);
  return r.le16();
}

// Queries the T.38 statistics into T38Stat; what the reply does not hold
// reads 0.
int query_t38(int conn) {
  // Only the bytes received are copied, so without this a 70-byte reply would show the previous
  // reply's values from offset 70 on. It also means that a failed query wipes the last good
  // values, which dispT38Stat() has to allow for.
  std::memset(T38Stat, 0, sizeof T38Stat);
  return getT38Stat(conn, T38Stat, kT38StatSize, 0);
}

}  // namespace

int getVoiceStat(int channel, uint8_t* reply, int size) {
  // The channel is cut to 8 bits: 260 would query channel 4.
  return query(static_cast<uint8_t>(channel), 0, kStatVoiceQuery, reply, size);
}

int getT38Stat(int channel, uint8_t* reply, int size, int) {
  return query(static_cast<uint8_t>(channel), 0, kStatT38Query, reply, size);
}

int getIPStat(uint8_t* reply, int size) { return query(0, 1, kStatIpQuery, reply, size); }

void dispStat(int conn, int mode) {
  uint8_t reply[kStatBuf] = {};
  int len = 0;
  GWLOG(6, "\r\n[STAT] Voice Packet Statistics for Channel %d\r\n", conn);
  if (mode == 1) {
    table_head("|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n");
    uint8_t now[kStatBuf];
    for (int lines = 1;; lines++) {
      // Read into a second buffer because a reply of 4 bytes or fewer is still copied although it
      // counts as a failure; reply and len therefore keep the last good answer for the list below.
      int n = getVoiceStat(conn, now, kStatBuf);
      if (n == 0) break;
      std::memcpy(reply, now, sizeof reply);
      len = n;
      // The line ends in \r alone, so each second overwrites the previous one on a terminal. The
      // line feed after every 60th line leaves that one standing.
      GWLOG(6, "| %08u | %08u | %08u | %08u | %08u |\r", voice_field(reply, len, 12), voice_field(reply, len, 13),
            voice_field(reply, len, 17), voice_field(reply, len, 18), drop_count(reply, len));
      if (lines % kLinesPerBreak == 0) GWLOG(6, "\r\n");
      bsp::sleep_ms(1000);
    }
    GWLOG(6, "\r\n%s", kDashes);
  } else {
    len = getVoiceStat(conn, reply, kStatBuf);
  }
  int number = 1;
  // len / 4 - 3 is the highest complete field: 100 bytes give 22. At 200 bytes it gives 47, so the
  // second test stops at the last name, 42. A failed query gives -3 and prints no row. Numbering
  // starts at 1 although the first field shown is 2.
  for (int k = 2; k <= len / 4 - 3 && k < kVoiceStatNames; k++, number++)
    GWLOG(6, "%02d. %-82s : %u\r\n", number, name_of_stat[k], voice_field(reply, len, k));
  // number has moved past the last row, so the total takes the next number. With length 0 nothing
  // follows the title.
  if (len >= 4) GWLOG(6, "%02d. %-82s : %u\r\n", number, "Total drop count", drop_count(reply, len));
}

void dispT38Stat(int conn, int mode) {
  bool got = false;
  GWLOG(6, "\r\n[STAT] T38 Packet Statistics for Channel %d\r\n", conn);
  if (mode == 1) {
    table_head("|  Tx Pkt  | Tx  Page |  Rx Pkt  | Rx  Page | OoS  Pkt |\r\n");
    uint8_t last[kT38StatSize];
    for (int lines = 1;; lines++) {
      if (query_t38(conn) == 0) break;
      got = true;
      // The query that ends the loop zeroes T38Stat, so each good reply is saved here for the list
      // after the table.
      std::memcpy(last, T38Stat, sizeof last);
      GWLOG(6, "| %08u | %08u | %08u | %08u | %08u |\r", t38_u32(36), t38_u32(52), t38_u32(44), t38_u32(56),
            t38_u32(60));
      if (lines % kLinesPerBreak == 0) GWLOG(6, "\n");
      bsp::sleep_ms(1000);
    }
    GWLOG(6, "\r\n%s", kDashes);
    // Without a single good reply, last was never written and must not be copied back.
    if (got) std::memcpy(T38Stat, last, sizeof T38Stat);
  } else {
    got = query_t38(conn) != 0;
  }
  if (!got) return;
  // text is itself the printf format, so each row needs exactly one %u.
  struct Row {
    const char* text;
    int off, width;
  };
  // Offsets and widths are listed by hand because 2-byte and 4-byte fields are mixed and not all
  // bytes are shown: the field at 28 ends at 32 and the next row starts at 36.
  static const Row kRows[] = {
      {"Call timer(seconds)               : %u\r\n", 14, 4}, {"Current Playout Delay [to PCM]    : %u\r\n", 18, 2},
      {"Minimum Playout Delay [to PCM]    : %u\r\n", 20, 2}, {"Maximum Playout Delay [to PCM]    : %u\r\n", 22, 2},
      {"Buffer Overflow [from IP]         : %u\r\n", 24, 4}, {"Buffer Overflow [to PCM]          : %u\r\n", 28, 4},
      {"Packets Transmitted [to IP]       : %u\r\n", 36, 4}, {"Transmit Duration [to IP]         : %u\r\n", 40, 4},
      {"Packets Received [from IP]        : %u\r\n", 44, 4}, {"Receive Duration [from IP]        : %u\r\n", 48, 4},
      {"Pages Transmitted [to PCM]        : %u\r\n", 52, 4}, {"Pages Received [from PCM]         : %u\r\n", 56, 4},
      {"Packets Out of sequence [from IP] : %u\r\n", 60, 4}, {"Bad Protocol Headers [from IP]    : %u\r\n", 64, 4},
      {"Data Pump Mode                    : %u\r\n", 68, 2}, {"Receive Level                     : %u\r\n", 70, 2},
      {"Phase Jitter                      : %u\r\n", 72, 2}, {"Frequency Offset                  : %u\r\n", 74, 2},
      {"Eye Quality Monitor               : %u\r\n", 76, 2}, {"Packet Loss Concealment [to PCM]  : %u\r\n", 78, 4},
      {"Tx Byte count                     : %u\r\n", 82, 4}, {"Rx Byte count                     : %u\r\n", 86, 4},
      {"HS modulation                     : %u\r\n", 90, 2},
  };
  for (const Row& r : kRows) GWLOG(6, r.text, r.width == 4 ? t38_u32(r.off) : t38_u16(r.off));
}

int dispIPStat() {
  uint8_t reply[kStatBuf] = {};
  int len = getIPStat(reply, kStatBuf);
  if (len == 0) {
    GWLOG(6, "Getting IP Stat fail(%d) !! \r\n", len);
    return 1;
  }
  GWLOG(6, "\r\n[STAT] IP Packet Statistics for Device \r\n");
  // An IP reply has the voice layout, an 8-byte head and then 32-bit fields, so voice_field()
  // serves here too. All 17 fields need 76 bytes; a shorter reply still prints every row, with 0
  // for what is missing.
  for (int i = 0; i < size_of_ipstat; i++)
    GWLOG(6, "%02d. %-50s : %u\r\n", i + 1, name_of_ipstat[i], voice_field(reply, len, i));
  return 0;
}
