/*
 * Carries the shared behaviour of datasets, tables and their cursors: normalising a filter's field
 * names, walking rows, pooling cursor memory and storing subtype data and dataset references. A
 * row walk opens a cursor through the virtual `OpenCursor`, holds it in a `CursorRef`, and ends in
 * `ReleaseCursor`, which destroys the object and returns its block to the table's free list. That
 * list is the state cursors share, and a lock guards it. The archive writers and readers mirror
 * each other field by field, so a change to one order needs the same change in the other.
 */
#include "geodata/geodatabase.h"

#include "core/archive.h"
#include "core/gis_exception.h"
#include "geodata/domain.h"
#include "geodata/query_filter.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

const char16_t* field_type_name(int32_t code) {
  // Codes start at 1 and the array at 0, so code 8 reads `kNames[7]`, "Geometry", while 0 and 13
  // fall outside the range check.
  static constexpr const char16_t* kNames[] = {u"Short", u"Integer",  u"Float",  u"Double",
                                               u"String", u"Date",    u"OID",    u"Geometry",
                                               u"BLOB",  u"GUID",     u"Annotation", u"Raster"};
  return code >= 1 && code <= 12 ? kNames[code - 1] : u"HZ";
}

// ---- Cursor

Cursor::Cursor(QueryFilter* filter, Dataset* dataset) : filter_(filter) {
  // The reference is taken before the early return below, so a feature class cursor has it even
  // when the filter is null.
  if (auto* features = query_type<FeatureClass>(dataset, geo_type_ids::kFeatureClass)) {
    reference_ = features->Geo().spatial_reference;
  }
  Table* table = query_type<Table>(dataset, geo_type_ids::kTable);
  if (filter == nullptr || table == nullptr) return;

  // Each pass fixes at most one name and starts again; a set of n names needs at most
  // 2n + 1 passes (a name is removed or replaced by a spelling that then stays).
  auto& names = filter->SubFields;
  // Erasing invalidates the iterator, so each fix leaves the inner loop and scans afresh. With one
  // wrong-case name and one unknown name, two passes fix one each and a third finds nothing to do
  // and ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = names.begin(); it != names.end(); ++it) {
      const FieldDef* field = table->FieldByName(*it);
      if (field == nullptr) {
        names.erase(it);
        changed = true;
        break;
      }
      // The lookup ignores case but this comparison does not, so a name found under another
      // spelling is swapped for the field's own.
      if (field->Name.compare(*it, true) != 0) {
        names.erase(it);
        names.insert(field->Name);
        changed = true;
        break;
      }
    }
  }
  if (table->HasSubtypes() && names.count(table->SubtypeFieldName()) == 0) {
    names.insert(table->SubtypeFieldName());
  }
}

// ---- Dataset

Dataset::Dataset(Workspace* workspace, const str_t& name, int32_t kind)
    : name_(name), workspace_(workspace), kind_(kind) {}

void Dataset::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  // One byte holds the kind, so a value above 255 would come back as its low byte: 258 as 2.
  archive_write_u8(archive, static_cast<uint8_t>(kind_ & 0xFF));
  archive_write_string(archive, name_);
  end_chunk_write(chunk);
}

void Dataset::Read(Archive&) { throw GisNotImplementedException(); }

void Dataset::ForEach(QueryFilter* filter, RowCallback& callback) {
  // A dataset that gives no cursor, such as a raster dataset, ends here quietly with no callback
  // and no exception.
  CursorRef cursor(this, OpenCursor(filter));
  if (!cursor) return;
  cursor->Reset();
  bool keep = true;
  while (cursor->MoveNext()) {
    // The flag is tested after the move, so when the callback clears it the cursor still advances
    // once more before the loop ends.
    if (!keep) break;
    callback.invoke(cursor.get(), &keep);
  }
  // A walk cut by the engine (a damaged page, a refused read) is not the end of the rows.
  if (!cursor->Error().empty()) throw GisException(sunvex::string_from_utf8(cursor->Error().c_str()));
}

void Dataset::ReleaseCursor(Cursor* cursor) {
  if (cursor == nullptr) return;
  // The block address is copied out first because the cursor's members are gone once its
  // destructor has run. A null block means the cursor was not built by `MakeCursor` and takes a
  // plain delete.
  void* block = cursor->block_;
  if (block == nullptr) {
    delete cursor;
    return;
  }
  cursor->~Cursor();
  if (Table* table = query_type<Table>(this, geo_type_ids::kTable)) {
    table->RecycleBlock(block);
  } else {
    ::operator delete(block);
  }
}

// ---- CursorRef

CursorRef& CursorRef::operator=(CursorRef&& other) noexcept {
  if (this != &other) {
    // The cursor already held is released before the new one is taken; without the self-check, a
    // self-move would release the very cursor it should keep.
    reset();
    dataset_ = std::exchange(other.dataset_, nullptr);
    cursor_ = std::exchange(other.cursor_, nullptr);
  }
  return *this;
}

void CursorRef::reset() {
  if (cursor_ != nullptr && dataset_ != nullptr) dataset_->ReleaseCursor(cursor_);
  // Clearing both pointers makes a second reset, or the destructor after a reset, do nothing.
  cursor_ = nullptr;
  dataset_ = nullptr;
}

// ---- Table

Table::Table(Workspace* workspace, const str_t& name, int32_t kind, size_t cursor_block_size)
    : Dataset(workspace, name, kind), cursor_block_size_(cursor_block_size) {}

Table::~Table() {
  // Only idle blocks are in this list. A block under an open cursor is not, so cursors must be
  // released before their table is destroyed.
  for (void* block : free_cursor_blocks_) ::operator delete(block);
}

void* Table::QueryType(int32_t id) {
  return id == geo_type_ids::kTable || id == geo_type_ids::kDataset ? this : nullptr;
}

FieldDef* Table::Field(int32_t index) const {
  return index >= 0 && index < FieldCount() ? fields_[static_cast<size_t>(index)].get() : nullptr;
}

FieldDef* Table::FieldByName(const str_t& name) const {
  const auto found = name_index_.find(name);
  return found == name_index_.end() ? nullptr : Field(found->second);
}

bool Table::AddField(std::unique_ptr<FieldDef>& def) {
  if (def == nullptr || name_index_.count(def->Name) != 0) return false;
  // The count is taken before the append and so equals the new field's position: the third field
  // is indexed as 2. Fields are only ever appended, which keeps stored positions valid.
  name_index_.emplace(def->Name, FieldCount());
  fields_.push_back(std::move(def));
  return true;
}

CodedValueDomain* Table::SubtypeFieldDomain(int32_t code, const str_t& field) const {
  const auto found = SubtypeDomains.find({code, field});
  return found == SubtypeDomains.end() ? nullptr : found->second;
}

str_t Table::SubtypeName(int32_t code) const {
  const auto found = SubtypeNames.find(code);
  return found == SubtypeNames.end() ? str_t() : found->second;
}

void* Table::AcquireCursorBlock() {
  {
    platform::CriticalSectionLock hold(lock_);
    if (!free_cursor_blocks_.empty()) {
      void* block = free_cursor_blocks_.front();
      free_cursor_blocks_.pop_front();
      return block;
    }
  }
  // Allocation happens outside the lock. Blocks all have the table's one size, so a recycled block
  // fits whatever `MakeCursor` accepts.
  return ::operator new(cursor_block_size_, std::nothrow);
}

// Takes raw memory: the cursor in it must already be destroyed, or its constructor must have
// thrown.
void Table::RecycleBlock(void* block) {
  platform::CriticalSectionLock hold(lock_);
  free_cursor_blocks_.push_back(block);
}

size_t Table::FreeCursorBlockCount() {
  platform::CriticalSectionLock hold(lock_);
  return free_cursor_blocks_.size();
}

void Table::WriteSubtypes(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, subtype_field_name_);
  // Without a subtype field the chunk holds just the empty name, and the reader skips the same
  // sections on the same test.
  if (!subtype_field_name_.empty()) {
    archive_write_u32(archive, static_cast<uint32_t>(SubtypeDomains.size()));
    for (const auto& [key, domain] : SubtypeDomains) {
      // Codes pass through unsigned and are cast back on reading, so -1 is stored as 4294967295
      // and returns as -1.
      archive_write_u32(archive, static_cast<uint32_t>(key.first));
      archive_write_string(archive, key.second);
      archive_write_string(archive, domain != nullptr ? domain->Name : str_t());
    }
    archive_write_u32(archive, static_cast<uint32_t>(SubtypeNames.size()));
    for (const auto& [code, name] : SubtypeNames) {
      archive_write_u32(archive, static_cast<uint32_t>(code));
      archive_write_string(archive, name);
    }
    archive_write_u32(archive, static_cast<uint32_t>(DefaultSubtypeCode));
    archive_write_u32(archive, static_cast<uint32_t>(SubtypeDefaults.size()));
    for (const auto& [key, value] : SubtypeDefaults) {
      archive_write_u32(archive, static_cast<uint32_t>(key.first));
      archive_write_string(archive, key.second);
      archive_write_variant(archive, value);
    }
  }
  end_chunk_write(chunk);
}

// Entries are merged into the maps as they stand: a key already present is overwritten, and other
// existing entries stay.
void Table::ReadSubtypes(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  subtype_field_name_ = archive_read_string(archive);
  if (!subtype_field_name_.empty()) {
    DomainSet* domains = query_type<DomainSet>(GetWorkspace(), geo_type_ids::kDomainSet);
    // Every count is followed by entries of at least four bytes each, so a count beyond the
    // data ends in an archive error at the archive's end.
    for (uint32_t n = archive_read_u32(archive); n > 0; --n) {
      const int32_t code = static_cast<int32_t>(archive_read_u32(archive));
      const str_t field = archive_read_string(archive);
      const str_t domain_name = archive_read_string(archive);
      // The whole entry has been read by now, so dropping one with an unknown domain leaves the
      // archive at the start of the next.
      CodedValueDomain* domain = domains != nullptr ? domains->Find(domain_name) : nullptr;
      if (domain != nullptr) SubtypeDomains[{code, field}] = domain;
    }
    for (uint32_t n = archive_read_u32(archive); n > 0; --n) {
      // The code needs its own statement: an assignment evaluates its right side first, so reading
      // it inside the subscript would take the name's bytes as the code.
      const int32_t code = static_cast<int32_t>(archive_read_u32(archive));
      SubtypeNames[code] = archive_read_string(archive);
    }
    DefaultSubtypeCode = static_cast<int32_t>(archive_read_u32(archive));
    for (uint32_t n = archive_read_u32(archive); n > 0; --n) {
      const int32_t code = static_cast<int32_t>(archive_read_u32(archive));
      const str_t field = archive_read_string(archive);
      SubtypeDefaults[{code, field}] = archive_read_variant(archive);
    }
  }
  end_chunk_read(chunk);
}

// ---- FeatureClass, RasterDataset

void* FeatureClass::QueryType(int32_t id) {
  if (id == geo_type_ids::kFeatureClass) return this;
  // Hands out a member, not the object itself, so the pointer lives only as long as the feature
  // class.
  if (id == geo_type_ids::kGeoDataset) return &geo_;
  return Table::QueryType(id);
}

RasterDataset::RasterDataset(Workspace* workspace, const str_t& name) : Dataset(workspace, name, 8) {}

// A table id yields null here, which is how `Cursor` and `ReleaseCursor` tell a raster dataset
// from a table.
void* RasterDataset::QueryType(int32_t id) {
  if (id == geo_type_ids::kRasterDataset || id == geo_type_ids::kDataset) return this;
  if (id == geo_type_ids::kGeoDataset) return &geo_;
  return nullptr;
}

Dataset* read_dataset_ref(Archive& archive, Workspace* workspace) { return read_dataset_ref(archive, workspace, nullptr); }

Dataset* read_dataset_ref(Archive& archive, Workspace* workspace, str_t* stored_name) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const uint8_t kind = archive_read_u8(archive);
  const str_t name = archive_read_string(archive);
  // The name is passed on before the open is tried, so a caller can still report which dataset was
  // wanted when the result is null.
  if (stored_name != nullptr) *stored_name = name;
  Dataset* dataset = workspace != nullptr ? workspace->OpenDataset(name, kind) : nullptr;
  end_chunk_read(chunk);
  return dataset;
}

}  // namespace Pexlor::GeoDatabase
