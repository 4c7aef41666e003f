// IE lists of the peer application messages: the searches on the walker.
#include "platform/ie.h"

#include "platform/log.h"

namespace {

// A found IE that does not end inside its list (console line of the format).
void discard(uint8_t id, size_t remain, uint8_t len) {
  GWLOG(6, "##### discard ie(%02x), remain length(%02x) is less than ie_len(%02x)\n\r", id,
        static_cast<unsigned>(remain), len);
}

// The walk ended at an element with this id whose length byte is inside
// the list but whose value is not.
bool lying(const ie::Walk& w, uint8_t id) {
  return w.truncated() && w.cut()[0] == id && w.cut_left() >= 2;
}

enum class Sub { kFound, kNone, kDiscarded };

// SearchSubIE's walk.
Sub search_sub(const uint8_t* list, size_t len, uint8_t id, uint8_t sub, ie::Elem* out) {
  if (!list || len == 0) return Sub::kNone;
  ie::Walk w(list, len);
  ie::Elem e;
  while (w.next(&e)) {
    if (e.id == id) {
      if (sub == 0) {
        if (!e.one_byte() && e.len == 0) return Sub::kNone;
        *out = e;
        return Sub::kFound;
      }
      if (!e.one_byte()) {
        ie::Walk inner(e.v, e.len);
        ie::Elem s;
        while (inner.next(&s)) {
          if (s.id == sub) {
            *out = s;
            return Sub::kFound;
          }
        }
        if (lying(inner, sub)) {
          discard(sub, inner.cut_left(), inner.cut()[1]);
          return Sub::kDiscarded;
        }
      }
    }
    // A zero-length IE ends the walk.
    if (!e.one_byte() && e.len == 0) return Sub::kNone;
  }
  if (lying(w, id)) {
    discard(id, w.cut_left(), w.cut()[1]);
    return Sub::kDiscarded;
  }
  return Sub::kNone;
}

}  // namespace

namespace ie {

bool find(const void* list, size_t len, uint8_t id, Elem* out) {
  Walk w(list, len);
  Elem e;
  while (w.next(&e)) {
    if (e.id == id) {
      *out = e;
      return true;
    }
  }
  return false;
}

bool find_sub(const void* list, size_t len, uint8_t id, uint8_t sub, Elem* out) {
  return search_sub(static_cast<const uint8_t*>(list), len, id, sub, out) == Sub::kFound;
}

}  // namespace ie

const uint8_t* SearchIE(const uint8_t* list, uint8_t id, uint16_t len) {
  ie::Walk w(list, len);
  ie::Elem e;
  while (w.next(&e))
    if (e.id == id) return e.at;
  return w.truncated() && w.cut()[0] == id ? w.cut() : nullptr;
}

const uint8_t* SearchSubIE(const uint8_t* list, uint8_t id, uint8_t sub, uint16_t len) {
  ie::Elem e;
  return search_sub(list, len, id, sub, &e) == Sub::kFound ? e.at : nullptr;
}

int SearchIELen(const uint8_t* list, uint8_t id, uint16_t len) {
  ie::Elem e;
  if (!ie::find(list, len, id, &e)) return 0;
  return static_cast<int>(e.at - list + e.size());
}
