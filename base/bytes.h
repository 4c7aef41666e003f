// Bounds-checked byte reader and writer for every wire and file format.
// A read or write past the end fails without touching memory outside the
// buffer; the first failure sticks (ok() turns false) and later reads give 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bytes {

class Reader {
 public:
  Reader(const void* data, size_t len) : p_(static_cast<const uint8_t*>(data)), len_(len) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return len_; }
  size_t left() const { return ok_ ? len_ - pos_ : 0; }
  const uint8_t* here() const { return p_ + pos_; }

  bool need(size_t n) {
    if (!ok_ || n > len_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  bool seek(size_t at) {
    if (!ok_ || at > len_) {
      ok_ = false;
      return false;
    }
    pos_ = at;
    return true;
  }
  uint8_t u8() { return need(1) ? p_[pos_++] : 0; }
  uint16_t be16() {
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t be32() {
    if (!need(4)) return 0;
    uint32_t v = static_cast<uint32_t>(p_[pos_]) << 24 | static_cast<uint32_t>(p_[pos_ + 1]) << 16 |
                 static_cast<uint32_t>(p_[pos_ + 2]) << 8 | p_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  uint16_t le16() {
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint32_t le32() {
    if (!need(4)) return 0;
    uint32_t v = p_[pos_] | static_cast<uint32_t>(p_[pos_ + 1]) << 8 |
                 static_cast<uint32_t>(p_[pos_ + 2]) << 16 | static_cast<uint32_t>(p_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  bool copy(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  // A sub-reader over the next n bytes (consumed here).
  Reader sub(size_t n) {
    if (!need(n)) return Reader(p_, 0, false);
    Reader r(p_ + pos_, n);
    pos_ += n;
    return r;
  }

 private:
  Reader(const uint8_t* p, size_t len, bool ok) : p_(p), len_(len), ok_(ok) {}
  const uint8_t* p_;
  size_t len_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  Writer(void* data, size_t cap) : p_(static_cast<uint8_t*>(data)), cap_(cap) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? cap_ - pos_ : 0; }
  uint8_t* data() const { return p_; }

  bool room(size_t n) {
    if (!ok_ || n > cap_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  Writer& u8(uint8_t v) {
    if (room(1)) p_[pos_++] = v;
    return *this;
  }
  Writer& be16(uint16_t v) {
    if (room(2)) {
      p_[pos_++] = static_cast<uint8_t>(v >> 8);
      p_[pos_++] = static_cast<uint8_t>(v);
    }
    return *this;
  }
  Writer& be32(uint32_t v) {
    if (room(4)) {
      for (int s = 24; s >= 0; s -= 8) p_[pos_++] = static_cast<uint8_t>(v >> s);
    }
    return *this;
  }
  Writer& le16(uint16_t v) {
    if (room(2)) {
      p_[pos_++] = static_cast<uint8_t>(v);
      p_[pos_++] = static_cast<uint8_t>(v >> 8);
    }
    return *this;
  }
  Writer& le32(uint32_t v) {
    if (room(4)) {
      for (int s = 0; s <= 24; s += 8) p_[pos_++] = static_cast<uint8_t>(v >> s);
    }
    return *this;
  }
  Writer& put(const void* src, size_t n) {
    if (room(n)) {
      if (n) std::memcpy(p_ + pos_, src, n);
      pos_ += n;
    }
    return *this;
  }
  Writer& fill(uint8_t v, size_t n) {
    if (room(n)) {
      std::memset(p_ + pos_, v, n);
      pos_ += n;
    }
    return *this;
  }
  // Patches a big-endian 16-bit value at an earlier position.
  bool patch_be16(size_t at, uint16_t v) {
    if (!ok_ || at + 2 > pos_) return false;
    p_[at] = static_cast<uint8_t>(v >> 8);
    p_[at + 1] = static_cast<uint8_t>(v);
    return true;
  }

 private:
  uint8_t* p_;
  size_t cap_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// What the walkers of the list formats share (ie::Walk, tlv::Walk): the
// reader over the list, the element at which a walk was cut, and range-for
// over the elements. D::next(E*) reads the next element whole or ends the
// walk (cut_here() for an element that does not fit).
template <class D, class E>
class ListWalk {
 public:
  ListWalk(const void* list, size_t len) : r_(list, list ? len : 0) {}

  // The walk ended before an element whose length or value runs past the
  // list: cut() is its first byte, cut_left() the bytes from there on.
  bool truncated() const { return cut_ != nullptr; }
  const uint8_t* cut() const { return cut_; }
  size_t cut_left() const { return cut_left_; }

  struct End {};
  class Iter {
   public:
    explicit Iter(D* w) : w_(w) { ++*this; }
    const E& operator*() const { return e_; }
    const E* operator->() const { return &e_; }
    Iter& operator++() {
      if (w_ && !w_->next(&e_)) w_ = nullptr;
      return *this;
    }
    bool operator!=(End) const { return w_ != nullptr; }

   private:
    D* w_;
    E e_;
  };
  Iter begin() { return Iter(static_cast<D*>(this)); }
  End end() { return {}; }

 protected:
  bool done() const { return cut_ != nullptr || r_.left() == 0; }
  bool cut_here(const uint8_t* at, size_t left) {
    cut_ = at;
    cut_left_ = left;
    return false;
  }
  Reader r_;

 private:
  const uint8_t* cut_ = nullptr;
  size_t cut_left_ = 0;
};

}  // namespace bytes
