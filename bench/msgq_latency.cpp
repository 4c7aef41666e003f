// Producer-to-consumer latency and throughput of 1024-byte queue messages
// between two threads, through the queue objects over System V queues.
// The queues have fixed keys: the program moves into an IPC namespace of
// its own first (needs root), so the host's queues are never touched.
//   build/bench/bench_msgq_latency [messages]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>
#include <sched.h>
#include <unistd.h>

#include "platform/ptmsgq.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr int kPayload = PT_MSGQ_MAX_PARAM_LEN;  // layout 0: a 1024-byte message

int send_stamped(int qid, int64_t stamp, uint32_t seq) {
  uint8_t data[kPayload] = {};
  std::memcpy(data, &stamp, 8);
  std::memcpy(data + 8, &seq, 4);
  return ptMsgQSendType0Msg(qid, PT_MSGQ_OBJ_APP_MAIN, GenCmd, data, kPayload);
}

double pct(std::vector<int64_t>& v, double p) {
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return static_cast<double>(v[i]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWIPC) != 0) {
    std::perror("unshare(CLONE_NEWIPC)");
    return 2;
  }
  // The board may set capacities above the kernel's default limit.
  std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;

  const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
  ptMsgQInitialize();
  int tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
  int rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_READ, 1);
  if (tx < 0 || rx < 0) {
    std::fprintf(stderr, "queue open failed\n");
    return 1;
  }

  // Latency: one message in flight, the consumer polling without waiting.
  std::vector<int64_t> lat;
  lat.reserve(static_cast<size_t>(count));
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    uint8_t buf[PT_MSGQ_MSG_SIZE];
    for (int i = 0; i < count;) {
      if (ptMsgQReceive(rx, buf, sizeof buf) != PT_MSGQ_MSG_SIZE) continue;
      int64_t t = now_ns(), stamp;
      std::memcpy(&stamp, buf + 4, 8);
      lat.push_back(t - stamp);
      taken.store(++i, std::memory_order_release);
    }
  });
  for (int i = 0; i < count; i++) {
    while (send_stamped(tx, now_ns(), static_cast<uint32_t>(i)) != 0) std::this_thread::yield();
    while (taken.load(std::memory_order_acquire) <= i) {
    }
  }
  consumer.join();

  // Throughput: the producer sends as fast as the queue takes them.
  std::atomic<bool> in_order{true};
  auto t0 = Clock::now();
  std::thread drain([&] {
    uint8_t buf[PT_MSGQ_MSG_SIZE];
    uint32_t next = 0;
    while (next < static_cast<uint32_t>(count)) {
      if (ptMsgQReceive(rx, buf, sizeof buf) != PT_MSGQ_MSG_SIZE) {
        std::this_thread::yield();
        continue;
      }
      uint32_t seq;
      std::memcpy(&seq, buf + 12, 4);
      if (seq != next) in_order = false;
      next++;
    }
  });
  int full = 0;
  for (int i = 0; i < count; i++)
    while (send_stamped(tx, 0, static_cast<uint32_t>(i)) != 0) {
      full++;
      std::this_thread::yield();
    }
  drain.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("1024-byte messages, %d per run, queue capacity 60 x 1024 bytes\n", count);
  std::printf("latency (one in flight, polling consumer): median %.2f us, p99 %.2f us, p99.9 %.2f us, max %.2f us\n",
              pct(lat, 0.5), pct(lat, 0.99), pct(lat, 0.999), pct(lat, 1.0));
  std::printf("throughput: %.0f messages/s, %.1f MB/s (%d sends met a full queue, order %s)\n",
              count / secs, count * 1024.0 / secs / 1e6, full, in_order ? "kept" : "BROKEN");
  ptMsgQTerminate();
  return in_order ? 0 : 1;
}
