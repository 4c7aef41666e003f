// The FTP client's dialog against a scripted server on a loopback address
// of its own: replies split or joined across reads, data connections from
// the wrong address, data beyond the announced size, a data address
// elsewhere, a refusing greeting. The whole download with its reset runs
// end to end against a real FTP server (upgrade_e2e.py).
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/base/gw_initval.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/ftpcli.h"
#include "web/testing/fw_fixture.h"

using namespace fwtest;

namespace {

int tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in addr(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  return a;
}

// One line from a socket (without CR LF); "" when it closed or timed out.
std::string line(int fd) {
  std::string out;
  char c;
  // One byte is taken per recv so that text behind the LF stays in the socket for the next call.
  // The 5 s wait starts anew with each byte, and a close or time-out in mid-line returns the
  // characters gathered so far.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1) return out;
    if (c == '\n') break;
    if (c != '\r') out += c;
  }
  return out;
}

// MSG_NOSIGNAL turns a send to a client that has already hung up into an error return; without it
// SIGPIPE would end the test process.
void say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

class FtpDialog : public FwBoard {
 protected:
  void SetUp() override {
    FwBoard::SetUp();
    ip_ = htonl(0x7F000000u | ((static_cast<uint32_t>(::getpid()) % 0xFFFD) + 2) << 8 | 9);
    g_dwLocalIpAddr = ip_;
    const uint8_t mac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};
    std::memcpy(g_oMacAddress, mac, 6);
    listen_ = tcp_socket();
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addr(ip_, kFtpServerPort);
    ASSERT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // Listening before the dialog starts lets the client's connect succeed from the backlog, even
    // when the server thread has not reached accept4 yet.
    ASSERT_EQ(0, ::listen(listen_, 2));
    buffer_.assign(kFtpBufferSize, 0);
    // The client state is one global shared by the tests, so it is closed and set up afresh here.
    // Its staging pointer borrows the fixture's buffer, which has to outlive the dialog.
    _FTPCliSocketClose();
    strFTPCliSocket.upgradeDone = 0;
    strFTPCliSocket.staging = buffer_.data();
    strFTPCliSocket.server = addr(ip_, kFtpServerPort);
  }
  void TearDown() override {
    // dialog() returns without joining when no control connection came up, and destroying a
    // std::thread that is still joinable ends the process.
    if (server_.joinable()) server_.join();
    _FTPCliSocketClose();
    ::close(listen_);
  }
  // The server side runs on its own thread with the accepted control
  // connection; the dialog runs here.
  uint8_t dialog(bool passive, std::function<void(int)> script) {
    strFTPCliSocket.passive = passive ? 1 : 0;
    server_ = std::thread([this, script] {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      script(c);
      ::close(c);
    });
    if (!_FTPOpenControl()) return 0;
    uint8_t r = _FTPCLI_ProcessCMD();
    _FTPCliSocketClose();
    // After the join, the strings the script filled by reference can be read by the test without a
    // race.
    server_.join();
    return r;
  }

 public:
  // Login and TYPE; returns the PORT or PASV line.
  std::string login(int c) {
    // Each reply releases the client's next command: 220 brings USER, 331 PASS, 230 TYPE and 200
    // the PORT or PASV line. The method is public because a refusal case calls it through an
    // FtpDialog pointer, which the derived test class may not do with a protected member.
    say(c, "220 ready\r\n");
    user_ = line(c);
    say(c, "331 password\r\n");
    pass_ = line(c);
    say(c, "230 in\r\n");
    type_ = line(c);
    say(c, "200 binary\r\n");
    return line(c);
  }

 protected:
  // Connects to the client's PORT listener from the address given.
  int data_from(uint32_t src) {
    int d = tcp_socket();
    sockaddr_in me = addr(src, 0), to = addr(ip_, kFtpDataPort);
    ::bind(d, reinterpret_cast<sockaddr*>(&me), sizeof me);
    // The client's listener may not be up yet, so a failed connect is tried up to 50 times, 20 ms
    // apart, for about one second. After that the unconnected socket is returned as it is.
    for (int i = 0; i < 50 && ::connect(d, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return d;
  }
  void send_all(int d, const std::string& bytes) {
    // send may take only part of the bytes. An error ends the loop quietly, because the client may
    // drop a data connection while the script is still sending.
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(d, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  uint32_t ip_ = 0;
  int listen_ = -1;
  std::thread server_;
  std::vector<uint8_t> buffer_;
  std::string user_, pass_, type_;
};

TEST_F(FtpDialog, ActiveTransferWithAnnouncedSizeInstalls) {
  ConfigSetParam(cfg::FTPCLI_PASSWORD, "s3cret");
  // Set beforehand so that the checks at the end can show UPGRADE turned to NO and UPGR_METHOD
  // gone.
  ConfigSetParam(cfg::UPGRADE, cfg::YES);
  ConfigSetParam(cfg::UPGR_METHOD, cfg::UPGR_METHOD_FTP);
  ConfigCommit();
  // 300000 bytes are about four times the 73728-byte staging buffer, so the download has to pass
  // through it in pieces.
  std::string fw = container({{MERGE_TYPE_APP, pattern(300000, 41), ""}});
  std::string port, retr, quit;
  uint8_t r = dialog(false, [&](int c) {
    port = login(c);
    say(c, "200 port ok\r\n");
    retr = line(c);
    int d = data_from(ip_);
    say(c, "150 " + std::to_string(fw.size()) + " bytes\r\n");
    send_all(d, fw);
    ::close(d);
    say(c, "226 done\r\n");
    quit = line(c);
  });
  EXPECT_EQ(1, r);
  EXPECT_EQ("USER user 02da00000002", user_);
  EXPECT_EQ("PASS s3cret", pass_);
  EXPECT_EQ("TYPE I", type_);
  uint8_t b[4];
  std::memcpy(b, &ip_, 4);
  // PORT carries the four address octets, then the port as high and low byte: 26 * 256 + 133 =
  // 6789, which is kFtpDataPort.
  EXPECT_EQ("PORT " + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
                std::to_string(b[3]) + ",26,133",
            port);
  EXPECT_EQ("RETR 41G", retr);
  EXPECT_EQ("QUIT TRUE", quit);
  EXPECT_TRUE(pattern(300000, 41) == read(kRomSlot1));
  EXPECT_FALSE(exists(FtpDownloadPath()));
  char v[20] = "";
  EXPECT_EQ(CONFIG_OK, ConfigGetParam(cfg::UPGRADE, v, sizeof v));
  EXPECT_STREQ("NO", v);
  EXPECT_NE(CONFIG_OK, ConfigGetParam(cfg::UPGR_METHOD, v, sizeof v));
}

TEST_F(FtpDialog, RepliesJoinedInOneReadAndSpreadOverLines) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "j=1", "j.conf"}});
  std::string quit;
  uint8_t r = dialog(false, [&](int c) {
    // A hyphen behind the code marks a reply that goes on, so USER is due only after the line with
    // 220 and a blank, which arrives in a separate send.
    say(c, "220-Welcome\r\n220-to the\r\n");
    say(c, "220 server\r\n");
    user_ = line(c);
    say(c, "331 pw\r\n");
    line(c);
    say(c, "230 ok\r\n");
    line(c);
    say(c, "200 ok\r\n");
    line(c);
    say(c, "200 port\r\n");
    line(c);
    // The data is sent and its connection closed before 150 goes out, so the client has to cope
    // with a transfer that ended ahead of its replies.
    int d = data_from(ip_);
    send_all(d, fw);
    ::close(d);
    // No size announced, and both replies arrive in one segment.
    say(c, "150 Opening data connection.\r\n226 Transfer complete.\r\n");
    quit = line(c);
  });
  EXPECT_EQ(1, r);
  EXPECT_EQ("USER user 02da00000002", user_);
  EXPECT_EQ("QUIT TRUE", quit);
  EXPECT_EQ("j=1", read("/etc/j.conf"));
}

TEST_F(FtpDialog, DataFromAnotherAddressIsRefused) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "s=1", "s.conf"}});
  uint32_t stranger = htonl(ntohl(ip_) + 1);
  bool stranger_dropped = false;
  uint8_t r = dialog(false, [&](int c) {
    login(c);
    say(c, "200 port\r\n");
    line(c);
    say(c, "150 " + std::to_string(fw.size()) + "\r\n");
    int bad = data_from(stranger);
    send_all(bad, "not the firmware");
    char x;
    pollfd p{bad, POLLIN, 0};
    // The kernel completes the handshake before the client can look at the address, so a refusal
    // shows as a readable socket whose recv gives 0 or an error. Three seconds of silence count as
    // not dropped.
    stranger_dropped = ::poll(&p, 1, 3000) == 1 && ::recv(bad, &x, 1, 0) <= 0;
    ::close(bad);
    // The listener has to survive the refusal, or the rightful server could no longer deliver the
    // file.
    int d = data_from(ip_);
    send_all(d, fw);
    ::close(d);
    say(c, "226 done\r\n");
    line(c);
  });
  EXPECT_TRUE(stranger_dropped);
  EXPECT_EQ(1, r);
  EXPECT_EQ("s=1", read("/etc/s.conf"));
}

TEST_F(FtpDialog, TransfersThatMustNotBeInstalled) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "m=1", "m.conf"}});
  struct Case {
    const char* what;
    std::string announce;
    std::string sent;
  } cases[] = {
      {"more data than announced", "150 " + std::to_string(fw.size()) + "\r\n", fw + "EXTRA"},
      {"less data than announced", "150 " + std::to_string(fw.size() + 10) + "\r\n", fw},
      {"a container that fails its check", "150 x\r\n", fw.substr(0, fw.size() - 1)},
  };
  // The first two cases break the announced size by 5 bytes too many and 10 too few. The third
  // announces no number and lacks its last byte, so the container check has to catch it.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string quit;
    uint8_t r = dialog(false, [&](int ctl) {
      login(ctl);
      say(ctl, "200 port\r\n");
      line(ctl);
      int d = data_from(ip_);
      say(ctl, c.announce);
      send_all(d, c.sent);
      ::close(d);
      say(ctl, "226 done\r\n");
      quit = line(ctl);
      say(ctl, "221 bye\r\n");
    });
    EXPECT_EQ(0, r);
    EXPECT_EQ("QUIT FALSE", quit);
    EXPECT_FALSE(exists("/etc/m.conf"));
    EXPECT_FALSE(exists(FtpDownloadPath()));
    // SetUp runs once per test and not per case, so the flag is cleared by hand before the next
    // dialog.
    strFTPCliSocket.upgradeDone = 0;
  }
}

TEST_F(FtpDialog, RefusalsEndTheAttemptWithQuitFalse) {
  struct Case {
    const char* what;
    bool passive;
    std::function<void(FtpDialog*, int)> server;
  } cases[] = {
      {"greeting 421", false, [](FtpDialog*, int c) { say(c, "421 Too many connections\r\n"); }},
      {"passive data address elsewhere", true,
       [](FtpDialog* t, int c) {
         EXPECT_EQ("PASV", t->login(c));
         say(c, "227 Entering Passive Mode (10,10,10,1,4,1)\r\n");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string quit;
    uint8_t r = dialog(c.passive, [&](int ctl) {
      c.server(this, ctl);
      quit = line(ctl);
    });
    EXPECT_EQ(0, r);
    EXPECT_EQ("QUIT FALSE", quit);
  }
}

TEST_F(FtpDialog, PassiveTransferSendsTheMacFirst) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "p=1", "p.conf"}});
  std::string mac_digits, quit;
  uint8_t r = dialog(true, [&](int c) {
    login(c);
    int dl = tcp_socket();
    sockaddr_in a = addr(ip_, 0);
    ::bind(dl, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(dl, 1);
    socklen_t l = sizeof a;
    ::getsockname(dl, reinterpret_cast<sockaddr*>(&a), &l);
    // The listener was bound to port 0, so the port to announce is known only from getsockname.
    // Port 40000 would go out as 156,64.
    uint16_t p = ntohs(a.sin_port);
    uint8_t b[4];
    std::memcpy(b, &ip_, 4);
    char reply[96];
    std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)\r\n", b[0], b[1], b[2], b[3],
                  p >> 8, p & 255);
    say(c, reply);
    EXPECT_EQ("RETR 41G", line(c));
    say(c, "150 " + std::to_string(fw.size()) + "\r\n");
    int d = ::accept4(dl, nullptr, nullptr, SOCK_CLOEXEC);
    char digits[13] = {};
    // The 12 digits may arrive in pieces; the thirteenth byte stays zero and ends the string.
    for (size_t got = 0; got < 12;) {
      ssize_t n = ::recv(d, digits + got, 12 - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    mac_digits = digits;
    send_all(d, fw);
    ::close(d);
    ::close(dl);
    say(c, "226 done\r\n");
    quit = line(c);
  });
  EXPECT_EQ(1, r);
  EXPECT_EQ("02da00000002", mac_digits);
  EXPECT_EQ("QUIT TRUE", quit);
  EXPECT_EQ("p=1", read("/etc/p.conf"));
}

TEST(FtpReplies, PassiveAddressText) {
  // A usable reply has six numbers in parentheses, each at most 255. The last two form the port, 4
  // * 256 + 1 = 1025 and 200 * 256 + 10 = 51210, and both results come back in network order.
  struct Case {
    const char* reply;
    int ok;
    const char* ip;
    uint16_t port;
  } cases[] = {
      {"227 Entering Passive Mode (10,10,10,1,4,1)", 1, "10.10.10.1", 1025},
      {"227 =(198,18,0,1,200,10)", 1, "198.18.0.1", 51210},
      {"227 Entering Passive Mode 10,10,10,1,4,1", 0, "", 0},
      {"227 (10,10,10,1,4)", 0, "", 0},
      {"227 (10,10,10,1,4,256)", 0, "", 0},
  };
  for (auto& c : cases) {
    uint32_t a = 0;
    uint16_t p = 0;
    EXPECT_EQ(c.ok, _FTPGetDataServInfo(c.reply, &a, &p)) << c.reply;
    if (!c.ok) continue;
    in_addr ia{a};
    EXPECT_STREQ(c.ip, inet_ntoa(ia));
    EXPECT_EQ(c.port, ntohs(p));
  }
}

TEST(FtpReplies, ServerAddressFromItsText) {
  struct Case {
    const char* text;
    uint16_t port;
    const char* ip;  // as the record holds it
  } cases[] = {
      {"198.18.0.1", 21, "198.18.0.1"},   {"10.10.10.1", 2121, "10.10.10.1"}, {"255.255.255.255", 21, "255.255.255.255"},
      {"", 21, "0.0.0.0"},                {"hubm.local", 21, "0.0.0.0"},      {"10.10.10.256", 21, "0.0.0.0"},
      {"10.10.10", 21, "0.0.0.0"},        {nullptr, 21, "0.0.0.0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    // The pattern makes a field that the function leaves unwritten show up, the sin_zero padding
    // included.
    std::memset(&strFTPCliSocket.server, 0xA5, sizeof strFTPCliSocket.server);
    _FTPSetServerAddr(c.text, c.port);
    const sockaddr_in& a = strFTPCliSocket.server;
    EXPECT_EQ(AF_INET, a.sin_family);
    EXPECT_STREQ(c.ip, inet_ntoa(a.sin_addr));
    EXPECT_EQ(c.port, ntohs(a.sin_port));
    EXPECT_EQ(std::string(sizeof a.sin_zero, '\0'), std::string(reinterpret_cast<const char*>(a.sin_zero), sizeof a.sin_zero));
  }
}

}  // namespace
