// A frame of the media processor as a harness's input describes it (the
// layout is in the head of fuzz/dsp_rx.cpp), handed to the simulated media
// processor to send on the media-control socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/abi/mce.h"
#include "board/sim/mp.h"

namespace fuzz {

// False when the input is too short or the model refuses the frame.
inline bool send_mce_frame(const uint8_t* data, size_t size, const uint8_t mac[6]) {
  if (size < 3) return false;
  static const uint16_t kKinds[4] = {mce::kKindCommand, mce::kKindTwo, mce::kKindThree, 9};
  mce::SockAddr a{};
  a.family = mce::kFamily;
  std::memcpy(a.src, mac, 6);
  if (data[0] & 4) a.src[5] ^= 0x40;
  a.kind = kKinds[data[0] & 3];
  a.channel = static_cast<uint16_t>(data[1] << 8 | data[2]);
  std::vector<uint8_t> recs;
  uint32_t carried = 0;
  for (size_t at = 3; at < size && carried < static_cast<uint32_t>(mce::kMaxRecords);) {
    size_t len = at + 2 <= size ? static_cast<size_t>(data[at] << 8 | data[at + 1]) : 0;
    at += 2;
    if (at > size) break;
    if (len > size - at) len = size - at;
    if (len > mce::kRecordSize) len = mce::kRecordSize;
    if (carried > 0) recs.resize(carried * mce::kRecordSize, 0);  // each record fills its vector
    recs.insert(recs.end(), data + at, data + at + len);
    at += len;
    carried++;
  }
  sim::mp_log_clear();
  return sim::mp_send_raw(a, carried + (data[0] >> 3), recs) == 0;
}

}  // namespace fuzz
