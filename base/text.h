// Text forms of addresses and bytes: dotted IPv4, MAC, hex digits and the
// one hex-text parser. The one set used by every layer (header only, so the
// board's models use it too).
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace text {

// A short text by value; .s lives to the end of the full expression, so
// text::ipv4(a).s may be passed straight to a printf-style call.
template <size_t N>
struct Text {
  char s[N];
  const char* c_str() const { return s; }
};
// Copies a text into a character array, cut to its room.
template <size_t N, size_t M>
inline void put(char (&out)[N], const Text<M>& t) {
  size_t n = std::strlen(t.s);
  if (n >= N) n = N - 1;
  std::memcpy(out, t.s, n);
  out[n] = 0;
}
using Ipv4Text = Text<16>;  // "255.255.255.255"
using MacText = Text<18>;   // "aa:bb:cc:dd:ee:ff"

// Four address bytes in the order they stand (network order in memory).
inline Ipv4Text ipv4(const uint8_t* b) {
  Ipv4Text t;
  std::snprintf(t.s, sizeof t.s, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t;
}
// An address held in network byte order (as in s_addr).
inline Ipv4Text ipv4_net(uint32_t net) {
  uint8_t b[4];
  std::memcpy(b, &net, 4);
  return ipv4(b);
}
// An address in host byte order.
inline Ipv4Text ipv4_host(uint32_t host) { return ipv4_net(htonl(host)); }

// Dotted text to an address in network byte order; false (and *net
// untouched) when the text is not one.
inline bool parse_ipv4(const char* t, uint32_t* net) {
  in_addr a{};
  if (!t || inet_pton(AF_INET, t, &a) != 1) return false;
  *net = a.s_addr;
  return true;
}
// Network byte order; 0 when the text is no address.
inline uint32_t ipv4_net_of(const char* t) {
  uint32_t a = 0;
  return parse_ipv4(t, &a) ? a : 0;
}

// "aa:bb:cc:dd:ee:ff", lower case.
inline MacText mac(const uint8_t* m) {
  MacText t;
  std::snprintf(t.s, sizeof t.s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

// Value of one hex digit; -1 for any other character.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits (either case, high digit first) from the first len
// characters of t into out, at most room bytes. Stops at a character that
// is no hex digit (the end of a C string included; a pair with one is not
// written), at a last digit without its pair, and when out is full.
// Returns the bytes written.
inline size_t unhex(const char* t, size_t len, uint8_t* out, size_t room) {
  size_t n = 0;
  for (size_t i = 0; n < room && i + 1 < len; i += 2) {
    int hi = hex_digit(t[i]);
    if (hi < 0) break;
    int lo = hex_digit(t[i + 1]);
    if (lo < 0) break;
    out[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n;
}
// True when the len characters of t are exactly 2 n hex digits, whose n
// bytes are then in out (else out may hold some of them).
inline bool unhex_exact(const char* t, size_t len, uint8_t* out, size_t n) {
  return len == 2 * n && unhex(t, len, out, n) == n;
}

// n bytes as lower-case hex digits into out (room bytes, always
// terminated), each pair after the first preceded by sep unless sep is 0.
// Bytes that do not fit are left out whole.
inline char* hex(const uint8_t* b, size_t n, char* out, size_t room, char sep = 0) {
  static const char kDigits[] = "0123456789abcdef";
  if (room == 0) return out;
  size_t w = 0;
  for (size_t i = 0; i < n; i++) {
    size_t need = (i && sep ? 3 : 2);
    if (w + need >= room) break;
    if (i && sep) out[w++] = sep;
    out[w++] = kDigits[b[i] >> 4];
    out[w++] = kDigits[b[i] & 15];
  }
  out[w] = 0;
  return out;
}
// A MAC as 12 hex digits.
inline Text<13> mac_hex(const uint8_t* m) {
  Text<13> t;
  hex(m, 6, t.s, sizeof t.s);
  return t;
}

}  // namespace text
