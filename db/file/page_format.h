// Format: doc/file-format.md, section 'Paged storage file'.
// On-disk format of the paged storage file above its back end.
//
// Page (page size P bytes; payload = P - 16):
//   +0   u32 BE  kind word: bits 0-15 the page kind, bit 31 a flag of that kind
//   +4   u32 BE  used payload bytes
//   +8   u32 BE  next page of a chain (0 = last)
//   +12  u32 BE  previous page of a chain (0 = first)
//   +16  payload
// Kinds: 0 tree or blob page (bit 31: keep flag of a tree page, continuation flag of a blob
// page), 1 main page, 2 registry chain, 3 remap chain, 4 free-list chain. Page numbers are
// u32; page 0 is always the main page, so 0 also means "no page" in every link and root.
// In memory a page image holds its header words in host order; they are big-endian only
// on disk.
//
// Main page (page 0, never enciphered), header (1, 28, 0, 0), the rest of the page zero:
//   +16  "STRG"
//   +20  u32 BE  format version, 8
//   +24  u32 BE  registry root (first page of the registry chain)
//   +28  u32 BE  second root (kept as read; 0 in a new file)
//   +32  u32 BE  key check value (0 = no key)
//   +36  u32 BE  storage id
//   +40  u32 BE  page size
// Page sizes this system accepts: 512 to 65536 bytes, a multiple of 16.
//
// Chain: a byte string of length L in ceil(L / payload) pages of one kind linked through
// next and previous; every page but the last is full, the last holds the remainder; unused
// payload bytes are zero. An empty string takes no page (its first page is 0).
//
// Section bodies (numbers vluint7, texts a vluint7 byte length and UTF-8):
//   registry   entry count, then per entry in ascending section kind: name, section kind,
//              root page, third number, body length, body bytes
//   free list  bit count N, then ceil(N / 8) bytes; bit i is bit (i mod 8) of byte i / 8,
//              least significant bit first; 1 = page i is free
//   remap      pair count, then (logical page, physical page) pairs
// Section kinds and third numbers are 32-bit signed numbers written as their unsigned
// 32-bit pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/base/memory_stream.h"

namespace qzd {

class BitString;

inline constexpr int32_t kPageHeaderSize = 16;
// Page sizes: every size from a page header and 48 payload bytes (the main page's fields,
// and a tree page's count, level and one entry of two 64-bit columns) up to the largest
// page the engine reads, 16 MiB. The storage and the page back ends share this rule.
inline constexpr int32_t kMinPageSize = 64;
inline constexpr int32_t kMaxPageSize = 1 << 24;
inline constexpr uint32_t kStorageVersion = 8;
inline constexpr uint32_t kMainPageUsed = 28;
inline constexpr uint32_t kPageFlag = 0x80000000u;

enum class page_kind : uint16_t {
  tree_or_blob = 0,
  main = 1,
  registry = 2,
  remap = 3,
  free_list = 4,
};

// True for a page size this system reads and writes.
constexpr bool is_valid_page_size(int64_t size) { return size >= kMinPageSize && size <= kMaxPageSize; }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct page_header_t {
  uint32_t kind_word = 0;  // kind in bits 0-15, flag in bit 31
  uint32_t used = 0;
  uint32_t next = 0;
  uint32_t previous = 0;

  uint16_t kind() const { return static_cast<uint16_t>(kind_word & 0xFFFF); }
  bool flag() const { return (kind_word & kPageFlag) != 0; }
};

// The header of an on-disk image (big-endian words) and of an in-memory image (host order).
page_header_t read_disk_header(const uint8_t* image);
void write_disk_header(uint8_t* image, const page_header_t& header);
page_header_t read_host_header(const uint8_t* image);
void write_host_header(uint8_t* image, const page_header_t& header);
// Converts the four header words of an image in place.
void header_to_host(uint8_t* image);
void header_to_disk(uint8_t* image);

struct main_page_t {
  uint32_t registry_root = 0;
  uint32_t second_root = 0;
  uint32_t check_value = 0;
  uint32_t storage_id = 0;
  uint32_t page_size = 0;
};

enum class main_page_status { ok, short_image, bad_signature, bad_version };

// Fills the first `page_size` bytes of `image` with the on-disk main page (big-endian
// header, zero padding); `image` must hold at least 44 bytes and page_size >= 44.
void encode_main_page(const main_page_t& page, uint8_t* image, size_t page_size);
// Reads the main-page fields of an on-disk image of `length` bytes (the header is not
// looked at). The page size is returned as stored; the caller judges it.
main_page_status decode_main_page(const uint8_t* image, size_t length, main_page_t* out);

// Pages a chain of `length` bytes takes at `payload` bytes a page.
inline uint64_t chain_page_count(uint64_t length, uint32_t payload) {
  return (length + payload - 1) / payload;
}

// A read-only stream over bytes the caller keeps alive, for the checked number and text
// readers of memory_stream.h.
class span_stream_t final : public sess_t {
 public:
  explicit span_stream_t(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  void reset() override { position_ = bytes_.size(); }
  size_t write(const void*, size_t) override { return 0; }
  size_t read(void* buffer, size_t count) override;

  size_t remaining() const { return bytes_.size() - position_; }
  size_t position() const { return position_; }
  // The next n bytes (n <= remaining()), consumed.
  std::span<const uint8_t> take(size_t n);

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// One registry entry as stored.
struct registry_record_t {
  std::u16string name;
  int32_t kind = 0;
  uint32_t root = 0;
  int32_t third = 0;
  std::vector<uint8_t> body;
};

// Writers: the count, then each entry in the order the caller gives (ascending kind).
void write_registry_count(sess_t& out, uint32_t count);
void write_registry_entry(sess_t& out, std::u16string_view name, int32_t kind, uint32_t root,
                          int32_t third, std::span<const uint8_t> body);
// Reads a registry body. Every count, length and number is checked against the bytes that
// remain, and the entries must end where the body does (bytes left over are entries a
// damaged count left out); a body that does not decode raises "storage::Can't load
// registry".
std::vector<registry_record_t> decode_registry(std::span<const uint8_t> body);

// Free list. The writer emits the bit string's count and its bits; the reader returns a new
// bit string (free it with BitString::free) or raises "storage::Can't load freelist" (also
// when the bits do not end where the body does).
void encode_free_list(const BitString* bits, sess_t& out);
BitString* decode_free_list(std::span<const uint8_t> body);

// Remap pairs (logical, physical), in the order given; the reader raises
// "storage::Can't load remap" (also when the pairs do not end where the body does).
void encode_remap(std::span<const std::pair<uint32_t, uint32_t>> pairs, sess_t& out);
std::vector<std::pair<uint32_t, uint32_t>> decode_remap(std::span<const uint8_t> body);

}  // namespace qzd
