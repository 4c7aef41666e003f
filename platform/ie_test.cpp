// Tests: the IE walker and its named searches.
#include "platform/ie.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The walk as text: "id" for a one-byte IE, "id:len" otherwise, "|cut@off"
// where it ends at an element that does not fit.
std::string walk(const Bytes& b) {
  // Kept as a named object because truncated() and cut() are read from it after the loop has run
  // it to its end.
  ie::Walk w(b.data(), b.size());
  std::string out;
  for (const ie::Elem& e : w) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.id);
    if (!e.one_byte()) out += ":" + std::to_string(e.len);
    // The value pointer sits right behind the header even when the value is empty, as for a
    // one-byte IE.
    EXPECT_EQ(e.at + (e.one_byte() ? 1 : 2), e.v);
    EXPECT_LE(e.v + e.len, b.data() + b.size()) << "value inside the list";
  }
  if (w.truncated()) out += "|cut@" + std::to_string(w.cut() - b.data());
  return out;
}

// The cut offset counts from the start of the list. In {1, 1, 5, 36, 4, 10, 0} the first IE takes
// three bytes; IE 36 then claims four value bytes with two left, giving "1:1|cut@3".
TEST(IeWalk, ElementsInOrderAndStopsAtALyingLength) {
  const struct {
    const char* name;
    Bytes list;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"two IEs", {1, 2, 0xAA, 0xBB, 7, 0}, "1:2 7:0"},
      {"one-byte IEs stand alone", {0x85, 0x1b, 1, 9, 0xFF}, "133 27:1 255"},
      {"value runs past the end", {1, 1, 5, 36, 4, 10, 0}, "1:1|cut@3"},
      {"length byte missing", {1, 1, 5, 36}, "1:1|cut@3"},
      {"a lying length hides what follows", {2, 9, 1, 2, 3, 36, 1, 7}, "|cut@0"},
      {"value ends exactly at the end", {36, 4, 1, 2, 3, 4}, "36:4"},
      {"container is one element", {0x7f, 3, 0x31, 1, 5, 2, 0}, "127:3 2:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.list), c.want) << c.name;

  // A null list counts as empty whatever length comes with it, and ending there is not a
  // truncation.
  ie::Walk none(nullptr, 5);
  ie::Elem e;
  EXPECT_FALSE(none.next(&e));
  EXPECT_FALSE(none.truncated());
}

TEST(IeWalk, ValuesAreReadAtTheirSize) {
  Bytes b = {0x48, 2, 0x01, 0x02, 0x24, 3, 1, 2, 3, 0x85};
  EXPECT_EQ(ie::value(b.data(), b.size(), 0x48, 2), b.data() + 2);
  EXPECT_EQ(ie::value(b.data(), b.size(), 0x24, 4), nullptr) << "shorter than an address";
  EXPECT_EQ(ie::value(b.data(), b.size(), 0x85, 0), nullptr) << "a one-byte IE has no value";
  EXPECT_EQ(ie::value(b.data(), b.size(), 0x01, 1), nullptr) << "absent";
  ie::Elem e;
  ASSERT_TRUE(ie::find(b.data(), b.size(), 0x48, &e));
  bytes::Reader r = e.reader();
  // be16() uses up the two value bytes. The following u8() gets 0 and fails the reader instead of
  // running on into 0x24, the id of the next IE.
  EXPECT_EQ(r.be16(), 0x0102);
  EXPECT_EQ(r.u8(), 0);
  EXPECT_FALSE(r.ok()) << "the reader ends with the value";
  // A walk over the rest of a reader.
  bytes::Reader head(b.data(), b.size());
  // Skips the first IE, two header and two value bytes, so the new walk has to start at IE 0x24.
  head.skip(4);
  ie::Walk rest(head);
  ASSERT_TRUE(rest.next(&e));
  EXPECT_EQ(e.id, 0x24);
}

// Offset of a search result in its list, -1 for null.
int at(const uint8_t* p, const Bytes& list) { return p ? static_cast<int>(p - list.data()) : -1; }

// Two rows pin down the cut element. IE 0x24 with length 4 and one byte left is still returned, at
// offset 2, because it is where the walk stopped. Behind IE 2 with its false length 9, the same id
// is out of reach and the result is null.
TEST(IeSearch, SearchIEWalksOneByteAndLengthIEs) {
  const struct {
    const char* name;
    Bytes list;
    uint8_t id;
    int want;
  } cases[] = {
      {"second IE", {0x01, 6, 'a', 'b', 'c', 'd', 'e', 'f', 0x02, 4, 'w', 'x', 'y', 'z'}, 2, 8},
      {"after a one-byte IE", {0x85, 0x02, 0x01, 0x00}, 2, 1},
      {"length byte is no IE", {0x85, 0x02, 0x01, 0x00}, 1, -1},
      {"one-byte id itself", {0x02, 1, 9, 0x85}, 0x85, 3},
      {"absent", {0x02, 1, 9}, 7, -1},
      {"last byte is an id without its length", {0x02, 0, 0x05}, 7, -1},
      {"found although its value runs past the list", {0x02, 0, 0x24, 4, 1}, 0x24, 2},
      {"not past a lying length", {0x02, 9, 0x24, 1, 1}, 0x24, -1},
      {"empty list", {}, 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(at(SearchIE(c.list.data(), c.id, static_cast<uint16_t>(c.list.size())), c.list), c.want)
        << c.name;
  EXPECT_EQ(SearchIE(nullptr, 1, 4), nullptr);
}

// The ends add up along the list: IE 1 takes 2 + 2 bytes and ends at 4, the one-byte 0x85 ends at
// 5, and IE 7 takes 2 + 3 and ends at 10. IE 9 claims five bytes with one left, so it yields 0,
// the same as an absent id.
TEST(IeSearch, SearchIELenIsOffsetPastTheIE) {
  Bytes list = {0x01, 2, 0xAA, 0xBB, 0x85, 0x07, 3, 1, 2, 3, 0x09, 5, 1};
  const uint16_t n = static_cast<uint16_t>(list.size());
  EXPECT_EQ(SearchIELen(list.data(), 0x01, n), 4);
  EXPECT_EQ(SearchIELen(list.data(), 0x85, n), 5);
  EXPECT_EQ(SearchIELen(list.data(), 0x07, n), 10);
  EXPECT_EQ(SearchIELen(list.data(), 0x09, n), 0) << "runs past the list";
  EXPECT_EQ(SearchIELen(list.data(), 0x0a, n), 0) << "absent";
}

// Sub 0 asks for the top-level IE itself, any other value for a sub-IE within a container. A
// zero-length IE stops the search even when the wanted id follows. The console line needs a length
// byte to report, so the list ending right after id 0x24 gives null silently.
TEST(IeSearch, SearchSubIEFindsInContainersAndChecksBounds) {
  const struct {
    const char* name;
    Bytes list;
    uint8_t id, sub;
    int want;
    bool discarded;  // the console line of a sub-IE that does not fit
  } cases[] = {
      {"sub-IE 49 in IE 127", {0x7f, 6, 0x31, 4, 0x0a, 0, 0, 1}, 127, 49, 2, false},
      {"after a one-byte sub-IE", {0x7f, 4, 0x86, 0x31, 1, 5}, 127, 49, 3, false},
      {"container without it", {0x7f, 3, 0x32, 1, 5}, 127, 49, -1, false},
      {"second container holds it", {0x7f, 3, 0x32, 1, 5, 0x7f, 3, 0x31, 1, 7}, 127, 49, 7, false},
      {"top level, sub 0", {0x02, 1, 5, 0x24, 4, 1, 2, 3, 4}, 0x24, 0, 3, false},
      {"top level, length 0", {0x24, 0}, 0x24, 0, -1, false},
      {"zero-length IE ends the walk", {0x05, 0, 0x24, 1, 9}, 0x24, 0, -1, false},
      {"one-byte IE stepped", {0x85, 0x24, 1, 9}, 0x24, 0, 1, false},
      {"IE runs past the list", {0x24, 9, 1, 2}, 0x24, 0, -1, true},
      {"sub-IE runs past its container", {0x7f, 3, 0x31, 4, 0x0a}, 127, 49, -1, true},
      {"container runs past the list", {0x7f, 8, 0x31, 1, 0x0a}, 127, 49, -1, true},
      {"length byte outside the list", {0x02, 1, 5, 0x24}, 0x24, 0, -1, false},
  };
  for (const auto& c : cases) {
    // Captured anew for each case, so a line printed by one cannot count for the next. googletest
    // allows a single stdout capture at a time, so it must be fetched before the loop comes round.
    testing::internal::CaptureStdout();
    EXPECT_EQ(at(SearchSubIE(c.list.data(), c.id, c.sub, static_cast<uint16_t>(c.list.size())), c.list),
              c.want)
        << c.name;
    std::string out = testing::internal::GetCapturedStdout();
    // Compared in both directions: the line must appear for a discarded IE and must be missing
    // otherwise.
    EXPECT_EQ(out.find("##### discard ie(") != std::string::npos, c.discarded) << c.name << ": " << out;
  }
  EXPECT_EQ(SearchSubIE(nullptr, 1, 0, 5), nullptr);
  // find_sub is the same rule.
  Bytes b = {0x7f, 6, 0x31, 4, 0x0a, 0, 0, 1};
  ie::Elem s;
  ASSERT_TRUE(ie::find_sub(b.data(), b.size(), 127, 49, &s));
  EXPECT_EQ(s.len, 4);
  // Two header bytes of the container and two of the sub-IE precede the value.
  EXPECT_EQ(s.v, b.data() + 4);
}

// What a writer built: its bytes, or "failed".
struct Built {
  bool ok;
  // Left empty on failure, so failing cases expect an empty list.
  Bytes bytes;
};
// Runs f on a writer limited to cap bytes. The guard bytes are checked before the result, so an
// overrun shows up even when the writer reports failure.
template <typename F>
Built build(size_t cap, F f) {
  Bytes buf(cap + 4, 0xEE);  // guard bytes behind the capacity
  ie::Writer w(buf.data(), cap);
  f(w);
  for (size_t i = cap; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "written past the capacity";
  if (!w.ok()) return {false, {}};
  // Only the pos() bytes written are returned; the unused 0xEE filler would otherwise break the
  // comparisons.
  return {true, Bytes(buf.begin(), buf.begin() + static_cast<long>(w.pos()))};
}

TEST(IeWriter, WritesEachFormOfIE) {
  const uint8_t mac[6] = {0, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
  const Bytes long_value(255, 7);
  const Bytes too_long(256, 7);
  // The largest IE a length byte can describe: 2 + 255 = 257 bytes, which fits the capacity of
  // 300. The 256-byte case with the same capacity therefore fails on its length, not for lack of
  // room.
  Bytes max_ie = {IPS_IE_BUTTON_STR, 255};
  max_ie.insert(max_ie.end(), long_value.begin(), long_value.end());
  const struct {
    const char* name;
    size_t cap;
    // Some of these lambdas hold the arrays above by reference, so they must run before the test
    // body returns.
    std::function<void(ie::Writer&)> f;
    bool ok;
    Bytes want;
  } cases[] = {
      {"fixed: numbers big-endian", 64,
       [](ie::Writer& w) { w.u8(IPS_IE_DEV_ID, 120).be16(IPS_IE_IPKTS_PORT, 5588).be32(IPS_IE_IP_MODE, 0x01020304); },
       true, {6, 1, 120, 7, 2, 0x15, 0xD4, 14, 4, 1, 2, 3, 4}},
      {"variable: bytes as they stand", 64, [&](ie::Writer& w) { w.put(IPS_IE_MAC_ADDR, mac, 6); }, true,
       {1, 6, 0, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}},
      {"zero length", 8, [](ie::Writer& w) { w.put(IPS_IE_SSRC, nullptr, 0); }, true, {82, 0}},
      {"long: 255 bytes", 300, [&](ie::Writer& w) { w.put(IPS_IE_BUTTON_STR, long_value.data(), 255); }, true,
       max_ie},
      {"long: 256 bytes fail", 300, [&](ie::Writer& w) { w.put(IPS_IE_BUTTON_STR, too_long.data(), 256); }, false,
       {}},
      {"a one-byte id takes no value", 8, [](ie::Writer& w) { w.u8(0x85, 1); }, false, {}},
      {"exact fit", 6, [](ie::Writer& w) { w.be32(IPS_IE_SSRC, 1); }, true, {82, 4, 0, 0, 0, 1}},
      {"one byte short", 5, [](ie::Writer& w) { w.be32(IPS_IE_SSRC, 1); }, false, {}},
      {"a failure sticks", 16, [](ie::Writer& w) { w.u8(0x85, 1).u8(IPS_IE_DEV_ID, 1); }, false, {}},
      {"IE 127 with sub-IEs", 32,
       [](ie::Writer& w) {
         // open() returns the position of the IE's id, here 0, and close() needs exactly that
         // value to find the length byte.
         size_t sub = w.open(IPS_IE_SUB_IE);
         w.u8(IPS_SUB_IE_STATUS_MARK, 1).put(IPS_SUB_IE_CABINET_TEXT, "PSU", 3);
         // The length becomes 8: 2 + 1 bytes for the status mark and 2 + 3 for the text. IE 67 is
         // written after close() and so stands outside the container.
         w.close(sub).u8(IPS_IE_CPU_TYPE, 8);
       },
       true, {127, 8, 3, 1, 1, 7, 3, 'P', 'S', 'U', 67, 1, 8}},
      {"empty container", 8, [](ie::Writer& w) { w.close(w.open(IPS_IE_SUB_IE)); }, true, {127, 0}},
      {"a list value in entries", 32,
       [](ie::Writer& w) {
         size_t at = w.open(IPS_IE_RTP_PORT);
         // value() writes bare bytes without id or length: 1 + 2 + 2 gives the length 5 that
         // close() fills in.
         w.value().u8(1).be16(8002).be16(8004);
         w.close(at);
       },
       true, {23, 5, 1, 0x1F, 0x42, 0x1F, 0x44}},
      {"a container over 255 bytes fails", 300,
       [&](ie::Writer& w) {
         size_t sub = w.open(IPS_IE_SUB_IE);
         // 254 bytes are a legal value on their own, but with the sub-IE's header the container
         // holds 256, so it is close() that fails.
         w.put(IPS_SUB_IE_CABINET_TEXT, long_value.data(), 254);
         w.close(sub);
       },
       false, {}},
      {"raw IEs", 16, [](ie::Writer& w) { w.u8(IPS_IE_GW_NO, 1).raw("\x24\x00", 2); }, true, {72, 1, 1, 36, 0}},
  };
  for (const auto& c : cases) {
    Built b = build(c.cap, c.f);
    EXPECT_EQ(b.ok, c.ok) << c.name;
    EXPECT_EQ(b.bytes, c.want) << c.name;
  }
}

TEST(IeWriter, WhatItWritesTheWalkerReads) {
  uint8_t buf[64];
  ie::Writer w(buf, sizeof buf);
  // Six bytes in all. The address is given as bytes already in network order, while the be32()
  // calls below take numbers.
  w.put(IPS_IE_HUBP_IP_ADDR, "\xC6\x12\x00\x01", 4);
  size_t sub = w.open(IPS_IE_SUB_IE);
  w.be32(IPS_SUB_IE_CQY_SERVER_IP, 0xC6120002).be32(IPS_SUB_IE_LQY_SERVER_IP, 0xC6120003);
  w.close(sub);
  ASSERT_TRUE(w.ok());
  ie::Elem e;
  // The search has to step over the address IE, then over the first sub-IE, before it reaches the
  // one asked for.
  ASSERT_TRUE(ie::find_sub(buf, w.pos(), IPS_IE_SUB_IE, IPS_SUB_IE_LQY_SERVER_IP, &e));
  EXPECT_EQ(e.reader().be32(), 0xC6120003u);
  EXPECT_NE(ie::value(buf, w.pos(), IPS_IE_HUBP_IP_ADDR, 4), nullptr);
  ie::Walk walk(buf, w.pos());
  int n = 0;
  // The ids written are nonzero, so this counts top-level elements. The container counts once and
  // its two sub-IEs not at all, hence 2.
  for (const ie::Elem& x : walk) n += x.id != 0;
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(walk.truncated());
}

}  // namespace
