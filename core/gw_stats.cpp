// Statistics service for the peer.
#include "core/gw_stats.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "board/bsp.h"
#include "console/console_if.h"
#include "core/base/gw_board.h"
#include "core/base/gw_dspalarm.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "core/gw_linectl.h"
#include "platform/log.h"
#include "voice/vp_ports.h"

// Runs the peer's statistics requests from start to last report. Cmd_Stat_Req checks a message and
// fills a slot or stops one; Get_NMS_Status counts the slots down and reports the due ones;
// Vmp_Check_NMS takes a port's last counters before its channel goes. Each path collects through
// the accmulate functions into the totals, and the Send functions turn those into message elements
// for send_stat. Slots, totals, earlier readings and the query deadline are shared state, so these
// three entry points take g_nms_mtx first and then call begin_queries, and the functions beneath
// them rely on both having been done.
NmsStatSlot NmsStatData[kNmsSlots];
// One set for all slots, because these counters are absolute: each packet report is preceded by a
// fresh reading, so nothing has to be kept per request.
NmsPacketCounters NmsPacketData;
uint32_t NmsVoiceData[kNmsSlots][kNmsVoiceWords];
uint32_t NmsFaxData[kNmsSlots][kNmsFaxWords];
// Last reading by slot, port and word. It is kept per slot because requests start at different
// times and each must measure changes from its own last reading.
uint32_t PreviousVoiceData[kNmsSlots][32][kNmsVoiceWords];
uint32_t PreviousFaxData[kNmsSlots][32][kNmsFaxWords];
uint32_t tmpVoiceData[kNmsSlots][kNmsVoiceWords];
uint32_t tmpFaxData[kNmsSlots][kNmsFaxWords];
uint32_t g_dwNmsNoReply;

// Port 0 is the top bit and port 31 the lowest, so a Channel of 0xFFFFFFFF selects every entry of
// this table.
const uint32_t ChannelMask[32] = {
    0x80000000, 0x40000000, 0x20000000, 0x10000000, 0x08000000, 0x04000000, 0x02000000, 0x01000000,
    0x00800000, 0x00400000, 0x00200000, 0x00100000, 0x00080000, 0x00040000, 0x00020000, 0x00010000,
    0x00008000, 0x00004000, 0x00002000, 0x00001000, 0x00000800, 0x00000400, 0x00000200, 0x00000100,
    0x00000080, 0x00000040, 0x00000020, 0x00000010, 0x00000008, 0x00000004, 0x00000002, 0x00000001};

namespace {

// The slots are used by the main loop and, when the console closes a
// channel, by the console's thread.
std::mutex g_nms_mtx;

// End of the current pass of DSP queries (bsp::mono_ns).
uint64_t g_query_deadline;

// Call with g_nms_mtx held, once per pass and before the first query. A stale deadline would make
// query() refuse every port.
void begin_queries() { g_query_deadline = bsp::mono_ns() + kNmsQueryPassNs; }

// Voice statistics reply: 8-byte header, then 43 little-endian u32 fields.
constexpr int kVoiceReplySize = 200;
constexpr int kVoiceFields = 43;
// 8 + 4 * 43 = 180 bytes. The last field used, 42, occupies bytes 176 to 179, so a reply of this
// length covers every read.
constexpr int kVoiceReplyNeed = 8 + 4 * kVoiceFields;
// Indexes of 32-bit fields after the header, not byte offsets: field k starts at byte 8 + 4 * k,
// so VS_LATE (24) is at byte 104.
enum {
  VS_TX_VOICE = 12,
  VS_TX_CN = 14,
  VS_RX_VOICE = 17,
  VS_RX_CN = 19,
  VS_OUT_OF_SEQ = 22,
  VS_BAD_HDR = 23,
  VS_LATE = 24,
  VS_LOST = 27,
  VS_DISCARD_FIRST = 37,
  VS_DISCARD_LAST = 42,
};
constexpr int kT38ReplySize = 92;
// The furthest read is the 4-byte word at offset 78, which ends at byte 82.
constexpr int kT38ReplyNeed = 82;

// The reply of a DSP query of the port's channel, or 0 when there is none,
// it is too short, or the pass has no time left for another query.
int query(int (*ask)(int, uint8_t*, int), int port, uint8_t* reply, int size, int need) {
  // The clock is tested only before a query, so one begun just ahead of the deadline can still run
  // past it. The pass is bounded by its time plus one query.
  if (bsp::mono_ns() >= g_query_deadline) {
    g_dwNmsNoReply++;
    return 0;
  }
  int n = ask(g_uiConId[port], reply, size);
  // Also catches a zero or negative result, so callers need to test only for 0.
  if (n < need) {
    g_dwNmsNoReply++;
    return 0;
  }
  return n;
}
int ask_voice(int ch, uint8_t* r, int size) { return getVoiceStat(ch, r, size); }
int ask_t38(int ch, uint8_t* r, int size) { return getT38Stat(ch, r, size, 0); }

// The caller must make sure that off + 4 lies within the reply; the length test in query() does
// this for the offsets used here.
uint32_t le32_at(const uint8_t* p, int off) {
  bytes::Reader r(p + off, 4);
  return r.le32();
}
uint16_t le16_at(const uint8_t* p, int off) {
  bytes::Reader r(p + off, 2);
  return r.le16();
}

// Adds a reading to a slot's totals: whole when the port has no earlier
// reading in the slot, else the change since it; keeps it as the reading.
template <int N>
void take_reading(uint32_t (&total)[N], uint32_t (&prev)[N], const uint32_t (&now)[N], bool first) {
  // Unsigned subtraction keeps the change right when a counter wraps: from 0xFFFFFFFE to 3 adds 5.
  // Totals of several ports add up in the same slot.
  for (int i = 0; i < N; i++) total[i] += first ? now[i] : now[i] - prev[i];
  std::memcpy(prev, now, sizeof now);
}

bool port_ok(int port) { return port >= 0 && port < kMaxPorts; }

bool slot_ok(int slot) { return slot >= 0 && slot < kNmsSlots; }

// Takes the counters of a running slot's type from its ports.
void take_counters(int slot, bool periodic) {
  // Expects a slot whose Type and Channel are already set. Packet requests ignore Channel, since
  // their counters belong to the interface and not to ports.
  NmsStatSlot& s = NmsStatData[slot];
  if (s.Type == NMS_STAT_PACKET) {
    accmulatePacketStat();
    return;
  }
  for (int port = g_START_PORT_NO; port < g_cMaxChannel && port < kMaxPorts; port++) {
    if (!(s.Channel & ChannelMask[port])) continue;
    // Ports without a channel are skipped here to keep them out of the log; the accmulate
    // functions would turn them away as well.
    if (periodic && g_uiConId[port] < 0) continue;
    if (s.Type == NMS_STAT_VOICE) {
      if (periodic) GWLOG(6, "accmulateVoicestat(port(%d) index(%d))\r\n", port, slot);
      accmulateVoiceStat(port, slot);
    } else if (s.Type == NMS_STAT_FAX) {
      accmulateFaxStat(port, slot);
    }
  }
}

void send_report(int slot) {
  switch (NmsStatData[slot].Type) {
    case NMS_STAT_PACKET: Send_Packet_Stat(slot); break;
    case NMS_STAT_VOICE: Send_Voice_Stat(slot); break;
    case NMS_STAT_FAX: Send_Fax_Stat(slot); break;
    default: break;
  }
}

// IE 6 of a report and the IEs before it; sends and counts the report.
void send_stat(int slot, const uint8_t* data, int n) {
  NmsStatSlot& s = NmsStatData[slot];
  // Room for the largest report: 8 value bytes before the data, five 2-byte element headers, and
  // the packet report's 80 data bytes.
  uint8_t ie[18 + 80];
  ie::Writer w(ie, sizeof ie);
  w.put(NMS_IE_MSID, &s.MSID, 4);
  w.u8(NMS_IE_STAT_ITEM, s.Type);
  w.u8(NMS_IE_STAT_PERIOD, s.Period);
  // Carries the number of reports sent before this one, so the first report of a request says 0.
  w.be16(NMS_IE_STAT_TIME, s.Report);
  w.put(NMS_IE_STAT_DATA, data, static_cast<size_t>(n));
  if (!w.ok()) return;
  Send_IPKTS_Msg(0, g_dwCallID[0], IPKTS_EVT_STATS, static_cast<int>(w.pos()), ie, g_szHUBPIpAddr);
  // Counted after sending, and not at all when the elements did not fit. Get_NMS_Status compares
  // this count with the number asked for.
  s.Report++;
}

template <int N>
void put_words(uint8_t* out, const uint32_t (&v)[N]) {
  for (int i = 0; i < N; i++) Host2Net(out + 4 * i, &v[i], 4);
}

// A fixed-size IE value, or null.
const uint8_t* ie_val(const uint8_t* ie, int len, uint8_t id, unsigned size) {
  // The length is tested while still signed; a negative one would become a huge size_t in the call
  // below.
  if (!ie || len <= 0) return nullptr;
  return ie::value(ie, static_cast<size_t>(len), id, size);
}

// Slot set-up shared by the three items after the checks.
void set_schedule(NmsStatSlot& s, const uint8_t* ie, int len, uint8_t type) {
  // The values are used without a null test, so checkStatData must have accepted the same elements
  // first.
  bytes::Reader count(ie_val(ie, len, NMS_IE_STAT_TIME, 2), 2);
  s.Count = count.be16();
  s.Period = *ie_val(ie, len, NMS_IE_STAT_PERIOD, 1);
  // Period is in units of 10 s and Timer in seconds: 3 gives 30. The largest, 255, gives 2550,
  // which fits 16 bits.
  s.Timer = static_cast<uint16_t>(s.Period * 10);
  s.Type = type;
}

// Voice and fax start.
void start_ports(int len, const uint8_t* ie, uint8_t type) {
  // All checks that can refuse the request come before findStatBuffer, so a refused request never
  // occupies a slot.
  if (!checkStatData(len, ie)) return;
  uint8_t target = NMS_TARGET_ALL;
  if (const uint8_t* t = ie_val(ie, len, NMS_IE_STAT_TARGET, 1)) target = *t;
  if (target > NMS_TARGET_PORTS) {
    GWLOG(1, "NMS_IE_STAT_TARGET(%x) is invalid\r\n", target);
    return;
  }
  int slot = findStatBuffer();
  if (slot < 0) return;
  NmsStatSlot& s = NmsStatData[slot];
  // Copied as raw bytes, without byte-order conversion, so that reports return it unchanged and a
  // stop can compare it with memcmp.
  std::memcpy(&s.MSID, ie_val(ie, len, NMS_IE_MSID, 4), 4);
  s.InUse = 1;
  s.Target = target;
  GWLOG(1, "NMS_IE_STAT_TARGET is %d\r\n", target);
  if (target == NMS_TARGET_PORTS) {
    ie::Elem e;
    if (ie::find(ie, static_cast<size_t>(len), NMS_IE_STAT_PORTS, &e) && !e.one_byte()) {
      int ports[kMaxPorts];
      int n = NmsListedPorts(e.v, e.len, ports);
      for (int i = 0; i < n; i++) {
        // Bits are added to a Channel that findStatBuffer has cleared. A request that lists no
        // ports therefore keeps 0 and takes no counters.
        s.Channel |= ChannelMask[ports[i]];
        GWLOG(6, "selectport(%d)  NmsStatData[index].Channel =%x\r\n", ports[i], s.Channel);
      }
    }
  } else {
    // Reached by each accepted target other than NMS_TARGET_PORTS, including 0 and a request
    // without the target element.
    s.Channel = 0xFFFFFFFFu;
  }
  set_schedule(s, ie, len, type);
  // Type and Channel must be set by now, since they decide what is read. This first reading goes
  // out at once and is the base for later changes.
  take_counters(slot, false);
  send_report(slot);
}

}  // namespace

// Reads the number in host order and shifts the bytes out from the top, so the result does not
// depend on the host's byte order: 0x01020304 becomes 01 02 03 04. Any other size leaves dst
// untouched.
void Host2Net(uint8_t* dst, const void* src, int n) {
  uint64_t v = 0;
  switch (n) {
    case 2: { uint16_t x; std::memcpy(&x, src, 2); v = x; break; }
    case 4: { uint32_t x; std::memcpy(&x, src, 4); v = x; break; }
    case 8: std::memcpy(&v, src, 8); break;
    default: return;
  }
  for (int i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

void clearStatBuffer(int slot) {
  if (!slot_ok(slot)) return;
  // Type selects which totals to clear, so it has to be read before the slot itself is zeroed at
  // the end.
  switch (NmsStatData[slot].Type) {
    case NMS_STAT_PACKET: NmsPacketData = {}; break;
    case NMS_STAT_VOICE:
      std::memset(NmsVoiceData[slot], 0, sizeof NmsVoiceData[slot]);
      std::memset(tmpVoiceData[slot], 0, sizeof tmpVoiceData[slot]);
      // Clears the readings of all ports, so the next request in this slot starts with whole
      // readings.
      std::memset(PreviousVoiceData[slot], 0, sizeof PreviousVoiceData[slot]);
      break;
    case NMS_STAT_FAX:
      std::memset(NmsFaxData[slot], 0, sizeof NmsFaxData[slot]);
      std::memset(tmpFaxData[slot], 0, sizeof tmpFaxData[slot]);
      std::memset(PreviousFaxData[slot], 0, sizeof PreviousFaxData[slot]);
      break;
    default: break;
  }
  NmsStatData[slot] = {};
}

// Returns the lowest free slot, cleared, or -1 when all are taken. It does not mark the slot: the
// caller must set InUse before the next search, or the same slot is handed out again.
int findStatBuffer() {
  for (int i = 0; i < kNmsSlots; i++) {
    if (NmsStatData[i].InUse) continue;
    clearStatBuffer(i);
    return i;
  }
  GWLOG(1, "MAXIMUM NMS Stats over\r\n");
  return -1;
}

// Returns 1 only when the elements that set_schedule and the start functions read without a null
// test are all present. A missing item is logged with the same text as a missing MSID.
int checkStatData(int len, const uint8_t* ie) {
  if (!ie_val(ie, len, NMS_IE_MSID, 4) || !ie_val(ie, len, NMS_IE_STAT_ITEM, 1)) {
    GWLOG(1, "NMS_IE_MSID is missing\r\n");
    return 0;
  }
  const uint8_t* period = ie_val(ie, len, NMS_IE_STAT_PERIOD, 1);
  if (!period) {
    GWLOG(1, "NMS_IE_STAT_PERIOD is missing\r\n");
    return 0;
  }
  if (!ie_val(ie, len, NMS_IE_STAT_TIME, 2)) {
    GWLOG(1, "NMS_IE_STAT_TIME is missing\r\n");
    return 0;
  }
  // A period of 0 would report only every 65536 s.
  if (*period == 0) {
    GWLOG(1, "NMS_IE_STAT_PERIOD(%d) is invalid\r\n", *period);
    return 0;
  }
  return 1;
}

void startPacketStatGathering(int len, const uint8_t* ie) {
  GWLOG(1, "start startPacketStatGathering!!!\n");
  if (!checkStatData(len, ie)) return;
  int slot = findStatBuffer();
  if (slot < 0) return;
  NmsStatSlot& s = NmsStatData[slot];
  std::memcpy(&s.MSID, ie_val(ie, len, NMS_IE_MSID, 4), 4);
  s.InUse = 1;
  set_schedule(s, ie, len, NMS_STAT_PACKET);
  // Set for completeness of the slot; take_counters does not look at it for packet requests.
  s.Channel = 0xFFFFFFFFu;
  take_counters(slot, false);
  send_report(slot);
}

void startVoiceStatGathering(int len, const uint8_t* ie) {
  GWLOG(1, "start startVoiceStatGathering!!!\n");
  start_ports(len, ie, NMS_STAT_VOICE);
}

void startFaxStatGathering(int len, const uint8_t* ie) {
  GWLOG(1, "start startFaxStatGathering!!!\n");
  const uint8_t* item = ie_val(ie, len, NMS_IE_STAT_ITEM, 1);
  // A missing item passes this test and is refused by checkStatData in start_ports.
  if (item && *item != NMS_STAT_FAX) {
    GWLOG(1, "IE_STAT_ITEM(%x) is invalid\r\n", *item);
    return;
  }
  start_ports(len, ie, NMS_STAT_FAX);
}

void stopStatGathering(int len, const uint8_t* ie) {
  GWLOG(1, "stop stopStatGathering!!!\n");
  const uint8_t* msid = ie_val(ie, len, NMS_IE_MSID, 4);
  if (!msid) {
    GWLOG(1, "NMS_IE_MSID is missing\r\n");
    return;
  }
  for (int i = 0; i < kNmsSlots; i++) {
    // Only the first slot with this MSID is stopped. Starting does not look for duplicates, so two
    // requests with the same MSID need two stops.
    if (!NmsStatData[i].InUse || std::memcmp(&NmsStatData[i].MSID, msid, 4) != 0) continue;
    // Order matters: the last report needs fresh totals, and clearing wipes both the totals and
    // the MSID that the report carries.
    take_counters(i, true);
    send_report(i);
    clearStatBuffer(i);
    return;
  }
}

void Cmd_Stat_Req(int, const uint8_t* ie, int len) {
  // Held for the whole request, DSP queries included. The mutex is not recursive, so nothing
  // called from here may lock it again.
  std::lock_guard<std::mutex> g(g_nms_mtx);
  begin_queries();
  const uint8_t* ind = ie_val(ie, len, NMS_IE_STAT_IND, 1);
  if (!ind) {
    GWLOG(1, "NMS_IE_STAT_IND is missing\r\n");
    return;
  }
  // Every value other than 1 means stop.
  if (*ind != 1) {
    stopStatGathering(len, ie);
    return;
  }
  const uint8_t* item = ie_val(ie, len, NMS_IE_STAT_ITEM, 1);
  if (!item) return;
  switch (*item) {
    case NMS_STAT_PACKET: startPacketStatGathering(len, ie); break;
    case NMS_STAT_VOICE: startVoiceStatGathering(len, ie); break;
    case NMS_STAT_FAX: startFaxStatGathering(len, ie); break;
    default: GWLOG(1, "STAT_ITEM(%d) is invalid\r\n", *item); break;
  }
}

void Get_NMS_Status() {
  if (TimeCountInterval.load() % 100 != 0) return;
  // Runs before the lock is taken, so the alarm work does not hold up a console thread waiting for
  // the slots.
  checkDspAlarm();
  std::lock_guard<std::mutex> g(g_nms_mtx);
  begin_queries();
  for (int i = 0; i < kNmsSlots; i++) {
    NmsStatSlot& s = NmsStatData[i];
    if (!s.InUse) continue;
    // The old value is tested, so a Timer of 30 reports on the 30th pass, when it stands at 1.
    if (s.Timer-- != 1) continue;
    take_counters(i, true);
    send_report(i);
    s.Timer = static_cast<uint16_t>(s.Period * 10);
    // The report sent at the start counts too: with a Count of 3, one goes out at once and two
    // from here, and then the slot is freed.
    if (s.Report >= s.Count) clearStatBuffer(i);
  }
}

// Must run while g_uiConId still holds the port's channel, because accmulateVoiceStat and
// accmulateFaxStat return at once when it is negative.
void Vmp_Check_NMS(int port) {
  if (!port_ok(port)) return;
  std::lock_guard<std::mutex> g(g_nms_mtx);
  begin_queries();
  // Voice counters go only to voice requests and T.38 counters only to fax
  // requests: a slot's other totals are neither sent nor cleared with it.
  for (int i = 0; i < kNmsSlots; i++) {
    NmsStatSlot& s = NmsStatData[i];
    if (!s.InUse || s.Type != NMS_STAT_VOICE || !(s.Channel & ChannelMask[port])) continue;
    GWLOG(6, "gw_vmp] ChannelMask[%d] = %x, NmsVoiceData.Channel =%x\r\n", port, ChannelMask[port],
          s.Channel);
    accmulateVoiceStat(port, i);
    // Set even when the query brought no reply: it records that the channel ended, not that its
    // counters were taken.
    s.Done |= ChannelMask[port];
    // The port's next channel counts from zero again. Against an old reading of 500, a new one of
    // 10 would add 4294966806 instead of 10. The slot's totals stay.
    std::memset(PreviousVoiceData[i][port], 0, sizeof PreviousVoiceData[i][port]);
  }
  for (int i = 0; i < kNmsSlots; i++) {
    NmsStatSlot& s = NmsStatData[i];
    if (!s.InUse || s.Type != NMS_STAT_FAX || !(s.Channel & ChannelMask[port])) continue;
    GWLOG(6, "gw_vmp] ChannelMask[%d] = %x, NmsVoiceData.Channel =%x\r\n", port, ChannelMask[port],
          s.Channel);
    accmulateFaxStat(port, i);
    s.Done |= ChannelMask[port];
    std::memset(PreviousFaxData[i][port], 0, sizeof PreviousFaxData[i][port]);
  }
}

void accmulateVoiceStat(int port, int slot) {
  if (!port_ok(port) || g_uiConId[port] < 0) return;
  if (!slot_ok(slot)) {
    GWLOG(1, "NMS Stats index(%d) over\r\n", slot);
    return;
  }
  uint8_t reply[kVoiceReplySize] = {};
  int n = query(ask_voice, port, reply, sizeof reply, kVoiceReplyNeed);
  // Totals and earlier reading are left alone, so the next good reply makes up for the gap: 100,
  // no reply, then 160 adds 60.
  if (n == 0) return;
  auto field = [&](int k) { return le32_at(reply, 8 + 4 * k); };
  // The order of these words is the order in the voice report. Word 2 joins two fields, and word 7
  // starts at 0 for the sum below.
  uint32_t now[kNmsVoiceWords] = {field(VS_TX_VOICE), field(VS_RX_VOICE),
                                  field(VS_TX_CN) + field(VS_RX_CN), field(VS_OUT_OF_SEQ),
                                  field(VS_BAD_HDR), field(VS_LATE), field(VS_LOST), 0};
  // Adds the six fields 37 to 42 into one word.
  for (int k = VS_DISCARD_FIRST; k <= VS_DISCARD_LAST; k++) now[7] += field(k);
  uint32_t(&prev)[kNmsVoiceWords] = PreviousVoiceData[slot][port];
  // Words 0 and 1 both zero stand for "no earlier reading", which is how clearStatBuffer and
  // Vmp_Check_NMS leave them.
  take_reading(NmsVoiceData[slot], prev, now, prev[0] == 0 && prev[1] == 0);
}

void accmulateFaxStat(int port, int slot) {
  if (!port_ok(port) || g_uiConId[port] < 0) return;
  if (!slot_ok(slot)) {
    GWLOG(1, "NMS Stats index(%d) over\r\n", slot);
    return;
  }
  uint8_t reply[kT38ReplySize] = {};
  int n = query(ask_t38, port, reply, sizeof reply, kT38ReplyNeed);
  if (n == 0) return;
  // Byte offsets in the reply, in report order. The -1 marks word 8, the only 16-bit counter,
  // which is read from offset 22.
  static constexpr int off[kNmsFaxWords] = {36, 40, 44, 48, 52, 56, 60, 64, -1, 24, 28, 78};
  uint32_t now[kNmsFaxWords];
  for (int i = 0; i < kNmsFaxWords; i++) now[i] = off[i] < 0 ? le16_at(reply, 22) : le32_at(reply, off[i]);
  uint32_t(&prev)[kNmsFaxWords] = PreviousFaxData[slot][port];
  // Here words 0 and 2 tell whether there was an earlier reading; dispNmsStatBuffer shows the same
  // two as the sent and received packets.
  take_reading(NmsFaxData[slot], prev, now, prev[0] == 0 && prev[2] == 0);
}

void Send_Packet_Stat(int slot) {
  if (!slot_ok(slot)) return;
  const NmsPacketCounters& c = NmsPacketData;
  // Four 8-byte and twelve 4-byte counters: 32 + 48 = 80 bytes.
  uint8_t d[80];
  uint8_t* p = d;
  // The width written follows the type of the field, so changing a type in NmsPacketCounters
  // changes the report's layout and the room needed in d and in send_stat.
  auto put = [&](const auto& v) {
    Host2Net(p, &v, sizeof v);
    p += sizeof v;
  };
  put(c.RxPkts), put(c.RxBytes), put(c.RxErrs), put(c.RxDrop), put(c.RxFifo), put(c.RxFrame),
      put(c.RxCompressed), put(c.RxMulticast);
  put(c.TxPkts), put(c.TxBytes), put(c.TxErrs), put(c.TxDrop), put(c.TxFifo), put(c.TxColls),
      put(c.TxCarrier), put(c.TxCompressed);
  send_stat(slot, d, static_cast<int>(p - d));
}

void Send_Voice_Stat(int slot) {
  if (!slot_ok(slot)) return;
  uint8_t d[4 * kNmsVoiceWords];
  put_words(d, NmsVoiceData[slot]);
  send_stat(slot, d, sizeof d);
}

void Send_Fax_Stat(int slot) {
  if (!slot_ok(slot)) return;
  uint8_t d[4 * kNmsFaxWords];
  put_words(d, NmsFaxData[slot]);
  send_stat(slot, d, sizeof d);
}

void accmulatePacketStat() { getPacketStat(); }

const char* get_name(char* name, int size, const char* line) {
  while (std::isspace(static_cast<unsigned char>(*line))) line++;
  const char* colon = std::strchr(line, ':');
  if (!colon) return nullptr;
  // Alias "name:number:": the name takes the number and its colon too.
  const char* q = colon + 1;
  while (std::isdigit(static_cast<unsigned char>(*q))) q++;
  // "eth0:1: 5" gives the name "eth0:1". In "eth0:1234 5" the digits end at a space, so they stay
  // part of the counters.
  if (q > colon + 1 && *q == ':') colon = q;
  int n = static_cast<int>(colon - line);
  // A long name is cut, but the returned pointer still follows the full name's colon.
  if (n > size - 1) n = size - 1;
  if (size > 0) {
    std::memcpy(name, line, static_cast<size_t>(n));
    name[n] = 0;
  }
  return colon + 1;
}

bool ParseNetDev(const char* text, const char* ifname, NmsPacketCounters* out) {
  const char* line = text;
  while (line && *line) {
    const char* end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    char buf[512];
    // A longer line is cut to 511 characters for parsing; the step to the next line uses the full
    // text and is not affected.
    if (n >= sizeof buf) n = sizeof buf - 1;
    std::memcpy(buf, line, n);
    buf[n] = 0;
    line = end ? end + 1 : nullptr;
    if (!std::strstr(buf, ifname)) continue;
    char name[32];
    const char* rest = get_name(name, sizeof name, buf);
    if (!rest) return false;
    unsigned long long rb, rp, tb, tp;
    unsigned v[12];
    // The kernel lists bytes before packets, while NmsPacketCounters has packets first, hence the
    // swapped order when the result is filled in.
    int got = std::sscanf(rest, "%llu%llu%u%u%u%u%u%u%llu%llu%u%u%u%u%u%u", &rb, &rp, &v[0], &v[1],
                          &v[2], &v[3], &v[4], &v[5], &tb, &tp, &v[6], &v[7], &v[8], &v[9], &v[10],
                          &v[11]);
    // All 16 numbers are needed. On failure out is not written, and later lines are not tried.
    if (got != 16) return false;
    *out = {rp, rb, v[0], v[1], v[2], v[3], v[4], v[5], tp, tb, v[6], v[7], v[8], v[9], v[10], v[11]};
    return true;
  }
  return false;
}

void getPacketStat() {
  // The kernel's own file: the counters of the board's network namespace.
  FILE* f = std::fopen("/proc/net/dev", "re");
  if (!f) return;
  char text[8192];
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // Parsed into a local first, so a failed open or parse leaves the previous counters in
  // NmsPacketData.
  NmsPacketCounters c;
  if (!ParseNetDev(text, "eth0", &c)) return;
  NmsPacketData = c;
  GWLOG(6, " rx : %" PRIu64 " / %" PRIu64 " / %u\n", c.RxPkts, c.RxBytes, c.RxDrop);
  GWLOG(6, " tx : %" PRIu64 " / %" PRIu64 " / %u\n", c.TxPkts, c.TxBytes, c.TxDrop);
}

void dispNmsStatBuffer() {
  // Takes the lock itself, so it must not be called from code that already holds it.
  std::lock_guard<std::mutex> g(g_nms_mtx);
  for (int i = 0; i < kNmsSlots; i++) {
    const NmsStatSlot& s = NmsStatData[i];
    if (!s.InUse) continue;
    GWLOG(6, "NmsStatData[%02d].MSID   = %x\r\n", i, s.MSID);
    GWLOG(6, "NmsStatData[%02d].Target = %d\r\n", i, s.Target);
    GWLOG(6, "NmsStatData[%02d].Period = %d\r\n", i, s.Period);
    GWLOG(6, "NmsStatData[%02d].Count  = %d\r\n", i, s.Count);
    GWLOG(6, "NmsStatData[%02d].Report = %d\r\n", i, s.Report);
    GWLOG(6, "NmsStatData[%02d].Timer  = %d\r\n", i, s.Timer);
    GWLOG(6, "NmsStatData[%02d].Channel= %x\r\n", i, s.Channel);
    GWLOG(6, "NmsStatData[%02d].Type   = %d\r\n", i, s.Type);
    switch (s.Type) {
      case NMS_STAT_PACKET:
        GWLOG(6, "NmsPacketData[%02d].RxPkts = %" PRIu64 "\r\n", i, NmsPacketData.RxPkts);
        GWLOG(6, "                  TxPkts = %" PRIu64 "\r\n", NmsPacketData.TxPkts);
        break;
      case NMS_STAT_VOICE:
        GWLOG(6, "NmsVoiceData[%02d].TxPkts = %u\r\n", i, NmsVoiceData[i][0]);
        GWLOG(6, "                 RxPkts = %u\r\n", NmsVoiceData[i][1]);
        break;
      case NMS_STAT_FAX:
        GWLOG(6, "NmsFaxData[%02d].TxPkts = %u\r\n", i, NmsFaxData[i][0]);
        GWLOG(6, "               RxPkts = %u\r\n", NmsFaxData[i][2]);
        break;
      default: break;
    }
  }
  // The blocked-channel line is logged at level 1 and the slots at level 6, so it can appear
  // without them.
  GWLOG(1, "\r\n\r\ng_oBlkChannel : ");
  for (int p = 0; p < kMaxPorts; p++) GWLOG(1, " %d", g_oBlkChannel[p]);
  GWLOG(1, "\r\n");
}
