// Tests: the fault log.
#include "platform/faultlog.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"

namespace {

// Record i of the fixture: header, PC line (not in every record), a
// register line and a stack dump (markers after a carriage return in odd
// records).
std::string record(int i, bool with_pc = true) {
  char b[512];
  const char* cr = i % 2 ? "\r" : "";
  // i % 28 + 1 keeps the day between 1 and 28 for the indices used. The PC text is "c0" and six
  // digits, so record 3 holds c0100003, exactly the 8 characters the PC query returns. The
  // temporary string lives until snprintf has returned.
  std::snprintf(b, sizeof b,
                "=== Fault Time : 2026-12-%02d 10:%02d:00 ===\n"
                "%s"
                "r0 : %08x  r1 : 00000000\n"
                "%sSP-dump Start: bef00%03d\n"
                "bef00%03d: 00000001 00000002\n"
                "%sSP-dump End: bef00%03d\n"
                "fault %d done\n",
                i % 28 + 1, i, with_pc ? (std::string("PC is at c0") + std::to_string(100000 + i) + " <f>\n").c_str() : "",
                i, cr, i, i, cr, i + 8, i);
  return b;
}

// Writes and reads the log through board_.host(), which gives the host path of the board file that
// the functions under test open.
class FaultLogTest : public testing_board::BoardTest {
 protected:
  void write(const std::string& text, const char* path = kFaultLogPath) {
    std::ofstream(board_.host(path), std::ios::binary) << text;
  }
  std::string file() { return testing_board::slurp(board_.host(kFaultLogPath)); }
  std::string copy(int from, int n, int dump) {
    // The largest record plus 80, times n, leaves room for n records and the NUL, so the size
    // bound never cuts a copy made here.
    int size = getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0) * n;
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1));
    int got = getfaultlog(from, n, buf.data(), dump, buf.size());
    // Errors come back as text such as "<-3>", which cannot equal a record, so callers compare one
    // string for both outcomes.
    if (got < 0) return "<" + std::to_string(got) + ">";
    // The returned length must end exactly at the NUL.
    EXPECT_EQ(static_cast<size_t>(got), std::strlen(buf.data()));
    return buf.data();
  }
};

TEST_F(FaultLogTest, TrimKeepsTheLastTwentyLikeAnIndependentCut) {
  std::string text = "crash handler started\n";  // belongs to no record
  for (int i = 0; i < 25; i++) text += record(i);
  write(text);
  // Independent extraction: everything from the 6th header line on.
  std::string cmd = "awk '/^=== Fault Time : /{n++} n>5' " + board_.host(kFaultLogPath) + " > " +
                    board_.host("/expected.txt");
  // The expected text has to be cut before the trim, which replaces the log that awk reads.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string expected = testing_board::slurp(board_.host("/expected.txt"));

  EXPECT_EQ(resizefaultlog(20), 0);
  EXPECT_EQ(file(), expected);
  EXPECT_EQ(getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0), 20);
  EXPECT_EQ(copy(0, 1, 1), record(5)) << "record 0 of the trimmed log was record 5";
  // Trimming dropped records 0 to 4, so index 19 is now 19 + 5 = 24.
  EXPECT_EQ(copy(19, 1, 1), record(24));
  EXPECT_FALSE(testing_board::slurp(board_.host(kFaultLogTmpPath)).size()) << "temporary file renamed";

  // Twenty or fewer: the count, file untouched.
  EXPECT_EQ(resizefaultlog(20), 20);
  EXPECT_EQ(resizefaultlog(30), 20);
  EXPECT_EQ(file(), expected);
}

TEST_F(FaultLogTest, TrimResults) {
  // Has to run before the first write, while there is no log yet.
  EXPECT_EQ(resizefaultlog(20), -2) << "no file";
  write("no records here\n");
  EXPECT_EQ(resizefaultlog(20), -2) << "no record";
  // A bad n is reported as -1 ahead of the -2 that this log without records would give.
  EXPECT_EQ(resizefaultlog(0), -1);
  EXPECT_EQ(resizefaultlog(-3), -1);
  write(record(0) + record(1) + record(2));
  EXPECT_EQ(resizefaultlog(1), 0);
  EXPECT_EQ(file(), record(2));
}

TEST_F(FaultLogTest, RecordReadsByType) {
  // Starts directly with a header; record 1 has no PC line.
  std::string text = record(0) + record(1, false) + record(2) + record(3);
  write(text);
  // Backs up from the start marker to the newline before it, so a leading carriage return is cut
  // too, and removes everything through the end of the end marker's line. The header line
  // guarantees that there is an earlier newline.
  auto nodump = [](std::string r) {
    auto a = r.find("SP-dump Start");
    a = r.rfind('\n', a) + 1;
    auto b = r.find('\n', r.find("SP-dump End")) + 1;
    return r.erase(a, b - a);
  };
  size_t largest = 0;
  // Record 1 is built without its PC line here as well, to measure the same text that was written.
  for (int i = 0; i < 4; i++) largest = std::max(largest, record(i, i != 1).size());
  char pc[16] = {};
  struct Case {
    const char* what;
    // The calls run in order while the array is being initialised; the loop below only compares
    // the stored results.
    int got, want;
  } cases[] = {
      {"count", getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0), 4},
      {"size of the largest + 80", getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0), static_cast<int>(largest + 80)},
      {"pc of record 0", getfaultlog(FAULTLOG_PC, 0, pc, 0), 8},
      {"pc of a record without one", getfaultlog(FAULTLOG_PC, 1, pc, 0), -4},
      {"pc of no record", getfaultlog(FAULTLOG_PC, 4, pc, 0), -3},
      {"pc with negative n", getfaultlog(FAULTLOG_PC, -1, pc, 0), -2},
      {"copy zero records", getfaultlog(0, 0, pc, 0), -2},
      {"type below -4", getfaultlog(-5, 1, pc, 0), -2},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Repeats the query on record 3 so that the text in pc is known to come from a successful call.
  getfaultlog(FAULTLOG_PC, 3, pc, 0);
  EXPECT_STREQ(pc, "c0100003");

  EXPECT_EQ(copy(2, 1, 1), record(2));
  EXPECT_EQ(copy(2, 1, 0), nodump(record(2))) << "dump 0 leaves the stack dump out";
  EXPECT_EQ(copy(3, 1, 0), nodump(record(3))) << "markers after a carriage return";
  EXPECT_EQ(copy(1, 2, 1), record(1, false) + record(2));
  EXPECT_EQ(copy(3, 5, 1), record(3)) << "fewer records than asked";
  EXPECT_EQ(copy(4, 1, 1), "<-3>");

  // The bound: a buffer too small for the first line copies nothing.
  char tiny[8];
  EXPECT_EQ(getfaultlog(0, 1, tiny, 1, sizeof tiny), -4);

  // Deleting returns -1 even when it works, so the proof is in the next two calls, which find no
  // file.
  EXPECT_EQ(getfaultlog(FAULTLOG_DELETE, 0, nullptr, 0), -1);
  EXPECT_EQ(getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0), -1) << "deleted";
  EXPECT_EQ(getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0), -1);
}

TEST_F(FaultLogTest, SymbolLookups) {
  char line[256];
  EXPECT_EQ(getsymbol("00008000", line), -1) << "no map";
  // The temporary stream closes at the end of the statement, so the map is complete before the
  // first lookup. Its empty last line checks that the search for "_end" passes over short lines.
  std::ofstream(board_.host(kSymbolMapPath))
      << "00008000 T _start\n"
         "00008100 T main\n"
         "00008400 t helper_with_a_long_name\n"
         "0000a000 A _end\n"
         "\n";
  struct Case {
    const char* addr;
    // A positive result is the length of the line: "00008000 T _start" has 17 characters.
    int rc;
    const char* line;
  } cases[] = {
      {"00008100", 15, "00008100 T main"},  // exact
      {"000081ff", 15, "00008100 T main"},  // between two symbols
      {"8000", 17, "00008000 T _start"},    // exact, short text
      {"0000a000", 15, "0000a000 A _end"},  // _end itself
      {"0000a001", -3, ""},                 // beyond _end
      {"00007fff", -4, ""},                 // below the first symbol
  };
  for (auto& c : cases) {
    // Emptied so that text from the previous case cannot pass for this one's result.
    line[0] = '\0';
    EXPECT_EQ(getsymbol(c.addr, line), c.rc) << c.addr;
    if (c.rc > 0) {
      EXPECT_STREQ(line, c.line) << c.addr;
    }
  }
  char small[10];
  // Ten bytes hold nine characters and the NUL: the eight digits and the space after them.
  EXPECT_EQ(getsymbol("00008400", small, sizeof small), 9) << "cut to the buffer";
  EXPECT_STREQ(small, "00008400 ");

  // Opening the stream again truncates the old map. The new last line is long enough to be
  // examined, but its type letter is T, not A.
  std::ofstream(board_.host(kSymbolMapPath)) << "00008000 T _start\n00009000 T last\n";
  EXPECT_EQ(getsymbol("00008000", line), -2) << "map without _end";
}

}  // namespace
