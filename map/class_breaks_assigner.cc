/*
 * Gives a feature its symbol by testing one numeric field against a minimum and a list of upper
 * bounds, and saves, loads and shows those bounds as legend classes. Before its rows are read, a
 * drawing calls `PrepareFields`, which asks for the field and forgets the cached column index;
 * `SymbolFor` finds the index on the first row and keeps it for the rows after. `Write` and `Read`
 * have to handle the same values in the same order, since the stored form carries no names.
 */
#include "map/class_breaks_assigner.h"

#include <cmath>
#include <utility>

#include "core/value_visitor.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"

using sunvex::str_t;

namespace {

// The least bytes one stored break takes: maximum, flag, a reference to no symbol's
// smallest chunk, two empty texts.
constexpr uint32_t kMinBreakBytes = 8 + 1 + 5 + 1 + 1;

}  // namespace

// The caller casts the untyped result to the type of the id it asked for, so the legend id has to
// answer with `legend_` and not with `this`.
void* ClassBreaksSymbolAssigner::QueryType(int32_t id) {
  if (id == map_type_ids::kClassBreaksSymbolAssigner) return this;
  if (id == map_type_ids::kLegendClasses) return &legend_;
  return SymbolAssigner::QueryType(id);
}

void ClassBreaksSymbolAssigner::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, FieldName);
  archive_write_double(archive, MinimumValue);
  archive_write_bool(archive, MinimumIncluded);
  write_symbol_ref(default_symbol_.get(), archive);
  archive_write_string(archive, DefaultLabel);
  archive_write_vluint7(archive, static_cast<uint32_t>(breaks_.size()));
  for (const Break& b : breaks_) {
    archive_write_double(archive, b.MaximumValue);
    archive_write_bool(archive, b.MaximumIncluded);
    write_symbol_ref(b.symbol.get(), archive);
    archive_write_string(archive, b.Label);
    archive_write_string(archive, b.Description);
  }
  end_chunk_write(chunk);
}

void ClassBreaksSymbolAssigner::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FieldName = archive_read_string(archive);
  MinimumValue = archive_read_double(archive);
  MinimumIncluded = archive_read_bool(archive);
  default_symbol_ = read_symbol(archive);
  DefaultLabel = archive_read_string(archive);
  // A break takes at least 16 bytes, so 40 bytes left can hold no more than 2 breaks.
  const uint32_t count = archive_read_count(archive, kMinBreakBytes);
  for (uint32_t i = 0; i < count; ++i) {
    Break b;
    b.MaximumValue = archive_read_double(archive);
    b.MaximumIncluded = archive_read_bool(archive);
    b.symbol = read_symbol(archive);
    b.Label = archive_read_string(archive);
    b.Description = archive_read_string(archive);
    breaks_.push_back(std::move(b));
  }
  // The name just read may differ from the one the index was found for, so the next row has to
  // look it up again.
  field_index_ = -1;
  end_chunk_read(chunk);
}

Symbol* ClassBreaksSymbolAssigner::SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) {
  if (FieldName.empty()) return default_symbol_.get();
  if (field_index_ < 0) {
    field_index_ = cursor.FieldIndex(FieldName);
    if (field_index_ < 0) return default_symbol_.get();
  }
  Pexlor::DoubleVisitor number;
  if (const qzd::qzd_variant_t* value = cursor.ValueCell(field_index_)) value->accept(number);
  const double v = number.result;
  if (std::isnan(v)) return default_symbol_.get();
  // With minimum 0 included and breaks at 10 (included) and 20 (not included), 0 and 10 give the
  // first break, 15 the second, and -1 and 20 the default symbol.
  if (MinimumIncluded ? v < MinimumValue : v <= MinimumValue) return default_symbol_.get();
  for (const Break& b : breaks_) {
    if (b.MaximumIncluded ? v <= b.MaximumValue : v < b.MaximumValue) return b.symbol.get();
  }
  return default_symbol_.get();
}

void ClassBreaksSymbolAssigner::PrepareFields(FieldSet& fields) {
  if (FieldName.empty()) return;
  fields.insert(FieldName);
  field_index_ = -1;
}

void ClassBreaksSymbolAssigner::Flush(DrawContext& ctx, DrawProgress* progress) {
  for (auto b = breaks_.rbegin(); b != breaks_.rend(); ++b) flush_symbol(b->symbol.get(), ctx, progress);
  flush_symbol(default_symbol_.get(), ctx, progress);
}

void ClassBreaksSymbolAssigner::AddBreak(double maximum, bool maximum_included, const str_t& label,
                                         const str_t& description, SymbolPtr symbol) {
  breaks_.push_back(Break{maximum, maximum_included, label, description, std::move(symbol)});
}

int32_t ClassBreaksSymbolAssigner::LegendCount() { return BreakCount() + (default_symbol_ != nullptr ? 1 : 0); }

// With a default symbol, index 3 means break 2. An index outside the classes gives null, through
// `break_at`.
Symbol* ClassBreaksSymbolAssigner::LegendSymbol(int32_t index) {
  if (default_symbol_ != nullptr && index == 0) return default_symbol_.get();
  const Break* b = break_at(default_symbol_ != nullptr ? index - 1 : index);
  return b != nullptr ? b->symbol.get() : nullptr;
}

// The shift by one has to match `LegendSymbol`, or labels would stand beside the wrong symbols.
str_t ClassBreaksSymbolAssigner::LegendLabel(int32_t index) {
  if (default_symbol_ != nullptr && index == 0) return DefaultLabel;
  const Break* b = break_at(default_symbol_ != nullptr ? index - 1 : index);
  return b != nullptr ? b->Label : str_t();
}
