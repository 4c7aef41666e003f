// Who may see and change settings: the one authenticated client, known by
// its address and a random session cookie (HttpOnly, SameSite=Strict), its
// 300-second period, the form token every settings form carries, and the
// pacing of login forms after failures.
#include <cstdio>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "web/http.h"

// Holds a single login session in file-level state: an identifier, a form token, the peer address
// and an expiry second. HttpReadCookie must fill the slot's cookie before a check, because
// session_valid compares that cookie and the peer address with the stored session. HttpSessionOpen
// replaces the session and queues its cookie on the slot; HttpSessionClose wipes it, also when
// HttpAuthTick finds the period over. Form tokens come from the session while authentication is
// on, and otherwise from a keyed hash of the peer's address. Failed logins move a shared earliest
// time for the next one, whichever client caused them.
std::atomic<uint8_t> g_bAuthenticationOn{0};
std::atomic<uint32_t> g_dwAuthenticatedNode{0};
std::atomic<uint32_t> g_dwAuthenticationExpirationTime{0};

namespace {

constexpr char kCookieName[] = "DAXLSID";
constexpr int kLoginDelayFirstMs = 1000;
constexpr int kLoginDelayMaxMs = 32000;

// Written by the server thread; the console only clears the flag above.
char s_sessionId[kHttpSessionHex + 1];
char s_sessionToken[kHttpSessionHex + 1];
// Key of the form tokens handed out while no password is set.
uint8_t s_tokenKey[32];
bool s_keyMade = false;
int s_loginFailures = 0;
std::atomic<uint64_t> s_loginNotBeforeMs{0};  // read by tests too

// Writes 32 hex digits from 16 random bytes, or an empty string on failure, which callers must
// test for.
void random_hex(char out[kHttpSessionHex + 1]) {
  uint8_t b[kHttpSessionHex / 2];
  if (RAND_bytes(b, sizeof b) != 1) {
    // No randomness: no session can be trusted; leave it unusable.
    out[0] = '\0';
    return;
  }
  text::hex(b, sizeof b, out, kHttpSessionHex + 1);
  OPENSSL_cleanse(b, sizeof b);
}

// Both strings must be exactly 32 characters, so an empty cookie or token never matches and
// CRYPTO_memcmp stays within both. Its run time does not depend on where the strings differ.
bool same_secret(const char* a, const char* b) {
  size_t n = std::strlen(a);
  return n == kHttpSessionHex && std::strlen(b) == n && CRYPTO_memcmp(a, b, n) == 0;
}

// The expiry second itself still counts as valid, which agrees with the strict comparison in
// HttpAuthTick.
bool session_valid(const HttpSocket* slot) {
  uint32_t node = g_dwAuthenticatedNode.load();
  return node != 0 && slot->dwPeerAddr == node && s_sessionId[0] && same_secret(slot->achCookie, s_sessionId) &&
         HttpNowSec() <= g_dwAuthenticationExpirationTime.load();
}

// A failed attempt is repeated on the next call. Once made, the key stays, even over
// HttpAuthReset, so tokens already in open pages keep matching.
void ensure_key() {
  if (s_keyMade) return;
  if (RAND_bytes(s_tokenKey, sizeof s_tokenKey) == 1) s_keyMade = true;
}

}  // namespace

uint32_t HttpNowSec() { return static_cast<uint32_t>(bsp::mono_ns() / 1000000000ull); }
uint64_t HttpNowMs() { return bsp::mono_ns() / 1000000ull; }

uint8_t _HttpCheckAuthentication(HttpSocket* slot) {
  if (!g_bAuthenticationOn.load()) return 1;
  if (!session_valid(slot)) return 0;
  // Each successful check restarts the full 300 seconds, so the period measures idle time, not
  // time since login.
  g_dwAuthenticationExpirationTime = HttpNowSec() + kHttpAuthPeriodSec;
  return 1;
}

void HttpFormToken(const HttpSocket* slot, char out[kHttpSessionHex + 1]) {
  out[0] = '\0';
  if (g_bAuthenticationOn.load()) {
    // The copy includes the terminator. Without a valid session the token stays empty, and
    // HttpFormTokenMatches then refuses every value.
    if (session_valid(slot)) std::memcpy(out, s_sessionToken, sizeof s_sessionToken);
    return;
  }
  // Without a password every client may change settings; the token still
  // keeps another site's page from posting forms through its browser.
  ensure_key();
  if (!s_keyMade) return;
  uint8_t mac[32];
  unsigned int n = 0;
  uint32_t addr = slot->dwPeerAddr;
  if (!HMAC(EVP_sha256(), s_tokenKey, sizeof s_tokenKey, reinterpret_cast<const uint8_t*>(&addr), sizeof addr,
            mac, &n))
    return;
  // Half of the 32-byte MAC gives the 32 digits same_secret demands. The same address gets the
  // same token as long as the key lives, so nothing is stored per client.
  text::hex(mac, kHttpSessionHex / 2, out, kHttpSessionHex + 1);
}

bool HttpFormTokenMatches(const HttpSocket* slot, const char* value) {
  char want[kHttpSessionHex + 1];
  HttpFormToken(slot, want);
  return want[0] && value && same_secret(value, want);
}

void HttpSessionOpen(HttpSocket* slot) {
  random_hex(s_sessionId);
  random_hex(s_sessionToken);
  // Identifier and token are only usable together: if either failed, both are emptied and no peer
  // stays authenticated, which also ends any earlier session.
  if (!s_sessionId[0] || !s_sessionToken[0]) {
    s_sessionId[0] = s_sessionToken[0] = '\0';
    g_dwAuthenticatedNode = 0;
    return;
  }
  g_dwAuthenticatedNode = slot->dwPeerAddr;
  g_dwAuthenticationExpirationTime = HttpNowSec() + kHttpAuthPeriodSec;
  // The full value takes 75 characters (8 for name and "=", 32 digits, 35 of attributes), within
  // the 96-byte field.
  std::snprintf(slot->achSetCookie, sizeof slot->achSetCookie, "%s=%s; Path=/; HttpOnly; SameSite=Strict",
                kCookieName, s_sessionId);
}

void HttpSessionClose(HttpSocket* slot) {
  g_dwAuthenticatedNode = 0;
  OPENSSL_cleanse(s_sessionId, sizeof s_sessionId);
  OPENSSL_cleanse(s_sessionToken, sizeof s_sessionToken);
  // HttpAuthTick passes null, having no response to carry a cookie. Max-Age=0 makes the browser
  // drop its copy.
  if (slot && slot->achCookie[0])
    std::snprintf(slot->achSetCookie, sizeof slot->achSetCookie,
                  "%s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict", kCookieName);
}

void HttpReadCookie(HttpSocket* slot, const char* request) {
  slot->achCookie[0] = '\0';
  // Only the header part: the body is the client's text.
  const char* end = std::strstr(request, "\r\n\r\n");
  // Each pass moves to the line after the next CRLF, so the request line itself is never examined.
  for (const char* p = request; p && (!end || p < end);) {
    const char* line = std::strstr(p, "\r\n");
    if (!line || (end && line >= end)) break;
    line += 2;
    if (strncasecmp(line, "Cookie:", 7) == 0) {
      const char* eol = std::strstr(line, "\r\n");
      for (const char* c = line + 7; c && c < eol;) {
        while (c < eol && (*c == ' ' || *c == ';')) c++;
        size_t nl = std::strlen(kCookieName);
        // The length test comes first so that c[nl] still lies inside the line; the "=" test
        // rejects longer names that merely begin the same way.
        if (static_cast<size_t>(eol - c) > nl && std::strncmp(c, kCookieName, nl) == 0 && c[nl] == '=') {
          const char* v = c + nl + 1;
          size_t n = 0;
          while (v + n < eol && v[n] != ';' && v[n] != ' ') n++;
          // A value of another length leaves achCookie empty. The search ends at the first cookie
          // of this name either way.
          if (n == kHttpSessionHex) {
            std::memcpy(slot->achCookie, v, n);
            slot->achCookie[n] = '\0';
          }
          return;
        }
        c = static_cast<const char*>(std::memchr(c, ';', static_cast<size_t>(eol - c)));
      }
    }
    p = line;
  }
}

uint64_t HttpLoginNotBeforeMs() { return s_loginNotBeforeMs.load(); }

void HttpLoginFailed(HttpSocket* slot) {
  if (s_loginFailures < 16) s_loginFailures++;
  // The delay doubles per failure: the first gives 1000 << 0 = 1000 ms, the third 4000 ms, the
  // sixth and later 32000 ms. Capping the shift at 5 keeps it from overflowing.
  int shift = s_loginFailures - 1 < 5 ? s_loginFailures - 1 : 5;
  int delay = kLoginDelayFirstMs << shift;
  if (delay > kLoginDelayMaxMs) delay = kLoginDelayMaxMs;
  s_loginNotBeforeMs = HttpNowMs() + static_cast<uint64_t>(delay);
  slot->qwHoldUntilMs = s_loginNotBeforeMs.load();
  mt_printf("Http login failed %d time(s), next login in %d ms\r\n", s_loginFailures, delay);
}

void HttpLoginSucceeded() {
  s_loginFailures = 0;
  s_loginNotBeforeMs = 0;
}

void HttpAuthTick(uint32_t now_s) {
  // With an expiry of 1000, second 1000 changes nothing and 1001 closes the session. The test for
  // a nonzero node keeps the message from repeating on every pass.
  if (now_s > g_dwAuthenticationExpirationTime.load() && g_bAuthenticationOn.load() &&
      g_dwAuthenticatedNode.load() != 0) {
    HttpSessionClose(nullptr);
    mt_printf("Authentication period timeout. Peer no longer authenticated.\r\n");
  }
}

void HttpAuthReset() {
  g_dwAuthenticatedNode = 0;
  OPENSSL_cleanse(s_sessionId, sizeof s_sessionId);
  OPENSSL_cleanse(s_sessionToken, sizeof s_sessionToken);
  s_loginFailures = 0;
  s_loginNotBeforeMs = 0;
}
