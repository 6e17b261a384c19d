#include "geodata/shape_dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "core/gis_exception.h"
#include "core/md5.h"
#include "core/shape_buffer.h"
#include "geodata/query_filter.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_reference.h"
#include "platform/file_system.h"
#include "platform/text_convert.h"

namespace Pexlor::GeoDatabaseShape {

namespace {

using GeoDatabase::FieldType;
using GeoDatabase::geo_type_ids::kShapeDataset;
using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::bbox_t;
using sunvex::shp_t;
using sunvex::str_t;

constexpr char16_t kWriteFailed[] = u"Cannot add feature to spatial index";
constexpr char16_t kValid[] = u"VALID";

[[noreturn]] void write_failed() { throw Pexlor::UserMessageException(kWriteFailed); }

// shapelib's writers read the value they are given by the field's letter, whichever writer
// is called: a number field (N, F) and a date field (D) read a double through the pointer, a
// logical field (L) one character, every other field a text. Each value goes in by the
// letter of its field; a field the table does not have (DBFGetNativeFieldType gives ' ')
// takes nothing.

// A text into field `field`: through shapelib's text writer where the field takes texts;
// into a number, date or logical field as it stands (padded with spaces, as the text writer
// pads), refused as that writer refuses a text longer than the field.
bool write_text(DBFHandle dbf, int record, int field, const char* text) {
  switch (DBFGetNativeFieldType(dbf, field)) {
    case ' ': return false;
    case 'N': case 'F': case 'D': case 'L': {
      int width = 0;
      DBFGetFieldInfo(dbf, field, nullptr, &width, nullptr);
      if (std::strlen(text) > static_cast<size_t>(std::max(width, 0))) return false;
      return DBFWriteAttributeDirectly(dbf, record, field, const_cast<char*>(text)) != 0;
    }
    default: return DBFWriteStringAttribute(dbf, record, field, text) != 0;
  }
}

// `DBFWriteIntegerAttribute` without its printf: a number field (N or F) of width W
// without decimals gets the text that writes, "%W.0f" of the value (the number right-
// aligned in W characters), put in place as it stands. A value whose text does not fit a
// number field goes through shapelib's writer, which tells the failure; a field that takes
// texts gets the number's digits as a text.
bool write_integer(DBFHandle dbf, int record, int field, int32_t value) {
  constexpr int kMaxWidth = 64;
  int width = 0, decimals = 0;
  DBFGetFieldInfo(dbf, field, nullptr, &width, &decimals);
  const char kind = DBFGetNativeFieldType(dbf, field);
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits - 1, value);
  *end = 0;
  if (kind != 'N' && kind != 'F' && kind != 'D') return write_text(dbf, record, field, digits);
  if (kind != 'D' && width > 0 && width <= kMaxWidth && decimals == 0) {
    const auto length = static_cast<int>(end - digits);
    if (error == std::errc() && length <= width) {
      char text[kMaxWidth + 1];
      *std::copy(digits, end, std::fill_n(text, width - length, ' ')) = 0;
      return DBFWriteAttributeDirectly(dbf, record, field, text) != 0;
    }
  }
  return DBFWriteIntegerAttribute(dbf, record, field, value) != 0;
}

// Makes record `record` of the attribute table by writing its first field: the text "0"
// into a field that takes texts, the number 0 into a number field, shapelib's empty value
// into a date or logical field. False for a table without fields.
bool make_record(DBFHandle dbf, int record) {
  switch (DBFGetNativeFieldType(dbf, 0)) {
    case ' ': return false;
    case 'N': case 'F': return write_integer(dbf, record, 0, 0);
    case 'D': case 'L': return DBFWriteNULLAttribute(dbf, record, 0) != 0;
    default: return DBFWriteStringAttribute(dbf, record, 0, "0") != 0;
  }
}

// ShapeKinds bits of a shapefile type.
int32_t shape_kinds_of(int shapefile_type) {
  switch (shapefile_type) {
    case 1: case 8: case 11: case 18: case 21: case 28: return GeoDatabase::kShapeKindPoints;
    case 3: case 13: case 23: return GeoDatabase::kShapeKindLines;
    case 5: case 15: case 25: return GeoDatabase::kShapeKindAreas;
    case 31: return GeoDatabase::kShapeKindMultipatches;
    default: return GeoDatabase::kShapeKindNull;
  }
}

int64_t file_size_of(const str_t& path) {
  const auto attributes = platform::file_attributes(os_path(path));
  return attributes ? static_cast<int64_t>(attributes->size) : -1;
}

// Why the text values do not fit their columns (the first that does not: its name, its
// length and the column's width in bytes); empty when they all fit. Checked before a
// record is written, so a refused text leaves no record behind.
str_t oversized_text(DBFHandle dbf, const qzd_variant_t* values, int32_t count) {
  if (dbf == nullptr) return str_t();
  const int fields = DBFGetFieldCount(dbf);
  for (int j = 0; j <= count - 3 && j < fields - 1; ++j) {
    const qzd_variant_t& v = values[j + 2];
    if (v.type() != variant_type::kString && v.type() != variant_type::kDateTime) continue;
    char name[12] = {};
    int width = 0;
    // Texts and dates go into text fields and, as they stand, into date fields (D).
    if (DBFGetFieldInfo(dbf, j, name, &width, nullptr) != FTString && DBFGetNativeFieldType(dbf, j) != 'D') continue;
    size_t bytes = 0;
    if (v.type() == variant_type::kString) {
      bytes = platform::utf16_to_utf8(v.Get<str_t>().view()).size();
    } else {
      IsoDateText text;
      FormatIsoDate(v.Get<sunvex::datetime_t>(), text);
      bytes = std::strlen(text.data());
    }
    if (bytes > static_cast<size_t>(width)) {
      const std::string text = std::string("The text of ") + name + " is too long to be stored: " +
                               std::to_string(bytes) + " bytes, the column holds " + std::to_string(width);
      return str_t(std::u16string_view(platform::utf8_to_utf16(text)));
    }
  }
  return str_t();
}

bool first_point(const shp_t& shape, double* x, double* y) {
  if (shape.num_points() <= 0 || shape.points() == nullptr) return false;
  const sunvex::xy_t p = shape.point(0);
  *x = p.x;
  *y = p.y;
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Rows generations are never given twice in a process: a reference kept from rows made
// anew, and then put back, never matches a later generation.
uint64_t next_rows_generation() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t truncate_to_i32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Puts the point (x, y) into `value` as a point shape: the bytes `point_geometry` makes. A
// point shape the value holds already (the row before's) takes the new point in place.
void set_point_value(qzd_variant_t& value, double x, double y) {
  if (value.type() == variant_type::kShape) {
    shp_t& held = value.Get<shp_t>();
    static const int64_t kPointBytes = sunvex::shape_buffer_size(1, 1, 0, 0, 0);
    if (held.type() == 1 && held.size() == kPointBytes && held.points() != nullptr) {
      const double xy[2] = {x, y};
      held.set_points(xy);
      return;
    }
  }
  shp_t shape;
  point_geometry(x, y, shape);
  value.set_shape(shape);
}

}  // namespace

str_t shapefile_base(const str_t& folder, const str_t& name) {
  str_t base = folder;
  if (!base.empty()) {
    const char16_t last = base.c_str()[base.length() - 1];
    if (last != u'/' && last != u'\\') base.append(u'/');
  }
  str_t stem = name;
  if (stem.length() >= 4 && stem.right(4).equals(u".shp", false)) stem = stem.left(stem.length() - 4);
  base.append(stem);
  return base;
}

// ---- ShapeDataset

ShapeDataset::ShapeDataset(int32_t kind, ShapeWorkspace* workspace, const str_t& name, const bbox_t& index_extent)
    : FeatureClass(workspace, name, kind, sizeof(ShapeCursor)),
      index_extent_(index_extent),
      rows_generation_(next_rows_generation()) {}

ShapeDataset::~ShapeDataset() {
  platform::CriticalSectionLock hold(lock_);
  CloseFiles();
}

void* ShapeDataset::QueryType(int32_t id) {
  if (id == kShapeDataset) return this;
  return FeatureClass::QueryType(id);
}

str_t ShapeDataset::BasePath() const {
  auto* workspace = static_cast<ShapeWorkspace*>(GetWorkspace());
  return shapefile_base(workspace != nullptr ? workspace->folder() : str_t(), Name());
}

bool ShapeDataset::CloseFiles() {
  ForgetReadValues();
  shp_.reset();
  dbf_.reset();
  writable_ = 0;
  if (!spatial_index_.IsOpen()) return false;
  try {
    spatial_index_.Close();
  } catch (const Pexlor::UserMessageException&) {
  }
  return true;
}

bool ShapeDataset::OpenFiles(bool for_writing) {
  platform::CriticalSectionLock hold(lock_);
  if (for_writing && writable_ == 1) return true;
  record_boxes_loaded_ = false;  // the files may change: boxes are read again when needed
  // Closing handles that wrote hands their last gathered bytes to the files: a refusal
  // there fails this call, as the write itself would have.
  const uint64_t failures = shape_file_write_failures();
  const bool index_was_open = CloseFiles();
  const bool written = shape_file_write_failures() == failures;
  const str_t base = BasePath();
  shp_path_ = base + u".shp";
  const char* mode = for_writing ? "r+b" : "rb";
  shp_ = shp_open(shp_path_, mode);
  if (!shp_) return false;
  dbf_ = dbf_open(base + u".dbf", mode);
  if (!dbf_) {
    shp_.reset();
    return false;
  }
  if (index_was_open) {
    try {
      spatial_index_.Open(index_path_);
    } catch (const Pexlor::UserMessageException&) {
      BuildIndex();
    }
  }
  writable_ = for_writing ? 1 : 0;
  return written;
}

bool ShapeDataset::Open() {
  platform::CriticalSectionLock hold(lock_);
  if (!OpenFiles(false)) return false;
  int entities = 0, type = 0;
  SHPGetInfo(shp_.get(), &entities, &type, nullptr, nullptr);
  record_count_ = entities;
  shapefile_type_ = type;
  Geo().extent = bbox_t{sunvex::kBoxInvalid, 0, 0, 0, 0};
  Geo().spatial_reference = GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic();
  ShapeKinds = shape_kinds_of(type);

  auto add = [this](std::unique_ptr<FieldDef> def) { AddField(def); };
  auto oid = std::make_unique<FieldDef>();
  oid->Name = oid->Alias = u"OID";
  oid->Type = static_cast<int32_t>(FieldType::OID);
  oid->Computed = 0, oid->Nullable = 0, oid->System = 1;
  SetOIDFieldName(oid->Name);
  add(std::move(oid));
  auto shape = std::make_unique<FieldDef>();
  shape->Name = shape->Alias = u"Shape";
  shape->Type = static_cast<int32_t>(FieldType::Geometry);
  shape->Computed = 0, shape->System = 1;
  SetShapeFieldName(shape->Name);
  add(std::move(shape));

  const int count = DBFGetFieldCount(dbf_.get());
  for (int i = 0; i < count; ++i) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(dbf_.get(), i, name, &width, &decimals);
    const char letter = DBFGetNativeFieldType(dbf_.get(), i);
    auto def = std::make_unique<FieldDef>();
    def->Computed = 0, def->Nullable = 0, def->System = 0;
    const str_t stored = sunvex::string_from_utf8_system(name);
    def->Name = def->Alias = stored;
    if (letter == 'L') {
      CloseFiles();
      throw Pexlor::UserMessageException(u"Invalid field type");
    }
    if (letter == 'N' || letter == 'F') {
      const bool integer = decimals == 0 && width <= 10;
      def->Type = static_cast<int32_t>(integer ? FieldType::Integer : FieldType::Double);
      def->Length = width - 1;
      def->Decimals = integer ? 0 : decimals;
    } else if (name[0] == 'd') {
      def->Type = static_cast<int32_t>(FieldType::Date);
      def->Name = stored.mid(1);
    } else {
      def->Type = static_cast<int32_t>(FieldType::String);
    }
    add(std::move(def));
  }

  // The index lives beside the shapefile; in a folder the user cannot write, in the cache.
  if (!OpenIndexAt(shp_path_ + u".index")) {
    const str_t cached = cached_index_path(shp_path_);
    if (cached.empty() || !OpenIndexAt(cached)) {
      CloseFiles();
      return false;
    }
  }
  return true;
}

bool ShapeDataset::OpenIndexAt(const str_t& path) {
  index_path_ = path;
  if (file_size_of(path) > 0) {
    try {
      spatial_index_.Open(path);
      return true;
    } catch (const Pexlor::UserMessageException&) {
    }
  }
  try {
    BuildIndex();
    return true;
  } catch (const Pexlor::UserMessageException&) {
    return false;
  }
}

str_t cached_index_path(const str_t& shp_path) {
  std::string root;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    root = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    root = std::string(home) + "/.cache";
  } else {
    return str_t();
  }
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return str_t();
  std::string folder = root;
  for (const char* part : {"/trelmoss", "/shp-index"}) {
    folder += part;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return str_t();
  }
  std::string key = os_path(shp_path);
  if (std::optional<std::string> real = platform::resolved_path(key)) key = *real;
  const auto attributes = platform::file_attributes(os_path(shp_path));
  if (!attributes) return str_t();
  key += '\0' + std::to_string(attributes->size) + '\0' + std::to_string(attributes->modified_unix_ms);
  uint8_t digest[sunvex::kMd5DigestSize];
  sunvex::md5_digest(key.data(), key.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const uint8_t b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return sunvex::string_from_utf8_system((folder + "/" + name + ".shp.index").c_str());
}

void ShapeDataset::BuildIndex() {
  platform::CriticalSectionLock hold(lock_);
  struct Point {
    int32_t record;
    double x, y;
  };
  std::vector<Point> points;
  int entities = 0;
  SHPGetInfo(shp_.get(), &entities, nullptr, nullptr, nullptr);
  for (int record = 0; record < entities; ++record) {
    double x = 0, y = 0;
    // Deleted records have no entry: a spatial search never finds them.
    if (IndexedPoint(record, &x, &y)) points.push_back(Point{record, x, y});
  }
  // The index covers the extent it was given and every record's point, so no record falls
  // outside it and out of spatial searches.
  bbox_t extent;
  if (sunvex::bbox_base_kind(index_extent_.kind) == sunvex::kBoxFinite) extent = index_extent_;
  for (const Point& p : points) extent.expand(bbox_t{sunvex::kBoxFinite, p.x, p.x, p.y, p.y});
  spatial_index_.Create(index_path_, extent.xmin, extent.ymin, extent.xmax, extent.ymax);
  for (const Point& p : points) {
    try {
      spatial_index_.Insert(p.record, p.x, p.y);
    } catch (const Pexlor::UserMessageException&) {
      // Only a full index (16384 blocks) refuses a point here.
    }
  }
  spatial_index_.Flush();
}

bool ShapeDataset::IndexedPoint(int32_t record, double* x, double* y) {
  if (!IsLive(record)) return false;
  if (PlainPoint(record, x, y)) return std::isfinite(*x) && std::isfinite(*y);
  ShpObject object(SHPReadObject(shp_.get(), record));
  if (!object || object->nVertices <= 0) return false;
  if (!std::isfinite(object->padfX[0]) || !std::isfinite(object->padfY[0])) return false;
  *x = object->padfX[0];
  *y = object->padfY[0];
  return true;
}

bool ShapeDataset::IndexMatchesLiveRecords() {
  platform::CriticalSectionLock hold(lock_);
  if (!shp_ || !spatial_index_.IsOpen()) return false;
  int entities = 0;
  SHPGetInfo(shp_.get(), &entities, nullptr, nullptr, nullptr);
  // What each record should have in the index: one entry at its point (live records with a
  // point), or none. One pass over the records, one over the index's entries: however many
  // records share a point, no block is read more than once.
  enum : uint8_t { kNone, kExpected, kSeen };
  const size_t n = static_cast<size_t>(std::max(entities, 0));
  std::vector<uint8_t> state(n, kNone);
  std::vector<std::array<double, 2>> points(n);
  size_t expected = 0;
  for (int record = 0; record < entities; ++record) {
    double x = 0, y = 0;
    if (!IndexedPoint(record, &x, &y)) continue;
    state[static_cast<size_t>(record)] = kExpected;
    points[static_cast<size_t>(record)] = {x, y};
    ++expected;
  }
  bool matches = true;
  size_t seen = 0;
  try {
    spatial_index_.ForEachEntry([&](int32_t id, double x, double y, const SpatialIndexFile::BlockDescriptor& block) {
      // An entry without a point lies in no rectangle: no search ever finds it.
      if (std::isnan(x) || std::isnan(y)) return true;
      // Entries of deleted or missing records, and a record's second entry.
      if (id < 0 || static_cast<size_t>(id) >= n || state[static_cast<size_t>(id)] != kExpected) return matches = false;
      const double px = points[static_cast<size_t>(id)][0], py = points[static_cast<size_t>(id)][1];
      // The entry lies at the record's point, in a block that a search there reads.
      if (!(x == px && y == py) || block.xmin > px || block.xmax < px || block.ymin > py || block.ymax < py)
        return matches = false;
      state[static_cast<size_t>(id)] = kSeen;
      ++seen;
      return true;
    });
  } catch (const Pexlor::UserMessageException&) {
    return false;
  }
  // Every live record with a point has its entry.
  return matches && seen == expected;
}

void ShapeDataset::ReleaseFiles() {
  platform::CriticalSectionLock hold(lock_);
  CloseFiles();
  record_boxes_loaded_ = false;
}

bool ShapeDataset::ReloadFiles() {
  platform::CriticalSectionLock hold(lock_);
  if (!OpenFiles(false)) return false;
  int entities = 0;
  SHPGetInfo(shp_.get(), &entities, nullptr, nullptr, nullptr);
  record_count_ = entities;
  if (index_path_.empty()) index_path_ = shp_path_ + u".index";
  try {
    BuildIndex();
  } catch (const Pexlor::UserMessageException&) {
    return false;
  }
  return true;
}

bool ShapeDataset::IsLive(int32_t record) {
  platform::CriticalSectionLock hold(lock_);
  if (!dbf_ || record < 0 || record >= DBFGetRecordCount(dbf_.get())) return false;
  if (valid_column_ == kValidUnknown) {
    // Whether the last attribute field is "VALID", looked up once for the open files.
    const int fields = DBFGetFieldCount(dbf_.get());
    valid_column_ = kNoValidColumn;
    if (fields > 0) {
      char name[XBASE_FLDNAME_LEN_READ + 1] = {};
      DBFGetFieldInfo(dbf_.get(), fields - 1, name, nullptr, nullptr);
      if (std::string(name) == "VALID") valid_column_ = fields - 1;
    }
  }
  if (valid_column_ == kNoValidColumn) return true;
  return DBFReadIntegerAttribute(dbf_.get(), record, valid_column_) != 0;
}

bool ShapeDataset::SearchesRecordBoxes() const {
  switch (shapefile_type_) {
    case 3: case 5: case 8: case 13: case 15: case 18: case 23: case 25: case 28: case 31:
      return true;
    default:
      return false;
  }
}

void ShapeDataset::SearchRecordBoxes(std::vector<int32_t>& ids, const bbox_t& box) {
  platform::CriticalSectionLock hold(lock_);
  ids.clear();
  if (!record_boxes_loaded_) LoadRecordBoxes();
  for (size_t record = 0; record < record_boxes_.size(); ++record) {
    const std::array<double, 4>& b = record_boxes_[record];  // NaN for a record without a box
    if (b[0] <= box.xmax && b[2] >= box.xmin && b[1] <= box.ymax && b[3] >= box.ymin) {
      ids.push_back(static_cast<int32_t>(record));
    }
  }
}

void ShapeDataset::LoadRecordBoxes() {
  record_boxes_.clear();
  record_boxes_loaded_ = true;
  SHPInfo* shp = shp_.get();
  if (shp == nullptr || shp->panRecOffset == nullptr || shp->panRecSize == nullptr) return;
  // Record layout: 8 header bytes (number, content length, big-endian), then the content:
  // i32 shape type, f64 xmin, ymin, xmax, ymax (little-endian) for every type but points.
  // One entry per record the .shx lists, each checked against the bytes the record holds.
  const double none = std::numeric_limits<double>::quiet_NaN();
  record_boxes_.assign(static_cast<size_t>(std::max(shp->nRecords, 0)), {none, none, none, none});
  for (int record = 0; record < shp->nRecords; ++record) {
    if (shp->panRecSize[record] < 36) continue;
    uint8_t bytes[36];
    if (shp->sHooks.FSeek(shp->fpSHP, SAOffset{shp->panRecOffset[record]} + 8, SEEK_SET) != 0 ||
        shp->sHooks.FRead(bytes, 36, 1, shp->fpSHP) != 1) {
      continue;
    }
    if (sunvex::load_le_i32(bytes) == 0) continue;  // a null shape meets nothing
    record_boxes_[static_cast<size_t>(record)] = {sunvex::load_le_f64(bytes + 4), sunvex::load_le_f64(bytes + 12),
                                                  sunvex::load_le_f64(bytes + 20), sunvex::load_le_f64(bytes + 28)};
  }
}

Cursor* ShapeDataset::OpenCursor(QueryFilter* filter) {
  platform::CriticalSectionLock hold(lock_);
  return MakeCursor<ShapeCursor>(this, filter);
}

void ShapeDataset::ReadField(int32_t record, int32_t position, qzd_variant_t& value) {
  platform::CriticalSectionLock hold(lock_);
  if (position == 0) {
    value.set_int32(record);
    return;
  }
  if (position == 1) {
    double x = 0, y = 0;
    if (PlainPoint(record, &x, &y)) {
      set_point_value(value, x, y);
      return;
    }
    shp_t shape;
    ShpObject object(shp_ ? SHPReadObject(shp_.get(), record) : nullptr);
    try {
      if (object) ShapeToGeometry(object.get(), shape);
    } catch (const Pexlor::UserMessageException&) {
      shape.reset(0);  // a record of a type no shapefile has reads as the null shape
    }
    value.set_shape(shape);
    return;
  }
  const FieldDef* field = Field(position);
  const int column = position - 2;
  if (field == nullptr || !dbf_ || column >= DBFGetFieldCount(dbf_.get())) {
    value.clear();
    return;
  }
  if (KeptReadValue(record, position, value)) return;
  switch (static_cast<FieldType>(field->Type)) {
    case FieldType::Integer:
      value.set_int32(truncate_to_i32(DBFReadDoubleAttribute(dbf_.get(), record, column)));
      break;
    case FieldType::Double:
      value.set_double(DBFReadDoubleAttribute(dbf_.get(), record, column));
      break;
    case FieldType::String: {
      const char* text = read_dbf_text(dbf_.get(), record, column, text_buffer_);
      if (text == nullptr) text = "";
      // Plain ASCII reads the same in every encoding below: widened as it is.
      const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
      if (text == text_buffer_.c_str() && std::all_of(text_buffer_.begin(), text_buffer_.end(), ascii)) {
        wide_buffer_.resize(text_buffer_.size());
        for (size_t i = 0; i < text_buffer_.size(); ++i) wide_buffer_[i] = static_cast<unsigned char>(text_buffer_[i]);
        value.set_string(str_t(std::u16string_view(wide_buffer_)));
        break;
      }
      // Texts are UTF-8 where the table names a code page (our own tables do); a table without
      // a mark that is not well-formed UTF-8 holds Latin-1 text.
      if (DBFGetCodePage(dbf_.get()) == nullptr) {
        const std::u16string wide = platform::utf8_or_latin1_to_utf16(text);
        value.set_string(str_t(std::u16string_view(wide)));
      } else {
        value.set_string(sunvex::string_from_utf8_system(text));
      }
      break;
    }
    case FieldType::Date: {
      const char* text = DBFReadStringAttribute(dbf_.get(), record, column);
      value.set_datetime(ParseIsoDate(sunvex::string_from_utf8_system(text != nullptr ? text : "")));
      break;
    }
    default:
      throw Pexlor::UserMessageException(u"Invalid field type");
  }
  KeepReadValue(record, position, value);
}

bool ShapeDataset::PlainPoint(int32_t record, double* x, double* y) {
  const size_t at = static_cast<size_t>(record);
  const bool in_range = record >= 0 && at < kept_points_.state.size();
  if (in_range && kept_points_.state[at] != kNotRead) {
    if (kept_points_.state[at] != kKept) return false;
    *x = kept_points_.xy[at][0];
    *y = kept_points_.xy[at][1];
    return true;
  }
  const bool plain = read_point_record(shp_.get(), record, x, y);
  if (!in_range && kept_points_.state.empty() && shp_ && record >= 0 && record < shp_->nRecords) {
    // The first point read: room for every record's, when the budget holds them.
    const size_t records = static_cast<size_t>(shp_->nRecords);
    const size_t bytes = records * (1 + sizeof(std::array<double, 2>));
    if (kept_bytes_ + bytes > kReadValueBudget) return plain;
    kept_points_.state.assign(records, kNotRead);
    kept_points_.xy.assign(records, {0, 0});
    kept_bytes_ += bytes;
  } else if (!in_range) {
    return plain;
  }
  kept_points_.state[at] = plain ? kKept : kNotKept;
  if (plain) kept_points_.xy[at] = {*x, *y};
  return plain;
}

void ShapeDataset::ForgetReadValues() {
  valid_column_ = kValidUnknown;
  kept_points_ = KeptPoints();
  kept_columns_.clear();
  kept_bytes_ = 0;
}

bool ShapeDataset::KeptReadValue(int32_t record, int32_t position, qzd_variant_t& value) {
  const size_t column = static_cast<size_t>(position - 2);
  if (position < 2 || column >= kept_columns_.size() || record < 0) return false;
  const KeptColumn& kept = kept_columns_[column];
  const size_t at = static_cast<size_t>(record);
  if (at >= kept.state.size() || kept.state[at] != kKept) return false;
  switch (static_cast<FieldType>(kept.type)) {
    case FieldType::Integer: value.set_int32(kept.integers[at]); return true;
    case FieldType::Double: value.set_double(kept.doubles[at]); return true;
    default: return false;
  }
}

void ShapeDataset::KeepReadValue(int32_t record, int32_t position, const qzd_variant_t& value) {
  if (position < 2 || record < 0 || !dbf_) return;
  const FieldDef* field = Field(position);
  if (field == nullptr) return;
  const auto type = static_cast<FieldType>(field->Type);
  size_t width = 0;
  variant_type held = variant_type::kEmpty;
  switch (type) {
    case FieldType::Integer: width = sizeof(int32_t), held = variant_type::kInt32; break;
    case FieldType::Double: width = sizeof(double), held = variant_type::kDouble; break;
    default: return;
  }
  if (value.type() != held) return;
  const size_t column = static_cast<size_t>(position - 2);
  const size_t records = static_cast<size_t>(std::max(DBFGetRecordCount(dbf_.get()), 0));
  const size_t at = static_cast<size_t>(record);
  if (at >= records) return;
  if (column >= kept_columns_.size()) kept_columns_.resize(column + 1);
  KeptColumn& kept = kept_columns_[column];
  if (kept.state.empty()) {
    // The column's room for every record, when the budget holds it.
    const size_t bytes = records * (1 + width);
    if (kept_bytes_ + bytes > kReadValueBudget) return;
    kept_bytes_ += bytes;
    kept.type = field->Type;
    kept.state.assign(records, kNotRead);
    if (type == FieldType::Integer) kept.integers.assign(records, 0);
    if (type == FieldType::Double) kept.doubles.assign(records, 0);
  }
  if (at >= kept.state.size() || kept.state[at] != kNotRead) return;
  if (type == FieldType::Integer) kept.integers[at] = value.Get<int32_t>();
  else kept.doubles[at] = value.Get<double>();
  kept.state[at] = kKept;
}

void ShapeDataset::WriteAttributes(const qzd_variant_t* values, int32_t record, int32_t count) {
  const int fields = DBFGetFieldCount(dbf_.get());
  // The last attribute field is "VALID": values never overwrite it.
  for (int j = 0; j <= count - 3 && j < fields - 1; ++j) {
    const FieldDef* field = Field(j + 2);
    const qzd_variant_t& v = values[j + 2];
    if (field == nullptr) break;
    bool ok = true;
    switch (static_cast<FieldType>(field->Type)) {
      case FieldType::String:
      case FieldType::Date:
        if (v.type() == variant_type::kString) {
          ok = write_text(dbf_.get(), record, j, platform::utf16_to_utf8(v.Get<str_t>().view()).c_str());
        } else if (v.type() == variant_type::kDateTime) {
          IsoDateText text;
          FormatIsoDate(v.Get<sunvex::datetime_t>(), text);
          ok = write_text(dbf_.get(), record, j, text.data());
        }
        break;
      case FieldType::Integer:
        if (v.type() == variant_type::kInt32) ok = write_integer(dbf_.get(), record, j, v.Get<int32_t>());
        break;
      case FieldType::Double:
        if (v.type() == variant_type::kDouble) ok = DBFWriteDoubleAttribute(dbf_.get(), record, j, v.Get<double>()) != 0;
        break;
      default:
        break;
    }
    if (!ok) write_failed();
  }
  if (!write_integer(dbf_.get(), record, fields - 1, 1)) write_failed();
}

template <class F>
void ShapeDataset::Write(F&& step) {
  try {
    step();
  } catch (const Pexlor::UserMessageException&) {
    write_failed();
  } catch (const Pexlor::GisException&) {
    write_failed();
  }
}

void ShapeDataset::InsertFeature(const qzd_variant_t* values, int32_t count, bool reopen_for_reading) {
  platform::CriticalSectionLock hold(lock_);
  ForgetReadValues();
  int record = -1;
  shp_t shape;
  if (count > 1 && values[1].type() == variant_type::kShape) shape = values[1].Get<shp_t>();
  str_t refused;
  Write([&] {
    if (!writable_ && !OpenFiles(true)) write_failed();
    refused = oversized_text(dbf_.get(), values, count);
    if (!refused.empty()) return;
    ShpObject object = GeometryToShape(-1, shape);
    if (!object) write_failed();
    // A shapefile holds shapes of its own type and null shapes only (shapelib asserts it).
    int file_type = 0;
    SHPGetInfo(shp_.get(), nullptr, &file_type, nullptr, nullptr);
    if (object->nSHPType != file_type && object->nSHPType != SHPT_NULL) write_failed();
    record = SHPWriteObject(shp_.get(), -1, object.get());
    if (record < 0) write_failed();
    if (!make_record(dbf_.get(), record)) write_failed();
    WriteAttributes(values, record, count);
  });
  if (!refused.empty()) {
    if (reopen_for_reading) OpenFiles(false);
    throw Pexlor::UserMessageException(refused);
  }
  record_boxes_loaded_ = false;
  // The record is in the files now. An index that refuses its point is rebuilt over an
  // extent that holds it, so the record is found by spatial searches all the same.
  double x, y;
  if (first_point(shape, &x, &y)) {
    try {
      spatial_index_.Insert(record, x, y);
    } catch (const Pexlor::UserMessageException&) {
      Write([&] { BuildIndex(); });
    }
  }
  if (reopen_for_reading) Write([&] {
      if (!OpenFiles(false)) write_failed();
    });
}

void ShapeDataset::UpdateFeature(int32_t record, const qzd_variant_t* values) {
  platform::CriticalSectionLock hold(lock_);
  ForgetReadValues();
  // A deleted record stays deleted: it is out of the index, and writing VALID 1 would make
  // it a live record that no spatial search finds. A record the files do not hold would be
  // appended to the attribute table without a shape.
  if (!IsLive(record)) write_failed();
  str_t refused;
  Write([&] {
    if (!writable_ && !OpenFiles(true)) write_failed();
    refused = oversized_text(dbf_.get(), values, 7);
    if (refused.empty()) WriteAttributes(values, record, 7);
    if (!OpenFiles(false)) write_failed();
  });
  if (!refused.empty()) throw Pexlor::UserMessageException(refused);
}

void ShapeDataset::DeleteFeature(int32_t record) {
  platform::CriticalSectionLock hold(lock_);
  ForgetReadValues();
  // (Writing VALID of a record the files do not hold would append an attribute record.)
  if (!dbf_ || record < 0 || record >= DBFGetRecordCount(dbf_.get())) write_failed();
  Write([&] {
    if (spatial_index_.IsOpen()) spatial_index_.Remove(record);
    if (!writable_ && !OpenFiles(true)) write_failed();
    if (!write_integer(dbf_.get(), record, DBFGetFieldCount(dbf_.get()) - 1, 0)) write_failed();
    if (!OpenFiles(false)) write_failed();
  });
}

bool ShapeDataset::Rename(const str_t& new_name) {
  platform::CriticalSectionLock hold(lock_);
  if (new_name.equals(Name(), false)) return true;
  const bool index_was_open = CloseFiles();
  const str_t old_base = BasePath();
  const str_t old_name = Name();
  SetName(new_name);
  const str_t new_base = BasePath();
  // Each file is moved with rename(2); when one cannot be moved, the ones already moved go
  // back, so the dataset stays whole under its old name.
  std::vector<const char16_t*> suffixes = {u".shp", u".dbf", u".shx"};
  if (index_was_open || file_size_of(old_base + u".shp.index") >= 0) suffixes.push_back(u".shp.index");
  std::vector<const char16_t*> moved;
  bool ok = true;
  for (const char16_t* suffix : suffixes) {
    if (std::rename(os_path(old_base + suffix).c_str(), os_path(new_base + suffix).c_str()) != 0) {
      ok = false;
      break;
    }
    moved.push_back(suffix);
  }
  if (!ok) {
    for (const char16_t* suffix : moved) std::rename(os_path(new_base + suffix).c_str(), os_path(old_base + suffix).c_str());
    SetName(old_name);
  }
  Open();
  return ok;
}

void ShapeDataset::RegisterField(std::unique_ptr<FieldDef> def, std::vector<str_t> depends_on,
                                 std::unique_ptr<FieldProvider> provider) {
  const str_t name = def->Name;
  AddField(def);
  computed_fields_[name] = ComputedField{std::move(depends_on), std::move(provider)};
  ++computed_generation_;
}

bool ShapeDataset::HasComputedField(const str_t& name) const { return computed_fields_.count(name) != 0; }

int32_t ShapeDataset::ComputedFieldDependencyCount(const str_t& name) const {
  const auto found = computed_fields_.find(name);
  return found == computed_fields_.end() ? 0 : static_cast<int32_t>(found->second.depends_on.size());
}

str_t ShapeDataset::ComputedFieldDependency(const str_t& name, int32_t i) const {
  const auto found = computed_fields_.find(name);
  if (found == computed_fields_.end() || i < 0 || i >= static_cast<int32_t>(found->second.depends_on.size())) {
    return str_t();
  }
  return found->second.depends_on[static_cast<size_t>(i)];
}

void ShapeDataset::ComputeField(const str_t& name, Cursor* cursor, qzd_variant_t* value) {
  const auto found = computed_fields_.find(name);
  if (found != computed_fields_.end() && found->second.provider) found->second.provider->invoke(cursor, value);
}

// ---- ShapeCursor

ShapeCursor::ShapeCursor(ShapeDataset* dataset, QueryFilter* filter) : Cursor(filter, dataset), dataset_(dataset) {
  const int32_t fields = dataset->FieldCount();
  values_.resize(static_cast<size_t>(fields));
  for (int32_t i = 0; i < fields; ++i) field_positions_.emplace(dataset->Field(i)->Name, i);
  if (filter != nullptr) {
    // Computed fields bring the fields they are computed from.
    std::vector<str_t> extra;
    for (const str_t& name : filter->SubFields) {
      for (int32_t i = 0; i < dataset->ComputedFieldDependencyCount(name); ++i) {
        extra.push_back(dataset->ComputedFieldDependency(name, i));
      }
    }
    for (const str_t& name : extra) filter->SubFields.insert(name);
    requested_.assign(filter->SubFields.begin(), filter->SubFields.end());
    // Decided once: a reference equal to the shapefile's by another definition text costs
    // the rows nothing.
    if (SpatialReference() != nullptr &&
        !GeoDatabase::SpatialReference::IsSameAs(filter->SpatialReference, SpatialReference()))
      target_reference_ = filter->SpatialReference;
    if (!filter->ObjectIds.empty()) {
      by_ids_ = true;
      for (const int64_t id : filter->ObjectIds) {
        if (id >= 0 && id <= std::numeric_limits<int32_t>::max()) ids_.push_back(static_cast<int32_t>(id));
      }
    } else if (auto* spatial = query_type<GeoDatabase::SpatialFilter>(filter, GeoDatabase::geo_type_ids::kSpatialFilter)) {
      search_extent_ = spatial->Rectangle;
    } else {
      live_only_ = true;
    }
  }
  Reset();
}

bool ShapeCursor::Reset() {
  const bool first = !bound_;
  if (first) {
    platform::CriticalSectionLock hold(dataset_->Lock());
    bound_ = dataset_->shp() != nullptr;
    int entities = 0;
    if (bound_) SHPGetInfo(dataset_->shp(), &entities, nullptr, nullptr, nullptr);
    record_limit_ = entities;
  }
  if (!by_ids_ && (first || ids_.empty()) && search_extent_.kind != sunvex::kBoxEmpty) {
    platform::CriticalSectionLock hold(dataset_->Lock());
    const auto search = [&] {
      if (dataset_->SearchesRecordBoxes()) {
        dataset_->SearchRecordBoxes(ids_, search_extent_);
      } else if (dataset_->Index().IsOpen()) {
        dataset_->Index().Search(ids_, search_extent_.xmin, search_extent_.ymin, search_extent_.xmax,
                                 search_extent_.ymax);
      }
    };
    // An index file that cannot be read is made again from the shapefile; when even that
    // fails the search finds nothing.
    try {
      search();
    } catch (const Pexlor::UserMessageException&) {
      try {
        dataset_->RebuildIndex();
        search();
      } catch (const Pexlor::UserMessageException&) {
        ids_.clear();
      }
    }
  }
  current_ = -1;
  position_ = 0;
  return true;
}

bool ShapeCursor::MoveNext() {
  platform::CriticalSectionLock hold(dataset_->Lock());
  if (!bound_ || dataset_->shp() == nullptr) return false;
  if (!ids_.empty()) {
    // Records asked for by id: a deleted one is passed over, as every other walk does.
    do {
      if (position_ >= ids_.size() || ids_[position_] >= record_limit_) return false;
      current_ = ids_[position_++];
    } while (by_ids_ && !dataset_->IsLive(current_));
  } else {
    if (search_extent_.kind != sunvex::kBoxEmpty || by_ids_) return false;
    do {
      if (current_ + 1 >= record_limit_) return false;
      ++current_;
    } while (live_only_ && !dataset_->IsLive(current_));
  }
  if (plan_generation_ != dataset_->ComputedFieldsGeneration()) MakePlan();
  for (const int32_t position : read_plan_) {
    qzd::qzd_variant_t& cell = values_[static_cast<size_t>(position)];
    dataset_->ReadField(current_, position, cell);
    if (position == 1 && target_reference_ != nullptr && cell.type() == qzd::variant_type::kShape) {
      // A shape that cannot be reprojected is no shape here rather than one in the wrong place.
      if (!GeoDatabase::SpatialReference::TransformShape(target_reference_, SpatialReference(), cell.Get<shp_t>()))
        cell.clear();
    }
  }
  for (const auto& [name, position] : computed_plan_) {
    dataset_->ComputeField(requested_[name], this, &values_[static_cast<size_t>(position)]);
  }
  return true;
}

void ShapeCursor::MakePlan() {
  read_plan_.clear();
  computed_plan_.clear();
  for (size_t i = 0; i < requested_.size(); ++i) {
    const auto found = field_positions_.find(requested_[i]);
    if (found == field_positions_.end()) continue;
    if (dataset_->HasComputedField(requested_[i])) {
      computed_plan_.emplace_back(i, found->second);
    } else {
      read_plan_.push_back(found->second);
    }
  }
  plan_generation_ = dataset_->ComputedFieldsGeneration();
}

void ShapeCursor::GetValue(int32_t index, qzd::qzd_variant_t& value) {
  qzd::qzd_variant_t* cell = ValueCell(index);
  if (cell != nullptr) {
    value = *cell;
  } else {
    value.clear();
  }
}

qzd::qzd_variant_t* ShapeCursor::ValueCell(int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(values_.size()) ? &values_[static_cast<size_t>(index)] : nullptr;
}

int32_t ShapeCursor::FieldIndex(const str_t& name) {
  const str_t key = name.left(10);
  for (const str_t& r : requested_) {
    if (r == key) {
      const auto found = field_positions_.find(r);
      return found == field_positions_.end() ? -1 : found->second;
    }
  }
  return -1;
}

bool ShapeCursor::FieldName(int32_t index, str_t& name) {
  const FieldDef* field = dataset_->Field(index);
  if (field == nullptr) return false;
  name = field->Name;
  return true;
}

// ---- Recreate and copy

void RecreateShapeDataset(ShapeDataset* dataset) {
  platform::CriticalSectionLock hold(dataset->lock_);
  // The new rows take the numbers 0, 1, ... again: every number read before names another
  // row now.
  dataset->rows_generation_.store(next_rows_generation(), std::memory_order_relaxed);
  dataset->CloseFiles();
  const str_t base = dataset->BasePath();
  for (const char16_t* suffix : {u".shp", u".dbf", u".shx", u".shp.index"}) std::remove(os_path(base + suffix).c_str());
  std::vector<FieldDef> fields;
  for (int32_t i = 2; i < dataset->FieldCount(); ++i) {
    FieldDef def = *dataset->Field(i);
    if (dataset->HasComputedField(def.Name)) continue;
    def.Length = def.Type == static_cast<int32_t>(FieldType::String) ? 255 : 4;
    fields.push_back(def);
  }
  auto* workspace = static_cast<ShapeWorkspace*>(dataset->GetWorkspace());
  workspace->CreateDataset(dataset->Name(), 52, fields.data(), static_cast<int32_t>(fields.size()), true);
  if (dataset->OpenFiles(false)) {
    const bbox_t& e = dataset->index_extent_;
    dataset->index_path_ = dataset->shp_path_ + u".index";
    dataset->spatial_index_.Create(dataset->index_path_, e.xmin, e.ymin, e.xmax, e.ymax);
  }
}

void CopyShapeFeatures(Dataset* target_set, Dataset* source_set, const qzd_variant_t* defaults) {
  auto* target = query_type<ShapeDataset>(target_set, kShapeDataset);
  auto* source = query_type<ShapeDataset>(source_set, kShapeDataset);
  if (target == nullptr || source == nullptr) return;
  const int32_t count = target->FieldCount();
  std::vector<int32_t> from(static_cast<size_t>(count), -1);
  for (int32_t t = 0; t < count; ++t) {
    for (int32_t s = 0; s < source->FieldCount(); ++s) {
      if (source->Field(s)->Name.equals(target->Field(t)->Name, false)) {
        from[static_cast<size_t>(t)] = s;
        break;
      }
    }
  }
  QueryFilter all;
  for (int32_t s = 0; s < source->FieldCount(); ++s) all.SubFields.insert(source->Field(s)->Name);
  GeoDatabase::CursorRef cursor(source, source->OpenCursor(&all));
  if (!cursor) return;
  cursor->Reset();
  const int32_t valid = cursor->FieldIndex(str_t(kValid));
  std::vector<qzd_variant_t> values(static_cast<size_t>(count));
  while (cursor->MoveNext()) {
    if (valid >= 0 && cursor->ValueCell(valid)->Get<int32_t>() == 0) continue;
    for (int32_t t = 0; t < count; ++t) {
      const int32_t s = from[static_cast<size_t>(t)];
      if (s >= 0 && cursor->ValueCell(s) != nullptr) {
        values[static_cast<size_t>(t)] = *cursor->ValueCell(s);
      } else if (defaults != nullptr) {
        values[static_cast<size_t>(t)] = defaults[t];
      } else {
        values[static_cast<size_t>(t)].clear();
      }
    }
    target->InsertFeature(values.data(), count, true);
  }
}

}  // namespace Pexlor::GeoDatabaseShape
