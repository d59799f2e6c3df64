#pragma once
// Shared by the fuzz targets: a check that fails the run with a message
// (libFuzzer keeps the input that made it fail), the peak of heap memory
// held while a scope runs, and reading the input piece by piece.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz {

// Heap bytes held now and the most held since the last reset, over every
// thread.
class HeapMeter {
 public:
  static void Reset() { peak_.store(held_.load()); }
  static int64_t Held() { return held_.load(); }
  static int64_t Peak() { return peak_.load(); }

  // Installs the hooks once; call before measuring.
  static void Install() {
    static const bool installed = [] {
      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
      return true;
    }();
    (void)installed;
  }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    const int64_t now = held_.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    for (int64_t peak = peak_.load(); now > peak && !peak_.compare_exchange_weak(peak, now);) {
    }
  }
  static void OnFree(const volatile void* pointer) {
    held_.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer))));
  }

  static inline std::atomic<int64_t> held_{0};
  static inline std::atomic<int64_t> peak_{0};
};

// The peak of heap memory above what was held when the scope began.
class PeakScope {
 public:
  PeakScope() : base_((HeapMeter::Install(), HeapMeter::Held())) { HeapMeter::Reset(); }
  int64_t Growth() const { return HeapMeter::Peak() - base_; }

 private:
  const int64_t base_;
};

// Takes the input apart: fixed-width values first, then the rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - at_; }
  bool Empty() const { return at_ == size_; }
  // The next byte, 0 past the end.
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << 8 * i;
    return value;
  }
  // Up to `count` bytes.
  std::vector<uint8_t> Bytes(size_t count) {
    count = std::min(count, Left());
    std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + count);
    at_ += count;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Bytes(Left()); }
  // The rest as a NUL-terminated text (cut at its first NUL).
  std::string Text() {
    std::string text(reinterpret_cast<const char*>(data_ + at_), Left());
    at_ = size_;
    return text.substr(0, text.find('\0'));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
