// Test-side helpers for database files: a temporary folder, raw file bytes, and fields
// written straight from the stored layouts (independently of the production readers).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace storage_test {

using bytes_t = std::vector<uint8_t>;

// The temporary folder: $TMPDIR, else /tmp.
inline std::string temp_root() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

class temp_dir_t {
 public:
  temp_dir_t() {
    std::string pattern = temp_root() + "/trelmoss-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      // Without its folder every file of the test would be named from the root ("/db"):
      // stop here, saying why, instead of writing there.
      std::fprintf(stderr, "cannot make a temporary folder in %s (%s)\n", temp_root().c_str(), std::strerror(errno));
      std::abort();
    }
    path_ = pattern;
  }
  ~temp_dir_t() {
    // A forked child that leaves through exit() must not take its parent's folder along.
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::u16string wfile(const std::string& name) const {
    const std::string p = file(name);
    return std::u16string(p.begin(), p.end());  // the test paths are ASCII
  }

 private:
  std::string path_;
  pid_t owner_ = getpid();
};

inline std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline bytes_t read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bytes_t read_bytes_prefix(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  bytes_t out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

inline void write_bytes(const std::string& path, const bytes_t& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of an existing file in place.
inline void patch_bytes(const std::string& path, int64_t offset, const bytes_t& bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bytes_t random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes_t out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

inline int32_t le32(const bytes_t& b, size_t at) {
  return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                              uint32_t{b[at + 3]} << 24);
}
inline int64_t le64(const bytes_t& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return static_cast<int64_t>(v);
}
inline bytes_t le32_bytes(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline bytes_t le64_bytes(uint64_t v) {
  bytes_t out(8);
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
  return out;
}
inline void put_be32(bytes_t& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

// A main page of a plain page file: header (1, 28, 0, 0), "STRG", version, registry root 1,
// page size; the rest zero.
inline bytes_t main_page(uint32_t page_size, uint32_t version = 8, uint32_t stored_page_size = 0) {
  bytes_t page(page_size, 0);
  put_be32(page, 0, 1);
  put_be32(page, 4, 28);
  std::memcpy(page.data() + 16, "STRG", 4);
  put_be32(page, 20, version);
  put_be32(page, 24, 1);
  put_be32(page, 36, 0x12345678);
  put_be32(page, 40, stored_page_size == 0 ? page_size : stored_page_size);
  return page;
}

// A plain page file: the main page, then `pages - 1` pages whose bytes are (page number +
// position) mod 251.
inline bytes_t plain_page_file(uint32_t page_size, uint32_t pages) {
  bytes_t file = main_page(page_size);
  for (uint32_t n = 1; n < pages; ++n)
    for (uint32_t i = 0; i < page_size; ++i) file.push_back(uint8_t((n + i) % 251));
  return file;
}

// The first 24 bytes of a hashed file's header block: signature, magic, format word.
inline bytes_t hashed_header_start() {
  bytes_t head(24, 0);
  std::memcpy(head.data(), "vse propalo!", 12);
  const bytes_t magic = {0xce, 0x9a, 0x57, 0x13, 0x00, 0x00, 0x00, 0x01};
  std::copy(magic.begin(), magic.end(), head.begin() + 16);
  return head;
}

}  // namespace storage_test
