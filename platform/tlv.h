// Type-length lists: a type byte, a length byte and that many value bytes,
// element after element, with no one-byte form and no end marker. It is
// the format of the queue messages' address info (`PtAddrInfo`), of the
// NAT discovery attributes and of the parameter sub-protocol's TLVs; every
// reader of those lists walks them through tlv::Walk.
//
// An element is handed out only whole: a zero-length element is its two
// bytes, also at the very end. The walk ends at the end of the list or
// before the first element whose length byte or value runs past it; nothing
// behind the list is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace tlv {

struct Elem {
  const uint8_t* at = nullptr;  // its type byte
  uint8_t type = 0;
  uint8_t len = 0;
  const uint8_t* v = nullptr;  // len bytes inside the list

  size_t size() const { return 2u + len; }
  // The value when it is exactly n bytes long (the formats fix each type's
  // size), else null.
  const uint8_t* sized(size_t n) const { return len == n ? v : nullptr; }
  bytes::Reader reader() const { return bytes::Reader(v, len); }
};

// The walk of a list; truncated() holds when it ended before an element
// that runs past the list (cut() is its type byte, cut_left() the bytes
// from there to the end).
class Walk : public bytes::ListWalk<Walk, Elem> {
 public:
  Walk(const void* list, size_t len) : ListWalk(list, len) {}

  bool next(Elem* e) {
    if (done()) return false;
    const uint8_t* at = r_.here();
    size_t left = r_.left();
    if (left < 2 || at[1] > left - 2) return cut_here(at, left);
    r_.skip(2);
    *e = Elem{at, at[0], at[1], at + 2};
    r_.skip(at[1]);
    return true;
  }
};

// The first element of the type; false when it is absent or the walk ends
// before it.
inline bool find(const void* list, size_t len, uint8_t type, Elem* out) {
  Walk w(list, len);
  Elem e;
  while (w.next(&e)) {
    if (e.type == type) {
      *out = e;
      return true;
    }
  }
  return false;
}
// The value of the first element of the type when it is exactly n bytes
// long, else null.
inline const uint8_t* sized(const void* list, size_t len, uint8_t type, size_t n) {
  Elem e;
  return find(list, len, type, &e) ? e.sized(n) : nullptr;
}

}  // namespace tlv
