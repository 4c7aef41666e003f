// Minimal DNS client: one recursive type-A query over UDP, answers
// collected with CNAME aliases followed.
//
// Each query has its own socket (random source port, random id); a response
// counts only from the server's port 53, with our id, the QR bit and our one
// question. Names are read within the datagram: a pointer must lead strictly
// before the stretch being read (no loop), names stay within 255 bytes, every
// record must fit; the answer array is never written past its room.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int kDnsMsg = 512;      // query and response buffers
constexpr int kDnsText = 256;     // room for a name's text (a valid name needs at most 254)
constexpr int kDnsNameWire = 255; // longest name on the wire, final zero included
constexpr int kDnsLabel = 63;

struct DnsAnswer {
  uint32_t ttl;   // seconds
  uint32_t addr;  // IPv4, host byte order
};

namespace dnsc {
struct DnsCtx {
  bool initialised = false;
  std::mutex lock;
  uint16_t last = 0;  // the id handed out last
};
extern DnsCtx _dns_ctx;
}  // namespace dnsc

// Server in host byte order; time-out in milliseconds. Returns the number
// of addresses (1 or more), 0 when send only, -1 no socket, -2 bind failed,
// -3 no query built, -4 query not sent whole, -5 a question name of the
// response malformed, -6 the server reported an error for the name,
// -7 an answer malformed, -100 no usable response within the time-out.
int dnsquery(uint32_t server, const char* name, int sendonly, int timeout_ms, DnsAnswer* answers, int room);
// A fresh transaction id: random, never 0 and never the previous one.
uint16_t dns_gettid(int step);
// Query message for name into buf; its length, or 0 when the name is
// missing, empty or not a valid host name (empty label, label over 63,
// name over 255 bytes on the wire) or the buffer is too small.
int dns_makequery(uint16_t id, uint8_t* buf, int size, const char* name);
// One response datagram to query id for the name asked (as compared: no
// final dot), as dnsquery reads each one: the number of addresses taken (at
// most room), -5, -6 or -7 as dnsquery answers them, or 0 when the datagram
// does not end the query (another id, not a response, another question, no
// address for the name).
int dns_read_response(const uint8_t* msg, int size, uint16_t id, const char* asked, DnsAnswer* answers, int room);
// Reads the name at pos of the message into text (kDnsText bytes of room):
// the labels joined by dots; *textlen its length. Returns the bytes the name
// occupies at pos, or -1 when it is malformed: a bad label byte, a name
// running past the message, a compression pointer that does not lead
// strictly backwards (a loop), or a name over 255 bytes.
int dns_copy_name(const uint8_t* msg, int size, int pos, char* text, int* textlen);
