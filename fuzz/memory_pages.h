// The fuzz targets' read-only plain page file in memory: page n is bytes n x page size
// onward; pages beyond the bytes cannot be read, and nothing can be written.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/file/page_io.h"

namespace fuzz_support {

class memory_pages_t final : public qzd::basic_io_t {
 public:
  memory_pages_t(std::vector<uint8_t> bytes, int32_t page_size) : bytes_(std::move(bytes)), page_size_(page_size) {}
  bool open(std::u16string_view, int32_t, int64_t, bool create) override { return !create; }
  bool make_writable() override { return false; }
  bool is_writable() const override { return false; }
  uint32_t append_page(uint32_t) override { return 0; }
  bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) override {
    const uint64_t at = uint64_t{page} * static_cast<uint64_t>(page_size_);
    if (capacity < page_size_ || at + static_cast<uint64_t>(page_size_) > bytes_.size()) return false;
    std::memcpy(buffer, bytes_.data() + at, static_cast<size_t>(page_size_));
    *length = page_size_;
    return true;
  }
  bool write_page(uint32_t, const void*, int32_t) override { return false; }
  bool sync() override { return true; }
  bool close() override { return true; }
  uint32_t page_bound() override { return static_cast<uint32_t>(bytes_.size() / static_cast<size_t>(page_size_)); }
  int64_t stored_bytes() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  int32_t page_size_;
};

}  // namespace fuzz_support
