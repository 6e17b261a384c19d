// What the symbol assigner tests share: stub symbols that log their flushes, one-row
// tables of the in-memory feature class with a cursor on the row, and variant makers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/variant.h"
#include "draw/symbol.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "tests/support/memory_dataset.h"

namespace assigner_test {

using qzd::qzd_variant_t;
using sunvex::str_t;

// A symbol that draws nothing and appends its name to a shared log when it is flushed.
class StubSymbol final : public Symbol {
 public:
  StubSymbol(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void Prepare(DrawContext&) override {}
  void DrawDevice(DrawContext&, const PointF*, const int32_t*, int32_t) override {}
  void GetDeviceBounds(const PointF*, const int32_t*, int32_t, DrawContext&, RectF&) override {}
  void Flush(DrawContext&, DrawProgress*) override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// A table of the given fields with one row at a time and a cursor on it.
class OneRow {
 public:
  explicit OneRow(const std::vector<const char16_t*>& fields)
      : table_(&workspace_, str_t(u"t"), fields), cursor_(&table_, table_.OpenCursor(&filter_)) {}

  // Makes `values` the current row.
  Pexlor::GeoDatabase::Cursor& Row(std::vector<qzd_variant_t> values) {
    table_.rows = {std::move(values)};
    cursor_->Reset();
    cursor_->MoveNext();
    return *cursor_.get();
  }

 private:
  geo_test::MemoryWorkspace workspace_{false};
  geo_test::MemoryTable table_;
  Pexlor::GeoDatabase::QueryFilter filter_;
  Pexlor::GeoDatabase::CursorRef cursor_;
};

inline qzd_variant_t i16(int16_t v) { return qzd_variant_t().set_int16(v); }
inline qzd_variant_t i32(int32_t v) { return qzd_variant_t().set_int32(v); }
inline qzd_variant_t i64(int64_t v) { return qzd_variant_t().set_int64(v); }
inline qzd_variant_t f32(float v) { return qzd_variant_t().set_float(v); }
inline qzd_variant_t f64(double v) { return qzd_variant_t().set_double(v); }
inline qzd_variant_t text(const char16_t* v) { return qzd_variant_t().set_string(str_t(v)); }
inline qzd_variant_t none() { return qzd_variant_t(); }

inline std::vector<uint8_t> written(Pexlor::System::StreamSerialize& object) {
  MemoryArchive archive;
  object.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// The bytes `write_symbol_ref` makes for a symbol (the symbol's own form is pinned by the
// drawing tests).
inline std::vector<uint8_t> symbol_ref_bytes(Symbol* symbol) {
  MemoryArchive archive;
  write_symbol_ref(symbol, archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

}  // namespace assigner_test
