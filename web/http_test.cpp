// The server's text work without sockets: request tokens, form decoding,
// substitution and its room, names a request or a redirect may use, the
// multipart boundary search and the log template.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "web/http.h"

namespace {

TEST(HttpText, RequestTokens) {
  struct Case {
    const char* req;
    int n;
    const char* token;  // nullptr: none
  } cases[] = {
      {"GET /a.htm HTTP/1.0\r\n", 1, "GET"},   {"GET /a.htm HTTP/1.0\r\n", 2, "/a.htm"},
      {"GET /a.htm?x=1 HTTP/1.0", 2, "/a.htm"}, {"GET  ?/b.htm HTTP/1.0", 2, "/b.htm"},
      {"GET /x", 2, nullptr},                   // a run at the very end does not count
      {"", 1, nullptr},
  };
  for (const auto& c : cases) {
    std::string buf = c.req;
    int len = -1;
    char* t = _HttpGetToken(buf.data(), c.n, &len);
    if (!c.token) {
      EXPECT_EQ(t, nullptr) << c.req;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.req;
    EXPECT_EQ(std::string(t, static_cast<size_t>(len)), c.token) << c.req;
  }
}

TEST(HttpText, FormDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"x+y%41", "x yA"}, {"ab%4", "ab"}, {"a%4Gb", "a\x04" "b"}, {"a%G4b", "a"}, {"%2", ""}, {"100%25", "100%"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    _HttpDecodeString(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

TEST(HttpText, ContentLengthIsOneHeaderOfDigits) {
  struct Case {
    const char* headers;  // between the request line and the empty line
    int status;
    int32_t length;
  } cases[] = {
      {"Content-Length: 3\r\n", HTTP_LENGTH_OK, 3},
      {"content-length:\t 12 \r\n", HTTP_LENGTH_OK, 12},
      {"Host: gw\r\nCONTENT-LENGTH:0\r\n", HTTP_LENGTH_OK, 0},
      {"Content-Length: 2147483647\r\n", HTTP_LENGTH_OK, INT32_MAX},
      {"Content-Length: 2147483648\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 4294967296\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 99999999999999999999999\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: -1\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: +3\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: abc\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 3a\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 0x3\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 1 2\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length:\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 3\r\nContent-Length: 5\r\n", HTTP_LENGTH_BAD, 0},
      {"Content-Length: 3\r\nContent-Length: 3\r\n", HTTP_LENGTH_BAD, 0},
      {"Host: gw\r\n", HTTP_LENGTH_MISSING, 0},
      {"", HTTP_LENGTH_MISSING, 0},
      // Only a header line of that name counts.
      {"X-Content-Length: 3\r\nReferer: /a?Content-Length: 4\r\n", HTTP_LENGTH_MISSING, 0},
  };
  for (const auto& c : cases) {
    std::string req = std::string("POST /Content-Length:7 HTTP/1.0\r\n") + c.headers;
    size_t end = req.size() - 2;  // the line end before the empty line
    req += "\r\nContent-Length: 9\r\n";  // the body is no header
    int32_t len = 0;
    EXPECT_EQ(HttpContentLength(req.c_str(), req.c_str() + end, &len), c.status) << c.headers;
    if (c.status == HTTP_LENGTH_OK) {
      EXPECT_EQ(len, c.length) << c.headers;
    }
  }
}

int fake_subst(HttpSubstVar* v) {
  const std::string n = v->pchName;
  if (n == "A") return std::snprintf(v->achValue, sizeof v->achValue, "alpha"), 1;
  if (n == "LOOP") return std::snprintf(v->achValue, sizeof v->achValue, "$$A$$"), 1;
  if (n == "HTML") return std::snprintf(v->achValue, sizeof v->achValue, "<i a='1'>&"), 1;
  if (n == "BIG") return std::snprintf(v->achValue, sizeof v->achValue, "%s", std::string(150, 'b').c_str()), 1;
  return -1;
}

TEST(HttpText, Substitution) {
  HttpSubstCallback old = HttpSubstRegister(fake_subst);
  struct Case {
    const char* in;
    int room;
    std::string out;
    int used;  // input bytes taken
  } cases[] = {
      {"x$$A$$y", 100, "xalphay", 7},
      {"$$LOOP$$", 100, "$$A$$", 8},             // an inserted value is not scanned again
      {"$$HTML$$", 100, "&lt;i a=&#39;1&#39;&gt;&amp;", 8},
      {"a$$NONE$$b", 100, "a$$NONE$$b", 10},     // unknown: left as it is
      {"a$$A", 100, "a", 1},                     // no closing "$$": held back
      {"ab$", 100, "ab", 2},                     // a last '$' is held back
      {"[$$BIG$$]", 60, "[]", 9},                // no room: the token goes without its value
      {"[$$BIG$$][$$HTML$$]", 170, "[" + std::string(150, 'b') + "][]", 19},
  };
  for (const auto& c : cases) {
    char buf[512] = {};
    std::strcpy(buf, c.in);
    int used = -1;
    int n = _HttpSubstVariables(nullptr, buf, static_cast<int>(std::strlen(c.in)), c.room, &used);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.out) << c.in;
    EXPECT_EQ(used, c.used) << c.in;
  }
  HttpSubstRegister(old);
}

// A multipart POST may fall behind 4096 bytes a second since its start by
// two seconds at most, and ends within five minutes.
TEST(HttpText, UploadBounds) {
  struct Case {
    uint64_t bytes;
    uint64_t deadline;  // milliseconds after the start
  } cases[] = {
      {0, 2000},          {3000, 2732},         {4096, 3000},           {40960, 12000},
      {1228800, 300000},  {1220608, 300000},    {1212416, 298000},      {100000000, 300000},
  };
  for (const auto& c : cases) {
    MultipartInfo mp{};
    mp.qwStartMs = 1000000;
    mp.qwBytes = c.bytes;
    EXPECT_EQ(c.deadline, HttpUploadDeadlineMs(&mp) - mp.qwStartMs) << c.bytes;
  }
}

TEST(HttpText, FileTypes) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {{"a.htm", HTTP_FT_HTM}, {"a.HTML", HTTP_FT_HTM}, {"b.gif", HTTP_FT_GIF}, {"c.jpg", HTTP_FT_JPG},
               {"d.png", HTTP_FT_PNG}, {"e.js", HTTP_FT_JS},    {"e.json", HTTP_FT_JS},  {"f.css", HTTP_FT_CSS},
               {"g.txt", -1},          {"noext", -1},           {"x.htm.rom", -1}};
  for (const auto& c : cases) EXPECT_EQ(HttpFileType(c.name), c.type) << c.name;
}

TEST(HttpText, NamesOfRequestsAndRedirects) {
  struct Case {
    const char* name;
    bool confined, page;
  } cases[] = {
      {"index.htm", true, true},        {"sub/a.htm", true, false},       {"../a.htm", false, false},
      {"sub/../../a.htm", false, false}, {"/etc/passwd", false, false},   {"a\\..\\b.htm", false, false},
      {"..htm", true, false},           {"a.gif", true, false},           {"http://e.example/a.htm", true, false},
      {"a.htm\">", true, false},        {"$$PWVAL$$.htm", true, false},   {"a\r\nb.htm", false, false},
      {"lldp_conf.htm", true, true},    {"/", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpNameIsConfined(c.name), c.confined) << c.name;
    EXPECT_EQ(HttpIsLocalPage(c.name), c.page) << c.name;
  }
}

TEST(HttpText, BoundarySearch) {
  std::string w = "junk\r\n--b0undary-not\r\n--b0undaryX";
  uint8_t* p = reinterpret_cast<uint8_t*>(w.data());
  char* at = _HttpFindMultipartBoundary(p, static_cast<int>(w.size()), "--b0undary");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at - w.data(), 4);
  // Cut before the boundary's last byte: not found.
  EXPECT_EQ(_HttpFindMultipartBoundary(p, 4 + 2 + 9, "--b0undary"), nullptr);
}

TEST(HttpText, LogTemplateIsNoFormat) {
  struct Case {
    const char* tmpl;
    const char* out;
  } cases[] = {
      {"n=%d a=%s b=%s c=%s", "n=7 a=A b=B c=C"},
      {"%s before %d", "%s before 7"},              // a mark before the count stays text
      {"%n%x%p %d %s%s%s %s %d", "%n%x%p 7 ABC %s %d"},  // beyond the four: text
      {"100%% %d", "100% 7"},
  };
  for (const auto& c : cases) {
    char out[128];
    HttpFormatLogTemplate(c.tmpl, 7, "A", "B", "C", out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.tmpl;
  }
  char small[8];
  EXPECT_EQ(HttpFormatLogTemplate("abcdefghij %d", 7, "", "", "", small, sizeof small), 7);
  EXPECT_STREQ(small, "abcdefg");
}

}  // namespace
