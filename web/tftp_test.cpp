// The TFTP client against a scripted server on a loopback address of its
// own (port 69, a transfer port per transfer): blocks, duplicates, blocks
// out of order, bad CRCs, other senders, errors, silence and the upgrade
// confirmation, as packets on real sockets.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "web/tftp.h"
#include "web/testing/fw_fixture.h"

using namespace fwtest;
using Clock = std::chrono::steady_clock;

namespace {

struct Packet {
  std::string bytes;
  uint16_t to_port;  // the server socket it reached
  double t;          // seconds since the request
};

// One UDP socket of the scripted server.
struct Sock {
  int fd = -1;
  uint16_t port = 0;
  Sock(uint32_t ip, uint16_t p) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(p);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << p;
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Sock() { ::close(fd); }
};

class Server {
 public:
  explicit Server(uint32_t ip) : ip_(ip), listen_(ip, kTftpPort), tid_(ip, 0), other_(ip, 0) {}
  ~Server() {
    stop_ = true;
    join();
  }
  void join() {
    if (th_.joinable()) th_.join();
  }
  // The script runs on the server thread once the read request came.
  void run(std::function<void(Server&)> script) {
    th_ = std::thread([this, script] {
      if (!wait_request()) return;
      script(*this);
    });
  }
  void data(uint16_t block, const std::string& d, bool crc, bool bad_crc = false, Sock* from = nullptr) {
    std::string p = be16(TFTP_DATA) + be16(block);
    if (crc) p += be32(EccCrc32(0, reinterpret_cast<const uint8_t*>(d.data()), d.size()) ^ (bad_crc ? 1u : 0u));
    send(p + d, from ? *from : tid_);
  }
  void error(uint16_t code, const char* msg) { send(be16(TFTP_ERROR) + be16(code) + msg + std::string(1, '\0'), tid_); }
  void raw(const std::string& p) { send(p, tid_); }
  // Sends the packet from `from` to the client over and over for a while.
  void flood(Sock& from, const std::string& p, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && !stop_) {
      send(p, from);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Waits for the next packet to the transfer port; "" after the time-out.
  std::string next(double timeout_s = 5) {
    auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (Clock::now() < end && !stop_) {
      if (auto p = take(tid_); !p.empty()) return p;
      if (auto p = take(listen_); !p.empty()) continue;  // re-requests are logged only
    }
    return "";
  }
  // Collects packets for a while.
  void listen_for(double s) {
    auto end = Clock::now() + std::chrono::duration<double>(s);
    while (Clock::now() < end && !stop_) {
      take(tid_);
      take(listen_);
    }
  }
  std::vector<Packet> log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  Sock& other() { return other_; }
  Sock& listen_sock() { return listen_; }
  uint16_t tid_port() const { return tid_.port; }
  uint16_t listen_port() const { return listen_.port; }

 private:
  bool wait_request() {
    auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end && !stop_)
      if (!take(listen_).empty()) return true;
    return false;
  }
  std::string take(Sock& s) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) return "";
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) return "";
    std::lock_guard<std::mutex> g(mu_);
    if (log_.empty()) t0_ = Clock::now();
    client_ = from;
    log_.push_back({std::string(buf, static_cast<size_t>(n)), s.port,
                    std::chrono::duration<double>(Clock::now() - t0_).count()});
    return log_.back().bytes;
  }
  void send(const std::string& p, Sock& s) {
    sockaddr_in c;
    {
      std::lock_guard<std::mutex> g(mu_);
      c = client_;
    }
    ::sendto(s.fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&c), sizeof c);
  }

  uint32_t ip_;
  Sock listen_, tid_, other_;
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Packet> log_;
  sockaddr_in client_{};
  Clock::time_point t0_ = Clock::now();
};

std::string ack(uint16_t b) { return be16(TFTP_ACK) + be16(b); }

class Tftp : public ::testing::Test {
 protected:
  // A loopback address of this test process, so parallel tests never meet.
  Tftp() : ip_(htonl(0x7F000000u | ((static_cast<uint32_t>(::getpid()) % 0xFFFD) + 2) << 8 | 7)) {}
  uint32_t ip_;
};

TEST(TftpCrc, CheckValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {{"123456789", 0x89A1897F}, {"abc", 0x2C17398C}, {"", 0}};
  for (auto& c : cases)
    EXPECT_EQ(c.crc, EccCrc32(0, reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text))) << c.text;
}

// What one call of the CRC receiver returns, and what it prints and
// acknowledges, for the packets that can come.
TEST_F(Tftp, CrcReceiverOutcomes) {
  testing_board::BoardRoot board;
  const std::string full = pattern(512, 41), last = pattern(100, 42);
  auto crc_data = [](uint16_t block, const std::string& d, uint32_t flip = 0) {
    return be16(TFTP_DATA) + be16(block) +
           be32(EccCrc32(0, reinterpret_cast<const uint8_t*>(d.data()), d.size()) ^ flip) + d;
  };
  const uint32_t kData = static_cast<uint32_t>(TFTP_STATE_DATA) << 16, kLast = static_cast<uint32_t>(TFTP_STATE_LAST) << 16,
                 kFailed = static_cast<uint32_t>(TFTP_STATE_FAILED) << 16;
  struct Case {
    const char* what;
    std::vector<std::string> packets;
    int result;
    std::string data;
    uint32_t status;
    std::vector<const char*> texts;
    int acks;  // acknowledgements of block 1
  } cases[] = {
      {"a full block", {crc_data(1, full)}, 512, full, kData, {"Tftp - received block 1\r\n"}, 1},
      {"the last block", {crc_data(1, last)}, 100, last, kLast, {"Tftp - received last block\r\n"}, 1},
      {"an empty last block", {crc_data(1, "")}, 0, "", kLast, {"Tftp - received last block\r\n"}, 1},
      {"a damaged block, then the good one",
       {crc_data(1, last, 0x100), crc_data(1, last)}, 100, last, kLast,
       {"Tftp - bad CRC data received #1 \r\n", "Tftp - received last block\r\n"}, 1},
      {"a block ahead of its turn", {crc_data(2, full), crc_data(1, last)}, 100, last, kLast,
       {"Tftp - bad data received #2 expected 1\r\n"}, 1},
      {"a DATA packet without room for its CRC", {be16(TFTP_DATA) + be16(1) + "abc", crc_data(1, last)}, 100, last,
       kLast, {"Tftp - received last block\r\n"}, 1},
      {"an unknown opcode", {be16(9) + be16(1) + be32(0), crc_data(1, last)}, 100, last, kLast, {}, 1},
      {"file not found", {be16(TFTP_ERROR) + be16(1) + "File not found" + std::string(1, '\0')}, 0, "", kFailed | 1,
       {"Tftp - file not found\r\n"}, 0},
      {"another error", {be16(TFTP_ERROR) + be16(0x0203) + "Disk full" + std::string(1, '\0')}, 0, "", kFailed | 3, {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server srv(ip_);
    srv.run([&](Server& s) {
      for (auto& p : c.packets) s.raw(p);
      if (c.acks) {
        EXPECT_EQ(ack(1), s.next());
      }
      s.listen_for(0.1);
    });
    TftpSession* t = TftpOpen(ip_, "41G");
    ASSERT_NE(nullptr, t);
    uint8_t buf[2048];
    testing::internal::CaptureStdout();
    int n = _TftpGetBlockWithCRC(t, buf, sizeof buf);
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.result, n);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n > 0 ? n : 0)) == c.data);
    EXPECT_EQ(c.status, TftpStatus(t));
    size_t at = 0;
    for (const char* text : c.texts) {
      size_t p = log.find(text, at);
      EXPECT_NE(std::string::npos, p) << text << " in " << log;
      if (p != std::string::npos) at = p;
    }
    if (c.status != (kFailed | 1)) {
      EXPECT_EQ(std::string::npos, log.find("file not found"));
    }
    srv.join();
    TftpClose(t);
    int acks = 0;
    for (auto& p : srv.log())
      if (p.to_port == srv.tid_port() && p.bytes == ack(1)) acks++;
    EXPECT_EQ(c.acks, acks);
  }
}

TEST_F(Tftp, OpenRefusesWhatCannotBeRequested) {
  testing_board::BoardRoot board;
  EXPECT_EQ(nullptr, TftpOpen(ip_, nullptr));
  EXPECT_EQ(nullptr, TftpOpen(ip_, std::string(64, 'n').c_str()));
  EXPECT_EQ(nullptr, TftpOpen(0, "41G"));
  EXPECT_EQ(nullptr, TftpOpen(0xFFFFFFFFu, "41G"));
  Server srv(ip_);
  TftpSession* t = TftpOpen(ip_, std::string(63, 'n').c_str());
  ASSERT_NE(nullptr, t);
  srv.listen_for(0.3);
  auto log = srv.log();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(be16(TFTP_RRQ) + std::string(63, 'n') + std::string(1, '\0') + "octet" + std::string(1, '\0'), log[0].bytes);
  uint8_t buf[2048];
  EXPECT_EQ(0, TftpRead(t, buf, 1500));  // below the smallest buffer
  TftpClose(t);
}

TEST_F(Tftp, CrcBlocksWithDuplicatesDisorderAndDamage) {
  testing_board::BoardRoot board;
  std::string file = pattern(1300, 31);
  Server srv(ip_);
  srv.run([&](Server& s) {
    s.data(1, file.substr(0, 512), true);
    EXPECT_EQ(ack(1), s.next());
    s.data(1, file.substr(0, 512), true);          // duplicate: re-acknowledged once it is quiet
    EXPECT_EQ(ack(1), s.next());
    s.data(3, file.substr(1024), true);             // ahead of its turn: ignored
    s.data(2, file.substr(512, 512), true, true);   // bad CRC: dropped, not acknowledged
    s.data(2, file.substr(512, 512), true, false, &s.other());  // another port: ignored
    s.data(2, file.substr(512, 512), true);
    EXPECT_EQ(ack(2), s.next());
    s.data(3, file.substr(1024), true);
    EXPECT_EQ(ack(3), s.next());
    s.listen_for(0.5);
  });
  TftpSession* t = TftpOpen(ip_, "41G");
  ASSERT_NE(nullptr, t);
  std::string got;
  uint8_t buf[2048];
  for (int n; (n = TftpReadWithCRC(t, buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  EXPECT_TRUE(got == file);
  EXPECT_EQ(static_cast<uint32_t>(TFTP_STATE_LAST) << 16, TftpStatus(t));
  EXPECT_EQ(0, TftpReadWithCRC(t, buf, sizeof buf));  // the transfer's end
  TftpUpgradeOK(t);
  TftpClose(t);
  srv.join();
  std::vector<std::string> acks;
  int confirmations = 0;
  for (auto& p : srv.log()) {
    if (p.to_port != srv.tid_port()) continue;
    if (p.bytes == std::string("\x00\x04\x00\x00\xff\xff", 6)) confirmations++;
    else acks.push_back(p.bytes);
  }
  EXPECT_EQ((std::vector<std::string>{ack(1), ack(1), ack(2), ack(3)}), acks);
  EXPECT_EQ(5, confirmations);  // to the server's transfer port
}

TEST_F(Tftp, FileOfWholeBlocksEndsWithAnEmptyOne) {
  testing_board::BoardRoot board;
  std::string file = pattern(512, 32);
  Server srv(ip_);
  srv.run([&](Server& s) {
    s.data(1, file, false);
    EXPECT_EQ(ack(1), s.next());
    s.data(2, "", false);
    EXPECT_EQ(ack(2), s.next());
  });
  TftpSession* t = TftpOpen(ip_, "41G");
  uint8_t buf[2048];
  EXPECT_EQ(512, TftpRead(t, buf, sizeof buf));
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(buf), 512) == file);
  EXPECT_EQ(0, TftpRead(t, buf, sizeof buf));
  EXPECT_EQ(static_cast<uint32_t>(TFTP_STATE_LAST) << 16, TftpStatus(t));
  srv.join();  // the server has taken the last acknowledgement
  TftpClose(t);
}

TEST_F(Tftp, ServerErrorEndsTheTransfer) {
  testing_board::BoardRoot board;
  struct Case {
    uint16_t code;
    uint32_t status;
  } cases[] = {{1, static_cast<uint32_t>(TFTP_STATE_FAILED) << 16 | 1},
               {0x0102, static_cast<uint32_t>(TFTP_STATE_FAILED) << 16 | 2}};
  for (auto& c : cases) {
    Server srv(ip_);
    srv.run([&](Server& s) { s.error(c.code, "no such file"); });
    TftpSession* t = TftpOpen(ip_, "41G");
    uint8_t buf[2048];
    EXPECT_EQ(0, TftpReadWithCRC(t, buf, sizeof buf));
    EXPECT_EQ(c.status, TftpStatus(t));
    EXPECT_EQ(0, TftpReadWithCRC(t, buf, sizeof buf));  // failed stays failed
    srv.join();
    TftpClose(t);
  }
}

// Board time driven by the test: 30 ms of it per real millisecond, so 30 s
// of silence pass in about a second. The client's quiet passes still take
// 10 ms of real time (about 0.3 s of board time), which bounds how exactly
// the retries can be placed. Requests are stamped in board time.
class DrivenClock {
 public:
  // listen: the socket whose packets are stamped, or null when a scripted
  // server takes them.
  explicit DrivenClock(Sock* listen) {
    sim::clock_drive(true);
    t0_ = bsp::mono_ns();
    clock_ = std::thread([this] {
      while (run_) {
        sim::clock_advance_ns(30000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    stamp_ = std::thread([this, listen] {
      while (run_ && listen) {
        pollfd p{listen->fd, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) continue;
        char buf[600];
        ssize_t n = ::recv(listen->fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> g(mu_);
        packets_.push_back({std::string(buf, static_cast<size_t>(n)), 0, seconds()});
      }
    });
  }
  ~DrivenClock() {
    run_ = false;
    clock_.join();
    stamp_.join();
    sim::clock_drive(false);
  }
  double seconds() const { return static_cast<double>(bsp::mono_ns() - t0_) / 1e9; }
  // What reached port 69, stamped in board seconds since the start.
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
  }

 private:
  uint64_t t0_ = 0;
  std::atomic<bool> run_{true};
  std::mutex mu_;
  std::vector<Packet> packets_;
  std::thread clock_, stamp_;
};

TEST_F(Tftp, SilenceBringsRequestsAgainThenGivesUp) {
  testing_board::BoardRoot board;
  Server srv(ip_);
  std::vector<Packet> packets;
  double took;
  {
    DrivenClock clock(&srv.listen_sock());
    TftpSession* t = TftpOpen(ip_, "41G");
    ASSERT_NE(nullptr, t);
    uint8_t buf[2048];
    EXPECT_EQ(0, TftpReadWithCRC(t, buf, sizeof buf));
    took = clock.seconds();
    EXPECT_EQ(static_cast<uint32_t>(TFTP_STATE_FAILED) << 16 | TFTP_ERR_TIMEOUT, TftpStatus(t));
    TftpClose(t);
    // The give-up ERROR is out; let the stamp thread take it.
    for (int i = 0; i < 500 && clock.packets().size() < 5; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    packets = clock.packets();
  }
  std::vector<double> requests;
  for (auto& p : packets)
    if (p.bytes.substr(0, 2) == be16(TFTP_RRQ)) requests.push_back(p.t);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(be16(TFTP_ERROR) + be16(0) + be16(0), packets.back().bytes);  // the give-up ERROR 0
  ASSERT_EQ(4u, requests.size());  // at 0, 7.5, 15 and 22.5 s of board time
  for (size_t i = 1; i < 4; i++) EXPECT_NEAR(7.5 * static_cast<double>(i), requests[i] - requests[0], 1.0) << i;
  EXPECT_NEAR(30.0, took, 1.0);
}

// Packets of other senders are ignored, and their passes count: a stream
// of them never keeps a read from ending after 30 s of board time.
TEST_F(Tftp, OtherSendersNeverHoldAReadOpen) {
  testing_board::BoardRoot board;
  const std::string block = pattern(512, 43);
  auto crc_data = [](uint16_t b, const std::string& d) {
    return be16(TFTP_DATA) + be16(b) + be32(EccCrc32(0, reinterpret_cast<const uint8_t*>(d.data()), d.size())) + d;
  };
  struct Case {
    const char* what;
    bool first_block;  // the server's block 1 comes first, then the stream
    bool other_address;  // the stream's sender: another address, else the server's address on another port
  } cases[] = {
      {"another address before the first block", false, true},
      {"another address after the first block", true, true},
      {"the server's address on another port after the first block", true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server srv(ip_);
    Sock foreign(htonl(ntohl(ip_) + 2), 0);
    Sock& from = c.other_address ? foreign : srv.other();
    double took = 0;
    {
      DrivenClock clock(nullptr);
      srv.run([&](Server& s) {
        if (c.first_block) {
          s.data(1, block, true);
          EXPECT_EQ(ack(1), s.next());
        }
        s.flood(from, crc_data(c.first_block ? 2 : 1, block), 4.0);  // about 120 s of board time
      });
      std::unique_ptr<TftpSession, void (*)(TftpSession*)> t(TftpOpen(ip_, "41G"), TftpClose);
      ASSERT_NE(nullptr, t);
      uint8_t buf[2048];
      if (c.first_block) {
        EXPECT_EQ(512, TftpReadWithCRC(t.get(), buf, sizeof buf));
      }
      double start = clock.seconds();
      EXPECT_EQ(0, TftpReadWithCRC(t.get(), buf, sizeof buf));
      took = clock.seconds() - start;
      EXPECT_EQ(static_cast<uint32_t>(TFTP_STATE_FAILED) << 16 | TFTP_ERR_TIMEOUT, TftpStatus(t.get()));
      srv.join();
    }
    EXPECT_NEAR(30.0, took, 1.5);
  }
}

}  // namespace
