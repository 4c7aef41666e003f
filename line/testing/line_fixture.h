// Test fixture of the line tests: a simulated board of a given model with
// its LCF codecs, the gateway's probe and line start-up, the event queue
// read back, and ticks run one by one as the main loop runs them.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/lcf.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/testing/peer_queues.h"
#include "line/line_if.h"
#include "line/spi.h"
#include "voice/voice_if.h"

namespace line_test {

// board.conf of a model: "DAXL4", "DAXL8", "DAXL32"; LCF board unless said.
inline std::map<std::string, std::string> model_conf(const std::string& model, int issue = 0,
                                                     const std::string& board = "LCF") {
  std::map<std::string, std::string> c = {{"board_type", board}, {"board_issue", std::to_string(issue)},
                                          {"watchdog_reset", "0"}};
  if (model == "DAXL4") c.insert({{"cpu_type", "11"}, {"ports", "4"}});
  if (model == "DAXL8") c.insert({{"cpu_type", "12"}, {"ports", "8"}});
  if (model == "DAXL32") c.insert({{"cpu_type", "15"}});
  return c;
}

// The line state as at load (tests of one binary share a process).
inline void reset_line_state() {
  SLTG_LineReset();
  VP_VoiceReset();
}

// A started line subsystem on a simulated board.
class Lines {
 public:
  explicit Lines(const std::map<std::string, std::string>& conf, uint16_t nation = 0x82FF)
      : board_(conf) {
    peer_test::reset_peer_state();
    reset_line_state();
    testing::internal::CaptureStdout();
    GW_GetCpuType();
    SLTG_InitGpio();
    SLTG_InitBoardLines();
    g_usNationCode = nation;
    SLTG_InitTimeValues();
    SLTG_InitSPI();
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 33; i++) {
      uint8_t id[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(i)};
      std::memcpy(&g_dwCallID[i], id, 4);
    }
  }
  // One line tick as the main loop runs it: the line services, then the
  // tick counter.
  void tick(int n = 1) {
    for (int i = 0; i < n; i++) {
      SLTG_Services(TimeCountInterval.load());
      TimeCountInterval++;
    }
  }
  struct Event {
    int tick;      // ticks run when it was sent (1 = the first tick)
    int port;      // call-ID index: the port (port - 4 on the 4-line model)
    uint8_t code;
    std::vector<uint8_t> body;
    bool operator==(const Event& o) const {
      return tick == o.tick && port == o.port && code == o.code && body == o.body;
    }
  };
  // Ticks n times, collecting the events sent in each.
  std::vector<Event> run(int n) {
    std::vector<Event> v;
    for (int i = 0; i < n; i++) {
      tick();
      ran_++;
      for (auto& s : queues_.sent()) {
        int idx = s.msg.size() >= 4 ? s.msg[3] : -1;
        v.push_back({ran_, idx, s.code(), s.ies()});
      }
    }
    return v;
  }
  void restart_count() { ran_ = 0; }
  peer_test::Queues& queues() { return queues_; }
  bool queues_ok() const { return queues_.ok(); }

 private:
  testing_board::BoardRoot board_;
  peer_test::Queues queues_;
  int ran_ = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Lines::Event& e) {
  os << "{tick " << e.tick << ", port " << e.port << ", code " << int(e.code) << ", body";
  for (uint8_t b : e.body) os << " " << int(b);
  return os << "}";
}

}  // namespace line_test
