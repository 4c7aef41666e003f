// What a device model keeps of what the program did to it (frames, requests,
// ticks): the newest entries up to a bound, and how many were ever logged,
// so that a gateway left running keeps its size and a reader that noted
// the count takes what came after it. The bound is board.conf model_log
// (entries per log), read when the model starts; the default holds what
// the tests read of a run, a longer look asks for more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace sim {

constexpr size_t kModelLogDefault = 4096;

// board.conf model_log, at least 1.
size_t model_log_bound();

// Not locked: each model guards its logs with its own lock.
template <class T>
class ModelLog {
 public:
  void set_bound(size_t n) {
    bound_ = n ? n : 1;
    while (q_.size() > bound_) q_.pop_front();
  }
  void push(T v) {
    if (q_.size() >= bound_) q_.pop_front();
    q_.push_back(std::move(v));
    ++total_;
  }
  // Entries kept are numbered first() .. total() - 1 since the model started.
  uint64_t total() const { return total_; }
  uint64_t first() const { return total_ - q_.size(); }
  // The entry of an absolute number, nullptr when no longer (or not yet) kept.
  T* at(uint64_t n) { return n >= first() && n < total_ ? &q_[static_cast<size_t>(n - first())] : nullptr; }
  size_t size() const { return q_.size(); }
  bool empty() const { return q_.empty(); }
  T& back() { return q_.back(); }
  const T& operator[](size_t i) const { return q_[i]; }
  auto begin() const { return q_.begin(); }
  auto end() const { return q_.end(); }
  std::vector<T> all() const { return {q_.begin(), q_.end()}; }
  // Empties the log and gives its memory back; the count goes on.
  void clear() { std::deque<T>().swap(q_); }

 private:
  std::deque<T> q_;
  uint64_t total_ = 0;
  size_t bound_ = kModelLogDefault;
};

}  // namespace sim
