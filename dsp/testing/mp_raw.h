// Test helper: one record of a 10-byte command (words w3, w4 and a padding
// word) sent as the simulated media processor, under any frame kind and
// channel the test names (board/abi/mce.h lays the record out).
#pragma once

#include <cstdint>
#include <vector>

#include "board/abi/mce.h"
#include "board/sim/mp.h"
#include "platform/bytes.h"

namespace dsp_testing {

// w4 is a reply's status word; w3 and the padding word are 0.
inline int send_record(uint16_t kind, uint16_t channel, uint8_t index, uint8_t cls, uint8_t type, uint16_t fcode,
                       uint16_t w4) {
  mce::SockAddr a{};
  a.family = mce::kFamily;
  sim::mp_mac(a.src);
  a.kind = kind;
  a.channel = channel;
  std::vector<uint8_t> rec(14);
  bytes::Writer w(rec.data(), rec.size());
  w.u8(index).u8(10).u8(cls).u8(type).le16(fcode).le16(3).le16(0).le16(w4).le16(0);
  return sim::mp_send_raw(a, 1, rec);
}

}  // namespace dsp_testing
