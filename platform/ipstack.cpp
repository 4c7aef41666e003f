// Pending: the IP stack settings come with the network library; until then
// the call is noted in the call record. get_route reads the kernel's table.
#include "platform/ipstack.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>

#include "board/bsp.h"

// Answers setipoptions by noting it and returning 0, and looks up one route by reading the
// kernel's text table from its start on every call. The two functions share no state.
int setipoptions(int tos, int ttl) {
  bsp::note("pending setipoptions %d %d", tos, ttl);
  return 0;
}

int get_route(int index, struct rtentry* entry) {
  FILE* f = std::fopen("/proc/net/route", "r");
  if (!f) {
    std::printf("get_route(): Cannot open proc route file (%m)");
    return 0;
  }
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f)) {
    char dev[21];
    unsigned long dst, gw, mask, mtu, win;
    unsigned short flags, irtt;
    short metric;
    // All nine conversions must succeed, so the table's heading line drops out here without using
    // up an index.
    if (std::sscanf(line, "%20s %lX %lX %hX %*d %*u %hd %lX %lu %lu %hu", dev, &dst, &gw, &flags, &metric,
                    &mask, &mtu, &win, &irtt) != 9)
      continue;
    // With a null entry no line matches, so the loop runs to the end and the count is returned.
    if (n == index && entry) {
      auto set = [](sockaddr* sa, unsigned long v) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = static_cast<in_addr_t>(v);
        std::memcpy(sa, &sin, sizeof sin);
      };
      set(&entry->rt_dst, dst);
      set(&entry->rt_gateway, gw);
      set(&entry->rt_genmask, mask);
      entry->rt_flags = flags;
      entry->rt_metric = metric;
      entry->rt_mtu = mtu;
      entry->rt_window = win;
      entry->rt_irtt = irtt;
      if (entry->rt_dev) {
        // dev may hold 20 characters; cutting it at 15 keeps the copy, with its terminator, within
        // 16 bytes.
        dev[15] = 0;
        std::memcpy(entry->rt_dev, dev, std::strlen(dev) + 1);
      }
      std::fclose(f);
      return index;
    }
    n++;
  }
  std::fclose(f);
  return n;
}
