// Column coders for tests of the coder machinery (sections, masks, kinds, rebuilding in
// place) that do not depend on any real value coding. Every value is written as 8 plain
// bits after the presence mask:
//   int64 family, every kind:       the slot's int64 (low 8 bits)
//   int family, kinds 2 and 4:      the entry's child page (low 8 bits), every entry
//   int family, kinds 1 and 3:      the slot's int64, like int64 kinds
//   blob family, every kind:        the handle's size (low 8 bits)
//   other families:                 nothing per value (the mask only)
// `test_coder_factory()` serves them through the record layer's factory hook; it accepts
// kinds by the same slot rules as the production tables.
#pragma once

#include <cstdint>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace coder_test {

// Constructions of test coders so far (to tell a rebuild from none).
inline int g_constructions = 0;

enum class value_source { kSlot, kChild, kBlob, kNone };

class test_coder_t final : public qzd::maskedCompressor {
 public:
  test_coder_t(int32_t kind, value_source source)
      : qzd::maskedCompressor(source == value_source::kChild), kind_(kind), source_(source) {
    ++g_constructions;
  }

  int32_t kind() const override { return kind_; }
  int32_t add_value(const qzd::page_row_t& row) override {
    const bool present = count_presence(row);
    values_ += present ? 1 : 0;
    size_bits_ = 8 + presence_.size_bits() + 8 * values_;
    return size_bits_;
  }
  int32_t add_value_saved(const qzd::page_row_t& row) override { return add_value(row); }
  int32_t add_value_inserted(const qzd::page_row_t& row) override { return add_value(row); }
  int32_t remove_value_estimate(const qzd::page_row_t& row) override { return remove_value(row, false); }
  int32_t remove_value(const qzd::page_row_t& row, bool) override {
    const bool present = presence_.is_present(row);
    presence_.remove(present);
    values_ -= present ? 1 : 0;
    size_bits_ = 8 + presence_.size_bits() + 8 * values_;
    return size_bits_;
  }
  void reset_statistics(bool) override { reset(); }
  int32_t recompute_size() override {
    reset();
    presence_.for_each_considered([&](qzd::page_row_t& row) { add_value(row); });
    return size_bits_;
  }
  int32_t total_size_bits() override { return size_bits_; }
  void reset() override {
    maskedCompressor::reset();
    values_ = 0;
  }
  void encode(qzd::bit_writer_t& w) override {
    if (!write_mask(w) || source_ == value_source::kNone) return;
    for_each_present([&](qzd::page_row_t& row) { w.put(static_cast<uint32_t>(get(row)), 8); });
  }
  void decode(qzd::bit_reader_t& r) override {
    if (!read_mask(r) || source_ == value_source::kNone) return;
    for_each_value([&](qzd::page_row_t& row) { set(row, r.get(8)); });
  }

 private:
  int64_t get(const qzd::page_row_t& row) const {
    const uint32_t off = source_ == value_source::kChild ? 0 : context_->layout->slot_offset(column_);
    switch (source_) {
      case value_source::kSlot: return *row.slot<int64_t>(off);
      case value_source::kChild: return row.child;
      case value_source::kBlob: return row.slot<qzd::blob_handle_t>(off)->size;
      case value_source::kNone: return 0;
    }
    return 0;
  }
  void set(qzd::page_row_t& row, uint32_t v) const {
    const uint32_t off = source_ == value_source::kChild ? 0 : context_->layout->slot_offset(column_);
    switch (source_) {
      case value_source::kSlot: *row.slot<int64_t>(off) = v; break;
      case value_source::kChild: row.child = static_cast<int32_t>(v); break;
      case value_source::kBlob: row.slot<qzd::blob_handle_t>(off)->size = static_cast<int32_t>(v); break;
      case value_source::kNone: break;
    }
  }

  int32_t kind_;
  value_source source_;
  int32_t values_ = 0;
};

inline size_t test_object_size(qzd::coder_family) { return sizeof(test_coder_t); }

inline bool is_child_kind(qzd::coder_family f, int32_t kind) {
  return f == qzd::coder_family::kInt && (kind == 2 || kind == 4);
}

inline qzd::stdACompressor* test_construct(qzd::coder_family f, int32_t kind, void* memory) {
  if (test_object_size(f) == 0 || kind < 1 || kind > qzd::coder_kind_count(f)) return nullptr;
  using qzd::coder_family;
  const value_source source = f == coder_family::kBlob                               ? value_source::kBlob
                              : is_child_kind(f, kind)                               ? value_source::kChild
                              : f == coder_family::kInt || f == coder_family::kInt64 ? value_source::kSlot
                                                                                     : value_source::kNone;
  return new (memory) test_coder_t(kind, source);
}

inline bool test_accepts(qzd::coder_family f, int32_t kind, const qzd::aggr_t& layout, int32_t column) {
  if (test_object_size(f) == 0 || kind < 1 || kind > qzd::coder_kind_count(f)) return false;
  if (column >= layout.column_count()) return is_child_kind(f, kind);
  if (is_child_kind(f, kind)) return false;
  const int32_t code = layout.column_type(column);
  switch (f) {
    case qzd::coder_family::kInt:
    case qzd::coder_family::kInt64: return code == 3;
    case qzd::coder_family::kDouble:
    case qzd::coder_family::kFloat: return code == 6;
    case qzd::coder_family::kString: return code == 7;
    case qzd::coder_family::kBlob: return kind == 1 ? (code == 9 || code == 12) : code == 10;
    case qzd::coder_family::kRect: return code == 11;
    case qzd::coder_family::kShape: return code == 8;
  }
  return false;
}

inline const qzd::column_coder_factory_t* test_coder_factory() {
  static const qzd::column_coder_factory_t factory = {test_object_size, test_construct, test_accepts,
                                                      qzd::read_page_columns, nullptr};
  return &factory;
}

}  // namespace coder_test
