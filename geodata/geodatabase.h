// The geodatabase interfaces through which layers, search, identify, pushpins and the
// script host read data: workspaces hold datasets and named project entries, tables add
// fields and cursors, feature classes add a geometry field, a spatial reference and an
// extent, raster datasets deliver tiles, free-text locators answer searches.
//
// Every class here is reached through the type-id protocol (`QueryType`), never a cast:
//   3000 Dataset   3001 Table   3002 FeatureClass   3005 RasterDataset
//   3007 GeoDataset (spatial part of feature classes and raster datasets)
//   3008 FreeTextLocator (part of a workspace)   3009 Workspace   3010-3012 domains
// The implementations over the map database and over shapefiles plug in below these
// interfaces: they build their cursors in the table's recycled cursor blocks
// (`Table::MakeCursor`) and hand every cursor back through `Dataset::ReleaseCursor` (or a
// `CursorRef`), never by delete.
//
// Stored forms (archive encoding of core/archive.h; u32 through the archive's byte order):
//   dataset reference  chunk v1: kind u8 (low byte of Kind) | Name string
//   subtype data       chunk v1: SubtypeFieldName string; when it is not empty:
//                        u32 n | n x (code u32 | field string | domain name string)
//                        u32 n | n x (code u32 | subtype name string)
//                        u32 DefaultSubtypeCode
//                        u32 n | n x (code u32 | field string | default value variant)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bbox.h"
#include "core/blob_io.h"
#include "core/delegate.h"
#include "core/draw_progress.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "core/variant.h"
#include "geodata/geodatabase_ids.h"
#include "platform/sync.h"

class Archive;

namespace Pexlor::GeoDatabase {

class CodedValueDomain;
class Cursor;
class Dataset;
class QueryFilter;
class SpatialReference;
class Table;
class Workspace;

// Field type codes of the geodatabase (numbered apart from the engine's column types).
enum class FieldType : int32_t {
  Short = 1,
  Integer = 2,
  Float = 3,
  Double = 4,
  String = 5,
  Date = 6,
  OID = 7,
  Geometry = 8,
  BLOB = 9,
  GUID = 10,
  Annotation = 11,
  Raster = 12,
};

// "Short" .. "Raster" for codes 1 to 12; "HZ" for any other code.
const char16_t* field_type_name(int32_t code);

// The description of one field, owned by its table.
struct FieldDef {
  sunvex::str_t Name;
  sunvex::str_t Alias;
  uint8_t Computed = 1;
  uint8_t Nullable = 1;
  uint8_t System = 0;
  int32_t Type = 0;
  int32_t Length = 0;
  int32_t Decimals = 0;
  CodedValueDomain* Domain = nullptr;  // not owned
};

// The callback of `ForEach`: invoked with the cursor on the current row and the address of
// the keep-going flag, which it clears to stop the walk.
using RowCallback = Pexlor::delegate2_t<Cursor*, bool*>;

// An iterator over the rows a filter chooses. Not a typed object.
class Cursor {
 public:
  // Keeps the filter (which must outlive the cursor) and, for a feature class, its
  // reference; then rewrites the filter's `SubFields` in the table's spelling: names the
  // table lacks are removed, names in another case are replaced by the field's own name,
  // and the subtype field is added when the table has subtypes.
  Cursor(QueryFilter* filter, Dataset* dataset);
  virtual ~Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Starts (or restarts) the walk.
  virtual bool Reset() = 0;
  // Makes the next row current; false after the last, and false when the walk ended on an
  // error (then `Error` says which).
  virtual bool MoveNext() = 0;
  virtual void GetValue(int32_t index, qzd::qzd_variant_t& value) = 0;
  virtual qzd::qzd_variant_t* ValueCell(int32_t index) = 0;
  // -1 when the cursor has no such field.
  virtual int32_t FieldIndex(const sunvex::str_t& name) = 0;
  virtual bool FieldName(int32_t index, sunvex::str_t& name) = 0;

  QueryFilter* Filter() const { return filter_; }
  GeoDatabase::SpatialReference* SpatialReference() const { return reference_; }

  // Why the walk ended before its last row (the engine's text: a damaged page, a refused
  // read), or empty when it ended at its end or has not ended. A caller that shows the rows
  // or exits with a status asks it once `Reset` or `MoveNext` answered false.
  const std::string& Error() const { return error_; }

 protected:
  void SetError(std::string text) { error_ = std::move(text); }

 private:
  friend class Dataset;
  friend class Table;

  QueryFilter* filter_ = nullptr;
  GeoDatabase::SpatialReference* reference_ = nullptr;
  void* block_ = nullptr;  // the table's cursor block it was built in, or null
  std::string error_;
};

// Any dataset of a workspace (id 3000).
class Dataset : public Pexlor::System::StreamSerialize {
 public:
  Dataset(Workspace* workspace, const sunvex::str_t& name, int32_t kind);
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  void* QueryType(int32_t id) override { return id == geo_type_ids::kDataset ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kDataset; }

  // Writes a reference to the dataset (its kind and name), which `read_dataset_ref`
  // resolves through a workspace.
  void Write(Archive& archive) override;
  // A dataset is never read back as an object: throws GisNotImplementedException.
  void Read(Archive& archive) override;

  virtual Cursor* OpenCursor(QueryFilter* filter) = 0;
  // Opens a cursor, resets it and calls the callback per row until the rows end or the
  // callback clears the flag; the cursor is released in every case. A walk that ended on
  // an engine error (`Cursor::Error`) throws `GisException` with the engine's text after
  // the rows it gave.
  virtual void ForEach(QueryFilter* filter, RowCallback& callback);

  const sunvex::str_t& Name() const { return name_; }
  Workspace* GetWorkspace() const { return workspace_; }
  int32_t Kind() const { return kind_; }

  // Destroys a cursor from `OpenCursor`; a table keeps its memory for the next cursor.
  void ReleaseCursor(Cursor* cursor);

 protected:
  void SetName(const sunvex::str_t& name) { name_ = name; }

 private:
  sunvex::str_t name_;
  Workspace* workspace_;
  int32_t kind_;
};

// Holds a cursor and releases it through its dataset when it goes out of scope.
class CursorRef {
 public:
  CursorRef() = default;
  CursorRef(Dataset* dataset, Cursor* cursor) : dataset_(dataset), cursor_(cursor) {}
  ~CursorRef() { reset(); }
  CursorRef(CursorRef&& other) noexcept
      : dataset_(std::exchange(other.dataset_, nullptr)), cursor_(std::exchange(other.cursor_, nullptr)) {}
  CursorRef& operator=(CursorRef&& other) noexcept;
  CursorRef(const CursorRef&) = delete;
  CursorRef& operator=(const CursorRef&) = delete;

  Cursor* get() const { return cursor_; }
  Cursor* operator->() const { return cursor_; }
  explicit operator bool() const { return cursor_ != nullptr; }
  void reset();

 private:
  Dataset* dataset_ = nullptr;
  Cursor* cursor_ = nullptr;
};

// Subtype maps are keyed by (subtype code, field name): by code, then by name without case.
struct SubtypeKeyLess {
  bool operator()(const std::pair<int32_t, sunvex::str_t>& a, const std::pair<int32_t, sunvex::str_t>& b) const {
    if (a.first != b.first) return a.first < b.first;
    return a.second.compare(b.second, false) < 0;
  }
};
using SubtypeKey = std::pair<int32_t, sunvex::str_t>;

// A dataset with fields and cursors (id 3001, also 3000).
class Table : public Dataset {
 public:
  // `cursor_block_size` is the room one cursor of the concrete class takes.
  Table(Workspace* workspace, const sunvex::str_t& name, int32_t kind, size_t cursor_block_size);
  ~Table() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kTable; }

  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  // Null outside 0 .. FieldCount() - 1.
  FieldDef* Field(int32_t index) const;
  // Without regard to case; null when absent.
  FieldDef* FieldByName(const sunvex::str_t& name) const;
  // Appends the field and takes it (`def` becomes null), unless a field of that name (without
  // regard to case) exists: then nothing happens and the caller keeps `def`.
  bool AddField(std::unique_ptr<FieldDef>& def);

  const sunvex::str_t& OIDFieldName() const { return oid_field_name_; }
  void SetOIDFieldName(const sunvex::str_t& name) { oid_field_name_ = name; }
  bool HasSubtypes() const { return !subtype_field_name_.empty(); }
  const sunvex::str_t& SubtypeFieldName() const { return subtype_field_name_; }
  void SetSubtypeFieldName(const sunvex::str_t& name) { subtype_field_name_ = name; }
  // Null when the subtype has no domain for the field.
  CodedValueDomain* SubtypeFieldDomain(int32_t code, const sunvex::str_t& field) const;
  // Empty for an unknown code.
  sunvex::str_t SubtypeName(int32_t code) const;

  std::map<SubtypeKey, CodedValueDomain*, SubtypeKeyLess> SubtypeDomains;  // domains not owned
  std::map<int32_t, sunvex::str_t> SubtypeNames;
  int32_t DefaultSubtypeCode = 0;
  std::map<SubtypeKey, qzd::qzd_variant_t, SubtypeKeyLess> SubtypeDefaults;

  void WriteSubtypes(Archive& archive);
  // Domains are found by name in the workspace's domain set (id 3011); an entry whose
  // domain cannot be found is dropped.
  void ReadSubtypes(Archive& archive);

  // A block of `cursor_block_size` bytes: a recycled one, or a new one (null when memory
  // runs out).
  void* AcquireCursorBlock();

  // Builds a cursor of class C in a cursor block; null when no block can be had. The block
  // goes back to the table when the constructor throws.
  template <class C, class... Args>
  C* MakeCursor(Args&&... args) {
    static_assert(std::is_base_of_v<Cursor, C>);
    if (sizeof(C) > cursor_block_size_) return nullptr;
    void* block = AcquireCursorBlock();
    if (block == nullptr) return nullptr;
    try {
      C* cursor = new (block) C(std::forward<Args>(args)...);
      static_cast<Cursor*>(cursor)->block_ = block;
      return cursor;
    } catch (...) {
      RecycleBlock(block);
      throw;
    }
  }

  size_t FreeCursorBlockCount();

  // Changes whenever the table's rows are made anew (the table emptied and filled again), so
  // that an object id read before then names another row or none: whoever keeps an id keeps
  // this beside it. 0 for a table whose rows are never made anew.
  virtual uint64_t RowsGeneration() const { return 0; }

 private:
  friend class Dataset;
  void RecycleBlock(void* block);

  std::vector<std::unique_ptr<FieldDef>> fields_;
  std::map<sunvex::str_t, int32_t, nocase_less> name_index_;
  std::deque<void*> free_cursor_blocks_;
  size_t cursor_block_size_;
  sunvex::str_t oid_field_name_;
  sunvex::str_t subtype_field_name_;
  platform::CriticalSection lock_;  // guards free_cursor_blocks_
};

// The spatial part of feature classes and raster datasets (id 3007).
class GeoDataset : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == geo_type_ids::kGeoDataset ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kGeoDataset; }

  const sunvex::bbox_t& Extent() const { return extent; }

  GeoDatabase::SpatialReference* spatial_reference = nullptr;  // shared, not owned
  sunvex::bbox_t extent;
};

// Shape kinds a feature class holds (bits of `FeatureClass::ShapeKinds`).
inline constexpr int32_t kShapeKindNull = 1;
inline constexpr int32_t kShapeKindPoints = 2;
inline constexpr int32_t kShapeKindLines = 4;
inline constexpr int32_t kShapeKindAreas = 8;
inline constexpr int32_t kShapeKindMultipatches = 16;

// A table with a geometry field (id 3002, also 3001 and 3000; 3007 gives its spatial part).
class FeatureClass : public Table {
 public:
  using Table::Table;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kFeatureClass; }

  const sunvex::str_t& ShapeFieldName() const { return shape_field_name_; }
  void SetShapeFieldName(const sunvex::str_t& name) { shape_field_name_ = name; }
  GeoDataset& Geo() { return geo_; }
  const sunvex::bbox_t& Extent() const { return geo_.extent; }

  int32_t ShapeKinds = kShapeKindNull;

 private:
  GeoDataset geo_;
  sunvex::str_t shape_field_name_;
};

// What a raster dataset is asked for: the tiles overlapping `Extent`, in the reference
// `SpatialReference` (may be null).
struct RasterRequest {
  sunvex::bbox_t Extent;
  GeoDatabase::SpatialReference* SpatialReference = nullptr;
};

// Walks the tiles of a raster request: `Reset`, then `MoveNext` until false; `Raster` and
// `TileExtent` refer to the current tile.
class RasterTileCursor {
 public:
  virtual ~RasterTileCursor() = default;
  virtual bool Reset() = 0;
  virtual bool MoveNext() = 0;
  // The current tile's decoded pixels, or null when the row holds no raster value; valid
  // until the cursor moves on (the pixels may be shared with other readers: read only).
  virtual const qzd::raster_record_t* Raster() = 0;
  // The current tile's footprint extent (the previous tile's when the row has no shape).
  virtual sunvex::bbox_t* TileExtent() = 0;

  // Why a tile could not be read (the engine's text: a damaged page), or why a stored tile
  // gave no picture (its bytes do not decode); empty when every tile walked so far was
  // read. The walk goes on with the tiles it can still reach: a tile whose page cannot be
  // read is passed over, one that does not decode is handed out with `Raster` null; the
  // first reason is kept. A caller that shows the tiles asks it once `Reset` or `MoveNext`
  // answered false.
  const std::string& Error() const { return error_; }

 protected:
  // Keeps the first reason given since the last `ClearError`.
  void KeepError(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  void ClearError() { error_.clear(); }

 private:
  std::string error_;
};

// A dataset of raster tiles (id 3005, also 3000; 3007 gives its spatial part).
class RasterDataset : public Dataset {
 public:
  RasterDataset(Workspace* workspace, const sunvex::str_t& name);

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kRasterDataset; }

  // The tiles overlapping the request; null when none can be walked. The caller deletes it.
  virtual RasterTileCursor* OpenTileCursor(const RasterRequest& request) = 0;
  // Raster datasets are read by tiles only: null.
  Cursor* OpenCursor(QueryFilter*) override { return nullptr; }

  GeoDataset& Geo() { return geo_; }
  double Resolution = 0;

 private:
  GeoDataset geo_;
};

// A workspace (id 3009): named datasets and a list of named project entries.
class Workspace : public Pexlor::System::StreamSerialize {
 public:
  void* QueryType(int32_t id) override { return id == geo_type_ids::kWorkspace ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kWorkspace; }

  // The dataset of that name opened as `kind`, or null; owned by the workspace.
  virtual Dataset* OpenDataset(const sunvex::str_t& name, int32_t kind) = 0;
  virtual void Close() = 0;
  // Walks the project entries: FirstEntry, then NextEntry until false, then EndEntries.
  virtual void FirstEntry() = 0;
  virtual bool NextEntry() = 0;
  virtual void EndEntries() = 0;
  virtual sunvex::str_t* EntryName() = 0;
  virtual qzd::blob_io_t* EntryBody() = 0;
};

// One free-text result.
struct FreeTextHit {
  int32_t TableIndex = 0;
  int64_t ObjectId = 0;
  int32_t Score = 0;  // 0..100
};

// Best first: by score, then table index, then object id, each descending.
struct FreeTextHitOrder {
  bool operator()(const FreeTextHit& a, const FreeTextHit& b) const {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.TableIndex != b.TableIndex) return a.TableIndex > b.TableIndex;
    return a.ObjectId > b.ObjectId;
  }
};
using FreeTextResults = std::set<FreeTextHit, FreeTextHitOrder>;

// Free-text search over a workspace's tables (id 3008, a part of the workspace).
class FreeTextLocator : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == geo_type_ids::kFreeTextLocator ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kFreeTextLocator; }

  // The table that hits with this `TableIndex` belong to.
  virtual GeoDatabase::Table* TableAt(int32_t index) = 0;
  // Adds hits for `text` to `results`. `clause` narrows the search; `progress` is not read.
  virtual void Search(const sunvex::str_t& text, const sunvex::str_t& clause, FreeTextResults& results,
                      DrawProgress* progress) = 0;

  int32_t MaxResults = 100;
  int32_t MinScore = 100;
};

// Reads a dataset reference written by `Dataset::Write` and opens it through the workspace
// (null when the workspace has no such dataset).
Dataset* read_dataset_ref(Archive& archive, Workspace* workspace);
// The same, giving the dataset's stored name in `*name` (when given).
Dataset* read_dataset_ref(Archive& archive, Workspace* workspace, sunvex::str_t* name);

}  // namespace Pexlor::GeoDatabase
