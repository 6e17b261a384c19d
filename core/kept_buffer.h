// A buffer kept per thread and per use: memory a writer fills over and over (a page being
// composed, a shape being measured) without a fresh allocation, and its page faults, each
// time.
//
// `kept_buffer_t<Use, Limit>` gives at least `size` bytes, uncleared: the calling thread's
// buffer for `Use` (any type naming the place that uses it) when `size` is at most `Limit`
// and no other holder on this thread has it, else a buffer of its own for this holder. The
// kept buffer grows (doubling, up to `Limit`) and never shrinks; it is freed when the
// thread ends. Each `Use` keeps its own buffer, so that one writer may hold its buffer while
// it calls another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

template <class Use, size_t Limit>
class kept_buffer_t {
 public:
  explicit kept_buffer_t(size_t size) {
    kept_t& kept = thread_kept();
    if (size <= Limit && !kept.in_use) {
      if (kept.size < size) {
        kept.bytes.reset();
        kept.size = std::max(size, std::min(2 * kept.size, Limit));
        kept.bytes.reset(new uint8_t[kept.size]);
      }
      bytes_ = kept.bytes.get();
      in_use_ = &kept.in_use;
      kept.in_use = true;
    } else {
      own_.reset(new uint8_t[size]);
      bytes_ = own_.get();
    }
  }
  ~kept_buffer_t() {
    if (in_use_) *in_use_ = false;
  }
  kept_buffer_t(const kept_buffer_t&) = delete;
  kept_buffer_t& operator=(const kept_buffer_t&) = delete;

  uint8_t* get() const { return bytes_; }

 private:
  struct kept_t {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    bool in_use = false;
  };
  static kept_t& thread_kept() {
    thread_local kept_t kept;
    return kept;
  }

  uint8_t* bytes_ = nullptr;
  std::unique_ptr<uint8_t[]> own_;
  bool* in_use_ = nullptr;
};
