// The fuzz targets' storage of data pages: a read-only page file of whole pages held in
// memory, and the pages of a storage that holds nothing but data pages after its main
// page and registry (and optionally a free list that tells the storage its page count).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/file/storage.h"

namespace fuzz_support {

using Bytes = std::vector<uint8_t>;

// Pages held in memory, read-only.
class page_list_t final : public qzd::basic_io_t {
 public:
  explicit page_list_t(std::vector<Bytes> pages) : pages_(std::move(pages)) {}
  bool open(std::u16string_view, int32_t, int64_t, bool create) override { return !create; }
  bool make_writable() override { return false; }
  bool is_writable() const override { return false; }
  uint32_t append_page(uint32_t) override { return 0; }
  bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) override {
    if (page >= pages_.size() || pages_[page].size() > static_cast<size_t>(capacity)) return false;
    std::memcpy(buffer, pages_[page].data(), pages_[page].size());
    *length = static_cast<int32_t>(pages_[page].size());
    return true;
  }
  bool write_page(uint32_t, const void*, int32_t) override { return false; }
  bool sync() override { return true; }
  bool close() override { return true; }
  uint32_t page_bound() override { return static_cast<uint32_t>(pages_.size()); }
  int64_t stored_bytes() override {
    int64_t bytes = 0;
    for (const Bytes& page : pages_) bytes += static_cast<int64_t>(page.size());
    return bytes;
  }

 private:
  std::vector<Bytes> pages_;
};

inline Bytes stored_page(uint32_t page_size, uint32_t kind, const Bytes& payload, uint32_t next = 0) {
  Bytes page(page_size, 0);
  qzd::store_be32(page.data(), kind);
  qzd::store_be32(page.data() + 4, static_cast<uint32_t>(payload.size()));
  qzd::store_be32(page.data() + 8, next);
  std::copy(payload.begin(), payload.end(), page.begin() + 16);
  return page;
}

// Main page, registry (page 1), optional free list (page 2), then the data pages.
inline std::vector<Bytes> build_pages(uint32_t page_size, bool free_list, const uint8_t* data, size_t size) {
  std::vector<Bytes> pages(1, Bytes(page_size, 0));
  qzd::main_page_t main;
  main.registry_root = 1;
  main.storage_id = 7;
  main.page_size = page_size;
  qzd::encode_main_page(main, pages[0].data(), page_size);
  const size_t data_pages = std::min<size_t>(16, size / page_size);
  const uint32_t first_data = free_list ? 3 : 2;
  const uint32_t total = first_data + static_cast<uint32_t>(data_pages);
  if (free_list) {
    // One entry: "freelist", kind 0, root 2, third 0, no body.
    Bytes registry = {1, 8, 'f', 'r', 'e', 'e', 'l', 'i', 's', 't', 0, 2, 0, 0};
    pages.push_back(stored_page(page_size, 2, registry));
    Bytes bits = {static_cast<uint8_t>(total)};  // total < 128
    bits.resize(1 + (total + 7) / 8, 0);
    pages.push_back(stored_page(page_size, 4, bits));
  } else {
    pages.push_back(stored_page(page_size, 2, Bytes{0}));
  }
  for (size_t k = 0; k < data_pages; ++k) pages.emplace_back(data + k * page_size, data + (k + 1) * page_size);
  return pages;
}

}  // namespace fuzz_support
