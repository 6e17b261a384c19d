// Helpers of the value coder tests: one column written by a chosen coder and read back
// the way a tree page reads it (kind, rebuild, reset, decode), and bit strings written
// field by field from the stream rule alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"

namespace coder_round_trip {

template <class F>
std::string raised(F&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

// Packs fields written as "value:width" (least significant bit first). A value may be
// negative; its low `width` bits are taken.
inline std::vector<uint8_t> fields(const char* text) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const size_t colon = field.find(':');
    const std::string v = field.substr(0, colon);
    const uint64_t value = v[0] == '-' ? static_cast<uint64_t>(std::stoll(v, nullptr, 0)) : std::stoull(v, nullptr, 0);
    const int width = std::stoi(field.substr(colon + 1));
    for (int i = 0; i < width; ++i, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if (i < 64 && (value >> i & 1)) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// One column section written by coder (family, kind) over the rows.
struct section_t {
  std::vector<uint8_t> bytes;
  size_t bits = 0;          // bits written, the coder kind included
  int32_t size_bits = 0;    // the coder's estimate after recompute_size
};

inline section_t write_section(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows, int level,
                               qzd::coder_family family, int32_t kind, int32_t column) {
  qzd::coder_context_t context;
  context.entries = const_cast<qzd::page_row_t**>(rows.data());
  context.entry_count = static_cast<int32_t>(rows.size());
  context.level = level;
  context.layout = &layout;
  qzd::column_coder_t coder;
  if (!coder.create(family, kind, &context, column)) ADD_FAILURE() << "no coder " << kind;
  section_t s;
  s.size_bits = coder->recompute_size();
  s.bytes.resize(rows.size() * 20 + 256);
  qzd::bit_writer_t w(s.bytes.data(), s.bytes.size());
  w.put_vluint7(static_cast<uint32_t>(kind));
  coder->encode(w);
  s.bits = w.bit_count();
  s.bytes.resize(static_cast<size_t>(w.finish()));
  return s;
}

// Reads a section into `rows` (fresh rows of the layout) with a coder of the family that
// starts as kind `start_kind`; returns the coder's kind afterwards.
inline int32_t read_section(const qzd::aggr_t& layout, page_test::row_set_t& rows, int level,
                            qzd::coder_family family, int32_t start_kind, int32_t column,
                            const std::vector<uint8_t>& bytes, size_t* bits_read = nullptr) {
  qzd::coder_context_t context;
  context.entries = const_cast<qzd::page_row_t**>(rows.rows().data());
  context.entry_count = static_cast<int32_t>(rows.size());
  context.level = level;
  context.layout = &layout;
  qzd::column_coder_t coder;
  if (!coder.create(family, start_kind, &context, column)) ADD_FAILURE() << "no coder " << start_kind;
  qzd::bit_reader_t r(bytes.data(), bytes.size());
  qzd::read_column(coder, r);
  if (bits_read) *bits_read = r.bit_position();
  return coder->kind();
}

class CoderTest : public ::testing::Test {
 protected:
  void SetUp() override { qzd::install_column_coders(); }
  void TearDown() override { qzd::set_column_coder_factory(nullptr); }
};

}  // namespace coder_round_trip
