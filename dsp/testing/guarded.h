// Test helper: bytes placed so that they end where a page that cannot be
// read begins (mmap + mprotect): a read past their end faults at once, in
// any build. Sizes are even, as every FIFO's is, so the bytes start at a
// 16-bit boundary. cat() puts a FIFO's commands back to back.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace dsp_testing {

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Guarded {
 public:
  explicit Guarded(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    if (size_ % 2) std::abort();
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    span_ = (size_ / page_ + 1) * page_;
    void* p = ::mmap(nullptr, span_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (::mprotect(base_ + span_, page_, PROT_NONE) != 0) std::abort();
    data_ = base_ + span_ - size_;
    if (size_) std::memcpy(data_, bytes.data(), size_);
  }
  ~Guarded() { ::munmap(base_, span_ + page_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  uint8_t* data() const { return data_; }
  uint16_t* words() const { return reinterpret_cast<uint16_t*>(data_); }
  size_t size() const { return size_; }

 private:
  size_t size_, page_ = 0, span_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace dsp_testing
