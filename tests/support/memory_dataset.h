// An in-memory feature class and workspace for the interface tests: rows of variants with a
// cursor built in the table's cursor blocks, and a workspace that opens datasets by name and
// carries a domain set.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"

namespace geo_test {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

class MemoryTable;

class MemoryCursor final : public Cursor {
 public:
  MemoryCursor(QueryFilter* filter, MemoryTable* table);
  ~MemoryCursor() override { --live; }

  bool Reset() override {
    row_ = -1;
    return true;
  }
  bool MoveNext() override;
  void GetValue(int32_t index, qzd::qzd_variant_t& value) override { value = *ValueCell(index); }
  qzd::qzd_variant_t* ValueCell(int32_t index) override;
  int32_t FieldIndex(const str_t& name) override;
  bool FieldName(int32_t index, str_t& name) override;

  static inline int live = 0;    // cursors constructed and not yet destroyed
  static inline bool fail = false;  // the next constructor throws

 private:
  MemoryTable* table_;
  int64_t row_ = -1;
};

class MemoryTable final : public FeatureClass {
 public:
  MemoryTable(Workspace* workspace, const str_t& name, const std::vector<const char16_t*>& fields)
      : FeatureClass(workspace, name, 2, sizeof(MemoryCursor)) {
    for (const char16_t* f : fields) {
      auto def = std::make_unique<FieldDef>();
      def->Name = f;
      def->Alias = f;
      def->Type = static_cast<int32_t>(FieldType::Integer);
      AddField(def);
    }
  }
  Cursor* OpenCursor(QueryFilter* filter) override { return MakeCursor<MemoryCursor>(filter, this); }

  std::vector<std::vector<qzd::qzd_variant_t>> rows;
};

inline MemoryCursor::MemoryCursor(QueryFilter* filter, MemoryTable* table)
    : Cursor(filter, table), table_(table) {
  if (fail) {
    fail = false;
    throw std::runtime_error("cursor construction failed");
  }
  ++live;
}

inline bool MemoryCursor::MoveNext() {
  if (row_ + 1 >= static_cast<int64_t>(table_->rows.size())) return false;
  ++row_;
  return true;
}

inline qzd::qzd_variant_t* MemoryCursor::ValueCell(int32_t index) {
  return &table_->rows[static_cast<size_t>(row_)][static_cast<size_t>(index)];
}

inline int32_t MemoryCursor::FieldIndex(const str_t& name) {
  for (int32_t i = 0; i < table_->FieldCount(); ++i) {
    if (table_->Field(i)->Name.equals(name, false)) return i;
  }
  return -1;
}

inline bool MemoryCursor::FieldName(int32_t index, str_t& name) {
  const FieldDef* field = table_->Field(index);
  if (field == nullptr) return false;
  name = field->Name;
  return true;
}

// Opens the datasets it was given by name and records every call; answers 3011 with its
// domain set when it has one.
class MemoryWorkspace final : public Workspace {
 public:
  explicit MemoryWorkspace(bool with_domains) : with_domains_(with_domains) {}

  void* QueryType(int32_t id) override {
    if (id == geo_type_ids::kDomainSet) return with_domains_ ? &domains : nullptr;
    return Workspace::QueryType(id);
  }
  void Write(Archive&) override {}
  void Read(Archive&) override {}
  Dataset* OpenDataset(const str_t& name, int32_t kind) override {
    opened.emplace_back(name, kind);
    const auto found = datasets.find(name);
    return found == datasets.end() ? nullptr : found->second;
  }
  void Close() override {}
  void FirstEntry() override {}
  bool NextEntry() override { return false; }
  void EndEntries() override {}
  str_t* EntryName() override { return nullptr; }
  qzd::blob_io_t* EntryBody() override { return nullptr; }

  DomainSet domains;
  std::map<str_t, Dataset*> datasets;
  std::vector<std::pair<str_t, int32_t>> opened;

 private:
  bool with_domains_;
};

}  // namespace geo_test
