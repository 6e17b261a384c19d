// String column sections on arbitrary bytes: each string coder kind must read a section
// into values or fail with the engine error, never read outside it, allocate without limit
// or loop without end. A section that reads is written again by the same coder and read
// back, which must give the same values.
//
// Input: byte 0 bits 0-1 pick the kind (1 + value mod 3), bit 2 the page level (0 or 1),
// bit 3 whether the page context has an arena; byte 1 the entry count (1..64); the rest is
// the section after its coder kind (mask kind, mask, values).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/string_compressors.h"
#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "fuzz/fuzz_page.h"

namespace {

constexpr int32_t kCodes[1] = {7};

using page_t = fuzz_support::fuzz_page_t;

// The values of the considered rows ("\x01" + text, or "" for none).
std::vector<std::string> page_values(const fuzz_support::fuzz_page_t& page) {
  std::vector<std::string> out;
  for (int32_t i = page.context.first_key_entry(); i < page.context.entry_count; ++i) {
    qzd::bytes_value_t* cell;
    if (!page.layout.value_ptr_string(*page.rows[static_cast<size_t>(i)], 0, &cell)) {
      out.emplace_back();
      continue;
    }
    out.push_back("\x01" + std::string(qzd::cell_text(*cell)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const uint32_t kind = 1 + (data[0] & 3u) % 3;
  const int32_t level = (data[0] >> 2) & 1;
  const bool with_arena = (data[0] >> 3) & 1;
  const int32_t count = 1 + data[1] % 64;
  // The section in a buffer of its own exact size, so that any read beyond it is caught.
  std::vector<uint8_t> section(size - 1);
  section[0] = static_cast<uint8_t>(kind);
  std::memcpy(section.data() + 1, data + 2, size - 2);

  const qzd::aggr_t layout(1, kCodes);
  page_t page(layout, count, level, with_arena);
  try {
    qzd::bit_reader_t reader(section.data(), section.size());
    qzd::read_column(page.coders[0], reader);
  } catch (const char*) {
    return 0;
  }

  // Written again by the coder that read it, and read back. Word references expand text,
  // so the room is counted from the values.
  const std::vector<std::string> values = page_values(page);
  size_t text = 0;
  for (const std::string& v : values) text += v.size();
  std::vector<uint8_t> again(2 * text + 8 * section.size() + 4096);
  size_t written = 0;
  try {
    qzd::stdACompressor& coder = *page.coders[0].get();
    coder.recompute_size();
    qzd::bit_writer_t writer(again.data(), again.size());
    writer.put_vluint7(static_cast<uint32_t>(coder.kind()));
    coder.encode(writer);
    written = static_cast<size_t>(writer.finish());
  } catch (const char* m) {
    // A page using every byte value has no dictionary form.
    if (std::strcmp(m, "huffString: alphabet of 256 bytes") == 0) return 0;
    __builtin_trap();
  }
  again.resize(written);
  page_t back(layout, count, level, !with_arena);
  try {
    qzd::bit_reader_t reader(again.data(), again.size());
    qzd::read_column(back.coders[0], reader);
  } catch (const char*) {
    __builtin_trap();
  }
  if (page_values(back) != values) __builtin_trap();
  return 0;
}
