// Test side of the web server's namespace tests: the server started in a
// fresh board root with pages the test writes, and a plain HTTP client on
// real sockets (from any 127.x address, so clients can differ by address).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/config.h"
#include "web/http.h"
#include "web/web_if.h"

namespace httptest {

struct Reply {
  std::string raw;
  std::string head, body;
  bool answered() const { return !raw.empty(); }
  // A header's value ("" when absent), name compared without case.
  std::string header(const std::string& name) const {
    size_t p = 0;
    while ((p = head.find("\r\n", p)) != std::string::npos) {
      p += 2;
      if (strncasecmp(head.c_str() + p, (name + ":").c_str(), name.size() + 1) == 0) {
        size_t v = p + name.size() + 1;
        while (v < head.size() && head[v] == ' ') v++;
        return head.substr(v, head.find("\r\n", v) - v);
      }
    }
    return "";
  }
};

inline Reply parse(const std::string& raw) {
  Reply r;
  r.raw = raw;
  size_t e = raw.find("\r\n\r\n");
  r.head = raw.substr(0, e == std::string::npos ? raw.size() : e + 2);
  if (e != std::string::npos) r.body = raw.substr(e + 4);
  return r;
}

// A connected client socket from address `from`; -1 on failure.
inline int connect_from(const char* from = "127.0.0.1", uint16_t port = 80) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, from, &me.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes (or the time runs out).
inline std::string read_all(int fd, int timeout_ms = 10000) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) break;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline Reply exchange(const std::string& request, const char* from = "127.0.0.1", uint16_t port = 80,
                      int timeout_ms = 10000) {
  int fd = connect_from(from, port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string raw = read_all(fd, timeout_ms);
  ::close(fd);
  return parse(raw);
}

inline std::string get_request(const std::string& path, const std::string& cookie = "") {
  std::string r = "GET " + path + " HTTP/1.0\r\nHost: gw\r\n";
  if (!cookie.empty()) r += "Cookie: DAXLSID=" + cookie + "\r\n";
  return r + "\r\n";
}

inline Reply get(const std::string& path, const std::string& cookie = "", const char* from = "127.0.0.1") {
  return exchange(get_request(path, cookie), from);
}

inline std::string post_request(const std::string& body, const std::string& cookie = "",
                                const std::string& type = "application/x-www-form-urlencoded") {
  std::string r = "POST /form.htm HTTP/1.0\r\nHost: gw\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!cookie.empty()) r += "Cookie: DAXLSID=" + cookie + "\r\n";
  return r + "\r\n" + body;
}

inline Reply post(const std::string& body, const std::string& cookie = "", const char* from = "127.0.0.1") {
  return exchange(post_request(body, cookie), from);
}

// The session id a Set-Cookie header hands out ("" none).
inline std::string cookie_of(const Reply& r) {
  std::string c = r.header("Set-Cookie");
  size_t p = c.find("DAXLSID=");
  if (p == std::string::npos) return "";
  size_t e = c.find(';', p);
  return c.substr(p + 8, e - p - 8);
}

// The redirect target of a redirect page ("" none).
inline std::string redirect_of(const Reply& r) {
  size_t p = r.body.find("URL=");
  if (p == std::string::npos) return "";
  return r.body.substr(p + 4, r.body.find('"', p) - p - 4);
}

inline std::string value(const char* key) {
  char v[100];
  return ConfigGetParam(key, v, sizeof v) == 0 ? std::string(v) : "<missing>";
}

// The server in a fresh board root; pages are written by the test.
class Server : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;

  void SetUp() override {
    config_testing::forget();
    ConfigParamInit();
    HttpWebReset();
    page("token.htm", "T=$$CSRF$$;");
    ASSERT_EQ(HttpWebserverStart(), 1);
    for (int i = 0; i < 200; i++) {
      int fd = connect_from();
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "server not listening";
  }

  void TearDown() override {
    HttpWebserverShutdown();
    sim::clock_drive(false);
  }

  void page(const std::string& name, const std::string& content) {
    std::ofstream(board_.host("/home/http/" + name), std::ios::binary) << content;
  }

  // The form token the client at `from` with that session gets.
  std::string token(const std::string& cookie = "", const char* from = "127.0.0.1") {
    Reply r = get("/token.htm", cookie, from);
    size_t p = r.body.find("T=");
    return p == std::string::npos ? "" : r.body.substr(p + 2, r.body.find(';', p) - p - 2);
  }

  // Sets a password while none is set; the server then asks for it.
  void set_password(const std::string& pw) {
    Reply r = post("CSRF=" + token() + "&NEWPASSWORD=" + pw);
    ASSERT_TRUE(r.answered());
    ASSERT_EQ(g_bAuthenticationOn.load(), 1);
  }

  // Logs in and returns the session cookie.
  std::string login(const std::string& pw, const char* from = "127.0.0.1") {
    return cookie_of(post(".PASSWORD=" + pw + "&.REDIRECT=index.htm", "", from));
  }
};

}  // namespace httptest
