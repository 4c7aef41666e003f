// Test fixture of the console's diagnostics: a board root, console lines
// as the shell types them and what the command printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "console/io/chan.h"
#include "console/par.h"

namespace console_testing {

inline ParArgs parsed(const std::string& line) {
  ParArgs a{};
  std::snprintf(a.line, sizeof a.line, "%s", line.c_str());
  par_parse(&a);
  return a;
}

class DiagTest : public ::testing::Test {
 protected:
  explicit DiagTest(const std::map<std::string, std::string>& conf = {}) : board_(conf) {
    // What a command prints reaches standard output while print channel 0
    // is closed (an earlier test of the program may have left it open).
    LI_ClosePrint(0);
  }
  // Runs a command handler on a typed line; what it printed.
  std::string run(void (*handler)(ParArgs*), const std::string& line) {
    ParArgs a = parsed(line);
    testing::internal::CaptureStdout();
    handler(&a);
    return testing::internal::GetCapturedStdout();
  }
  void put(const std::string& board_path, const std::string& text) {
    std::string dir = board_.host(board_path.substr(0, board_path.rfind('/')));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Replaced whole, as the driver does, so a reader never sees half of it.
    std::string path = board_.host(board_path), tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
  }
  testing_board::BoardRoot board_;
};

}  // namespace console_testing
