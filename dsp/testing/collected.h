// Test helper: values that another thread (the receive thread, a callback)
// hands over, and the test waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace dsp_testing {

template <typename T>
class Collected {
 public:
  void push(T v) {
    std::lock_guard<std::mutex> g(mu_);
    v_.push_back(std::move(v));
    cv_.notify_all();
  }
  // True once n values are there; false after ms.
  bool wait(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return v_.size() >= n; });
  }
  std::vector<T> all() {
    std::lock_guard<std::mutex> g(mu_);
    return v_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    v_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> v_;
};

}  // namespace dsp_testing
