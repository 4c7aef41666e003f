// Checksum plus authentication code of one signalling packet, as the
// transmit path seals it and the receive path checks it, per packet size.
//   build/bench/bench_ptmac [iterations]   (default 200000 per size)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sigproto/pthdr.h"
#include "sigproto/ptmac.h"

// Times sealing and checking separately for packets of several sizes and prints nanoseconds per
// call. Each packet gets a fixed byte pattern and a valid-looking header, and is then sealed over
// and over in place. The check loop reads the packet as the last seal left it, so sealing has to
// run first.
int main(int argc, char** argv) {
  long iters = argc > 1 ? std::atol(argv[1]) : 200000;
  // The last two cases differ only in flag bit 0x80, which sets the short code against the full
  // one at equal length.
  struct Case {
    size_t total;
    uint8_t flags;
    const char* what;
  } cases[] = {
      {14, 0x04, "header only (ACK size)"},
      {23, 0x04, "9-byte peer message head"},
      {100, 0x04, "typical event"},
      {1020, 0x04, "largest, full code"},
      {1020, 0x84, "largest, short code"},
  };
  std::printf("%-6s %-28s %12s %12s\n", "bytes", "packet", "seal ns", "check ns");
  unsigned sink = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> p(c.total);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
    uint16_t payload = static_cast<uint16_t>(c.total - kPtPktHdrLen);
    p[0] = kPtPktVersion, p[1] = 0x22, p[2] = 0x22, p[3] = c.flags;
    // Payload length, high byte first: 1020 bytes less the 14-byte header is 1006, stored as 03
    // EE.
    p[4] = static_cast<uint8_t>(payload >> 8), p[5] = static_cast<uint8_t>(payload);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < iters; ++i) {
      p[7] = static_cast<uint8_t>(i);  // a new sequence number each time
      ptPktCmnSealPkt(p.data(), p.size(), 0xC6120002);
      sink += p[12];
    }
    auto t1 = std::chrono::steady_clock::now();
    for (long i = 0; i < iters; ++i) sink += ptPktCmnCheckPkt(p.data(), p.size(), 0xC6120002);
    auto t2 = std::chrono::steady_clock::now();
    double seal = std::chrono::duration<double, std::nano>(t1 - t0).count() / iters;
    double check = std::chrono::duration<double, std::nano>(t2 - t1).count() / iters;
    std::printf("%-6zu %-28s %12.1f %12.1f\n", c.total, c.what, seal, check);
  }
  // Using the sum here keeps the results of the timed calls from being discarded as unused.
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
