// String-column pages for the string coder tests: rows of one string column written by
// a chosen coder kind and read back through `read_column`, at any page level.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/string_compressors.h"
#include "db/base/arena.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"

namespace string_test {

using Value = std::optional<std::string>;  // nullopt: the row has no value
using Rows = std::vector<Value>;

inline std::string raised(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

// Packs fields written as "value:width" (least significant bit first) straight from the
// stream rule, without the production writer. "'a':8" packs a character.
inline std::vector<uint8_t> fields(const std::string& text) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const size_t colon = field.rfind(':');
    const std::string v = field.substr(0, colon);
    const uint64_t value = v.size() == 3 && v[0] == '\'' ? static_cast<uint8_t>(v[1]) : std::stoull(v, nullptr, 0);
    const int width = std::stoi(field.substr(colon + 1));
    for (int i = 0; i < width; ++i, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if (value >> i & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// The engine's stored (per-unit UTF-8) form of wide text.
inline std::string engine_text(const char16_t* text) {
  qzd::bytes_value_t v = qzd::bytes_value_t::from_wstr(text);
  std::string s(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.length));
  v.release();
  return s;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Rows holding the values in a row set of a one-string-column layout (a null value lowers
// the filled count); each value is copied into the set's arena.
inline std::vector<qzd::page_row_t*> fill_rows(const qzd::aggr_t& layout, page_test::row_set_t& set,
                                               const std::vector<Value>& values) {
  for (const Value& v : values) {
    qzd::page_row_t& row = set.add();
    if (v) {
      const qzd::bytes_value_t b{reinterpret_cast<const uint8_t*>(v->data()), static_cast<int32_t>(v->size()), 0};
      qzd::bytes_value_t* cell = nullptr;
      layout.value_ptr_string(row, 0, &cell);
      cell->assign_in_arena(b, &set.arena());
    } else {
      row.adjust_count(0, false);
    }
  }
  return {set.rows().begin(), set.rows().end()};
}

// One string column; rows in an arena; coders made through the installed factory.
class StringColumn : public ::testing::Test {
 protected:
  static constexpr int32_t kCodes[1] = {7};

  void SetUp() override { qzd::install_column_coders(); }
  void TearDown() override { qzd::set_column_coder_factory(nullptr); }

  std::vector<qzd::page_row_t*> make_rows(page_test::row_set_t& set, const std::vector<Value>& values) {
    return fill_rows(layout_, set, values);
  }

  // The column section (coder kind, mask, values) of the rows, written by `kind`.
  std::vector<uint8_t> encode(const std::vector<Value>& values, int32_t kind, int level = 0) {
    page_test::row_set_t set(layout_);
    std::vector<qzd::page_row_t*> rows = make_rows(set, values);
    qzd::coder_context_t context;
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(rows.size());
    context.level = level;
    context.layout = &layout_;
    context.page_size = 8192;
    qzd::column_coders_t coders = layout_.make_compressors(&context);
    qzd::morph(coders[0], kind);
    coders[0]->recompute_size();
    std::vector<uint8_t> out(1 << 20);
    qzd::bit_writer_t w(out.data(), out.size());
    w.put_vluint7(static_cast<uint32_t>(kind));
    coders[0]->encode(w);
    out.resize(static_cast<size_t>(w.finish()));
    return out;
  }

  // Reads a section into `count` rows; with `use_arena` the page context has an arena.
  struct decoded_t {
    std::vector<Value> values;
    int32_t kind = 0;
  };
  decoded_t decode(const std::vector<uint8_t>& section, size_t count, int level = 0, bool use_arena = true) {
    page_test::row_set_t set(layout_);
    for (size_t i = 0; i < count; ++i) set.add();
    std::vector<qzd::page_row_t*> rows(set.rows().begin(), set.rows().end());
    qzd::arena_t arena;
    qzd::coder_context_t context;
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(rows.size());
    context.level = level;
    context.layout = &layout_;
    context.arena = use_arena ? &arena : nullptr;
    qzd::column_coders_t coders = layout_.make_compressors(&context);
    // An exact-size copy, so that any read beyond the section is caught.
    std::vector<uint8_t> exact(section);
    qzd::bit_reader_t r(exact.data(), exact.size());
    qzd::read_column(coders[0], r);
    decoded_t out;
    out.kind = coders[0]->kind();
    for (size_t i = 0; i < count; ++i) out.values.push_back(value_of(*rows[i]));
    return out;
  }

  Value value_of(const qzd::page_row_t& row) const {
    qzd::bytes_value_t* cell = nullptr;
    if (!layout_.value_ptr_string(row, 0, &cell)) return std::nullopt;
    const std::string_view t = qzd::cell_text(*cell);
    return std::string(t);
  }

  qzd::aggr_t layout_{1, kCodes};
};

}  // namespace string_test
