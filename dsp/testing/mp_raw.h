// Test helper: one command record sent as the simulated media processor,
// under any frame kind and channel the test names, with any length byte
// and words (board/abi/mce.h lays the record out).
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/sim/mp.h"

namespace dsp_testing {

// words: the record's words, FIFO words w3, w4, ...
inline int send_words(uint16_t kind, uint16_t channel, uint8_t index, uint8_t length, uint8_t cls, uint8_t type,
                      uint16_t fcode, const std::vector<uint16_t>& words) {
  mce::SockAddr a{};
  a.family = mce::kFamily;
  sim::mp_mac(a.src);
  a.kind = kind;
  a.channel = channel;
  std::vector<uint8_t> rec(mce::kRecordHeader + 2 * words.size());
  bytes::Writer w(rec.data(), rec.size());
  w.u8(index).u8(length).u8(cls).u8(type).le16(fcode).le16(static_cast<uint16_t>(words.size()));
  for (uint16_t x : words) w.le16(x);
  return sim::mp_send_raw(a, 1, rec);
}

// A 10-byte command: w4 is a reply's status word; w3 and the padding word are 0.
inline int send_record(uint16_t kind, uint16_t channel, uint8_t index, uint8_t cls, uint8_t type, uint16_t fcode,
                       uint16_t w4) {
  return send_words(kind, channel, index, 10, cls, type, fcode, {0, w4, 0});
}

}  // namespace dsp_testing
