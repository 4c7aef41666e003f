// mt_printf from eight threads at once while a pump thread moves print
// channel 0 to the serial line: every text shown is whole and unmixed, each
// thread's texts keep their order, and only texts the call reported as
// dropped or cut are missing or short. A character put racing a string put
// on a nearly full channel: the text is queued whole or cut, never dropped.
#include <barrier>
#include <map>
#include <regex>
#include <vector>

#include "console/io/mt_print.h"
#include "console/testing/console_fixture.h"

namespace {

class MtPrintfConcurrency : public console_testing::ConsoleTest {};

TEST_F(MtPrintfConcurrency, EightThreadsNeverInterleaveWithinACall) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop) {
      if (!LI_PrintAll(0)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::vector<int>> results(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; t++) {
    writers.emplace_back([t, &results] {
      for (int i = 0; i < kEach; i++) {
        // Fixed shape: "<t:i:" + 40 letters of the thread + ">" and a line end.
        results[t].push_back(mt_printf("<%d:%04d:%s>\n", t, i, std::string(40, static_cast<char>('a' + t)).c_str()));
      }
    });
  }
  for (auto& w : writers) w.join();
  const size_t len = 1 + 1 + 1 + 4 + 1 + 40 + 1 + 1;  // as queued
  size_t expected = 0;
  for (auto& r : results)
    for (int n : r) expected += n == static_cast<int>(len) ? len + 1 : n > 0 ? static_cast<size_t>(n) + 1 : 0;  // ONLCR adds \r
  std::string out = term_.wait_bytes(expected, 10000);
  stop = true;
  pump.join();

  // A text is shown whole, or (when the channel was short of room) cut
  // and ending "~\n\r"; nothing else, and nothing mixed.
  std::regex whole("<([0-7]):([0-9]{4}):([a-h]{40})>\r\n");
  std::regex cut("[^~]{0,48}~\r\n\r");
  std::map<int, int> next;
  size_t shown = 0, cuts = 0;
  std::smatch m;
  std::string rest = out;
  for (;;) {
    if (std::regex_search(rest, m, whole, std::regex_constants::match_continuous)) {
      int t = std::stoi(m[1]), i = std::stoi(m[2]);
      EXPECT_EQ(m[3].str(), std::string(40, static_cast<char>('a' + t)));
      // Later than the thread's previous text; every one skipped was not
      // queued whole.
      auto it = next.find(t);
      int from = it == next.end() ? 0 : it->second;
      EXPECT_GE(i, from);
      for (int k = from; k < i; k++) EXPECT_NE(results[t][k], static_cast<int>(len)) << t << ":" << k;
      next[t] = i + 1;
      shown++;
    } else if (std::regex_search(rest, m, cut, std::regex_constants::match_continuous)) {
      cuts++;
    } else {
      break;
    }
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << "unparsed output after " << shown << " texts";
  size_t queued_whole = 0, queued_cut = 0;
  for (auto& r : results)
    for (int n : r) {
      queued_whole += n == static_cast<int>(len);
      queued_cut += n > 0 && n < static_cast<int>(len);
    }
  EXPECT_EQ(shown, queued_whole);
  EXPECT_EQ(cuts, queued_cut);
  EXPECT_GT(shown, 100u);
}

using PrintPutConcurrency = console_testing::ConsoleTest;

// Round after round the two puts start together with 20 bytes of room left
// for a 20-byte text: whichever queues first, the text is queued (whole, or
// cut to the 19 bytes the character left), never dropped with room to spare.
TEST_F(PrintPutConcurrency, ACharacterPutNeverMakesAStringPutDropItsText) {
  ASSERT_EQ(LI_OpenPrint(3, 0, 100, 0), 0);  // not blocking: a character put finding no room fails
  const std::string text = "0123456789abcdefghij", filler(80, 'f');
  constexpr int kRounds = 3000;
  std::barrier sync(3);
  std::atomic<int> chr{0}, str{0};
  std::thread putch([&] {
    for (int i = 0; i < kRounds; i++) {
      sync.arrive_and_wait();
      chr = LI_PutCharPrn(3, 'c');
      sync.arrive_and_wait();
    }
  });
  std::thread putstr([&] {
    for (int i = 0; i < kRounds; i++) {
      sync.arrive_and_wait();
      str = LI_PutStringPrn(3, text.data(), 20);
      sync.arrive_and_wait();
    }
  });
  testing::internal::CaptureStdout();  // "------- error" of a character put that found no room
  int dropped = 0, cut = 0, whole = 0;
  char buf[kPrnMsgMax];
  for (int i = 0; i < kRounds; i++) {
    while (LI_GetStringPrn(3, buf) > 0) {
    }
    EXPECT_EQ(LI_PutStringPrn(3, filler.data(), 80), 80);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    if (str == 0) dropped++;
    if (str == 19) {
      cut++;
      EXPECT_EQ(chr.load(), 1);
    }
    if (str == 20) {
      whole++;
      EXPECT_EQ(chr.load(), 0);
    }
  }
  putch.join();
  putstr.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(dropped, 0) << whole << " whole, " << cut << " cut";
  EXPECT_EQ(whole + cut, kRounds);
  LI_ClosePrint(3);
}

}  // namespace
