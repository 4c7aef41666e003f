// GTL messages and command FIFOs.
#include "dsp/gtl_msg.h"

#include "base/bytes.h"
#include "platform/log.h"

namespace {
const uint8_t* bytes_of(const GtlMsg* m) { return reinterpret_cast<const uint8_t*>(m->fifo); }
bool host_order(const GtlMsg* m) { return m->msg_id & kGtlHostOrder; }
// A missing FIFO or an index at or past fifo_len reads as 0, which keeps the field readers below
// inside the buffer.
uint8_t byte_at(const GtlMsg* m, size_t i) { return m && m->fifo && i < m->fifo_len ? bytes_of(m)[i] : 0; }
}  // namespace

// 10 has remainder 2, so it becomes 10 - 2 + 4 = 12; 0x10A is first cut to 10 and also gives 12.
// 254 gives 256, so the result may not fit in a byte.
uint32_t VMC_RoundLen(uint32_t len) {
  uint32_t l = len & 0xFF;
  return (l & 3) ? l - (l & 3) + 4 : l;
}

// The two orders swap the bytes within each word. Host-order bytes 0A 00 00 06 mean length 10,
// index 0, type 0, class 6; network-order bytes 05 00 04 0C mean index 5, length 0, class 4, type
// 0x0C.
uint8_t VMC_CmdLength(const GtlMsg* m) { return byte_at(m, host_order(m) ? 0 : 1); }
uint8_t VMC_CmdIndex(const GtlMsg* m) { return byte_at(m, host_order(m) ? 1 : 0); }
uint8_t VMC_CmdClass(const GtlMsg* m) { return byte_at(m, host_order(m) ? 3 : 2); }
uint8_t VMC_CmdType(const GtlMsg* m) { return byte_at(m, host_order(m) ? 2 : 3); }
uint16_t VMC_CmdFcode(const GtlMsg* m) { return VMC_CmdWord(m, 2); }

uint16_t VMC_CmdWord(const GtlMsg* m, size_t i) {
  if (!m || !m->fifo) return 0;
  bytes::Reader r(m->fifo, m->fifo_len);
  if (!r.skip(2 * i)) return 0;
  return host_order(m) ? r.le16() : r.be16();
}

// Does nothing when the FIFO is missing or shorter than the first word.
void VMC_SetCmdIndex(GtlMsg* m, uint8_t index) {
  if (!m || !m->fifo || m->fifo_len < 2) return;
  reinterpret_cast<uint8_t*>(m->fifo)[host_order(m) ? 1 : 0] = index;
}

// m->fifo must already be set. Only the first 6 bytes are written, leaving the payload to the
// caller. Length 10, class 6, type 0 and fcode 0x010A give bytes 0A 00 00 06 0A 01 and a fifo_len
// of 12, while the length byte stays 10.
void VMC_SetupCmdMsg(GtlMsg* m, uint16_t channel, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t length) {
  uint32_t r = VMC_RoundLen(length);
  m->msg_id = kGtlMsgCmd;
  m->param1 = static_cast<uint16_t>(r);
  m->param2 = channel;
  m->param3 = 0;
  m->fifo_len = r;
  bytes::Writer w(m->fifo, 6);
  w.le16(length).le16(static_cast<uint16_t>(cls << 8 | type)).le16(fcode);
}

uint32_t VMC_CmdSize(const GtlMsg* m) {
  if (!m || !m->fifo) return 0;
  if (!host_order(m)) return m->fifo_len;
  uint32_t len = byte_at(m, 0);
  return len < m->fifo_len ? len : m->fifo_len;
}

uint16_t VMC_RxWord(const GtlMsg* m, size_t i) {
  if (!m || !m->fifo) return 0;
  // Bounding the reader by the command's size hides its padding: with length 10, word 5 reads as 0
  // here, while VMC_CmdWord would return the padding bytes.
  bytes::Reader r(m->fifo, VMC_CmdSize(m));
  return r.skip(2 * i) ? r.le16() : 0;
}

GtlWalk::GtlWalk(const GtlMsg* m) : ListWalk(m ? m->fifo : nullptr, m ? m->fifo_len : 0) {
  if (m) msg_ = *m;
}

bool GtlWalk::next(GtlMsg* cmd) {
  if (ended_ || done()) return false;
  const uint8_t* at = r_.here();
  size_t left = r_.left();
  size_t take = left;  // network order: the one command
  if (msg_.msg_id & kGtlHostOrder) {
    uint8_t len = at[0];
    if (len == 0) {
      // The reader is not moved past the terminator, so this flag is what makes later calls return
      // false too.
      ended_ = true;
      return false;
    }
    if (len < kGtlCmdHeader || len > left) return cut_here(at, left);
    // The last command's padding may lie past fifo_len: the skip fails,
    // and the walk ends with nothing left.
    take = VMC_RoundLen(len);
  } else if (left < 6) {
    return cut_here(at, left);
  }
  *cmd = msg_;
  cmd->fifo = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(at));
  // The cursor keeps all the bytes left, not just its own command, so VMC_GetNextMsg can go on
  // from it. Footprints 12, 16, 16 and a 4-byte terminator give cursors of 48, 36 and 20 bytes.
  cmd->fifo_len = static_cast<uint32_t>(left);
  r_.skip(take);
  return true;
}

GtlMsg* VMC_GetNextMsg(GtlMsg* c) {
  if (!c || !c->fifo) return nullptr;
  GtlWalk walk(c);
  GtlMsg here, next;
  // The first step only passes over the cursor's own command; the second finds the one wanted. The
  // cursor is overwritten only on success, so at the end it still points at the last command.
  if (!walk.next(&here) || !walk.next(&next)) return nullptr;
  *c = next;
  return c;
}

int VMC_IsKeyCommand(const GtlMsg* m) {
  if (!m || !m->fifo || m->fifo_len < 6 || VMC_CmdClass(m) != VMC_CLASS_CHNL) return 0;
  uint16_t f = VMC_CmdFcode(m);
  return f == 0x8200 || f == 0x8201;
}

void VMC_DumpGTLMsg(const GtlMsg* m, int transmit) {
  if (!m || !m->fifo || VMC_CmdWord(m, 2) == 0x9331) return;  // the PHY poll is never dumped
  // This must come before any loop over the words, so that the payload of a key command stays out
  // of the trace.
  if (VMC_IsKeyCommand(m)) {
    if (aucSeverity_g[LOG_MOD_VMC].load(std::memory_order_relaxed) <= 3)
      VLOG(LOG_MOD_VMC, 3, "Fifo %s(%u) key command 0x%04x\n", transmit ? "TX" : "RX", m->fifo_len, VMC_CmdFcode(m));
    return;
  }
  uint32_t words = m->fifo_len / 2;
  // At most 100 words are shown: a 400-byte FIFO has 200 and is cut to half. An odd last byte is
  // left out.
  if (words > 100) words = 100;
  bytes::Reader r(m->fifo, words * 2);
  auto word = [&] { return host_order(m) ? r.le16() : r.be16(); };
  // A second reader looks at word 1, so that the dump loops still start at word 0 of r.
  bytes::Reader w1(m->fifo, m->fifo_len);
  w1.skip(2);
  if (!transmit && w1.le16() == 0xC175) {
    VLOG(LOG_MOD_GW, 6, "RX :");
    VLOG(LOG_MOD_GW, 6, "0x%04x,0x%04x,0x%04x\n", m->msg_id, m->param1, m->param2);
    VLOG(LOG_MOD_GW, 6, "Fifo(%u) ", m->fifo_len);
    for (uint32_t i = 0; i < words; i++) VLOG(LOG_MOD_GW, 6, "0x%04x ", word());
    VLOG(LOG_MOD_GW, 6, "\n");
    return;
  }
  if (aucSeverity_g[LOG_MOD_VMC].load(std::memory_order_relaxed) > 3) return;
  if (transmit)
    VLOG(LOG_MOD_VMC, 3, "Fifo TX(%u) ", m->fifo_len);
  else
    VLOG(LOG_MOD_VMC, 3, "Fifo RX(%u) ", m->fifo_len);
  for (uint32_t i = 0; i < words; i++) VLOG(LOG_MOD_VMC, 3, "0x%04x ", word());
  VLOG(LOG_MOD_VMC, 3, "\n");
  if (!transmit) VLOG(LOG_MOD_VMC, 3, "\n");
}

void printMessage(const GtlMsg* m) {
  if (!m || !(m->msg_id & kGtlHostOrder)) return;
  if (aucSeverity_g[LOG_MOD_GTL].load(std::memory_order_relaxed) > 1) return;
  VLOG(LOG_MOD_GTL, 1, "msg_id:%04x, param1:%04x, param2:%04x, param3:%04x\n", m->msg_id, m->param1, m->param2,
       m->param3);
  if (VMC_IsKeyCommand(m)) {
    VLOG(LOG_MOD_GTL, 1, "key command 0x%04x, %u bytes\n\n", VMC_CmdFcode(m), m->fifo_len);
    return;
  }
  // A message without a FIFO, such as the time-out pseudo-message, passes the host-order test but
  // prints only its header line.
  uint32_t n = m->fifo ? (m->fifo_len < 30 ? m->fifo_len : 30) : 0;
  for (uint32_t i = 0; i < n; i++) VLOG(LOG_MOD_GTL, 1, "%#02x ", bytes_of(m)[i]);
  VLOG(LOG_MOD_GTL, 1, "\n\n");
}
