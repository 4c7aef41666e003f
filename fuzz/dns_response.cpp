// DNS responses as the client reads each datagram of its query
// (dns_read_response): header, the question checked against ours, answer
// records, compressed names and CNAME chains.
//
// Input: one byte choosing the name asked and the room for answers, then
// the datagram; the query's id is 0x1234.
#include "fuzz/fuzz.h"
#include "platform/dns.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + kDnsMsg) return -1;  // the client reads 512 bytes at most
  static const char* const kNames[4] = {"hubm.example", "a.b.c.example.org", "x", "ftp.daxl.test"};
  DnsAnswer answers[8];
  int room = 1 + (data[0] >> 2 & 7);
  dns_read_response(data + 1, static_cast<int>(size - 1), 0x1234, kNames[data[0] & 3], answers, room);
  return 0;
}
