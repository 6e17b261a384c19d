// Column sections of tree pages on arbitrary bytes: every coder kind the factory builds
// must read a page into values or fail with the engine error, never read outside the
// page or loop without end. A page that reads is then written again through the same
// coders, which must not fail in any other way either; the numeric, blob and raster
// coders write each section at exactly the size they state after reading.
//
// Input: byte 0 picks the two columns' type codes (bits 0-2 and 3-5, from 3, 6, 7, 8, 9,
// 10, 11, 12) and the storage mode (bits 6-7; 0 means 2); byte 1 the entry count (1..64);
// byte 2 bit 0 the level; the rest is the page's bit stream.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  static constexpr int32_t kCodes[8] = {3, 6, 7, 8, 9, 10, 11, 12};
  const int32_t codes[2] = {kCodes[data[0] & 7], kCodes[(data[0] >> 3) & 7]};
  const int32_t mode = data[0] >> 6 ? data[0] >> 6 : 2;
  const int32_t count = 1 + data[1] % 64;
  const int32_t level = data[2] & 1;
  // The stream in a buffer of its own exact size, so that any read beyond it is caught.
  const std::vector<uint8_t> stream(data + 3, data + size);

  qzd::aggr_t layout(2, codes);
  layout.set_storage_mode(mode);
  qzd::arena_t arena;
  std::vector<qzd::page_row_t*> rows;
  for (int32_t i = 0; i < count; ++i)
    rows.push_back(new (arena.alloc(sizeof(qzd::page_row_t))) qzd::page_row_t(layout, &arena));
  qzd::coder_context_t context;
  context.entries = rows.data();
  context.entry_count = count;
  context.level = level;
  context.layout = &layout;
  context.arena = &arena;
  qzd::column_coders_t coders = layout.make_compressors(&context);
  const int32_t sections = 2 + level;
  try {
    qzd::read_page_columns(coders, sections, stream.data(), stream.data() + stream.size());
    std::vector<uint8_t> out(stream.size() * 8 + 4096);
    qzd::bit_writer_t writer(out.data(), out.size());
    for (int32_t i = 0; i < sections; ++i) {
      // The numeric, blob and raster coders keep statistics that describe the page read:
      // the size they state is the size of the section they write.
      const int32_t code = i < 2 ? codes[i] : 3;
      const bool exact = code == 3 || code == 6 || code == 9 || code == 10 || code == 12;
      const int32_t stated = exact ? coders[i]->total_size_bits() : coders[i]->recompute_size();
      const size_t before = writer.bit_count();
      writer.put_vluint7(static_cast<uint32_t>(coders[i]->kind()));
      coders[i]->encode(writer);
      if (exact && writer.bit_count() - before != static_cast<size_t>(stated)) __builtin_trap();
    }
    writer.finish();
  } catch (const char*) {
  }
  for (qzd::page_row_t* r : rows) {
    layout.clear_row(*r);
    r->~page_row_t();
  }
  return 0;
}
