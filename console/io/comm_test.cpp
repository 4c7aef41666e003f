// Console lines: the serial console through a real pseudo-terminal (the
// line discipline the console's settings ask for), the console-off switch
// of the power-supply monitor, and the virtual-line table.
#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "console/testing/console_fixture.h"

namespace {

using console_testing::ConsoleTest;

// Reads from the serial line until n characters came (10 s at most: a
// busy machine may be slow to pass typed keys on).
std::string read_serial(int line, size_t n) {
  std::string s;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s.size() < n && std::chrono::steady_clock::now() < end) {
    uint8_t c;
    if (COMM_Get_Char(line, &c) == 1)
      s.push_back(static_cast<char>(c));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

TEST_F(ConsoleTest, SerialLineTranslatesLineEndsBothWays) {
  ASSERT_GE(devSDC_0.fd, 0);
  const char out[] = "ab\ncd\n\r";
  EXPECT_EQ(COMM_Put_String(0, out, 7), 7);
  EXPECT_EQ(term_.wait_bytes(9), "ab\r\ncd\r\n\r");
  // A typed carriage return arrives as a line feed; nothing is echoed.
  term_.type("x\ry");
  EXPECT_EQ(read_serial(0, 3), "x\ny");
  EXPECT_EQ(term_.got(), "ab\r\ncd\r\n\r");
}

TEST_F(ConsoleTest, PeekedCharacterIsReadOnce) {
  term_.type("q");
  for (int i = 0; i < 10000 && COMM_Recv_Bytes(0) != 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(COMM_Recv_Bytes(0), 1);
  EXPECT_EQ(COMM_Recv_Bytes(0), 1);  // held, still waiting
  uint8_t c = 0;
  EXPECT_EQ(COMM_Get_Char(0, &c), 1);
  EXPECT_EQ(c, 'q');
  EXPECT_EQ(COMM_Get_Char(0, &c), -1);
  EXPECT_EQ(COMM_Recv_Bytes(0), -1);
}

TEST_F(ConsoleTest, ConsoleOffSilencesTheLineButNotTheBypass) {
  COMM_Uart_OnOff(0, 0);
  EXPECT_EQ(COMM_Put_String(0, "hidden", 6), 6);
  EXPECT_EQ(COMM_Put_Char(0, 'h'), 0);
  term_.type("zy");
  // the keys reach the bypass (whenever a busy machine passes them on),
  // never the console: with "y" still there, the console reads nothing
  uint8_t c = 0;
  int got = -1;
  for (int i = 0; i < 10000 && (got = COMM_Get_PsuChar(&c)) != 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(COMM_Get_Char(0, &c), -1);
  EXPECT_EQ(COMM_Recv_Bytes(0), 0);
  for (int i = 0; i < 10000 && (got = COMM_Get_PsuChar(&c)) != 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(COMM_Put_PsuChar(0x15), 0);
  EXPECT_EQ(term_.wait_bytes(1), "\x15");
  COMM_Uart_OnOff(0, 1);
  COMM_Put_String(0, "back", 4);
  EXPECT_EQ(term_.wait_bytes(5), "\x15" "back");
}

TEST_F(ConsoleTest, MissingSerialDeviceKeepsTheLineSilent) {
  board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}, {"absent", "/dev/ttyS0"}});
  COMM_Initialize(nullptr, 0, 0);
  EXPECT_LT(devSDC_0.fd, 0);
  EXPECT_EQ(COMM_Put_String(0, "x", 1), 1);
  uint8_t c;
  EXPECT_EQ(COMM_Get_Char(0, &c), -1);
  EXPECT_EQ(COMM_Recv_Bytes(0), -1);
}

// A virtual line whose callbacks record what reaches them.
struct FakeLine {
  static inline std::vector<std::string> closed;
  static int recv(uint8_t*, void*) { return 0; }
  static int send(uint8_t, void*) { return 1; }
  static void close(void* ctx, LineFunc*) { closed.push_back(static_cast<const char*>(ctx)); }
};

TEST_F(ConsoleTest, VirtualLineTable) {
  FakeLine::closed.clear();
  auto open = [](int line, const char* name) {
    return COMM_Open_Line_IF(line, FakeLine::recv, FakeLine::send, nullptr, nullptr, nullptr, FakeLine::close, name,
                             static_cast<int>(std::strlen(name) + 1));
  };
  EXPECT_EQ(COMM_Get_Line_Free(), 2);
  ASSERT_NE(open(2, "two"), nullptr);
  ASSERT_NE(open(3, "three"), nullptr);
  EXPECT_EQ(COMM_Get_Line_Free(), 4);
  for (int l = 4; l <= 6; l++) ASSERT_NE(open(l, "more"), nullptr);
  EXPECT_EQ(COMM_Get_Line_Free(), COMM_ERR_NOLINE);
  EXPECT_EQ(open(7, "seven"), nullptr);
  EXPECT_EQ(open(1, "serial"), nullptr);

  // Operations a line lacks, lines that do not exist, free lines.
  EXPECT_EQ(COMM_Put_Char(7, 'a'), COMM_ERR_LINE);
  EXPECT_EQ(COMM_Put_Char(2, 'a'), 1);
  EXPECT_EQ(COMM_Put_String(2, "ab", 2), 0);  // no send block
  EXPECT_EQ(COMM_Recv_Bytes(2), -1);          // no ready test
  COMM_Close_Line_IF(3);
  EXPECT_EQ(COMM_Put_Char(3, 'a'), COMM_ERR_LINE);
  EXPECT_EQ(COMM_Get_Line_Free(), 3);
  // The close callback saw its own context copy, once.
  COMM_Close_Line_IF(3);
  EXPECT_EQ(FakeLine::closed, std::vector<std::string>{"three"});
  for (int l : {2, 4, 5, 6}) COMM_Close_Line_IF(l);
  EXPECT_EQ(FakeLine::closed.size(), 5u);
}

// What a TCP line passes on of what its client sent: a CR LF or CR NUL (a
// telnet client's Enter) is one CR, whether the two come together or apart;
// every other pair stays as it came.
TEST_F(ConsoleTest, TcpLineTakesCrLfAndCrNulForOneEnter) {
  struct Case {
    const char* what;
    std::vector<std::string> sent;  // each sent once the one before was read
    std::string got;
  } cases[] = {
      {"CR LF", {"ab\r\ncd"}, "ab\rcd"},
      {"CR NUL", {std::string("ab\r\0cd", 6)}, "ab\rcd"},
      {"CR, then LF apart", {"ab\r", "\ncd"}, "ab\rcd"},
      {"CR CR LF", {"\r\r\n"}, "\r\r"},
      {"LF CR", {"\n\r"}, "\n\r"},
      {"LF LF", {"\n\n"}, "\n\n"},
      {"NUL alone", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
      {"CR LF LF", {"\r\n\n"}, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_NE(COMM_Open_Line_IF(2, ETHER_Recv_Char, ETHER_Send_Char, ETHER_Recv_Packet, ETHER_Send_Packet,
                                ETHER_Check_Rx_Bytes, ETHER_Close, &sv[0], sizeof sv[0]),
              nullptr);
    std::string got;
    for (const auto& part : c.sent) {
      ASSERT_EQ(::write(sv[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
      uint8_t ch;
      while (COMM_Get_Char(2, &ch) == 1) got.push_back(static_cast<char>(ch));
    }
    EXPECT_EQ(got, c.got);
    COMM_Close_Line_IF(2);
    ::close(sv[1]);
  }
}

TEST_F(ConsoleTest, LinePropertyQueries) {
  EXPECT_EQ(COMM_Get_Baud_Rate(0), 0);
  for (auto* q : {COMM_Get_Parity, COMM_Get_Data_Bits, COMM_Get_Stop_Bits, COMM_Get_Flow_Control}) {
    EXPECT_EQ(q(0), 0);
    EXPECT_EQ(q(1), 0);
    EXPECT_EQ(q(2), COMM_ERR_LINE);
  }
}

}  // namespace
