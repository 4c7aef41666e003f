// DNS client: one type-A query per call, answers checked against the question.
#include "platform/dns.h"

#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/bell.h"
#include "platform/fd.h"

namespace dnsc {
// Shared by callers of dns_gettid, which holds its lock while it compares with and replaces the
// last id handed out.
DnsCtx _dns_ctx;
}
using dnsc::_dns_ctx;

namespace {

constexpr uint16_t kPort = 53;
constexpr uint16_t kTypeA = 1, kTypeCname = 5, kClassIn = 1;

// The name as it is compared with the response: without a final dot.
void plain_name(const char* name, char* out) {
  // "example.com." becomes "example.com", the form dns_copy_name produces, so the two can be
  // compared with strcmp. Longer names are cut to leave room for the NUL.
  size_t n = std::strlen(name);
  if (n && name[n - 1] == '.') n--;
  if (n >= static_cast<size_t>(kDnsText)) n = kDnsText - 1;
  std::memcpy(out, name, n);
  out[n] = 0;
}

// kIgnore keeps dnsquery waiting for another datagram; kDone ends it with *result, an answer count
// or a negative code.
enum class Verdict { kIgnore, kDone };

// One response datagram; *result is set when it ends the query.
Verdict take_response(const uint8_t* m, int n, uint16_t id, const char* asked, DnsAnswer* answers, int room,
                      int* result) {
  bytes::Reader r(m, static_cast<size_t>(n));
  uint16_t rid = r.be16(), flags = r.be16(), qd = r.be16(), an = r.be16();
  r.skip(4);
  // The reads above are checked once here. A stray or late datagram must not end the query, so it
  // is ignored, not reported as an error.
  if (!r.ok() || rid != id || !(flags & 0x8000)) return Verdict::kIgnore;
  // The response must carry our one question.
  if (qd != 1) return Verdict::kIgnore;
  char text[kDnsText];
  int len = 0;
  int used = dns_copy_name(m, n, static_cast<int>(r.pos()), text, &len);
  if (used < 0) {
    *result = -5;
    return Verdict::kDone;
  }
  r.skip(static_cast<size_t>(used));
  uint16_t qtype = r.be16(), qclass = r.be16();
  if (!r.ok() || std::strcmp(text, asked) != 0 || qtype != kTypeA || qclass != kClassIn) return Verdict::kIgnore;
  // The low four flag bits are the response code. They are tested after the question, so an error
  // about another question is ignored.
  if (flags & 0x000F) {
    *result = -6;
    return Verdict::kDone;
  }
  if (an == 0 || room <= 0) return Verdict::kIgnore;

  char current[kDnsText];
  std::memcpy(current, asked, std::strlen(asked) + 1);
  int count = 0;
  for (unsigned i = 0; i < an && count < room; i++) {
    used = dns_copy_name(m, n, static_cast<int>(r.pos()), text, &len);
    if (used < 0 || !r.skip(static_cast<size_t>(used))) {
      *result = -7;
      return Verdict::kDone;
    }
    uint16_t type = r.be16(), cls = r.be16();
    uint32_t ttl = r.be32();
    uint16_t rdlen = r.be16();
    // The data position is kept because the reader moves on to the next record before this one is
    // examined.
    size_t at = r.pos();
    if (!r.skip(rdlen)) {
      *result = -7;
      return Verdict::kDone;
    }
    if (std::strcmp(text, current) != 0) continue;
    if (type == kTypeA && rdlen == 4) {
      if (answers) answers[count] = {ttl, static_cast<uint32_t>(m[at] << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3])};
      count++;
    } else if (type == kTypeCname && cls == kClassIn) {
      char alias[kDnsText];
      int alen = 0;
      // The alias may point back into the message, so it is expanded from the whole datagram; alen
      // + 1 copies the NUL too.
      if (dns_copy_name(m, n, static_cast<int>(at), alias, &alen) >= 0) std::memcpy(current, alias, alen + 1);
    }
  }
  if (count == 0) return Verdict::kIgnore;
  *result = count;
  return Verdict::kDone;
}

}  // namespace

int dns_read_response(const uint8_t* msg, int size, uint16_t id, const char* asked, DnsAnswer* answers, int room) {
  int result = 0;
  if (!msg || !asked || take_response(msg, size, id, asked, answers, room, &result) != Verdict::kDone) return 0;
  return result;
}

uint16_t dns_gettid(int) {
  std::lock_guard<std::mutex> g(_dns_ctx.lock);
  _dns_ctx.initialised = true;
  // Starting at 0 forces at least one draw, as 0 and the previous id are both refused.
  uint16_t v = 0;
  while (v == 0 || v == _dns_ctx.last) {
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) v = static_cast<uint16_t>(bsp::mono_ns());
  }
  _dns_ctx.last = v;
  return v;
}

int dns_makequery(uint16_t id, uint8_t* buf, int size, const char* name) {
  if (!buf || size <= 0 || !name || !*name) return 0;
  bytes::Writer w(buf, static_cast<size_t>(size));
  w.be16(id).be16(0x0100).be16(1).be16(0).be16(0).be16(0);
  const size_t start = w.pos();
  const char* p = name;
  while (*p) {
    const char* dot = std::strchr(p, '.');
    size_t l = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    // An empty label, as in "a..b" or ".", is refused; the final dot of "a.b." is skipped below
    // and ends the loop.
    if (l == 0 || l > static_cast<size_t>(kDnsLabel)) return 0;
    w.u8(static_cast<uint8_t>(l)).put(p, l);
    p += l;
    if (*p == '.') p++;
  }
  w.u8(0);
  // The limit covers length bytes and the closing zero: "a.bc" takes 2 + 3 + 1 = 6 bytes.
  if (w.pos() - start > static_cast<size_t>(kDnsNameWire)) return 0;
  w.be16(kTypeA).be16(kClassIn);
  return w.ok() ? static_cast<int>(w.pos()) : 0;
}

int dns_copy_name(const uint8_t* msg, int size, int pos, char* text, int* textlen) {
  if (!msg || !text || size <= 0 || pos < 0 || pos >= size) return -1;
  int p = pos, used = -1, out = 0, wire = 0;
  int floor = pos;  // start of the lowest stretch read; pointers must go below it
  for (;;) {
    if (p >= size) return -1;
    uint8_t b = msg[p];
    if ((b & 0xC0) == 0xC0) {
      if (p + 1 >= size) return -1;
      int to = (b & 0x3F) << 8 | msg[p + 1];
      // Only bytes up to the first pointer belong to the name here: "www" and a pointer use 4 + 2
      // = 6, however much is read elsewhere.
      if (used < 0) used = p + 2 - pos;
      // Each jump must land lower than the one before, so a pointer loop cannot run forever.
      if (to >= floor) return -1;
      floor = p = to;
      continue;
    }
    if (b & 0xC0) return -1;
    if (b == 0) {
      if (used < 0) used = p + 1 - pos;
      break;
    }
    wire += 1 + b;
    // The extra 1 reserves the closing zero byte, which is not yet counted.
    if (p + 1 + b > size || wire + 1 > kDnsNameWire) return -1;
    if (out) text[out++] = '.';
    std::memcpy(text + out, msg + p + 1, b);
    out += b;
    p += 1 + b;
  }
  text[out] = 0;
  if (textlen) *textlen = out;
  return used;
}

// Returns the number of addresses, 0 after a send-only call, -1 to -4 for a failure before or
// while sending, -5 to -7 for a bad or refusing response, and -100 on time-out.
int dnsquery(uint32_t server, const char* name, int sendonly, int timeout_ms, DnsAnswer* answers, int room) {
  UniqueFd s = UniqueFd::socket(AF_INET, SOCK_DGRAM);
  if (!s.ok()) return -1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) return -2;
  ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) | O_NONBLOCK);

  uint8_t msg[kDnsMsg];
  const uint16_t id = dns_gettid(1);
  int qlen = dns_makequery(id, msg, sizeof msg, name);
  if (qlen <= 0) return -3;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(server);
  if (::sendto(s.get(), msg, static_cast<size_t>(qlen), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != qlen)
    return -4;
  if (sendonly) {
    bsp::sleep_ms(1000);
    return 0;
  }
  char asked[kDnsText];
  plain_name(name, asked);

  // The socket is read without blocking; the wait (board time, as the
  // time-out) ends when a datagram arrives or the time-out ends.
  const uint64_t start = bsp::mono_ns();
  const uint64_t limit = static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0) * 1000000u;
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n;
    while ((n = ::recvfrom(s.get(), msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&from), &fl)) >= 0) {
      // recvfrom overwrites the length, so it is restored before the next read.
      fl = sizeof from;
      if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) continue;
      int result = 0;
      if (take_response(msg, static_cast<int>(n), id, asked, answers, room, &result) == Verdict::kDone)
        return result;
    }
    uint64_t spent = bsp::mono_ns() - start;
    if (spent >= limit) return -100;
    pollfd p{s.get(), POLLIN, 0};
    // Rounded up so that a remainder of 1 ns waits 1 ms instead of spinning with 0; the test above
    // keeps the subtraction from wrapping.
    bell_wait(&p, 1, static_cast<int64_t>((limit - spent + 999999) / 1000000));
  }
}
