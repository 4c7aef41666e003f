// Form posts over real sockets: which fields a client may set, the form
// token, redirects, and multipart uploads streamed to the upload callback.
#include <mutex>
#include <vector>

#include "core/testing/boot_env.h"
#include "platform/config_keys.h"
#include "web/testing/http_client.h"

using namespace httptest;

namespace {

struct UploadCall {
  int type, value;
  std::string name;
  uint8_t flags;
  std::string data;
};
std::mutex g_mu;
std::vector<UploadCall> g_calls;
int g_uploadResult = 1;

int record_upload(int type, int value, const char* name, uint8_t flags, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> g(g_mu);
  g_calls.push_back({type, value, name, flags, std::string(reinterpret_cast<const char*>(data), length)});
  return g_uploadResult;
}

struct Part {
  std::string name, value, filename;  // a file part when filename is set
};

std::string multipart_request(const std::vector<Part>& parts, const std::string& cookie = "") {
  const std::string b = "----daxltestBOUNDARY7";
  std::string body;
  for (const auto& p : parts) {
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty())
      body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.value + "\r\n";
  }
  body += "--" + b + "--\r\n";
  return post_request(body, cookie, "multipart/form-data; boundary=" + b);
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class HttpPost : public Server {
 protected:
  void SetUp() override {
    test_bootenv::use(board_, {});
    Server::SetUp();
    old_ = HttpFileUploadRegister(record_upload);
    std::lock_guard<std::mutex> g(g_mu);
    g_calls.clear();
    g_uploadResult = 1;
  }
  void TearDown() override {
    HttpFileUploadRegister(old_);
    Server::TearDown();
  }
  std::vector<UploadCall> calls() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_calls;
  }
  HttpUploadCallback old_ = nullptr;
};

TEST_F(HttpPost, OnlyTheSettingsOfThePagesAreStoredAndOnlyWithTheFormToken) {
  struct Case {
    const char* field;
    const char* value;
    const char* stored;  // what the store then holds
  } cases[] = {
      {"IF0IPADDRESS", "198.51.100.7", "198.51.100.7"},
      {"NETWORK_JITTER", "40", "40"},
      {"IF0VLANTAG", "9999", "<missing>"},        // out of range
      {"IF0IPGATEWAY", "198.51.100.300", "<missing>"},
      {"$PWVAL", "1", "<missing>"},               // a client never names a key
      {".FOO", "bar", "<missing>"},
      {"RESET_01", "forged", "<missing>"},
  };
  std::string body = "CSRF=" + token();
  for (const auto& c : cases) body += std::string("&") + c.field + "=" + c.value;
  ASSERT_TRUE(post(body).answered());
  for (const auto& c : cases) EXPECT_EQ(value(c.field), c.stored) << c.field;
  EXPECT_EQ(test_bootenv::get("ipaddr"), "198.51.100.7");
  // The same form without the token, or with another's, changes nothing.
  for (const std::string& t : {std::string(""), std::string("&CSRF=") + std::string(32, 'a')}) {
    ASSERT_TRUE(post("NETWORK_JITTER=80" + t).answered());
    EXPECT_EQ(value(cfg::NETWORK_JITTER), "40") << t;
  }
  // A client at another address has a token of its own.
  EXPECT_NE(token("", "127.0.0.2"), token());
}

TEST_F(HttpPost, OnlyTheFirstFiftyPairsAreExamined) {
  std::string body = "CSRF=" + token();
  for (int i = 1; i <= 60; i++) body += "&NETWORK_JITTER=" + std::to_string(i);
  ASSERT_TRUE(post(body).answered());
  EXPECT_EQ(value(cfg::NETWORK_JITTER), "49");
}

TEST_F(HttpPost, AClientWithoutSessionMaySendOnlyTheLoginAndNoValueIsLogged) {
  set_password("first");
  testing::internal::CaptureStdout();
  Reply r = post(".PASSWORD=wrong&NEWPASSWORD=stolen99&NETWORK_JITTER=7&.REDIRECT=index.htm");
  std::fflush(stdout);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.answered());
  EXPECT_EQ(value(cfg::NETWORK_JITTER), "<missing>");
  EXPECT_NE(log.find("NEWPASSWORD"), std::string::npos) << log;
  for (const char* secret : {"stolen99", "wrong", "first"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
  // The password is still the first one (the login is held until the
  // failed one's wait has passed).
  EXPECT_EQ(login("first").size(), 32u);
}

TEST_F(HttpPost, ARedirectGoesOnlyToAPageOfOurOwn) {
  struct Case {
    const char* target;
    const char* to;
  } cases[] = {{"settings.htm", "settings.htm"},      {"http%3A%2F%2Fevil.example%2Fx.htm", "/"},
               {"%2F%2Fevil.example%2Fx.htm", "/"},    {"..%2Fx.htm", "/"},
               {"%24%24UTILNAME%24%24.htm", "/"},      {"x.htm%22%3E%3Cscript%3E", "/"}};
  for (const auto& c : cases) {
    Reply r = post(std::string(".REDIRECT=") + c.target);
    EXPECT_EQ(redirect_of(r), c.to) << c.target;
    EXPECT_EQ(r.body.find("<script"), std::string::npos);
  }
}

TEST_F(HttpPost, UploadsStreamInPiecesAndABodyWithItsHeadersIsParsedAtOnce) {
  struct Case {
    size_t size;
    int result;
    const char* page;
  } cases[] = {{1500, 1, "upsuccess.htm"}, {5000, 1, "upsuccess.htm"}, {70000, 0, "upfail.htm"}, {0, 1, "upsuccess.htm"}};
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_calls.clear();
      g_uploadResult = c.result;
    }
    std::string data = pattern(c.size);
    // One send: the closing boundary comes with the headers; the client then
    // only waits for the answer.
    Reply r = exchange(multipart_request({{"CSRF", token(), ""}, {"ROMFILE", data, "D:\\dir\\ab41G.rom"}}));
    EXPECT_EQ(redirect_of(r), c.page) << c.size;
    auto got = calls();
    ASSERT_FALSE(got.empty()) << c.size;
    std::string joined;
    for (size_t i = 0; i < got.size(); i++) {
      joined += got[i].data;
      EXPECT_EQ(got[i].name, "D:\\dir\\ab41G.rom");
      uint8_t want = (i == 0 ? 1 : 0) | (i + 1 == got.size() ? 2 : 0);
      EXPECT_EQ(got[i].flags, want) << c.size << " call " << i;
      if (i + 1 < got.size()) {
        EXPECT_EQ(got[i].data.size(), 1024u) << c.size << " call " << i;
      }
    }
    EXPECT_EQ(joined, data) << c.size;
    if (c.size == 1500) {
      EXPECT_EQ(got.size(), 1u);
    }
  }
}

TEST_F(HttpPost, APromptSetFieldCountsOnlyBeforeTheFile) {
  struct Case {
    std::vector<Part> parts;
    int type, value;
  } cases[] = {
      {{{"CSRF", "", ""}, {"JOQPT_UPLOAD", "3", ""}, {"F", "abc", "p.rom"}}, 1, 3},
      {{{"CSRF", "", ""}, {"F", "abc", "p.rom"}, {"JOQPT_UPLOAD", "3", ""}}, 0, 0},
  };
  for (auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_calls.clear();
    }
    c.parts[0].value = token();
    ASSERT_TRUE(exchange(multipart_request(c.parts)).answered());
    auto got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].value, c.value);
    EXPECT_EQ(got[0].data, "abc");
  }
}

TEST_F(HttpPost, AFileFromAClientThatMayNotChangeSettingsIsNeverHandedOn) {
  // Without the form token, then with a password and no session; the
  // file's field named as a login field changes nothing.
  for (const char* field : {"F", ".PASSWORD", ".REDIRECT"}) {
    Reply r = exchange(multipart_request({{field, "abc", "ab41G.rom"}}));
    EXPECT_EQ(redirect_of(r), "upfail.htm") << field;
  }
  std::string t = token();
  set_password("pw");
  for (const char* field : {"F", ".PASSWORD", ".REDIRECT"}) {
    Reply r = exchange(multipart_request({{"CSRF", t, ""}, {field, pattern(1000), "ab41G.rom"}}));
    EXPECT_EQ(redirect_of(r), "upfail.htm") << field;
  }
  // More than a login form: closed at once, without an answer.
  Reply r = exchange(multipart_request({{"CSRF", t, ""}, {"F", pattern(3000), "ab41G.rom"}}));
  EXPECT_FALSE(r.answered());
  EXPECT_TRUE(calls().empty());
}

TEST_F(HttpPost, AMultipartLoginWaitsOutTheDelayOfAFailedOne) {
  set_password("pw");
  sim::clock_drive(true);
  int failed = connect_from();
  send_all(failed, post_request(".PASSWORD=wrong&.REDIRECT=index.htm"));
  for (int i = 0; i < 500 && HttpLoginNotBeforeMs() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(HttpLoginNotBeforeMs(), 0u);
  // The right password as a multipart form during the wait: not checked,
  // no session, and its answer waits too.
  int early = connect_from();
  send_all(early, multipart_request({{".PASSWORD", "pw", ""}, {".REDIRECT", "index.htm", ""}}));
  EXPECT_EQ(read_all(early, 300), "");
  sim::clock_advance_ns(1100000000ull);
  Reply r = parse(read_all(early, 3000));
  EXPECT_TRUE(r.answered());
  EXPECT_EQ(cookie_of(r), "");
  EXPECT_FALSE(read_all(failed, 3000).empty());
  ::close(early);
  ::close(failed);
  // After the wait the same form logs in.
  r = exchange(multipart_request({{".PASSWORD", "pw", ""}, {".REDIRECT", "index.htm", ""}}));
  EXPECT_EQ(cookie_of(r).size(), 32u);
}

TEST_F(HttpPost, AFormOfPlainFieldsReachesThePostCallback) {
  Reply r = exchange(
      multipart_request({{"CSRF", token(), ""}, {"NETWORK_JITTER", "55", ""}, {"REDIRECT", "settings.htm", ""}}));
  EXPECT_EQ(redirect_of(r), "settings.htm");
  EXPECT_EQ(value(cfg::NETWORK_JITTER), "55");
  EXPECT_TRUE(calls().empty());
}

TEST_F(HttpPost, AFormSentInSmallPiecesIsTheSameForm) {
  std::string data = pattern(4500);
  std::string req = multipart_request({{"CSRF", token(), ""}, {"F", data, "ab41G.rom"}});
  int fd = connect_from();
  for (size_t off = 0; off < req.size(); off += 97) {
    send_all(fd, req.substr(off, 97));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(redirect_of(parse(read_all(fd))), "upsuccess.htm");
  ::close(fd);
  std::string joined;
  for (auto& c : calls()) joined += c.data;
  EXPECT_EQ(joined, data);
}

// What the server did with a request within ms: the bytes it answered and
// whether it closed the connection.
struct Fate {
  std::string answer;
  bool closed = false;
};

Fate watch(int fd, int ms) {
  Fate f;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return f;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      f.closed = true;
      return f;
    }
    f.answer.append(buf, static_cast<size_t>(n));
  }
}

class HttpPostLength : public Server {};

TEST_F(HttpPostLength, OnlyOneWholeNumberThatFitsTheBufferIsTaken) {
  sim::clock_drive(true);  // the slot's time-out comes only when the test says
  const std::string body = "CSRF=" + token() + "&NETWORK_JITTER=41";
  const std::string n = std::to_string(body.size());
  const std::string head = "POST /form.htm HTTP/1.0\r\nHost: gw\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  enum Outcome { kAnswered, kRefused, kWaits };
  struct Case {
    std::string length;  // the Content-Length lines
    std::string body;
    Outcome outcome;
    const char* stored;  // NETWORK_JITTER afterwards
  } cases[] = {
      {"Content-Length: " + n + "\r\n", body, kAnswered, "41"},
      // Smaller than the body: the form ends where the length says.
      {"Content-Length: " + std::to_string(body.size() - 1) + "\r\n", body + "&NETWORK_JITTER=99", kAnswered, "4"},
      // Lengths the request buffer can never hold.
      {"Content-Length: 2147483600\r\n", "a=1", kRefused, "<missing>"},
      {"Content-Length: 2147483647\r\n", body, kRefused, "<missing>"},
      {"Content-Length: 1900\r\n", body, kRefused, "<missing>"},
      // No usable length, and the headers are complete: closed at once.
      {"Content-Length: 2147483648\r\n", body, kRefused, "<missing>"},
      {"Content-Length: 4294967296\r\n", body, kRefused, "<missing>"},
      {"Content-Length: -1\r\n", body, kRefused, "<missing>"},
      {"Content-Length: +" + n + "\r\n", body, kRefused, "<missing>"},
      {"Content-Length: " + n + "abc\r\n", body, kRefused, "<missing>"},
      {"Content-Length: \r\n", body, kRefused, "<missing>"},
      {"Content-Length: 0\r\n", body, kRefused, "<missing>"},
      {"Content-Length: " + n + "\r\nContent-Length: 3\r\n", body, kRefused, "<missing>"},
      {"", body, kRefused, "<missing>"},
      // Larger than the body, whose rest never comes.
      {"Content-Length: " + std::to_string(body.size() + 10) + "\r\n", body, kWaits, "<missing>"},
  };
  for (const auto& c : cases) {
    ConfigSetParam(cfg::NETWORK_JITTER, "");
    int fd = connect_from();
    ASSERT_GE(fd, 0);
    send_all(fd, head + c.length + "\r\n" + c.body);
    if (c.outcome == kWaits) {
      Fate early = watch(fd, 300);
      EXPECT_EQ(early.answer, "") << c.length;
      EXPECT_FALSE(early.closed) << c.length;
      sim::clock_advance_ns(6000000000ull);
    }
    Fate f = watch(fd, 10000);
    ::close(fd);
    EXPECT_TRUE(f.closed) << c.length;
    if (c.outcome == kAnswered) {
      EXPECT_EQ(redirect_of(parse(f.answer)), "index.htm") << c.length;
    } else {
      EXPECT_EQ(f.answer, "") << c.length;
    }
    EXPECT_EQ(value(cfg::NETWORK_JITTER), c.stored) << c.length;
  }
  // Headers not yet complete: a later line may still bring the length.
  int fd = connect_from();
  send_all(fd, head + "Content-Length: -1\r\n");
  Fate early = watch(fd, 300);
  EXPECT_FALSE(early.closed);
  sim::clock_advance_ns(6000000000ull);
  Fate late = watch(fd, 10000);
  ::close(fd);
  EXPECT_TRUE(late.closed);
  EXPECT_EQ(early.answer + late.answer, "");
  // The server still serves.
  EXPECT_EQ(token().size(), 32u);
}

// An upload holds the main loop: one that falls behind its minimum rate is
// closed as a stalled one is, one that keeps it is taken whole.
TEST_F(HttpPost, AnUploadThatFallsBehindIsClosed) {
  sim::clock_drive(true);  // board time moves only when the test says
  const std::string data = pattern(60000);
  const std::string req = multipart_request({{"CSRF", token(), ""}, {"F", data, "ab41G.rom"}});
  const size_t head = req.find("ab41G.rom") + 200;  // the headers and the file's first bytes
  struct Case {
    const char* what;
    size_t step;   // bytes sent after each second of board time
    bool closed;   // closed before its end
  } cases[] = {
      {"a trickle", 1, true},
      {"at 8 KiB a second", 8192, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_calls.clear();
    }
    testing::internal::CaptureStdout();
    int fd = connect_from();
    send_all(fd, req.substr(0, head + 3000));
    for (int i = 0; i < 500 && calls().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(calls().empty());  // the first piece is handed on: the upload holds the loop
    size_t at = head + 3000;
    Fate f;
    for (int sec = 0; sec < 10 && at < req.size() && !f.closed; sec++) {
      sim::clock_advance_ns(1000000000ull);
      size_t n = std::min(c.step, req.size() - at);
      send_all(fd, req.substr(at, n));
      at += n;
      f = watch(fd, 300);
    }
    if (at < req.size() && !f.closed) send_all(fd, req.substr(at));
    if (!f.closed) f = watch(fd, 5000);
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    ::close(fd);
    EXPECT_TRUE(f.closed);
    auto got = calls();
    ASSERT_FALSE(got.empty());
    if (c.closed) {
      EXPECT_EQ(f.answer, "");
      EXPECT_NE(log.find("over its bounds"), std::string::npos);
      EXPECT_EQ(got.back().flags & 2, 0);  // no last piece
    } else {
      EXPECT_EQ(redirect_of(parse(f.answer)), "upsuccess.htm");
      std::string joined;
      for (auto& call : got) joined += call.data;
      EXPECT_EQ(joined, data);
    }
  }
}

// A client without a session may send a login form only: its slot is never
// kept past the first time-out, whatever it trickles.
TEST_F(HttpPost, AClientWithoutSessionNeverKeepsItsSlot) {
  set_password("pw");
  sim::clock_drive(true);
  const std::string req = multipart_request({{".PASSWORD", "pw", ""}, {".REDIRECT", "index.htm", ""}});
  int fd = connect_from();
  send_all(fd, req.substr(0, req.find("\r\n\r\n") + 4 + 10));
  Fate f;
  size_t at = req.find("\r\n\r\n") + 14;
  for (int i = 0; i < 10 && !f.closed; i++) {
    sim::clock_advance_ns(1000000000ull);
    send_all(fd, req.substr(at++, 1));
    f = watch(fd, 300);
  }
  if (!f.closed) f = watch(fd, 2000);
  ::close(fd);
  EXPECT_TRUE(f.closed);
  EXPECT_EQ(f.answer, "");
  EXPECT_LE(at, req.find("\r\n\r\n") + 14 + 7);  // within the first time-out (5 s and a pass)
  EXPECT_TRUE(calls().empty());
}

}  // namespace
