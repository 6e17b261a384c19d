/*
 * Codes a column of rectangles as four integer fields, each with its own coder, and keeps a
 * running size in bits while rows come and go. One kind counts the fields in base-and-width
 * blocks, the other in number-length models that begin with row-to-row differences and change to a
 * fixed base once a row is inserted or taken out. `encode` writes headers before values, so it
 * first recounts stale statistics. `decode` fills the rows and clears `size_valid_`, which makes
 * the next operation recount through `prepare_statistics`.
 */
#include "db/codecs/rect_compressors.h"

#include <vector>

#include "db/tree/record_layout.h"

namespace qzd {

rect_fields_t rect_fields(const grid_rect_t& r) {
  return {{static_cast<int32_t>(r.x0), r.width, static_cast<int32_t>(r.y0), r.height}};
}

// Unsigned arithmetic undoes the signed casts of `rect_fields` and lets sums wrap: fields x0 = -1
// and width = 3 give x0 = 4294967295 and x1 = 2.
void rect_from_fields(grid_rect_t& r, const rect_fields_t& f) {
  const auto x0 = static_cast<uint32_t>(f.v[0]);
  const auto y0 = static_cast<uint32_t>(f.v[2]);
  r.set(x0, x0 + static_cast<uint32_t>(f.v[1]), y0, y0 + static_cast<uint32_t>(f.v[3]));
}

// ---- shared ---------------------------------------------------------------------------

int32_t rectColumnCompressor::recompute_size() {
  reset();
  for_each_coded([&](page_row_t& row) { add_value(row); });
  return size_bits_;
}

// `adding` is matched by address and left out because the caller counts it next; if it is already
// among the entries it would otherwise count twice.
void rectColumnCompressor::prepare_statistics(const page_row_t* adding) {
  if (size_valid_) return;
  reset();
  // Must be 1 before the loop: `add_value` calls back into this method, which would otherwise
  // start over at every row without end.
  size_valid_ = 1;
  for_each_coded([&](page_row_t& row) {
    if (&row != adding) add_value(row);
  });
}

// ---- kind 1 ---------------------------------------------------------------------------

stdRcCompressor::stdRcCompressor() { reset(); }

int32_t stdRcCompressor::blocks_size() const {
  int32_t bits = 8;
  for (const auto& b : blocks_) bits += b.size_bits();
  return bits;
}

void stdRcCompressor::reset() {
  for (auto& b : blocks_) b.reset();
  size_bits_ = blocks_size();
  size_valid_ = 1;
}

int32_t stdRcCompressor::add_value(const page_row_t& row) {
  prepare_statistics(&row);
  const rect_fields_t f = rect_fields(rect_of(row));
  for (int i = 0; i < 4; ++i) blocks_[i].add_value(f.v[i]);
  return size_bits_ = blocks_size();
}

int32_t stdRcCompressor::add_value_saved(const page_row_t& row) {
  // Recount before saving, so that the saved state holds the page without this row and not stale
  // counts.
  prepare_statistics(&row);
  for (auto& b : blocks_) b.save();
  return add_value(row);
}

int32_t stdRcCompressor::add_value_inserted(const page_row_t& row) {
  prepare_statistics(&row);
  const rect_fields_t f = rect_fields(rect_of(row));
  for (int i = 0; i < 4; ++i) blocks_[i].add_escape(f.v[i]);
  return size_bits_ = blocks_size();
}

// The estimate is not a dry run: it changes the blocks' statistics as well as returning the size.
int32_t stdRcCompressor::remove_value_estimate(const page_row_t& row) { return remove_value(row, false); }

int32_t stdRcCompressor::remove_value(const page_row_t& row, bool restore) {
  prepare_statistics(nullptr);
  // Each row adds one value to every block, so the first block's count stands for all four.
  if (blocks_[0].count() <= 1) {
    reset();
    return size_bits_;
  }
  for (auto& b : blocks_) {
    if (restore) {
      b.restore_saved();
    } else {
      b.remove_estimate();
    }
  }
  return size_bits_ = blocks_size();
}

void stdRcCompressor::encode(bit_writer_t& w) {
  prepare_statistics(nullptr);
  for (auto& b : blocks_) b.write_header(w);
  for_each_coded([&](page_row_t& row) {
    const rect_fields_t f = rect_fields(rect_of(row));
    for (int i = 0; i < 4; ++i) blocks_[i].write_value(w, f.v[i]);
  });
}

void stdRcCompressor::decode(bit_reader_t& r) {
  for (auto& b : blocks_) b.read_header(r);
  decode_rows([&](rect_fields_t& f) {
    for (int i = 0; i < 4; ++i) f.v[i] = blocks_[i].read_value(r);
  });
  // The statistics are counted from the rows read when an operation needs them.
  size_valid_ = 0;
}

// ---- kind 2 ---------------------------------------------------------------------------

nlRcCompressor::nlRcCompressor() {
  reset();
}

int32_t nlRcCompressor::size() const {
  int32_t bits = 8;
  for (const auto& m : models_) bits += m.cost();
  return bits;
}

void nlRcCompressor::reset() {
  for (auto& m : models_) m.reset_model();
  accounted_ = 0;
  size_bits_ = size();
  size_valid_ = 1;
}

int32_t nlRcCompressor::add_value(const page_row_t& row) {
  prepare_statistics(&row);
  const rect_fields_t f = rect_fields(rect_of(row));
  // Counted after `prepare_statistics`, whose `reset` sets `accounted_` back to 0.
  ++accounted_;
  for (int i = 0; i < 4; ++i) models_[i].add_value(f.v[i]);
  return size_bits_ = size();
}

int32_t nlRcCompressor::recompute_size() {
  reset();
  // Only the delta modes are counted: rows counted in order keep the models in them, and
  // a switch to the base modes counts those afresh from the rows.
  for_each_coded([&](page_row_t& row) {
    const rect_fields_t f = rect_fields(rect_of(row));
    ++accounted_;
    for (int i = 0; i < 4; ++i) models_[i].count_delta_value(f.v[i]);
  });
  return size_bits_ = size();
}

int32_t nlRcCompressor::add_value_saved(const page_row_t& row) {
  prepare_statistics(&row);
  for (auto& m : models_) m.save_state();
  return add_value(row);
}

// A difference depends on the row before it, so a change in mid-page alters its neighbour too: x0
// of 10, 20, 30 gives 10, 10, 10, but without the 20 it gives 10, 20. Values against a base can be
// added or removed singly.
void nlRcCompressor::switch_to_base(const page_row_t* skip) {
  // The four models switch together here, so the first one's mode tells for all.
  if (models_[0].base_mode()) return;
  std::vector<int64_t> values[4];
  for_each_coded([&](page_row_t& row) {
    if (&row == skip) return;
    const rect_fields_t f = rect_fields(rect_of(row));
    for (int i = 0; i < 4; ++i) values[i].push_back(f.v[i]);
  });
  for (int i = 0; i < 4; ++i) models_[i].switch_to_base(values[i].data(), values[i].size());
}

int32_t nlRcCompressor::add_value_inserted(const page_row_t& row) {
  prepare_statistics(&row);
  switch_to_base(&row);
  const rect_fields_t f = rect_fields(rect_of(row));
  ++accounted_;
  for (int i = 0; i < 4; ++i) models_[i].add_base_value(f.v[i]);
  return size_bits_ = size();
}

int32_t nlRcCompressor::remove_value_estimate(const page_row_t& row) { return remove_value(row, false); }

int32_t nlRcCompressor::remove_value(const page_row_t& row, bool restore) {
  prepare_statistics(nullptr);
  if (accounted_ <= 1) {
    reset();
    return size_bits_;
  }
  if (restore) {
    for (auto& m : models_) m.restore_state();
    // `accounted_` is not part of the models' saved state and is stepped back by hand.
    --accounted_;
    return size_bits_ = size();
  }
  // No row is skipped: the switch counts the leaving row too, and the loop below then takes it
  // out, so it must still be among the coded rows.
  switch_to_base(nullptr);
  const rect_fields_t f = rect_fields(rect_of(row));
  --accounted_;
  for (int i = 0; i < 4; ++i) models_[i].remove_base_value(f.v[i]);
  return size_bits_ = size();
}

void nlRcCompressor::copy_state(const stdACompressor* other) {
  reset();
  // Another kind, or a null pointer, fails the cast and leaves the models freshly reset.
  if (const auto* o = dynamic_cast<const nlRcCompressor*>(other)) {
    for (int i = 0; i < 4; ++i) models_[i].copy_model(o->models_[i]);
  }
  size_bits_ = size();
}

void nlRcCompressor::encode(bit_writer_t& w) {
  prepare_statistics(nullptr);
  for (auto& m : models_) {
    m.write_model(w);
    // Counting leaves the previous value at some earlier row, while the coded differences start
    // from 0 on each page.
    m.set_previous(0);
  }
  for_each_coded([&](page_row_t& row) {
    const rect_fields_t f = rect_fields(rect_of(row));
    for (int i = 0; i < 4; ++i) models_[i].encode_next(w, f.v[i]);
  });
}

void nlRcCompressor::decode(bit_reader_t& r) {
  for (auto& m : models_) m.read_model(r);
  decode_rows([&](rect_fields_t& f) {
    for (int i = 0; i < 4; ++i) f.v[i] = static_cast<int32_t>(models_[i].decode_value(r));
  });
  // `accounted_` is not set here either; the recount brings it up to date.
  size_valid_ = 0;
}

}  // namespace qzd
