// The web server over real sockets: pages with their exact header and
// filler, request errors, confinement to the page directory, substitution,
// who sees what, sessions, time-outs on the (driven) monotonic clock, the
// listener's port and its backlog.
#include <netinet/tcp.h>
#include <sys/stat.h>

#include "board/sim/board.h"
#include "platform/config_keys.h"
#include "web/http_ports.h"
#include "web/testing/http_client.h"

using namespace httptest;

namespace {

// The format ends with the Content-type line's own line break, without the blank line behind it,
// so a reply's head compares equal only up to that point.
const char kHeaderFmt[] =
    "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
    "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\nContent-length: %d\r\nContent-type: %s\r\n";

std::string header(int length, const char* type) {
  char b[512];
  std::snprintf(b, sizeof b, kHeaderFmt, length, type);
  return b;
}

// The empty subclass only gives the tests below their suite name. Every test runs on its own newly
// built fixture, so pages, settings and sessions never carry over.
class HttpGet : public Server {};

TEST_F(HttpGet, PagesCarryTheExactHeaderAndTheirAnnouncedLength) {
  std::string plain(100, 'a');
  page("a.htm", plain);
  page("b.gif", plain);
  // The 10 bytes of this page announce 10 + 512 = 522. Once the 8-byte token has become "DAXL8", 7
  // bytes are left and 515 CRs make up the difference.
  page("C.HTML", "x$$WEBK$$y");
  ConfigSetParam("WEBK", "DAXL8");
  page("dollar.htm", "end$");
  page("one.htm", "$");
  page("index.htm", "home");
  // The head and the body are compared whole, so a wrong count of filler fails even where the
  // visible text is right. The .gif gets no room and no filler: its length is the file's own.
  struct Case {
    std::string request, head, body;
  } cases[] = {
      // 100 bytes of page and 512 bytes of room, sent as CR filler.
      {get_request("/a.htm"), header(612, "text/html"), plain + std::string(512, '\r')},
      {get_request("/a.htm?x=1"), header(612, "text/html"), plain + std::string(512, '\r')},
      {get_request("/b.gif"), header(100, "image/gif"), plain},
      {"get /C.HTML HTTP/1.0\r\n\r\n", header(522, "text/html"), "xDAXL8y" + std::string(515, '\r')},
      // A last "$" might open a token of a next chunk: its room goes as filler.
      {get_request("/dollar.htm"), header(516, "text/html"), "end" + std::string(513, '\r')},
      {get_request("/one.htm"), header(513, "text/html"), std::string(513, '\r')},
      {get_request("/"), header(516, "text/html"), "home" + std::string(512, '\r')},
  };
  for (const auto& c : cases) {
    Reply r = exchange(c.request);
    EXPECT_EQ(r.head, c.head) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
  }
}

TEST_F(HttpGet, BadRequestsAndMissingFilesCloseWithoutAnswer) {
  // This file exists, so the refusal of /a.txt below cannot come from a missing file.
  page("a.txt", "text");
  for (const char* req : {"GET /a.htm\r\n\r\n",        // no blank behind the name
                          "BREW /a.htm HTTP/1.0\r\n\r\n", "GET /a.txt HTTP/1.0\r\n\r\n",
                          "GET /missing.htm HTTP/1.0\r\n\r\n", "GET /noext HTTP/1.0\r\n\r\n"}) {
    Reply r = exchange(req);
    EXPECT_FALSE(r.answered()) << req << " -> " << r.raw;
  }
  // A request that never ends its headers within 2000 bytes is refused.
  std::string big = "GET /a.htm HTTP/1.0\r\nX: " + std::string(2100, 'x');
  // The text runs past 2000 bytes and holds no empty line, so only the size limit can end the
  // request.
  EXPECT_FALSE(exchange(big).answered());
}

TEST_F(HttpGet, TheReaderCountsWhatArrivedUpToTwoThousandBytes) {
  // The 45-piece case alone sleeps 44 times 30 ms. With the clock driven by the test, that real
  // time does not count against the slot.
  sim::clock_drive(true);  // no slot times out meanwhile
  page("a.gif", "A");
  // A request of exactly n bytes: a padding header fills it up.
  auto sized = [](std::string head, size_t n, const std::string& body = "") {
    const std::string pad = "X-Pad: ";
    // The 4 stands for the two line breaks that end the headers. For the GET, 21 + 7 + 4 = 32
    // bytes are fixed, so a request of 2000 bytes gets 1968 bytes of padding.
    size_t fixed = head.size() + pad.size() + 4 + body.size();
    // The sizes are unsigned: without the test, a head already longer than n would wrap round to a
    // huge padding.
    return head + pad + std::string(n > fixed ? n - fixed : 0, 'p') + "\r\n\r\n" + body;
  };
  // The setting is taken only when the form also carries the session's token, so the token goes in
  // front of it.
  const std::string form = "CSRF=" + token() + "&NETWORK_JITTER=41";
  // Content-Length covers the form alone. The padding header is added behind it and leaves it
  // valid, while the 2000-byte limit counts headers and form together.
  const std::string post = "POST /form.htm HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
  struct Case {
    std::string request;
    int segments;    // sent in that many pieces, each read apart
    bool answered;
  } cases[] = {
      {"GET /a.gif HTTP/1.0\r\nHost: 198.18.0.2\r\n\r\n", 45, true},
      {sized("GET /a.gif HTTP/1.0\r\n", 1999), 1, true},
      {sized("GET /a.gif HTTP/1.0\r\n", 2000), 1, true},
      {sized("GET /a.gif HTTP/1.0\r\n", 2000), 30, true},
      {sized("GET /a.gif HTTP/1.0\r\n", 2001), 1, false},
      {sized(post, 2000, form), 1, true},
      {sized(post, 2001, form), 1, false},
  };
  for (const auto& c : cases) {
    // Clears what an earlier case stored; otherwise a 41 left over would make a refused post look
    // accepted and hide a lost one.
    ConfigSetParam(cfg::NETWORK_JITTER, "");
    // The server logs from within this process, so its refusal message can be caught here and tied
    // to this one request.
    testing::internal::CaptureStdout();
    int fd = connect_from();
    // Without this option the kernel may join small pieces into one segment, and the server would
    // not see them in separate reads.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t n = c.request.size();
    for (int i = 0; i < c.segments; i++) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past a pass of the server
      // Both ends are computed from the full length, so rounding loses no byte: 2000 bytes in 30
      // pieces are cut at 66, 133, 200 and so on up to 2000. The 41-byte request in 45 pieces goes
      // out a byte at a time, with four empty pieces between.
      send_all(fd, c.request.substr(n * i / c.segments, n * (i + 1) / c.segments - n * i / c.segments));
    }
    Reply r = parse(read_all(fd));
    // Pushes text still held in the stdio buffer into the capture before it is read.
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    ::close(fd);
    std::string what = c.request.substr(0, 4) + std::to_string(n) + " bytes in " + std::to_string(c.segments);
    if (!c.answered) {
      EXPECT_FALSE(r.answered()) << what;
      // A missing answer alone could have other causes; the log line proves that the size limit
      // refused the request.
      EXPECT_NE(log.find("Error! Http max buffer size reached\r\n"), std::string::npos) << what;
      EXPECT_EQ(value(cfg::NETWORK_JITTER), "<missing>") << what;
    } else if (c.request[0] == 'G') {
      EXPECT_EQ(r.body, "A") << what;
    } else {
      // The form names no page to go to, so the client is sent to the start page.
      EXPECT_EQ(redirect_of(r), "index.htm") << what;
      EXPECT_EQ(value(cfg::NETWORK_JITTER), "41") << what;
    }
  }
}

TEST_F(HttpGet, NamesStayInsideThePageDirectory) {
  // The file lies outside /home/http but within the board's file tree, so a name that escapes the
  // page directory would really find it.
  std::ofstream(board_.host("/secret.htm")) << "SECRET";
  ::mkdir(board_.host("/home/http/sub").c_str(), 0755);
  page("sub/in.htm", "inside");
  // The link's own name is harmless and lies in the page directory; only following it leads
  // outside. A failed link would make its case below pass for nothing, hence the assertion.
  ASSERT_EQ(::symlink(board_.host("/secret.htm").c_str(), board_.host("/home/http/link.htm").c_str()), 0);
  for (const char* path : {"/../../secret.htm", "/sub/../../../secret.htm", "/..%2f..%2fsecret.htm",
                           "//secret.htm", "/sub\\..\\..\\..\\secret.htm", "/link.htm"}) {
    Reply r = get(path);
    EXPECT_EQ(r.raw.find("SECRET"), std::string::npos) << path;
    EXPECT_FALSE(r.answered()) << path;
  }
  // The counter-check: a plain subdirectory is served, so the refusals above are not due to the
  // slash alone.
  EXPECT_NE(get("/sub/in.htm").body.find("inside"), std::string::npos);
}

TEST_F(HttpGet, InsertedValuesAreEscapedAndNeverScannedAgain) {
  // The value itself contains a token. It must reach the client as text, since a second scan would
  // let a stored value pull in other settings.
  ConfigSetParam("WEBTEST", "<b>\"$$UTILNAME$$\"</b>");
  // This key and the password value are set, yet the page shows them as empty, just like the key
  // that does not exist.
  ConfigSetParam("SIGMACCONSTA", "0x1234");
  ConfigSetParam(cfg::PWVAL, "pbkdf2$1$00$00");
  page("v.htm", "[$$WEBTEST$$][$$SIGMACCONSTA$$][$$$PWVAL$$][$$NOSUCHKEY$$]");
  page("v.js", "var v='$$WEBTEST$$';");
  std::string h = get("/v.htm").body;
  // Everything from the first CR on is filler, so the comparison stops there.
  EXPECT_EQ(h.substr(0, h.find('\r')), "[&lt;b&gt;&quot;$$UTILNAME$$&quot;&lt;/b&gt;][][][]");
  std::string j = get("/v.js").body;
  // A script needs its own escapes: within a JavaScript string, HTML entities would stay as they
  // are, while \x3c yields the character again.
  EXPECT_EQ(j.substr(0, j.find('\r')), "var v='\\x3cb\\x3e\\x22$$UTILNAME$$\\x22\\x3c/b\\x3e';");
}

TEST_F(HttpGet, PagesOutgrowingTheirRoomKeepTheAnnouncedLength) {
  ConfigSetParam("LONGV", std::string(99, '&').c_str());  // 495 bytes once escaped
  std::string body;
  // Each round adds 9 bytes of token and one bar, so the page has 40 bytes and announces 552.
  for (int i = 0; i < 4; i++) body += "$$LONGV$$|";
  page("big.htm", body);
  Reply r = get("/big.htm");
  ASSERT_EQ(r.header("Content-length"), std::to_string(body.size() + 512));
  EXPECT_EQ(r.body.size(), body.size() + 512);
  // The first value fits the room, the later ones are left out.
  // Room left by short values never lets a chunk outgrow its buffer.
  std::string shrink;
  // Each of these 23-byte tokens inserts nothing, which frees 3450 bytes in all before the long
  // values come.
  for (int i = 0; i < 150; i++) shrink += "$$NOSUCHKEY_ABCDEFGHI$$";
  for (int i = 0; i < 30; i++) shrink += "$$LONGV$$";
  page("shrink.htm", shrink);
  Reply s = get("/shrink.htm");
  EXPECT_EQ(s.header("Content-length"), std::to_string(shrink.size() + 512));
  EXPECT_EQ(s.body.size(), shrink.size() + 512);
  // The first value grows the page by 495 - 9 = 486 of its 512 bytes of room. The 26 left cannot
  // take another, so the other three tokens vanish and only the four bars follow.
  EXPECT_EQ(r.body.substr(0, 495 + 4), [] {
    std::string s;
    for (int i = 0; i < 99; i++) s += "&amp;";
    return s + "||||";
  }());
}

class HttpAuth : public Server {};

TEST_F(HttpAuth, WithAPasswordOnlyThePasswordPageAndImagesAreServed) {
  page("password.htm", "LOGIN");
  page("index.htm", "HOME");
  page("s.htm", "SETTINGS");
  page("log.htm", "LOG %d");
  page("p.png", "PNG");
  page("c.css", "CSS");
  page("v.js", "JS");
  set_password("secret");
  // A page asked for without a login is answered with the password page in its place, while a
  // script or the log file gets no answer at all.
  struct Case {
    const char* path;
    const char* body;  // nullptr: no answer
  } cases[] = {{"/s.htm", "LOGIN"}, {"/log.htm", "LOGIN"}, {"/index.htm", "LOGIN"}, {"/p.png", "PNG"},
               {"/c.css", "CSS"},   {"/v.js", nullptr},     {"/logview.tmp", nullptr}};
  for (const auto& c : cases) {
    Reply r = get(c.path);
    if (!c.body) {
      EXPECT_FALSE(r.answered()) << c.path;
      continue;
    }
    EXPECT_EQ(r.body.substr(0, r.body.find('\r')), c.body) << c.path;
  }
  // Logged in, the same client sees them.
  std::string sid = login("secret");
  ASSERT_EQ(sid.size(), 32u);
  EXPECT_EQ(get("/s.htm", sid).body.substr(0, 8), "SETTINGS");
  EXPECT_EQ(get("/v.js", sid).body.substr(0, 2), "JS");
  // The "%d" in the log page is filled in on the way out, here with 0.
  EXPECT_EQ(get("/log.htm", sid).body.substr(0, 5), "LOG 0");
}

TEST_F(HttpAuth, ASessionIsItsCookieFromItsAddress) {
  page("password.htm", "LOGIN");
  page("s.htm", "SETTINGS");
  set_password("secret");
  // These two fields are the only ones taken from a client that has not logged in, and they need
  // no form token.
  Reply in = post(".PASSWORD=secret&.REDIRECT=s.htm");
  EXPECT_EQ(redirect_of(in), "s.htm");
  std::string set = in.header("Set-Cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
  std::string sid = cookie_of(in);
  // This cookie has the right length but a wrong value, so it is the comparison that must refuse
  // it.
  std::string other(32, '0');
  struct Case {
    std::string cookie;
    const char* from;
    const char* body;
  } cases[] = {{sid, "127.0.0.1", "SETTINGS"},  {"", "127.0.0.1", "LOGIN"}, {other, "127.0.0.1", "LOGIN"},
               {sid, "127.0.0.2", "LOGIN"},     {"", "127.0.0.2", "LOGIN"}};
  for (const auto& c : cases)
    EXPECT_EQ(get("/s.htm", c.cookie, c.from).body.substr(0, std::strlen(c.body)), c.body)
        << c.cookie << " from " << c.from;
  // A second login gets a new session; the first one ends.
  std::string sid2 = login("secret");
  EXPECT_NE(sid2, sid);
  EXPECT_EQ(get("/s.htm", sid).body.substr(0, 5), "LOGIN");
  // Another client's logout leaves it; its own ends it and clears the cookie.
  EXPECT_EQ(get("/logout.htm").body.substr(0, 5), "LOGIN");
  // Even the valid cookie cannot end the session from another address; the next request shows it
  // still open.
  EXPECT_EQ(get("/logout.htm", sid2, "127.0.0.2").body.substr(0, 5), "LOGIN");
  EXPECT_EQ(get("/s.htm", sid2).body.substr(0, 8), "SETTINGS");
  Reply out = get("/logout.htm", sid2);
  EXPECT_EQ(out.body.substr(0, 5), "LOGIN");
  // A Max-Age of 0 makes the browser drop the cookie at once.
  EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(get("/s.htm", sid2).body.substr(0, 5), "LOGIN");
}

TEST_F(HttpAuth, FailedLoginsWaitLongerEachTime) {
  page("password.htm", "LOGIN");
  page("s.htm", "SETTINGS");
  set_password("secret");
  sim::clock_drive(true);
  // Returns the open connection without reading, because the answer may be held back until the
  // test moves the clock.
  auto attempt = [](const std::string& pw) {
    int fd = connect_from();
    send_all(fd, post_request(".PASSWORD=" + pw + "&.REDIRECT=s.htm"));
    return fd;
  };
  // Waits until the server has taken a failed login (its wait then moves).
  auto failed_since = [](uint64_t before) {
    // Polls for up to 5 s of real time. The clock may be advanced only after the server has set
    // its wait; otherwise the wait would start from the later time and outlast the step.
    for (int i = 0; i < 500 && HttpLoginNotBeforeMs() == before; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return HttpLoginNotBeforeMs() != before;
  };
  // The first failure's answer waits 1 s of board time.
  int fd = attempt("wrong");
  ASSERT_TRUE(failed_since(0));
  EXPECT_EQ(read_all(fd, 300), "");
  // 1.1 s is just past the first wait of 1 s.
  sim::clock_advance_ns(1100000000ull);
  EXPECT_FALSE(read_all(fd, 3000).empty());
  ::close(fd);
  // The second waits 2 s, and a login during that wait is handled after it.
  uint64_t first = HttpLoginNotBeforeMs();
  fd = attempt("wrong");
  ASSERT_TRUE(failed_since(first));
  // 1.1 s would have ended the first wait, but of the second one 0.9 s remain, so the answer is
  // still held.
  sim::clock_advance_ns(1100000000ull);
  EXPECT_EQ(read_all(fd, 300), "");
  int good = attempt("secret");
  EXPECT_EQ(read_all(good, 300), "");
  // Now 2.1 s have passed since the second failure: its answer goes out, and the correct login
  // held meanwhile is handled.
  sim::clock_advance_ns(1000000000ull);
  EXPECT_FALSE(read_all(fd, 3000).empty());
  Reply ok = parse(read_all(good, 3000));
  EXPECT_EQ(cookie_of(ok).size(), 32u);
  ::close(fd);
  ::close(good);
}

TEST_F(HttpAuth, TheSessionLapsesAfterFiveMinutesWithoutARequest) {
  page("password.htm", "LOGIN");
  page("s.htm", "SETTINGS");
  set_password("secret");
  std::string sid = login("secret");
  sim::clock_drive(true);
  sim::clock_advance_ns(299ull * 1000000000ull);
  EXPECT_EQ(get("/s.htm", sid).body.substr(0, 8), "SETTINGS");  // extends the period
  // 598 s after the login the session still holds, because the request in between started the five
  // minutes anew.
  sim::clock_advance_ns(299ull * 1000000000ull);
  EXPECT_EQ(get("/s.htm", sid).body.substr(0, 8), "SETTINGS");
  sim::clock_advance_ns(301ull * 1000000000ull);
  // The server's next pass forgets the peer.
  for (int i = 0; i < 300 && g_dwAuthenticatedNode.load() != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Checked before any further request is sent, so the server must have dropped the session by
  // itself.
  EXPECT_EQ(g_dwAuthenticatedNode.load(), 0u);
  EXPECT_EQ(get("/s.htm", sid).body.substr(0, 5), "LOGIN");
}

class HttpTime : public Server {};

TEST_F(HttpTime, AResponseInProgressKeepsItsSlot) {
  // 40 KB go out 2 KB per pass; the board's clock runs far ahead meanwhile.
  std::string big(40000, 'z');
  page("big.css", big);
  sim::clock_drive(true);
  int fd = connect_from();
  send_all(fd, get_request("/big.css"));
  std::string got;
  // A read takes at most 4096 bytes, so the 40000 bytes need at least ten, and each moves the
  // clock by 1 s: well past the five seconds that close a silent client.
  for (int i = 0; i < 400 && got.size() < big.size() + 100; i++) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    sim::clock_advance_ns(1000000000ull);
  }
  // Picks up what is left when the loop stops short of the end.
  got += read_all(fd, 3000);
  ::close(fd);
  Reply r = parse(got);
  EXPECT_EQ(r.body.size(), big.size());
}

TEST_F(HttpTime, ASilentClientIsClosedAfterFiveSecondsEvenWhenNothingElseHappens) {
  sim::clock_drive(true);
  int fd = connect_from();
  send_all(fd, "GET /x.htm HTTP/1.0\r\n");  // headers never end
  // The clock stands still here, so the connection must stay open and silent.
  EXPECT_EQ(read_all(fd, 200), "");
  // The clock moves on while nothing else happens (a step again in case the
  // server took the connection only after the first).
  bool closed = false;
  for (int step = 0; step < 3 && !closed; step++) {
    sim::clock_advance_ns(6000000000ull);
    pollfd p{fd, POLLIN, 0};
    char c;
    // A result of 0 is an orderly close and a negative one a reset; either way the server has let
    // go of the client.
    closed = ::poll(&p, 1, 2000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
  }
  EXPECT_TRUE(closed);
  ::close(fd);
}

class HttpListen : public Server {};

TEST_F(HttpListen, APortChangeMovesTheListener) {
  page("a.gif", "A");
  ASSERT_EQ(WrPsysHttpPort(8081), 0);
  EXPECT_EQ(value(cfg::TCP_HTTP_PORT), "8081");
  Reply r;
  // The listener moves some time after the setter returns, so the request is repeated until the
  // new port answers.
  for (int i = 0; i < 100 && !r.answered(); i++) {
    r = exchange(get_request("/a.gif"), "127.0.0.1", 8081, 2000);
    if (!r.answered()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.body, "A");
  // The old port must refuse connections, not merely stay silent.
  EXPECT_LT(connect_from("127.0.0.1", 80), 0);
  ASSERT_EQ(WrPsysHttpPort(0), 0);
  EXPECT_EQ(value(cfg::TCP_HTTP_PORT), "<missing>");
  // Without this reset the answer from port 8081 would end the next loop before its first request.
  r = {};
  for (int i = 0; i < 100 && !r.answered(); i++) {
    r = exchange(get_request("/a.gif"), "127.0.0.1", 80, 2000);
    if (!r.answered()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.body, "A");
}

TEST_F(HttpListen, AFourthClientWaitsForAFreeSlot) {
  page("a.gif", "A");
  int silent[3];
  for (int& fd : silent) {
    fd = connect_from();
    send_all(fd, "GET /a.gif HTTP/1.0\r\n");  // holds its slot
  }
  // Gives the server time to take all three; otherwise the fourth client might get a slot before
  // one of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int fourth = connect_from();
  // The kernel completes the connection before the server accepts it, so connecting succeeds
  // although no slot is free.
  ASSERT_GE(fourth, 0);  // in the listen backlog
  send_all(fourth, get_request("/a.gif"));
  EXPECT_EQ(read_all(fourth, 500), "");
  ::close(silent[0]);  // its slot ends
  EXPECT_EQ(parse(read_all(fourth, 5000)).body, "A");
  ::close(fourth);
  ::close(silent[1]);
  ::close(silent[2]);
}

}  // namespace
