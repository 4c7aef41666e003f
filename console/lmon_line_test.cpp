// Reading a password line straight from a console line: echo and masking,
// erasing, lower-casing, the 1600-character end, a failing line and the
// 60 s bound of the password step (on the driven seam clock).
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "console/io/comm.h"
#include "console/io/con_clock.h"
#include "console/lmon.h"

namespace {

// A virtual line fed from a script; what the reader writes is collected.
// The script and the collection are shared with a reader thread.
struct ScriptLine {
  static inline std::mutex mu;
  static inline std::deque<int> in;  // -1: the line fails
  static inline std::string out;
  static inline int polls = 0;  // reads, with or without a key
  static int recv(uint8_t* c, void*) {
    std::lock_guard<std::mutex> g(mu);
    polls++;
    if (in.empty()) return 0;
    int v = in.front();
    if (v < 0) return -1;
    in.pop_front();
    *c = static_cast<uint8_t>(v);
    return 1;
  }
  static int send(uint8_t c, void*) {
    std::lock_guard<std::mutex> g(mu);
    out.push_back(static_cast<char>(c));
    return 1;
  }
  static int send_block(const uint8_t* d, int n, void*, LineFunc*) {
    std::lock_guard<std::mutex> g(mu);
    out.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    return n;
  }
  // Waits (10 s at most) until the condition holds under the lock.
  template <class F>
  static bool wait_for(F cond) {
    for (int i = 0; i < 1000; i++) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (cond()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static int polls_now() {
    std::lock_guard<std::mutex> g(mu);
    return polls;
  }
};

class LmGetArguments : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    for (auto& e : g_pLineFunc) e.store(nullptr);
    int ctx = 0;
    ASSERT_NE(COMM_Open_Line_IF(2, ScriptLine::recv, ScriptLine::send, nullptr, ScriptLine::send_block, nullptr,
                                nullptr, &ctx, sizeof ctx),
              nullptr);
    ScriptLine::in.clear();
    ScriptLine::out.clear();
  }
  void TearDown() override { COMM_Close_Line_IF(2); }
  void script(const std::string& s) {
    std::lock_guard<std::mutex> g(ScriptLine::mu);
    for (unsigned char c : s) ScriptLine::in.push_back(c);
  }
  ParArgs a{};
};

TEST_F(LmGetArguments, EchoMaskEraseAndLowerCase) {
  struct Case {
    std::string typed;
    int mask, lower;
    std::string echo, word0, word1;
  } cases[] = {
      {"Ab c\r", 1, 1, "** *\n\r", "ab", "c"},
      {"Ab c\n", 0, 0, "Ab c\n\r", "Ab", "c"},
      {"\bab\bc\r", 1, 0, "**\b \b*\n\r", "ac", ""},
      {"a\x7f" "b\r", 0, 0, "a\x7f" "b\n\r", "a\x7f" "b", ""},
      {"\r", 1, 1, "\n\r", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptLine::out.clear();
    script(c.typed);
    EXPECT_EQ(lm_GetArguments(2, c.mask, c.lower, &a, lm_gettimeby10ms()), 0);
    EXPECT_EQ(ScriptLine::out, c.echo);
    EXPECT_EQ(a.count, c.word0.empty() ? 0 : c.word1.empty() ? 1 : 2);
    if (a.count > 0) {
      EXPECT_STREQ(a.words[0], c.word0.c_str());
    }
    if (a.count > 1) {
      EXPECT_STREQ(a.words[1], c.word1.c_str());
    }
  }
}

TEST_F(LmGetArguments, TheSixteenHundredthCharacterEndsTheLine) {
  script(std::string(1600, 'x') + "y\r");
  EXPECT_EQ(lm_GetArguments(2, 0, 0, &a, lm_gettimeby10ms()), 0);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(std::string(a.words[0]), std::string(1600, 'x'));
  EXPECT_EQ(ScriptLine::out, std::string(1600, 'x'));  // no new line echoed
  ScriptLine::in.clear();
  script(std::string(1600, ' '));
  EXPECT_EQ(lm_GetArguments(2, 0, 0, &a, lm_gettimeby10ms()), -1);
}

TEST_F(LmGetArguments, FailingLine) {
  script("ab");
  ScriptLine::in.push_back(-1);
  EXPECT_EQ(lm_GetArguments(2, 1, 1, &a, lm_gettimeby10ms()), -4);
}

// The reader on a thread of its own while the test types and drives the
// clock (the thread sanitizer runs this suite).
using LmGetArgumentsConcurrency = LmGetArguments;

// The 60 s run from the start of the password step: a key does not move
// them, and a later try of the same step has what is left of them.
TEST_F(LmGetArgumentsConcurrency, TimeOutCountsFromTheStartOfThePasswordStep) {
  sim::clock_drive(true);
  struct Ender {
    ~Ender() { sim::clock_drive(false); }
  } drive;
  // After each step the reader has looked at the line (and the clock) again.
  auto looked_again = [](int since) { return ScriptLine::wait_for([since] { return ScriptLine::polls > since + 1; }); };
  for (int earlier : {0, 30}) {
    SCOPED_TRACE(earlier);
    const uint32_t since = lm_gettimeby10ms();
    sim::clock_advance_ns(uint64_t(earlier) * 1000000000ull);  // earlier tries of the step
    ScriptLine::out.clear();
    std::atomic<int> r{1};
    const int polls0 = ScriptLine::polls_now();
    std::thread t([&] { r = lm_GetArguments(2, 1, 1, &a, since); });
    // The reader ends before the case does, whatever the checks find.
    struct Joiner {
      std::thread& t;
      ~Joiner() {
        {
          std::lock_guard<std::mutex> g(ScriptLine::mu);
          ScriptLine::in.assign(1, -1);
        }
        if (t.joinable()) t.join();
        std::lock_guard<std::mutex> g(ScriptLine::mu);
        ScriptLine::in.clear();
      }
    } joiner{t};
    ASSERT_TRUE(looked_again(polls0));
    sim::clock_advance_ns(uint64_t(59 - earlier) * 1000000000ull);
    script("k");  // a key at 59 s
    ASSERT_TRUE(ScriptLine::wait_for([] { return ScriptLine::out == "*"; }));
    ASSERT_TRUE(looked_again(ScriptLine::polls_now()));
    EXPECT_EQ(r.load(), 1);
    sim::clock_advance_ns(2ull * 1000000000ull);  // 61 s since the step began
    ASSERT_TRUE(ScriptLine::wait_for([&r] { return r.load() != 1; }));
    EXPECT_EQ(r.load(), -5);
  }
}

}  // namespace
