// The walk of an LLDPDU's TLVs (IEEE 802.1AB): a 16-bit big-endian header,
// type in its upper 7 bits and value length in its lower 9, then the value.
// Every reader of a received LLDPDU walks it through LldpTlvWalk.
//
// The walk hands out whole TLVs and ends after End Of LLDPDU (type 0,
// handed out) or at the first TLV that runs past the data. That one is
// handed out too, as far as it was read, for the receive machine's checks
// and log: a header cut by the end of the data reads as zeros behind it,
// as the receive buffer holds, so a frame that ends without End Of LLDPDU
// ends in a type-0 TLV of length 0 that runs 2 bytes past. Bytes after End
// Of LLDPDU are not read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

struct LldpTlvRead {
  size_t offset = 0;             // of its header, from the start of the LLDPDU
  uint8_t head[2] = {};          // the header bytes as read
  uint8_t type = 0;              // header >> 9
  uint16_t length = 0;           // header & 0x1FF
  const uint8_t* value = nullptr;  // length bytes inside the data; null when cut
};

class LldpTlvWalk {
 public:
  LldpTlvWalk(const uint8_t* lldpdu, size_t len) : r_(lldpdu, lldpdu ? len : 0) {}

  // True with a whole TLV. False at the end: after End Of LLDPDU, or with
  // *t the TLV that runs past the data (cut() then holds).
  bool next(LldpTlvRead* t) {
    if (ended_ || cut_) return false;
    *t = LldpTlvRead{};
    t->offset = r_.pos();
    bool whole_head = r_.left() >= 2;
    for (uint8_t& b : t->head) b = r_.left() ? r_.u8() : 0;
    t->type = static_cast<uint8_t>(t->head[0] >> 1);
    t->length = static_cast<uint16_t>((t->head[0] & 1) << 8 | t->head[1]);
    if (!whole_head || t->length > r_.left()) {
      cut_ = true;
      return false;
    }
    t->value = r_.here();
    r_.skip(t->length);
    ended_ = t->type == 0;
    return true;
  }
  bool cut() const { return cut_; }

 private:
  bytes::Reader r_;
  bool ended_ = false;
  bool cut_ = false;
};
