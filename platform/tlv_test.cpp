// Tests: the walker of type-length lists and its searches.
#include "platform/tlv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The walk as text: "type:len" per element, "|cut@off+left" where it ends
// at an element that does not fit.
std::string walk(const Bytes& b) {
  tlv::Walk w(b.data(), b.size());
  std::string out;
  for (const tlv::Elem& e : w) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.type) + ":" + std::to_string(e.len);
    // The value starts right behind the type and length bytes, even when it is empty.
    EXPECT_EQ(e.at + 2, e.v);
    EXPECT_LE(e.v + e.len, b.data() + b.size()) << "value inside the list";
  }
  // Asked only after the loop, since the walk knows of a cut once it has ended. In {7, 2, 1, 2, 1,
  // 6, 0xAA, 0xBB} the second element starts at offset 4 with 4 bytes left and claims 6 value
  // bytes where 2 remain, which gives "|cut@4+4".
  if (w.truncated())
    out += "|cut@" + std::to_string(w.cut() - b.data()) + "+" + std::to_string(w.cut_left());
  return out;
}

TEST(TlvWalk, WholeElementsUpToTheEndOrTheFirstThatRunsPast) {
  const struct {
    const char* name;
    Bytes list;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"address info", {2, 4, 10, 0, 0, 1, 7, 2, 0x15, 0xD4}, "2:4 7:2"},
      {"zero length inside", {9, 0, 7, 2, 1, 2}, "9:0 7:2"},
      {"zero length at the very end", {7, 2, 1, 2, 9, 0}, "7:2 9:0"},
      {"bit 7 is a type like any other", {0x85, 1, 5, 0x81, 0}, "133:1 129:0"},
      {"value ends exactly at the end", {1, 8, 0, 1, 0, 1, 1, 2, 3, 4}, "1:8"},
      {"value runs past the end", {7, 2, 1, 2, 1, 6, 0xAA, 0xBB}, "7:2|cut@4+4"},
      {"length byte missing", {7, 2, 1, 2, 1}, "7:2|cut@4+1"},
      {"a lying length hides what follows", {3, 200, 1, 6, 0, 0, 0, 0, 0, 0}, "|cut@0+10"},
      {"no end marker: a zero byte pair is an element", {7, 2, 1, 2, 0, 0, 0, 0}, "7:2 0:0 0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.list), c.want) << c.name;

  // A null list counts as empty whatever length is given: no element and no cut.
  tlv::Walk none(nullptr, 4);
  tlv::Elem e;
  EXPECT_FALSE(none.next(&e));
  EXPECT_FALSE(none.truncated());
}

TEST(TlvWalk, FindTakesTheFirstOfATypeAndSizedItsExactSize) {
  // Elements start at offsets 0, 6, 10 and 15; the last claims 9 value bytes and has none, so the
  // walk would end there.
  const Bytes b = {2, 4, 10, 0, 0, 1, 7, 2, 0x15, 0xD4, 7, 3, 1, 2, 3, 2, 9};
  tlv::Elem e;
  ASSERT_TRUE(tlv::find(b.data(), b.size(), 7, &e));
  EXPECT_EQ(e.at, b.data() + 6) << "the first of two";
  EXPECT_EQ(e.reader().be16(), 0x15D4);
  EXPECT_EQ(tlv::sized(b.data(), b.size(), 2, 4), b.data() + 2);
  EXPECT_EQ(tlv::sized(b.data(), b.size(), 2, 6), nullptr) << "another size";
  // sized looks only at the first element of the type: size 2 fits the one at offset 6, while size
  // 3 would give null despite the later match.
  EXPECT_EQ(tlv::sized(b.data(), b.size(), 7, 2), b.data() + 8);
  EXPECT_FALSE(tlv::find(b.data(), b.size(), 1, &e)) << "absent";
  // An element behind the one that runs past is never reached.
  const Bytes cut = {3, 20, 1, 6, 1, 2, 3, 4, 5, 6};
  // The first element claims 20 bytes with 8 left, so the walk stops before the type 1 element.
  EXPECT_FALSE(tlv::find(cut.data(), cut.size(), 1, &e));
  EXPECT_FALSE(tlv::find(nullptr, 10, 2, &e));
}

}  // namespace
