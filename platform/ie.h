// IE lists of the peer application messages: the one walker and the one
// writer of the format, its search entry points; the IE ids are named in
// platform/ie_ids.h. Every reader of an IE area, in any subsystem, walks it
// through ie::Walk (or the searches built on it); every IE area the gateway
// sends is built with ie::Writer.
//
// An IE is an id byte; an id with bit 7 set is that byte alone, any other
// id is followed by a length byte and that many value bytes. IE 127
// (`IPS_IE_SUB_IE`) holds an IE list of the same form (sub-IEs). Numbers in
// values are big-endian.
//
// A handler walks its area once and switches on the id:
//
//   for (const ie::Elem& e : ie::Walk(area, len)) {
//     switch (e.id) {
//       case IPS_IE_HUBP_IP_ADDR:
//         if (const uint8_t* v = e.value(4)) take_address(v);
//         break;
//       case IPS_IE_SUB_IE:
//         for (const ie::Elem& s : ie::Walk(e.v, e.len)) ...
//     }
//   }
//
// or looks up single IEs with ie::find / ie::find_sub. Elements whose value
// would run past the area are never handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "platform/ie_ids.h"

namespace ie {

constexpr uint8_t kOneByte = 0x80;  // id bit: the IE is the id byte alone

// One element of a list.
struct Elem {
  const uint8_t* at = nullptr;  // its id byte
  uint8_t id = 0;
  uint8_t len = 0;             // value length; 0 for a one-byte IE
  const uint8_t* v = nullptr;  // the value: len bytes inside the list

  bool one_byte() const { return id & kOneByte; }
  size_t size() const { return one_byte() ? 1u : 2u + len; }
  // The value when it holds at least n bytes (a one-byte IE holds none), else null.
  const uint8_t* value(size_t n) const { return !one_byte() && len >= n ? v : nullptr; }
  // The value under the bounds-checked reader.
  bytes::Reader reader() const { return bytes::Reader(v, len); }
};

// The walk of a list: its elements in order, each whole inside the list. It
// ends at the end of the list or before an element whose length byte or
// value would run past it (a lying length); truncated() then holds and cut()
// is that element's id byte, cut_left() the bytes from there to the end.
class Walk : public bytes::ListWalk<Walk, Elem> {
 public:
  Walk(const void* list, size_t len) : ListWalk(list, len) {}
  // The rest of a reader.
  explicit Walk(const bytes::Reader& r) : ListWalk(r.here(), r.left()) {}

  bool next(Elem* e) {
    if (done()) return false;
    const uint8_t* at = r_.here();
    size_t left = r_.left();
    uint8_t id = r_.u8();
    if (id & kOneByte) {
      *e = Elem{at, id, 0, at + 1};
      return true;
    }
    if (left < 2 || at[1] > left - 2) return cut_here(at, left);
    uint8_t n = r_.u8();
    *e = Elem{at, id, n, r_.here()};
    r_.skip(n);
    return true;
  }
};

// The first element with the id; false when it is absent or the walk ends
// before it.
bool find(const void* list, size_t len, uint8_t id, Elem* out);
// The value of the first element with the id when it holds at least n
// bytes, else null.
inline const uint8_t* value(const void* list, size_t len, uint8_t id, size_t n) {
  Elem e;
  return find(list, len, id, &e) ? e.value(n) : nullptr;
}
// SearchSubIE's rule: sub-element sub of the first container id that holds
// it, or for sub 0 the element id itself; false when there is none. A
// container whose value runs past the list is not looked into.
bool find_sub(const void* list, size_t len, uint8_t id, uint8_t sub, Elem* out);

// The writer of an IE list. Numbers go big-endian (u8, be16, be32); put()
// copies a value as its bytes stand (addresses kept in network order, call
// IDs as received). A value over 255 bytes, an id with bit 7 set given a
// value, or a list that outgrows the buffer fails the writer: ok() turns
// false, and what it wrote must not be sent.
//
//   ie::Writer w(buf, sizeof buf);
//   w.put(IPS_IE_MAC_ADDR, mac, 6).be16(IPS_IE_IPKTS_PORT, 5588);
//   size_t sub = w.open(IPS_IE_SUB_IE);  // IE 127: its sub-IEs follow
//   w.u8(IPS_SUB_IE_STATUS_MARK, 1);
//   w.close(sub);
//   if (w.ok()) send(buf, w.pos());
class Writer {
 public:
  Writer(void* buf, size_t cap) : w_(buf, cap) {}

  bool ok() const { return ok_ && w_.ok(); }
  size_t pos() const { return w_.pos(); }

  Writer& put(uint8_t id, const void* v, size_t n) {
    if (head(id, n)) w_.put(v, n);
    return *this;
  }
  Writer& u8(uint8_t id, uint8_t v) { return put(id, &v, 1); }
  Writer& be16(uint8_t id, uint16_t v) {
    if (head(id, 2)) w_.be16(v);
    return *this;
  }
  Writer& be32(uint8_t id, uint32_t v) {
    if (head(id, 4)) w_.be32(v);
    return *this;
  }
  // An IE whose value is written in pieces: the sub-IEs of IE 127 (through
  // this writer's calls) or the entries of a list value (through value()).
  // open() writes the id and keeps the length byte; close(its result) sets
  // it from what was written since.
  size_t open(uint8_t id) {
    size_t at = w_.pos();
    head(id, 0);
    return at;
  }
  bytes::Writer& value() { return w_; }
  Writer& close(size_t at) {
    size_t end = w_.pos();
    if (!ok() || at + 2 > end || end - at - 2 > 255) {
      ok_ = false;
    } else {
      w_.data()[at + 1] = static_cast<uint8_t>(end - at - 2);
    }
    return *this;
  }
  // IEs already in their wire form (a caller's IE area).
  Writer& raw(const void* ies, size_t n) {
    if (ok()) w_.put(ies, n);
    return *this;
  }

 private:
  bool head(uint8_t id, size_t n) {
    if ((id & kOneByte) || n > 255) ok_ = false;
    if (!ok()) return false;
    w_.u8(id).u8(static_cast<uint8_t>(n));
    return w_.room(n);
  }
  bytes::Writer w_;
  bool ok_ = true;
};

}  // namespace ie

// The search routines of the message format, on the walker. They take the
// list length as u16 as the format does.
//
// Pointer to the id byte of the first IE with that id, or null. As the
// format's search it also returns an IE whose value runs past the list, so
// a caller reads its length only after checking it (ie::find does not).
const uint8_t* SearchIE(const uint8_t* list, uint8_t id, uint16_t len);
// Sub-IE of the first container with that id that holds it, or (sub 0) the
// IE itself; null when absent, for an IE of length 0 reached before it, and
// (with a console line) when the one found does not end inside the list.
const uint8_t* SearchSubIE(const uint8_t* list, uint8_t id, uint8_t sub, uint16_t len);
// Offset just past the first IE with that id, or 0 (also when it does not
// end inside the list).
int SearchIELen(const uint8_t* list, uint8_t id, uint16_t len);

