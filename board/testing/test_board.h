// Test fixture: a fresh simulated board root (temporary directory holding a
// board.conf) made the working directory for the test's duration.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace testing_board {

// Makes the board root and enters it; the destructor leaves and removes it.
class BoardRoot {
 public:
  explicit BoardRoot(const std::map<std::string, std::string>& conf = {}) : BoardRoot(InFolder{"/tmp"}, conf) {}
  // In another folder (the fuzzing harnesses: a tmpfs).
  struct InFolder {
    std::string path;
  };
  BoardRoot(const InFolder& parent, const std::map<std::string, std::string>& conf);
  ~BoardRoot();
  BoardRoot(const BoardRoot&) = delete;
  BoardRoot& operator=(const BoardRoot&) = delete;
  const std::string& dir() const { return dir_; }
  // Host path of a board path ("/home/config1" -> dir + "/home/config1").
  std::string host(const std::string& board_path) const { return dir_ + board_path; }
  void write_conf(const std::map<std::string, std::string>& conf);

 private:
  std::string dir_;
  std::string old_cwd_;
};

class BoardTest : public ::testing::Test {
 protected:
  BoardRoot board_;
};

// Reads a whole host file ("" when missing).
std::string slurp(const std::string& host_path);
// Reads a whole board file as the program does, through the seam ("" when
// missing): a model's files are up to date then.
std::string read_board(const std::string& board_path);

}  // namespace testing_board
