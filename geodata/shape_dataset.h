// One shapefile (".shp", ".shx", ".dbf") as a feature class, with its point index
// (".shp.index", geodata/spatial_index_file.h), and the cursor that walks its records.
//
// Field positions: 0 "OID" (the record number), 1 "Shape", then the attribute-table fields
// in table order, then computed fields in registration order. Attribute fields are typed
// from their stored letter, width and decimals:
//   'N' or 'F', no decimals, width <= 10   Integer, Length width - 1
//   'N' or 'F' otherwise                   Double, Length width - 1, Decimals as stored
//   'L'                                    refused: "Invalid field type"
//   any other letter                       String, or Date when the name begins with 'd'
//                                          (Name without the 'd', Alias the stored name)
// Every attribute table ends with "VALID": 1 for live records, 0 for deleted ones; records
// are never removed from the files.
//
// Every access to the shapelib handles and the index runs under the dataset's lock; a
// cursor takes it for each row.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/delegate.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"
#include "geodata/geodatabase_ids.h"
#include "geodata/shape_io.h"
#include "geodata/spatial_index_file.h"
#include "platform/sync.h"

namespace Pexlor::GeoDatabaseShape {

using GeoDatabase::Cursor;
using GeoDatabase::Dataset;
using GeoDatabase::FieldDef;
using GeoDatabase::QueryFilter;

class ShapeWorkspace;

// Fills a computed field's value for the cursor's current row.
using FieldProvider = Pexlor::delegate2_t<Cursor*, qzd::qzd_variant_t*>;

// Where the index file of a shapefile lives when its own folder cannot hold one: the cache
// folder ($XDG_CACHE_HOME, else ~/.cache) + "/trelmoss/shp-index/", named by the MD5 of the
// shapefile's path, size and modification time (so an index never outlives the file it
// indexes) + ".shp.index". Empty when there is no such folder and it cannot be made.
sunvex::str_t cached_index_path(const sunvex::str_t& shp_path);

// The base path of a dataset's files: the folder, a '/' unless the folder is empty or
// already ends in '/' or '\', and the name without a trailing ".shp" (any case).
sunvex::str_t shapefile_base(const sunvex::str_t& folder, const sunvex::str_t& name);

class ShapeDataset : public GeoDatabase::FeatureClass {
 public:
  ShapeDataset(int32_t kind, ShapeWorkspace* workspace, const sunvex::str_t& name,
               const sunvex::bbox_t& index_extent);
  ~ShapeDataset() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return GeoDatabase::geo_type_ids::kShapeDataset; }

  // Opens the files for reading, reads the fields and opens (or rebuilds) the index. False
  // for a missing shapefile; throws "Invalid field type" for a logical field.
  bool Open();
  Cursor* OpenCursor(QueryFilter* filter) override;

  // values: [0] object id, [1] shape, [2..] the attribute fields in table order. Failures
  // throw "Cannot add feature to spatial index".
  void InsertFeature(const qzd::qzd_variant_t* values, int32_t count, bool reopen_for_reading);
  // Rewrites the first five attribute fields of a live record from values[2..6]. A deleted
  // record, or one the files do not hold, is refused ("Cannot add feature to spatial
  // index") and nothing is written.
  void UpdateFeature(int32_t record, const qzd::qzd_variant_t* values);
  // Sets VALID to 0 and takes the record out of the index. A record the files do not hold
  // is refused as above.
  void DeleteFeature(int32_t record);
  // Moves the files to the new name. Nothing for the same name in another case. False,
  // with every file back under its old name, when a file cannot be moved.
  bool Rename(const sunvex::str_t& new_name);

  void RegisterField(std::unique_ptr<FieldDef> def, std::vector<sunvex::str_t> depends_on,
                     std::unique_ptr<FieldProvider> provider);
  bool HasComputedField(const sunvex::str_t& name) const;
  int32_t ComputedFieldDependencyCount(const sunvex::str_t& name) const;
  // A value no other dataset of this process has had, changed by `RecreateShapeDataset`.
  uint64_t RowsGeneration() const override { return rows_generation_.load(std::memory_order_relaxed); }
  // Puts back the generation of rows that were restored as they were (a change undone).
  void RestoreRowsGeneration(uint64_t generation) { rows_generation_.store(generation, std::memory_order_relaxed); }
  // Changes whenever a computed field is registered.
  uint64_t ComputedFieldsGeneration() const { return computed_generation_; }
  sunvex::str_t ComputedFieldDependency(const sunvex::str_t& name, int32_t i) const;
  void ComputeField(const sunvex::str_t& name, Cursor* cursor, qzd::qzd_variant_t* value);

  sunvex::str_t BasePath() const;
  platform::CriticalSection& Lock() { return lock_; }
  SpatialIndexFile& Index() { return spatial_index_; }
  SHPInfo* shp() const { return shp_.get(); }
  DBFInfo* dbf() const { return dbf_.get(); }
  bool writable() const { return writable_ != 0; }
  const sunvex::bbox_t& IndexExtent() const { return index_extent_; }

  // Makes the index file again from the shapefile's live records.
  void RebuildIndex() { BuildIndex(); }
  // True when the index holds exactly one entry, at its point, for every live record with a
  // point, and nothing else (no deleted record, no record twice).
  bool IndexMatchesLiveRecords();
  // Closes the files (the index too) so that they can be replaced on disk; `ReloadFiles`
  // opens them again for reading, reads the record count and makes the index anew. False
  // when the files cannot be opened.
  void ReleaseFiles();
  bool ReloadFiles();
  // False for a record whose "VALID" (the last attribute field, when it has that name) is
  // 0, and for a record the files do not hold.
  bool IsLive(int32_t record);
  // True for shapefiles of lines, areas, multipoints and multipatches: their records carry
  // a bounding box of their own, and a record meets a search rectangle when its box does
  // (the index holds only each record's first point, which can lie outside a rectangle the
  // shape crosses).
  bool SearchesRecordBoxes() const;
  // The records whose stored bounding box meets the rectangle (under the lock).
  void SearchRecordBoxes(std::vector<int32_t>& ids, const sunvex::bbox_t& box);
  // Reads the value of field `position` of `record` (under the lock).
  void ReadField(int32_t record, int32_t position, qzd::qzd_variant_t& value);

 private:
  friend void RecreateShapeDataset(ShapeDataset* dataset);

  bool OpenFiles(bool for_writing);
  bool CloseFiles();
  // Reads every record's bounding box from the shapefile into `record_boxes_`.
  void LoadRecordBoxes();
  // Makes the index file at `index_path_` from the shapefile's live records.
  void BuildIndex();
  // The first point of a live record, when it has a finite one: what the index holds for it.
  bool IndexedPoint(int32_t record, double* x, double* y);
  // Opens the index file at `path` (made anew when it is missing, empty or unreadable) and
  // keeps it as `index_path_`; false when the file can neither be opened nor made there.
  bool OpenIndexAt(const sunvex::str_t& path);
  void WriteAttributes(const qzd::qzd_variant_t* values, int32_t record, int32_t count);
  // Forgets the values kept from earlier reads (the files changed or closed).
  void ForgetReadValues();
  // The value of attribute field `position` of `record` as kept from an earlier read; false
  // when it is not kept. `KeepReadValue` keeps a value just read, within the budget.
  bool KeptReadValue(int32_t record, int32_t position, qzd::qzd_variant_t& value);
  void KeepReadValue(int32_t record, int32_t position, const qzd::qzd_variant_t& value);
  // The point of a plain point record (as kept, or read and kept); false for a record that
  // is not one (read whole by the caller).
  bool PlainPoint(int32_t record, double* x, double* y);
  // Runs a write; a failure of the files is reported with the store's message.
  template <class F>
  void Write(F&& step);

  struct ComputedField {
    std::vector<sunvex::str_t> depends_on;
    std::unique_ptr<FieldProvider> provider;
  };

  uint8_t writable_ = 0;
  sunvex::str_t shp_path_;
  sunvex::str_t index_path_;  // beside the shapefile, or in the cache folder
  ShpHandle shp_;
  DbfHandle dbf_;
  int32_t record_count_ = 0;
  int shapefile_type_ = 0;
  // Each record's box (xmin, ymin, xmax, ymax; NaN without one), read on the first search
  // and again after the files changed: 32 bytes a record, which holds at least 44.
  std::vector<std::array<double, 4>> record_boxes_;
  bool record_boxes_loaded_ = false;
  platform::CriticalSection lock_;
  std::string text_buffer_;  // a character field's text as read, under lock_
  std::u16string wide_buffer_;  // the same widened, under lock_
  SpatialIndexFile spatial_index_;
  sunvex::bbox_t index_extent_;
  std::map<sunvex::str_t, ComputedField> computed_fields_;
  // What reads of the files found, kept for the reads after them: a drawing reads the same
  // rows for its tile and again for its labels, and each row is decoded once. Each point
  // record's point (a point file), and each integer or double field's values, one column at
  // a time (texts are read each time: kept, they would hold a block each). Under lock_;
  // forgotten whenever the files change or close, and never more than kReadValueBudget
  // bytes.
  static constexpr size_t kReadValueBudget = size_t{4} << 20;
  enum : uint8_t { kNotRead = 0, kKept = 1, kNotKept = 2 };
  struct KeptPoints {
    std::vector<uint8_t> state;  // kNotRead, kKept (a plain point), kNotKept (read each time)
    std::vector<std::array<double, 2>> xy;
  };
  struct KeptColumn {
    int32_t type = 0;            // the field's type; its values in the vector of that type
    std::vector<uint8_t> state;  // kNotRead or kKept
    std::vector<int32_t> integers;
    std::vector<double> doubles;
  };
  KeptPoints kept_points_;
  std::vector<KeptColumn> kept_columns_;  // by attribute field (position - 2)
  size_t kept_bytes_ = 0;
  // The attribute column of "VALID" in the open files (the last field when it has that
  // name), looked up on first use; forgotten with the values above.
  static constexpr int kValidUnknown = -2, kNoValidColumn = -1;
  int valid_column_ = kValidUnknown;
  uint64_t computed_generation_ = 0;  // counts the computed fields registered
  std::atomic<uint64_t> rows_generation_;
};

// Walks the records of a shape dataset: the filter's object ids (deleted records left out),
// or the records that meet
// the filter's rectangle (-180..180 for a plain query filter; found through the index for
// points, by each record's own bounding box for other shapes), or every record in file
// order (a spatial filter with an empty rectangle).
class ShapeCursor final : public Cursor {
 public:
  ShapeCursor(ShapeDataset* dataset, QueryFilter* filter);

  bool Reset() override;
  bool MoveNext() override;
  void GetValue(int32_t index, qzd::qzd_variant_t& value) override;
  qzd::qzd_variant_t* ValueCell(int32_t index) override;
  // By the first 10 characters of the name, among the requested fields.
  int32_t FieldIndex(const sunvex::str_t& name) override;
  bool FieldName(int32_t index, sunvex::str_t& name) override;

 private:
  bool bound_ = false;
  int32_t current_ = -1;
  std::vector<int32_t> ids_;
  size_t position_ = 0;
  int32_t record_limit_ = 0;
  ShapeDataset* dataset_;
  std::vector<qzd::qzd_variant_t> values_;
  std::vector<sunvex::str_t> requested_;
  std::map<sunvex::str_t, int32_t> field_positions_;
  // What `MoveNext` fills, worked out from the requested names once per set of computed
  // fields: the positions of the stored fields to read, then (index in `requested_`,
  // position) of the computed ones, each in the order requested.
  void MakePlan();
  std::vector<int32_t> read_plan_;
  std::vector<std::pair<size_t, int32_t>> computed_plan_;
  uint64_t plan_generation_ = ~uint64_t{0};
  bool by_ids_ = false;
  // A filter without a rectangle or ids walks every record in file order, the deleted ones
  // passed over (no index is asked: it may not hold every record).
  bool live_only_ = false;
  sunvex::bbox_t search_extent_;
  GeoDatabase::SpatialReference* target_reference_ = nullptr;
};

// Empties a dataset: deletes its files and creates them again (a point shapefile with the
// same attribute fields, strings 255 wide, others 4) with a new, empty index, and gives its
// rows a new generation (`RowsGeneration`).
void RecreateShapeDataset(ShapeDataset* dataset);
// Appends every live record of `source` to `target`, field by field by name (without
// case); target fields the source lacks take `defaults` at the same position.
void CopyShapeFeatures(Dataset* target, Dataset* source, const qzd::qzd_variant_t* defaults);

}  // namespace Pexlor::GeoDatabaseShape
