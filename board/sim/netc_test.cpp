// The relay model on its own: its cipher against the openssl command, its
// diagnostics files read as the console reads them, the capture, the
// releases and its control commands.
#include "board/sim/netc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/openssl_cli.h"
#include "board/testing/test_board.h"

using namespace netc;

namespace {

using testing_board::hex;

// Drives the simulated relay through bsp::dev_ioctl and its diagnostics files, and checks the
// results through those files, the request log and sim::netc_state. Setup must open the device and
// initialise the relay before anything else, because binds are checked against the two address and
// port ranges given there. Sockets made by the bind helper are kept in a shared list, so teardown
// can close them after the device. Tests then add entries, SRTP contexts or SAs, feed frames with
// sim::netc_packet and read back what the driver made of them.
class NetcModel : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    fd_ = bsp::dev_open(kDevice, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
    RelayInitArg init{2, {{0, kRelayIp, 50000, 50007}, {0, kOwn, 8002, 8009}}};
    ASSERT_EQ(ioctl(IOCTL_INIT_RELAY, &init), 0);
  }
  void TearDown() override {
    bsp::dev_close(fd_);
    for (int s : socks_) ::close(s);
  }
  // Folds the -1 and errno convention into one value, so a test can compare a request directly
  // with 0 or with the errno it expects.
  int ioctl(unsigned long req, void* arg) { return bsp::dev_ioctl(fd_, req, arg) == 0 ? 0 : errno; }
  int bind(uint32_t ip, uint16_t port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The socket is recorded before the bind is tried, so teardown closes it even when the
    // expectation below fails.
    socks_.push_back(s);
    RelayBindArg b{s, kStreamRtp, {ip, port, 0, 6, {0, 0, 0, 0, 0, 1}, 0}};
    EXPECT_EQ(ioctl(IOCTL_BIND_RELAY, &b), 0);
    return s;
  }
  std::string file(const char* path) { return testing_board::read_board(path); }

  static constexpr uint32_t kOwn = 0xC6120002;
  int fd_ = -1;
  std::vector<int> socks_;
};

// Each cipher of the driver against the openssl command, both ways.
TEST_F(NetcModel, CipherMatchesOpenssl) {
  const struct {
    const char* cipher;
    uint32_t alg;
    uint32_t key_len, iv_len;
  } cases[] = {{"des-cbc", kAlgDes, 8, 8}, {"des-ede3-cbc", kAlgDes3, 24, 8}, {"aes-128-cbc", kAlgAes, 16, 16},
               {"aes-256-cbc", kAlgAes, 32, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    auto* a = new CryptOpArg{};
    a->op = kCryptEncrypt;
    a->alg = c.alg | kAlgCbc;
    a->len = 32;
    for (int i = 0; i < 32; i++) a->in[i] = static_cast<uint8_t>(i * 3);
    // The alphabet wraps after 26 letters, so only the 32-byte key repeats: key[26] is 'a' again.
    for (uint32_t i = 0; i < c.key_len; i++) a->key[i] = static_cast<uint8_t>('a' + i % 26);
    a->key_len = c.key_len;
    for (uint32_t i = 0; i < c.iv_len; i++) a->iv[i] = static_cast<uint8_t>(0xF0 + i);
    a->iv_len = c.iv_len;
    ASSERT_EQ(ioctl(IOCTL_CRYPT, a), 0);
    auto want = testing_board::openssl_enc(c.cipher, std::vector<uint8_t>(a->in, a->in + 32), a->key, c.key_len, a->iv,
                                           c.iv_len);
    // Exactly 32 bytes shows that no padding block was added; a padded result would be 40 bytes
    // with 8-byte blocks or 48 with 16-byte ones.
    ASSERT_EQ(want.size(), 32u);
    EXPECT_EQ(hex(a->out, 32), hex(want.data(), 32));
    // The ciphertext becomes the input while key, IV and length stay as they were, so this second
    // request has to restore the i * 3 pattern.
    std::memcpy(a->in, a->out, 32);
    a->op = kCryptDecrypt;
    ASSERT_EQ(ioctl(IOCTL_CRYPT, a), 0);
    for (int i = 0; i < 32; i++) EXPECT_EQ(a->out[i], i * 3);
    delete a;
  }
  // Refused: a length that is not whole blocks, a wrong key length.
  auto* a = new CryptOpArg{};
  a->op = kCryptDecrypt;
  a->alg = kAlgDes3 | kAlgCbc;
  // 20 bytes are two and a half 8-byte blocks. Key and IV lengths are right here, so the length is
  // the only thing to refuse.
  a->len = 20;
  a->key_len = 24;
  a->iv_len = 8;
  EXPECT_EQ(ioctl(IOCTL_CRYPT, a), EINVAL);
  // 24 is three whole blocks, which leaves the 16-byte key as the only wrong value.
  a->len = 24;
  a->key_len = 16;
  EXPECT_EQ(ioctl(IOCTL_CRYPT, a), EINVAL);
  delete a;
}

// The files as the console reads them: the five counters after "TOTAL
// PACKETS:", one "%5u:" line per port ending "\n\r", SRTP blocks between
// their markers, the crypt text without key bytes.
TEST_F(NetcModel, DiagnosticsFilesAsTheConsoleReadsThem) {
  int s = bind(kOwn, 8002);
  RelayEntry e{s, 0, {kRelayIp, 50000, 0, 6, {0, 0, 0, 0, 0, 1}, 0}, {kOwn, 8002, 0, 6, {2, 0xDA, 0, 0, 0, 2}, 0},
               0xB8, kEntryFixed, 0, kToDsp};
  ASSERT_EQ(ioctl(IOCTL_ADD_RELAY, &e), 0);
  // The same entry a second time is refused, and the EEXIST it leaves in the log is looked for
  // further down.
  EXPECT_EQ(ioctl(IOCTL_ADD_RELAY, &e), EEXIST);
  sim::netc_packet(true, {});  // not a frame: dropped

  std::string stat = file(kProcStat);
  const char* t = std::strstr(stat.c_str(), "TOTAL PACKETS:");
  ASSERT_NE(t, nullptr);
  unsigned long v[5];
  // The + 1 steps over one character after the colon, and the blanks in the format skip whatever
  // spacing pads the numbers.
  ASSERT_EQ(std::sscanf(t + std::strlen("TOTAL PACKETS:") + 1, " %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4]), 5);
  // The third counter holds drops; the empty frame above is the only packet so far.
  EXPECT_EQ(v[2], 1u);

  std::string ports = file(kProcPorts);
  // A port is printed five wide, so 8002 has a blank before it; searching with that blank keeps a
  // longer number ending in 8002 from matching.
  size_t at = ports.find(" 8002:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(ports.find("\n\r"), std::string::npos);
  // Cuts out this port's line alone, so the checks below cannot be met by text from another port.
  std::string line = ports.substr(at, ports.find("\n\r", at) - at);
  EXPECT_NE(line.find("[rx rtp 16.0.0.1:50000>198.18.0.2:8002]"), std::string::npos) << line;
  EXPECT_LE(line.size(), 167u);

  SrtpCtxArg c{};
  c.flags = kSrtpSsrcGiven;
  c.ip = kOwn;
  c.port = 8002;
  c.policy0 = kSrtpPolicy0;
  c.policy1 = kSrtpPolicy1;
  // A key of one repeated byte makes a leak easy to find: any two neighbouring key bytes printed
  // as hex would read "5a5a".
  std::memset(c.master_key, 0x5A, 16);
  c.ssrc = 0x1234;
  c.fixed = kSrtpFixed;
  ASSERT_EQ(ioctl(IOCTL_SET_SRTP, &c), 0);
  EXPECT_EQ(ioctl(IOCTL_SET_SRTP, &c), EEXIST);
  std::string srtp = file(kProcSrtp);
  EXPECT_EQ(srtp.find(" [RX INFO(index=0)] stream=rtp ip=198.18.0.2 port=8002 ssrc=00001234"), 0u) << srtp;
  // find returns npos, the largest size_t, for missing text, so a missing left-hand marker fails
  // the comparison as well as a misplaced one.
  EXPECT_LT(srtp.find(" [RX INFO(index=1)] stream=rtcp"), srtp.find(" [RX INFO(end)]"));
  EXPECT_LT(srtp.find(" [RX INFO(end)]"), srtp.find(" [TX INFO(end)]"));
  EXPECT_EQ(srtp.find("5a5a"), std::string::npos);

  IpsecSaArg sa{};
  sa.ip = kOwn;
  sa.port = 8002;
  sa.spi = 0x77;
  sa.alg = kAlgDes3 | kAlgCbc;
  sa.key_len = 24;
  std::memset(sa.key, 0x5A, 24);
  sa.eight = 8;
  ASSERT_EQ(ioctl(IOCTL_SET_IPSEC_SA, &sa), 0);
  std::string crypt = file(kProcCrypt);
  EXPECT_NE(crypt.find("[SA] rx mode=0 ip=198.18.0.2 port=8002 spi=00000077 3des-cbc key=<24 bytes>"), std::string::npos);
  // No other value in this file may print as "5a", so the search can be for a single key byte.
  EXPECT_EQ(crypt.find("5a"), std::string::npos);
  std::string text = sim::netc_log_text();
  EXPECT_NE(text.find("IOCTL_SET_IPSEC_SA(101) mode=0 ip=198.18.0.2 port=8002 spi=00000077 alg=0x10002 key=<24 bytes>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("IOCTL_ADD_RELAY(5) sock="), std::string::npos);
  EXPECT_NE(text.find("-> EEXIST"), std::string::npos);
  EXPECT_EQ(text.find("5a5a"), std::string::npos);

  // Releases: SRTP of one direction, then every SA.
  SrtpReleaseArg rel{kSrtpTx, {}};
  ASSERT_EQ(ioctl(IOCTL_RELEASE_SRTP, &rel), 0);
  // The context set above belongs to the receive side, so releasing the transmit direction leaves
  // it in place.
  EXPECT_EQ(sim::netc_state().srtp.size(), 1u);
  // Direction 0 covers the receive side too, which empties the list.
  rel.dir = 0;
  ASSERT_EQ(ioctl(IOCTL_RELEASE_SRTP, &rel), 0);
  EXPECT_TRUE(sim::netc_state().srtp.empty());
  CryptFreeArg fa{0, 0};
  ASSERT_EQ(ioctl(IOCTL_FREE_CRYPT_ALL, &fa), 0);
  EXPECT_TRUE(sim::netc_state().sas.empty());
  RelayFreeAllArg all{};
  ASSERT_EQ(ioctl(IOCTL_FREE_RELAY_ALL, &all), 0);
  EXPECT_TRUE(sim::netc_state().entries.empty());
  EXPECT_EQ(sim::netc_state().binds.size(), 1u) << "bound sockets stay";
}

// A capture request written to relay_dump takes the next matching frame:
// the seventh word is the IPv4 offset, the ninth and tenth the time, the
// frame follows "packet:" as hex.
TEST_F(NetcModel, CaptureOfOnePacket) {
  int s = bind(kOwn, 8004);
  RelayEntry e{s, 0, {kRelayIp, 50002, 0, 6, {0, 0, 0, 0, 0, 1}, 0}, {kOwn, 8004, 0, 6, {}, 0}, 0, kEntryFixed, 0, kToDsp};
  ASSERT_EQ(ioctl(IOCTL_ADD_RELAY, &e), 0);
  FILE* f = bsp::fopen(kProcDump, "w");
  ASSERT_NE(f, nullptr);
  // The address goes in as bare hex, so the request reads "ip=c6120002 port=8004 dest dir=rx no".
  std::fprintf(f, "ip=%x port=%d %s dir=%s %s", kOwn, 8004, "dest", "rx", "no");
  std::fclose(f);
  // 198.18.0.9:4000 -> 198.18.0.2:8004, 4 payload bytes.
  std::vector<uint8_t> frame = {2, 0xDA, 0, 0, 0, 2, 2, 0xDA, 0, 0, 0, 9, 8, 0,  0x45, 0, 0, 32, 0, 1, 0, 0, 64, 17,
                                0, 0, 198, 18, 0, 9, 198, 18, 0, 2, 0x0F, 0xA0, 0x1F, 0x44, 0, 12, 0, 0, 1, 2, 3, 4};
  auto other = frame;
  // Byte 37 is the low byte of the UDP destination port: 14 Ethernet + 20 IPv4 + 2 source port +
  // 1. It turns 0x1F44 (8004) into 0x1F45 (8005).
  other[37] = 0x45;  // port 8005: not the one asked for
  sim::netc_packet(true, other);
  EXPECT_EQ(file(kProcDump).find("packet:"), std::string::npos);
  auto out = sim::netc_packet(true, frame);
  // Capturing only copies the frame; the relay still sends it on.
  EXPECT_FALSE(out.empty());
  std::string dump = file(kProcDump);
  int offset = 0;
  unsigned long sec = 0, usec = 0;
  // Fields read with %* are not counted by sscanf, so ten words give a result of 3.
  ASSERT_EQ(std::sscanf(dump.c_str(), "%*s %*s %*s %*s %*s %*s %d %*s %lu %lu", &offset, &sec, &usec), 3) << dump;
  EXPECT_EQ(offset, 14);
  // A value this large shows that the stamp is wall-clock time since 1970, not time since start.
  EXPECT_GT(sec, 1600000000u);
  EXPECT_LT(usec, 1000000u);
  size_t p = dump.find("packet:");
  ASSERT_NE(p, std::string::npos);
  // The 7 is the length of "packet:". The hex holds the whole frame, Ethernet header included, and
  // nothing may follow it.
  EXPECT_EQ(dump.substr(p + 7), hex(frame.data(), frame.size()));
  // One frame per request: "stop", then nothing more is captured.
  f = bsp::fopen(kProcDump, "w");
  std::fputs("stop", f);
  std::fclose(f);
  sim::netc_packet(true, frame);
  EXPECT_EQ(file(kProcDump), "stop");
}

// Socket checks, ranges and errno injection through the control socket.
TEST_F(NetcModel, RequestChecksAndInjectedFailures) {
  // Opened by hand because the bind helper expects success, and the first attempts here must fail.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socks_.push_back(s);
  RelayBindArg b{s, kStreamRtp, {kOwn, 8010, 0, 6, {}, 0}};
  EXPECT_EQ(ioctl(IOCTL_BIND_RELAY, &b), EADDRNOTAVAIL);  // past the range
  // The last port of the range given at setup, so the upper bound is inclusive.
  b.addr.port = 8009;
  b.sock = 0;  // not a socket of ours
  EXPECT_EQ(ioctl(IOCTL_BIND_RELAY, &b), ENOTSOCK);
  b.sock = s;
  EXPECT_EQ(ioctl(IOCTL_BIND_RELAY, &b), 0);
  // The helper has already bound t, at the top of the other range, so the next request is a second
  // bind of the same socket.
  int t = bind(kRelayIp, 50007);
  b.sock = t;
  EXPECT_EQ(ioctl(IOCTL_BIND_RELAY, &b), EINVAL) << "bound twice";
  RelayDelArg d{s, {kOwn, 1234, 0, 0, {}, 0}};
  EXPECT_EQ(ioctl(IOCTL_DEL_RELAY, &d), ENOENT);
  RelayModeGetArg g{};
  // A number with no open descriptor behind it gives EBADF, unlike descriptor 0 above, which gave
  // ENOTSOCK.
  g.sock = 12345;
  EXPECT_EQ(ioctl(IOCTL_GET_RELAY, &g), EBADF);

  // Request 7 is IOCTL_GET_RELAY and errno 5 is EIO; the count of 2 makes two calls fail and lets
  // the third through.
  EXPECT_EQ(sim::run_ctl("netc fail 7 5 2"), "ok\n");
  g.sock = s;
  EXPECT_EQ(ioctl(IOCTL_GET_RELAY, &g), EIO);
  EXPECT_EQ(ioctl(IOCTL_GET_RELAY, &g), EIO);
  EXPECT_EQ(ioctl(IOCTL_GET_RELAY, &g), 0);
  EXPECT_NE(sim::run_ctl("netc log 3").find("IOCTL_GET_RELAY(7) sock="), std::string::npos);
  // Only s and t count; the refused binds left nothing behind.
  EXPECT_NE(sim::run_ctl("netc").find("relay initialised, 2 sockets"), std::string::npos);
  // Called without the wrapper, to check the raw -1 as well as errno.
  EXPECT_EQ(bsp::dev_ioctl(fd_, 99, &g), -1);
  EXPECT_EQ(errno, ENOTTY);

  ThreadTraceArg* tr = new ThreadTraceArg{};
  tr->tid = static_cast<int32_t>(::gettid());
  // On the way in len is the room in text; on return it is the length of the text, which the
  // string below relies on.
  tr->len = kTraceCapacity;
  ASSERT_EQ(ioctl(IOCTL_THREAD_TRACE, tr), 0);
  EXPECT_EQ(std::string(tr->text, tr->len).rfind("Name:", 0), 0u);
  // Far above the highest thread id Linux hands out, so no such thread can exist.
  tr->tid = 0x7FFFFFF0;
  EXPECT_EQ(ioctl(IOCTL_THREAD_TRACE, tr), ESRCH);
  delete tr;
}

}  // namespace
