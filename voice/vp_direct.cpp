// The direct DSP command channel (see vp_direct.h). A caller's waiter sits
// in g_valWaitGtlResp under function code | index << 16; the hook runs in
// the library's receive thread, finds the waiter, copies the reply into the
// waiter's own buffer and posts its semaphore. g_mtxGtlWait covers the
// hook's look-up, copy and post and the caller's removal, so a reply that
// arrives as the caller gives up never touches a freed waiter.
#include "voice/vp_direct.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_dspalarm.h"
#include "dsp/gtl.h"
#include "dsp/gtl_msg.h"
#include "dsp/ut_avl.h"
#include "dsp/ut_log.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_engine.h"
#include "line/lcf.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/vp_bringup.h"
#include "voice/vp_request.h"

// Carries out single DSP commands: it registers a waiter, writes the command and blocks the
// calling thread until the matching reply arrives or the wait runs out. vmp_sendPassThruRaw does
// this round trip, and vmp_sendPassThruData decodes its bytes through copy_out for the version,
// PHY register and statistics helpers. On the receiving side vp_gtlReadCB walks the commands of a
// message and lets deliver() hand each match to its waiter. The waiter must be in the tree before
// GTL_Write, because the reply may come in before that call returns.
std::atomic<uint8_t> g_msgIndex{0};
// store_versions fills these from a message whose first command has function code 0x0025, whether
// or not a direct command asked for it. Each holds 31 characters and the final zero.
char g_ascMSPCode[32], g_ascSPUCode[32], g_ascT38Code[32];

#define DLOG(level, ...) VLOG(LOG_MOD_APPDSP, (level), __VA_ARGS__)

namespace {

std::mutex g_mtxGtlWait;

// Code 0x9331 with index 5 gives 0x00059331, so two outstanding commands with the same code stay
// apart.
int32_t key_of(uint16_t fcode, uint8_t index) { return static_cast<int32_t>(fcode | uint32_t{index} << 16); }

// The byte counter wraps from 255 to 0, and the loop then takes the next value, so 255 is followed
// by 1. Relaxed order is enough, as only the number itself matters.
uint8_t next_index() {
  for (;;) {
    uint8_t i = g_msgIndex.fetch_add(1, std::memory_order_relaxed);
    if (i != 0) return i;
  }
}

// Bytes of a received message's FIFO.
const uint8_t* fifo_bytes(const GtlMsg* m) { return reinterpret_cast<const uint8_t*>(m->fifo); }

// Reply parameter word i (FIFO word 4 + i) when the reply holds it.
bool param(const uint8_t* reply, uint32_t len, int i, uint16_t* out) {
  // Word 1 starts at byte 10, so the reply's length byte must be at least 11 and 12 bytes must
  // really have been copied. A shorter reply is refused and *out stays as it was.
  uint32_t at = 8 + 2u * static_cast<uint32_t>(i);
  if (len < 2 || reply[0] < 2 * i + 9 || at + 2 > len) return false;
  *out = static_cast<uint16_t>(reply[at] | reply[at + 1] << 8);
  return true;
}

// The reply into the caller's buffer by function code: statistics as 32-bit counters, single values, texts.
void copy_out(const GtlWaiter& w, uint16_t fcode, void* out, uint32_t out_size) {
  if (!out || out_size == 0) return;
  const uint8_t* r = w.aucReply;
  // The smaller of the bytes copied and the reply's own length byte, so nothing behind the command
  // is decoded.
  uint32_t len = w.uiReplyLen < r[0] ? w.uiReplyLen : r[0];
  auto put32 = [&](int32_t v) {
    if (out_size >= 4) std::memcpy(out, &v, 4);
  };
  switch (fcode) {
    case 0x0000: {
      // This is the type byte of the reply, not of the request: vmp_sendPassThruData takes it from
      // byte 2 of the reply. A type that neither branch names leaves out unchanged.
      uint8_t t = w.ucType;
      uint32_t body = len > 8 ? len - 8 : 0;
      bytes::Reader rd(r + 8, body);
      if (t == 0 || (t >= 5 && t <= 15) || t == 37) {
        uint32_t n = body / 4;
        auto* o = static_cast<uint32_t*>(out);
        // Stops at whichever ends first, the reply or the buffer; a 200-byte buffer takes at most
        // 50 counters.
        for (uint32_t k = 0; k < n && (k + 1) * 4 <= out_size; k++) {
          // The two declarations run in order, so the low word is read first: words 0x0002, 0x0001
          // give 0x00010002.
          uint32_t lo = rd.le16(), hi = rd.le16();
          o[k] = lo | hi << 16;
        }
      } else if (t == 16) {
        uint32_t n = body / 2;
        auto* o = static_cast<uint16_t*>(out);
        for (uint32_t k = 0; k < n && (k + 1) * 2 <= out_size; k++) {
          uint16_t v = rd.le16();
          // Words 5 to 7 get their bytes swapped, 0x1234 becoming 0x3412; the others keep their
          // order.
          if (k >= 5 && k <= 7) v = static_cast<uint16_t>(v << 8 | v >> 8);
          o[k] = v;
        }
      }
      break;
    }
    case 0x0010:
    case 0x9310:
    case 0x9312: {
      uint16_t v;
      // The word is signed here, so 0xFFFE gives -2. A reply without the word gives -1.
      put32(param(r, len, 1, &v) ? static_cast<int16_t>(v) : -1);
      break;
    }
    case 0x0021:
    case 0x0022:
    case 0x0025: {
      auto* o = static_cast<char*>(out);
      uint32_t n = 0;
      // One byte is kept for the final zero, so a reply with no text still leaves an empty string.
      for (uint32_t at = 8; at < len && n + 1 < out_size; at++) o[n++] = static_cast<char>(r[at]);
      o[n] = 0;
      break;
    }
    case 0x0410: {
      uint16_t v;
      // Unsigned, unlike the case above: 0xFFFF gives 65535 and stays distinct from the -1 of a
      // missing word.
      put32(param(r, len, 0, &v) ? static_cast<int32_t>(v) : -1);
      break;
    }
    case 0x9331: {
      uint16_t v;
      // Parameter 4 lies in bytes 16 and 17 of the reply; vmp_readRegMDII gets its register value
      // from here.
      put32(param(r, len, 4, &v) ? static_cast<int32_t>(v) : -1);
      break;
    }
    default:
      break;
  }
}

// Version texts of a 0x0025 reply: its text split at carriage returns,
// each piece cut to 31 characters; line 0 is the processor's name.
void store_versions(const uint8_t* cmd, uint32_t len) {
  // The text "A\rB\rC\rD" drops A and stores B, C and D in this order.
  char* dst[4] = {nullptr, g_ascMSPCode, g_ascSPUCode, g_ascT38Code};
  int piece = 0;
  uint32_t n = 0;
  char cur[32];
  auto flush = [&] {
    cur[n] = 0;
    if (dst[piece]) std::memcpy(dst[piece], cur, n + 1);
  };
  for (uint32_t at = 8; at < len && piece < 4; at++) {
    char c = static_cast<char>(cmd[at]);
    // A zero byte ends the text before the command's length does.
    if (c == 0) break;
    if (c == '\r') {
      flush();
      piece++;
      n = 0;
      continue;
    }
    if (n < 31) cur[n++] = c;
  }
  // The last piece has no carriage return behind it and is stored here. After a fourth carriage
  // return piece is 4, which would index past dst.
  if (piece < 4) flush();
}

// The waiter of one reply command (a cursor of the message's walk); the
// copy and post under g_mtxGtlWait.
bool deliver(const GtlMsg* c, uint8_t type, uint8_t cls, uint16_t fcode, uint8_t index) {
  std::lock_guard<std::mutex> g(g_mtxGtlWait);
  auto* w = static_cast<GtlWaiter*>(UT_SearchInAVLTree(g_valWaitGtlResp, key_of(fcode, index)));
  if (!w) return false;
  // The key already matches code and index, so it is the class that decides here. On a mismatch
  // the waiter stays in the tree and goes on waiting.
  if (w->ucClass != cls || w->usFcode != fcode) {
    if (type == VMC_TYPE_RESP || type == VMC_TYPE_QRESP || type == 0x79)
      UT_ErrorLog(LOG_MOD_APPDSP, "GTL_CB : response about unknown or async %s(%04x)\r\n",
                  type == VMC_TYPE_RESP ? "config request" : "query", fcode);
    else
      UT_ErrorLog(LOG_MOD_APPDSP, "GTL_CB : statistics about unknown or async (type=%04x)\r\n", type);
    return false;
  }
  uint32_t n = VMC_CmdSize(c);
  if (n > sizeof w->aucReply) n = sizeof w->aucReply;
  std::memcpy(w->aucReply, c->fifo, n);
  w->uiReplyLen = n;
  w->ucType = type;
  // Posted after the reply, its length and type are in place, as the caller reads the waiter once
  // it wakes.
  UT_SemPost(w->sem);
  return true;
}

// An early look that takes nothing; deliver() searches again, since the caller may give up in
// between.
bool waiting(uint16_t fcode, uint8_t index) {
  return UT_SearchInAVLTree(g_valWaitGtlResp, key_of(fcode, index)) != nullptr;
}

}  // namespace

// The millisecond within the current second, 0 to 999, from a monotonic clock. Differences need
// RTC_GetInterval with a wrap of 1000.
uint32_t RTC_RetrieveMS() { return static_cast<uint32_t>(bsp::mono_ns() / 1000000u % 1000u); }

// Start 950 and end 120 with wrap 1000 give 170. The result is the span modulo wrap, so it holds
// for spans shorter than wrap.
uint32_t RTC_GetInterval(uint32_t start, uint32_t end, uint32_t wrap) {
  return end < start ? wrap + end - start : end - start;
}

int vmp_getRespondedPara(const uint16_t* fifo, int i, uint16_t* out) {
  if (!fifo || !out || i < 0) return -1;
  auto* b = reinterpret_cast<const uint8_t*>(fifo);
  // The only bound is the length byte, so the caller must pass a buffer at least as long as that
  // byte says.
  if (b[0] < 2 * i + 9) return -1;
  *out = fifo[4 + i];
  return 0;
}

int VP_PendingWaiters() {
  std::lock_guard<std::mutex> g(g_mtxGtlWait);
  return VP_TreeSize(g_valWaitGtlResp);
}

int vmp_semWaitMS(UT_Sem* sem, uint32_t ms) { return sem && UT_SemWait(sem, ms) == 0 ? 0 : -1; }

int vmp_sendPassThruRaw(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                        const uint16_t* params, uint16_t count, uint8_t* reply, uint32_t reply_size,
                        uint32_t* reply_len) {
  if (reply_len) *reply_len = 0;
  if (count > 120) count = 120;  // a command's length is one byte
  uint8_t index = next_index();
  // An odd count gets one zero word of padding, which keeps the length a multiple of 4: 3 words
  // give 8 + 6 + 2 = 16, 5 words give 20. The cap of 120 words gives 248.
  uint32_t len = 8u + 2u * count + (count & 1 ? 2u : 0u);
  uint16_t fifo[4 + 122 + 2] = {};  // the command and the zero terminator
  // Length in the low byte, index in the high one: 16 bytes with index 5 give 0x0510.
  fifo[0] = static_cast<uint16_t>(len | index << 8);
  fifo[1] = static_cast<uint16_t>(cls << 8 | type);
  fifo[2] = fcode;
  fifo[3] = 0;
  // With params null the counted words are still sent, as zeros.
  for (uint16_t i = 0; i < count && params; i++) fifo[4 + i] = params[i];
  GtlMsg msg{};
  msg.msg_id = 0x000B;
  msg.param1 = static_cast<uint16_t>(len);
  msg.param2 = channel;
  msg.fifo_len = len;
  msg.fifo = fifo;

  auto* w = static_cast<GtlWaiter*>(std::calloc(1, sizeof(GtlWaiter)));
  if (!w) {
    DLOG(6, "\r\n#### WARNING : There is no available dynamic memory ####\r\n");
    return DIRECT_NO_MEMORY;
  }
  w->sem = UT_SemInit(0);
  w->ucIndex = index;
  w->ucType = type;
  w->ucClass = cls;
  w->usFcode = fcode;
  int32_t key = key_of(fcode, index);
  // The waiter leaves the tree before it is freed; once the lock is released the hook can no
  // longer find it.
  auto drop = [&] {
    {
      std::lock_guard<std::mutex> g(g_mtxGtlWait);
      UT_RemFromAVLTree(g_valWaitGtlResp, key);
    }
    UT_SemDestroy(w->sem);
    std::free(w);
  };
  // drop() is not used here: this waiter is not in the tree, and removing by key could take out
  // another command's waiter.
  if (!w->sem || UT_AddToAVLTree(g_valWaitGtlResp, key, w) != 0) {
    UT_SemDestroy(w->sem);
    std::free(w);
    return DIRECT_WAITER_REFUSED;
  }
  uint32_t start = RTC_RetrieveMS();
  if (GTL_Write(dev, &msg) != 0) {
    drop();
    return DIRECT_WRITE_FAILED;
  }
  int rc = vmp_semWaitMS(w->sem, kDirectWaitMs);
  if (rc != 0) {
    DLOG(1, "\r\n\r#### WARNING : DSP does not respond to command(0x%04x, idx=%02x) for %d ms !!! ####\r\n\r",
         fcode, index, static_cast<int>(kDirectWaitMs));
    drop();
    return DIRECT_NO_REPLY;
  }
  uint32_t took = RTC_GetInterval(start, RTC_RetrieveMS(), 1000);
  if (took > 200)
    DLOG(6, "\r\n#### WARNING : DSP responded to command(0x%04x) with long term %ld ms !!! ####\r\n", fcode,
         static_cast<long>(took));
  {
    // The hook posts while it holds this mutex, so taking it waits until UT_SemPost has returned,
    // before the semaphore is destroyed below.
    std::lock_guard<std::mutex> g(g_mtxGtlWait);
    UT_RemFromAVLTree(g_valWaitGtlResp, key);
  }
  if (reply && reply_size) {
    // A reply longer than the buffer is cut, and *reply_len tells the bytes copied. Without a
    // buffer it stays 0.
    uint32_t n = w->uiReplyLen < reply_size ? w->uiReplyLen : reply_size;
    std::memcpy(reply, w->aucReply, n);
    if (reply_len) *reply_len = n;
  }
  UT_SemDestroy(w->sem);
  std::free(w);
  return 0;
}

int vmp_sendPassThruData(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                         const uint16_t* params, uint16_t count, int, void* out, uint32_t out_size) {
  // This waiter never enters the tree; it only carries the raw reply to copy_out.
  GtlWaiter w{};
  uint32_t n = 0;
  int rc = vmp_sendPassThruRaw(dev, cls, type, channel, fcode, params, count, w.aucReply, sizeof w.aucReply, &n);
  if (rc != 0) return rc;
  w.uiReplyLen = n;
  w.ucType = n >= 3 ? w.aucReply[2] : 0;
  copy_out(w, fcode, out, out_size);
  return 0;
}

// Either word order: the type, class, index and length bytes stand where
// the message's order puts them; the function code and the words are as
// the transport copies them from the records (VMC_RxWord).
int vp_gtlReadCB(uint32_t, GtlMsg* m) {
  if (!m || !m->fifo || m->fifo_len < kGtlCmdHeader) return 0;
  if (VMC_RxWord(m, 2) == 0x0025) store_versions(fifo_bytes(m), VMC_CmdSize(m));
  if (VMC_CmdType(m) == VMC_TYPE_ALERT) {
    uint16_t w4 = VMC_RxWord(m, 4);
    DLOG(1, "*** GTL_CB : ALERT Indication(type=0x%04x)\r\n", w4);
    saveDspAlarm(3, 255, w4);
  }
  int taken = 0;
  // A message may hold several commands; one delivered command is enough to report the whole
  // message as taken.
  for (const GtlMsg& c : GtlWalk(m)) {
    uint8_t index = VMC_CmdIndex(&c), type = VMC_CmdType(&c), cls = VMC_CmdClass(&c);
    uint16_t fcode = VMC_RxWord(&c, 2), status = VMC_RxWord(&c, 4);
    switch (type) {
      case VMC_TYPE_RESP:
        if (waiting(fcode, index)) {
          // A non-zero status raises an alarm, but the reply is still delivered, so the caller
          // wakes and gets 0.
          if (status != 0) saveDspAlarm(5, static_cast<uint8_t>(m->param1), status);
          taken |= deliver(&c, type, cls, fcode, index);
        }
        break;
      case VMC_TYPE_QRESP:
      case 0x79:
        taken |= deliver(&c, type, cls, fcode, index);
        break;
      case VMC_TYPE_EVENT:
        break;
      case VMC_TYPE_ALERT:
        // An alert does not wake the waiter, which goes on waiting for its reply or the timeout.
        if (waiting(fcode, index)) {
          DLOG(1, "*** GTL_CB : ALERT Indication(type=0x%04x)\r\n\r", status);
          Send_DSPAlarm(255, 3, status);
        }
        break;
      default:
        // Any other type matters only if a waiter has its code and index, and just the query and
        // statistics classes are delivered.
        if (!waiting(fcode, index)) break;
        if (cls == VMC_CLASS_QUERY || cls == VMC_CLASS_STAT)
          taken |= deliver(&c, type, cls, fcode, index);
        else
          UT_ErrorLog(LOG_MOD_APPDSP, "GTL_CB : unknown msg\r\n");
        break;
    }
  }
  return taken;
}

int vmp_getSpuCodeVersion(char* text) {
  return vmp_sendPassThruData(g_uiDevID, VMC_CLASS_DEV, VMC_TYPE_QUERY, kVmcDevChannel, 0x0022, nullptr, 0, 0, text,
                              128);
}

int vmp_btVersionDelimiter(const char* text, char delim, uint32_t n, char* field, uint32_t field_size) {
  if (!text) return 0;
  const char* p = text;
  // Skips n + 1 delimiters, so the text before the first one is not counted: in "X_12_34", field 0
  // is "12" and field 1 is "34".
  for (uint32_t i = 0; i <= n; i++) {
    p = std::strchr(p, delim);
    if (!p) {
      if (field && field_size) field[0] = 0;
      return 0;
    }
    p++;
  }
  uint32_t len = 0;
  while (p[len] && p[len] != delim) len++;
  // The copy is cut to the buffer but the full length is returned: 20 characters into 16 bytes
  // store 15 and return 20.
  if (field && field_size) {
    uint32_t k = len < field_size - 1 ? len : field_size - 1;
    std::memcpy(field, p, k);
    field[k] = 0;
  }
  return static_cast<int>(len);
}

int va_veryfySpuCodeVersion(char* text) {
  char v[128] = {};
  if (vmp_getSpuCodeVersion(v) != 0) return 0;
  // The three fields after the first underscore must each begin with a non-zero number: "X_1_2_3"
  // passes and returns 7, "X_1_0_3" returns 0.
  for (uint32_t n = 0; n < 3; n++) {
    char field[16];
    if (vmp_btVersionDelimiter(v, '_', n, field, sizeof field) == 0) return 0;
    if (std::atoi(field) == 0) return 0;
  }
  int len = static_cast<int>(std::strlen(v));
  if (text) std::memcpy(text, v, static_cast<size_t>(len) + 1);
  return len;
}

void vmp_initProcFault(void*) {
  for (unsigned step = 0;; step++) {
    bool first = step % 2 == 0;
    // With device id 2 the two chips get opposite values and swap every 500 ms; otherwise all
    // eight change together.
    if (g_cDevID == 2) {
      IPKTS_WriteLcfData(1, first ? 0xFF : 0x0F, 0xFF, 0, 0);
      IPKTS_WriteLcfData(2, first ? 0x0F : 0xFF, 0xFF, 0, 0);
    } else {
      for (uint8_t chip = 1; chip <= 8; chip++) IPKTS_WriteLcfData(chip, first ? 0xFF : 0x0F, 0xFF, 0, 0);
    }
    if (!first) DLOG(6, " #### WARNNING, DSP IS IN DOWN STATE!!! CHECK BOARD!!! ####\r\n\r");
    bsp::sleep_ms(500);
  }
}

uint16_t vmp_readRegMDII(uint8_t phy, uint8_t reg) {
  const uint16_t p[4] = {0, static_cast<uint16_t>(phy & 31), static_cast<uint16_t>(reg & 31), 0};
  // Returned as it is when the command fails. A reply that lacks the value gives 0xFFFF instead.
  int32_t v = 0x00FF;
  vmp_sendPassThruData(g_uiDevID, VMC_CLASS_DEV, VMC_TYPE_CMD, kVmcDevChannel, 0x9331, p, 4, 0, &v, sizeof v);
  return static_cast<uint16_t>(v);
}

int vmp_writeRegMDII(uint8_t phy, uint8_t reg, uint16_t value) {
  const uint16_t p[5] = {0, static_cast<uint16_t>(phy & 31), static_cast<uint16_t>(reg & 31), value, 0};
  // 0 means that a reply came; its status word is not passed on to the caller.
  return vmp_sendPassThruData(g_uiDevID, VMC_CLASS_DEV, VMC_TYPE_CMD, kVmcDevChannel, 0x9330, p, 5, 0, nullptr, 0);
}

int vmp_statNIF(int nif, uint32_t* counters, uint32_t n) {
  // The statistics command carries no interface number, so the interface has to be selected first.
  vmp_selectNIF(static_cast<uint32_t>(nif));
  return vmp_sendPassThruData(g_uiDevID, VMC_CLASS_STAT, VMC_TYPE_CMD, kVmcDevChannel, 0x0000, nullptr, 0, 0,
                              counters, n * 4);
}

int va_RetNif(int nif, uint32_t* counters, uint32_t n) { return vmp_statNIF(nif, counters, n); }

int va_StatisticsNIF(int nif) {
  uint32_t c[50] = {};
  if (vmp_statNIF(nif, c, 50) != 0) {
    DLOG(6, "invalid statistics!\r\n");
    return 0;
  }
  static const char* const names[8] = {
      "Emitted Frames",     "Received Frames",       "Unknown Packet Type",  "Received Broadcast Packets",
      "Unknown Broadcast", "Emitted VLAN frames", "Received VLAN frames", "Received VLAN frames with E-RIF"};
  DLOG(6, "--- ethernet statistics ---\r\n");
  // Counter 0 is not printed; names[0] belongs to c[1]. Counters the reply did not bring show as
  // 0.
  for (int i = 0; i < 8; i++) DLOG(6, "%10u : %s\r\n", c[i + 1], names[i]);
  return 0;
}
