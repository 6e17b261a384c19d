/*
 * Converts the storage's page headers, main page, registry, free list and remap table between
 * memory and their stored bytes. Page headers are four 32-bit words, big-endian on disk and in
 * host order in memory. The three lists are written as a count followed by their entries to an
 * output stream, and read back through a bounds-checked cursor over a byte span. Each list decoder
 * checks its count against the bytes present before allocating, insists that the body is used up
 * exactly, and reports engine errors under one message per section.
 */
#include "db/file/page_format.h"

#include <algorithm>
#include <cstring>

#include "core/engine_error.h"
#include "db/base/bit_string.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"

namespace qzd {

namespace {

constexpr uint8_t kSignature[4] = {'S', 'T', 'R', 'G'};

// Going through memcpy lets the image pointer have any alignment.
uint32_t load_host32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store_host32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Runs a decoder; any engine error inside it (a short or overlong number, a text that does
// not decode) becomes the section's own message.
template <class F>
auto decode_or_raise(const char* message, F decode) {
  try {
    // Only a const char* exception is translated; others, such as std::bad_alloc from a vector,
    // pass through unchanged.
    return decode();
  } catch (const char*) {
    raise_error(message);
  }
}

uint32_t read_u32(span_stream_t& in) {
  uint32_t v;
  read_vl_u32(in, &v);
  return v;
}

}  // namespace

page_header_t read_disk_header(const uint8_t* image) {
  return {load_be32(image), load_be32(image + 4), load_be32(image + 8), load_be32(image + 12)};
}

void write_disk_header(uint8_t* image, const page_header_t& h) {
  store_be32(image, h.kind_word);
  store_be32(image + 4, h.used);
  store_be32(image + 8, h.next);
  store_be32(image + 12, h.previous);
}

page_header_t read_host_header(const uint8_t* image) {
  return {load_host32(image), load_host32(image + 4), load_host32(image + 8),
          load_host32(image + 12)};
}

void write_host_header(uint8_t* image, const page_header_t& h) {
  store_host32(image, h.kind_word);
  store_host32(image + 4, h.used);
  store_host32(image + 8, h.next);
  store_host32(image + 12, h.previous);
}

// Converting in place works because all four words are read into a page_header_t before the first
// one is written back.
void header_to_host(uint8_t* image) { write_host_header(image, read_disk_header(image)); }
void header_to_disk(uint8_t* image) { write_disk_header(image, read_host_header(image)); }

void encode_main_page(const main_page_t& page, uint8_t* image, size_t page_size) {
  // The image must hold page_size bytes; clearing them first leaves everything behind the last
  // field, from byte 44 on, as zeros. The size stored at byte 40 comes from page.page_size, not
  // from this parameter.
  std::memset(image, 0, page_size);
  write_disk_header(image, {static_cast<uint32_t>(page_kind::main), kMainPageUsed, 0, 0});
  std::memcpy(image + 16, kSignature, 4);
  store_be32(image + 20, kStorageVersion);
  store_be32(image + 24, page.registry_root);
  store_be32(image + 28, page.second_root);
  store_be32(image + 32, page.check_value);
  store_be32(image + 36, page.storage_id);
  store_be32(image + 40, page.page_size);
}

main_page_status decode_main_page(const uint8_t* image, size_t length, main_page_t* out) {
  // The length is checked before any field is read, and *out is written only once signature and
  // version match, so a failed decode leaves it unchanged.
  if (length < kPageHeaderSize + kMainPageUsed) return main_page_status::short_image;
  if (std::memcmp(image + 16, kSignature, 4) != 0) return main_page_status::bad_signature;
  if (load_be32(image + 20) != kStorageVersion) return main_page_status::bad_version;
  out->registry_root = load_be32(image + 24);
  out->second_root = load_be32(image + 28);
  out->check_value = load_be32(image + 32);
  out->storage_id = load_be32(image + 36);
  out->page_size = load_be32(image + 40);
  return main_page_status::ok;
}

size_t span_stream_t::read(void* buffer, size_t count) {
  // A request past the end is cut to what is left, so the caller sees a short count, and 0 at the
  // end.
  const size_t n = std::min(count, remaining());
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

std::span<const uint8_t> span_stream_t::take(size_t n) {
  // Unlike read, this does not clamp: n must not exceed remaining(), which callers check
  // beforehand. The piece points into the original bytes and is valid only as long as they are.
  auto piece = bytes_.subspan(position_, n);
  position_ += n;
  return piece;
}

void write_registry_count(sess_t& out, uint32_t count) { write_vluint7(count, out); }

void write_registry_entry(sess_t& out, std::u16string_view name, int32_t kind, uint32_t root,
                          int32_t third, std::span<const uint8_t> body) {
  // A string_view need not end in a zero, so the name is copied to get a terminated string for
  // write_vl_wstr.
  const std::u16string text(name);
  if (write_vl_wstr(out, text.c_str()) != 0) raise_error("storage::Can't save registry");
  // Signed fields travel as their unsigned bit pattern and are cast back in decode_registry: -1 is
  // written as 0xFFFFFFFF and returns as -1.
  write_vluint7(static_cast<uint32_t>(kind), out);
  write_vluint7(root, out);
  write_vluint7(static_cast<uint32_t>(third), out);
  write_vluint7(static_cast<uint32_t>(body.size()), out);
  if (!body.empty()) out.write(body.data(), body.size());
}

std::vector<registry_record_t> decode_registry(std::span<const uint8_t> body) {
  return decode_or_raise("storage::Can't load registry", [&] {
    span_stream_t in(body);
    const uint32_t count = read_u32(in);
    // An entry takes at least five bytes (five numbers of one byte each).
    if (count > in.remaining() / 5) raise_error("registry count");
    // The count check above bounds this allocation by the body's length: 12 bytes left admit at
    // most 2 entries.
    std::vector<registry_record_t> records(count);
    for (auto& record : records) {
      char16_t* name = read_vl_wstr(in);
      if (name == nullptr) raise_error("registry name");
      // The assignment copies the text, after which the buffer from read_vl_wstr is released here.
      record.name = name;
      engine_free(name);
      record.kind = static_cast<int32_t>(read_u32(in));
      record.root = read_u32(in);
      record.third = static_cast<int32_t>(read_u32(in));
      const uint32_t length = read_u32(in);
      if (length > in.remaining()) raise_error("registry body");
      auto bytes = in.take(length);
      record.body.assign(bytes.begin(), bytes.end());
    }
    // The entries end where the registry does: bytes after them are entries a damaged
    // count left out (a zeroed count reads as an empty registry).
    if (in.remaining() != 0) raise_error("registry length");
    return records;
  });
}

void encode_free_list(const BitString* bits, sess_t& out) {
  const uint32_t count = BitString::count(bits);
  write_vluint7(count, out);
  const uint32_t* words = count ? BitString::words(bits) : nullptr;
  uint8_t chunk[512];
  size_t filled = 0;
  const uint32_t byte_count = (count + 7) / 8;
  for (uint32_t b = 0; b < byte_count; ++b) {
    // Takes byte b from the 32-bit words lowest byte first, whatever the host's byte order: b = 5
    // is bits 8-15 of word 1, which are list bits 40-47.
    chunk[filled++] = static_cast<uint8_t>(words[b / 4] >> (8 * (b % 4)));
    if (filled == sizeof chunk) {
      out.write(chunk, filled);
      filled = 0;
    }
  }
  // Writes the last partial chunk: 1000 bytes go out as 512 and then 488.
  if (filled) out.write(chunk, filled);
}

BitString* decode_free_list(std::span<const uint8_t> body) {
  return decode_or_raise("storage::Can't load freelist", [&] {
    span_stream_t in(body);
    const uint32_t count = read_u32(in);
    // Widening to 64 bits keeps a count near 2^32 from wrapping to a small byte count that could
    // match a short body.
    const uint64_t byte_count = (uint64_t{count} + 7) / 8;
    // The bits end where the list does: a bit count that disagrees with the body's length
    // is a damaged count, never a shorter list.
    if (byte_count != in.remaining()) raise_error("freelist length");
    BitString* bits = BitString::alloc(count);
    if (bits == nullptr) raise_error("freelist memory");
    BitString::resize(bits, count);
    // A resize that fell short shows up as a differing count; the bits must be freed before
    // raising, as nothing else owns them yet.
    if (BitString::count(bits) != count) {
      BitString::free(bits);
      raise_error("freelist memory");
    }
    auto bytes = in.take(static_cast<size_t>(byte_count));
    for (uint32_t i = 0; i < count; ++i) {
      // Mirrors the encoder's order: list bit 10 is bit 2 of byte 1. Unused high bits of the last
      // byte are ignored.
      if (bytes[i / 8] & (1u << (i % 8))) BitString::set(bits, i);
    }
    // Ownership of the bit string passes to the caller.
    return bits;
  });
}

void encode_remap(std::span<const std::pair<uint32_t, uint32_t>> pairs, sess_t& out) {
  write_vluint7(static_cast<uint32_t>(pairs.size()), out);
  for (const auto& [logical, physical] : pairs) {
    write_vluint7(logical, out);
    write_vluint7(physical, out);
  }
}

std::vector<std::pair<uint32_t, uint32_t>> decode_remap(std::span<const uint8_t> body) {
  return decode_or_raise("storage::Can't load remap", [&] {
    span_stream_t in(body);
    const uint32_t count = read_u32(in);
    // Each pair takes at least two bytes, one per number, so 7 bytes left admit at most 3 pairs.
    if (count > in.remaining() / 2) raise_error("remap count");
    std::vector<std::pair<uint32_t, uint32_t>> pairs(count);
    for (auto& [logical, physical] : pairs) {
      logical = read_u32(in);
      physical = read_u32(in);
    }
    if (in.remaining() != 0) raise_error("remap length");
    return pairs;
  });
}

}  // namespace qzd
