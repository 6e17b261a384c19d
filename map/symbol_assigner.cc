/*
 * Picks the symbol for a cursor row: a fixed one, a fixed one let through by a bit mask, or one
 * decoded from the row itself. PrepareFields comes before each query to request fields and clear
 * cached indexes, SymbolFor then runs for the rows, and Flush ends the pass so that batched shapes
 * are drawn. The assigner that decodes from rows replaces its symbol at every call, so it also
 * tracks whether the held one still awaits a flush.
 */
#include "map/symbol_assigner.h"

#include <utility>

#include "core/stream_archive.h"
#include "core/variant.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"

using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::str_t;

void* SymbolAssigner::QueryType(int32_t id) {
  if (id == map_type_ids::kSymbolAssigner || id == type_ids::kStreamSerialize) return this;
  return nullptr;
}

void flush_symbol(Symbol* symbol, DrawContext& ctx, DrawProgress* progress) {
  if (symbol != nullptr) symbol->Flush(ctx, progress);
}

// --- SimpleSymbolAssigner --------------------------------------------------------------

void* SimpleSymbolAssigner::QueryType(int32_t id) {
  if (id == map_type_ids::kSimpleSymbolAssigner) return this;
  // This pointer leads to the legend member, not to the assigner, so the caller must treat it as
  // the legend type. The member points back to this object and lives as long as it does.
  if (id == map_type_ids::kLegendClasses) return &legend_;
  return SymbolAssigner::QueryType(id);
}

void SimpleSymbolAssigner::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, Label);
  archive_write_string(archive, Description);
  write_symbol_ref(symbol_.get(), archive);
  end_chunk_write(chunk);
}

void SimpleSymbolAssigner::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Label = archive_read_string(archive);
  Description = archive_read_string(archive);
  symbol_ = read_symbol(archive);
  end_chunk_read(chunk);
}

Symbol* SimpleSymbolAssigner::SymbolFor(Pexlor::GeoDatabase::Cursor&) { return symbol_.get(); }

void SimpleSymbolAssigner::PrepareFields(FieldSet&) {}

void SimpleSymbolAssigner::Flush(DrawContext& ctx, DrawProgress* progress) {
  flush_symbol(symbol_.get(), ctx, progress);
}

// --- MaskedSymbolAssigner --------------------------------------------------------------

void* MaskedSymbolAssigner::QueryType(int32_t id) {
  if (id == map_type_ids::kMaskedSymbolAssigner) return this;
  return SimpleSymbolAssigner::QueryType(id);
}

void MaskedSymbolAssigner::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  SimpleSymbolAssigner::Write(archive);
  archive_write_string(archive, FieldName);
  archive_write_u32(archive, Mask);
  end_chunk_write(chunk);
}

void MaskedSymbolAssigner::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  SimpleSymbolAssigner::Read(archive);
  FieldName = archive_read_string(archive);
  Mask = archive_read_u32(archive);
  // The name just read may differ from the one the cached index was found for.
  field_index_ = -1;
  end_chunk_read(chunk);
}

Symbol* MaskedSymbolAssigner::SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) {
  // A mask of 0 shares no bit with any value, so the field need not be looked up.
  if (Mask == 0) return nullptr;
  if (field_index_ < 0) {
    if (FieldName.empty()) return nullptr;
    field_index_ = cursor.FieldIndex(FieldName);
  }
  if (field_index_ < 0) return nullptr;
  const qzd_variant_t* value = cursor.ValueCell(field_index_);
  if (value == nullptr || value->type() != variant_type::kInt32) return nullptr;
  // With Mask 6 (binary 110), a value of 5 (101) shares the bit 4 and gets the symbol, while 1
  // (001) shares none and is not drawn. A value of -1 has every bit set and matches any mask that
  // is not 0.
  if ((static_cast<uint32_t>(value->Get<int32_t>()) & Mask) == 0) return nullptr;
  return GetSymbol();
}

void MaskedSymbolAssigner::PrepareFields(FieldSet& fields) {
  if (!FieldName.empty()) fields.insert(FieldName);
  // The next query may place its fields in another order, so the index is looked up again on its
  // first row.
  field_index_ = -1;
}

// --- FieldSymbolAssigner ---------------------------------------------------------------

void* FieldSymbolAssigner::QueryType(int32_t id) {
  if (id == map_type_ids::kFieldSymbolAssigner) return this;
  return SymbolAssigner::QueryType(id);
}

void FieldSymbolAssigner::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, FieldName);
  end_chunk_write(chunk);
}

void FieldSymbolAssigner::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FieldName = archive_read_string(archive);
  field_index_ = -1;
  end_chunk_read(chunk);
}

Symbol* FieldSymbolAssigner::SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) {
  if (field_index_ == -1) field_index_ = cursor.FieldIndex(FieldName);
  // Stays null when the field is missing or holds another type; the held symbol is then still
  // replaced, so a row never gets the symbol of the row before it.
  SymbolPtr next;
  qzd_variant_t* value = field_index_ >= 0 ? cursor.ValueCell(field_index_) : nullptr;
  if (value != nullptr && value->type() == variant_type::kBytes) {
    MemoryArchive archive(value->Get<sunvex::blob_t>());
    next = read_symbol(archive);
  } else if (value != nullptr && value->type() == variant_type::kBlobStream) {
    StreamArchive archive(value->Get<qzd::blob_io_t>());  // rewinds the stream
    next = read_symbol(archive);
  }
  // A held symbol not yet flushed was made in this pass (`PrepareFields` drops older ones),
  // so a context it was set up with is the pass's own: draw what it batched before it goes.
  if (unflushed_ && current_ != nullptr && current_->BoundContext() != nullptr) {
    // This must come before the assignment below, which lets go of the old symbol together with
    // any shapes it still holds.
    current_->Flush(*current_->BoundContext(), nullptr);
  }
  current_ = std::move(next);
  unflushed_ = current_ != nullptr;
  return current_.get();
}

void FieldSymbolAssigner::PrepareFields(FieldSet& fields) {
  fields.insert(FieldName);
  field_index_ = -1;
  // The old symbol is dropped without a flush, so Flush must have ended the previous pass for its
  // batched shapes to be drawn.
  current_.reset();
  unflushed_ = false;
}

void FieldSymbolAssigner::Flush(DrawContext& ctx, DrawProgress* progress) {
  flush_symbol(current_.get(), ctx, progress);
  // The symbol stays held, but the cleared flag keeps the next SymbolFor from flushing it a second
  // time.
  unflushed_ = false;
}
