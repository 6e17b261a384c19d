// A fake feature class for the feature layer tests: rows of {OID, NAME, CODE, Shape} whose
// cursors honour the spatial filter's rectangle (by each row's box), its object ids and the
// fields it asks for, and record every filter they were opened with. Shapes are given in
// map coordinates.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/shape.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "tests/support/shape_builder.h"

namespace map_test {

using namespace Pexlor::GeoDatabase;

// What a cursor was opened with.
struct FilterRecord {
  // Stays false for a filter that is not a SpatialFilter; rectangle and geometry_field then keep
  // their defaults.
  bool spatial = false;
  sunvex::bbox_t rectangle;
  sunvex::str_t geometry_field;
  sunvex::str_t where;
  double clip_precision = 0;
  int32_t clip = 0;
  std::vector<std::string> fields;  // in set order, as asked (before the cursor's rewrite)
  std::set<int64_t> ids;
};

class FakeFeatureClass;

// Walks the feature class's rows in place by index, without copying them, so the class must
// outlive the cursor and adding rows may move cells already handed out.
class FakeCursor final : public Cursor {
 public:
  FakeCursor(QueryFilter* filter, FakeFeatureClass* fc);
  // Steps before the first row, so MoveNext has to succeed before a value is read.
  bool Reset() override {
    row_ = -1;
    return true;
  }
  bool MoveNext() override;
  void GetValue(int32_t index, qzd::qzd_variant_t& value) override { value = *ValueCell(index); }
  qzd::qzd_variant_t* ValueCell(int32_t index) override;
  int32_t FieldIndex(const sunvex::str_t& name) override;
  bool FieldName(int32_t index, sunvex::str_t& name) override;

 private:
  FakeFeatureClass* fc_;
  int64_t row_ = -1;
  std::vector<int32_t> columns_;  // the table columns delivered, by cursor index
};

class FakeFeatureClass final : public FeatureClass {
 public:
  struct Row {
    qzd::qzd_variant_t oid, name, code;
    sunvex::shp_t shape;
    sunvex::bbox_t box;
  };

  FakeFeatureClass() : FeatureClass(nullptr, sunvex::str_t(u"fake"), 2, sizeof(FakeCursor)) {
    // The order fixes the table column numbers ValueCell switches on: OID 0, NAME 1, CODE 2, Shape
    // 3.
    for (const char16_t* f : {u"OID", u"NAME", u"CODE", u"Shape"}) {
      auto def = std::make_unique<FieldDef>();
      def->Name = f;
      def->Type = static_cast<int32_t>(FieldType::Integer);
      AddField(def);
    }
    SetOIDFieldName(sunvex::str_t(u"OID"));
    SetShapeFieldName(sunvex::str_t(u"Shape"));
  }
  Cursor* OpenCursor(QueryFilter* filter) override {
    FilterRecord r;
    if (auto* spatial = query_type<SpatialFilter>(filter, geo_type_ids::kSpatialFilter)) {
      r.spatial = true;
      r.rectangle = spatial->Rectangle;
      r.geometry_field = spatial->GeometryField;
    }
    r.where = filter->WhereClause;
    r.clip_precision = filter->ClipPrecision;
    r.clip = filter->ClipShapes;
    for (const sunvex::str_t& f : filter->SubFields) r.fields.emplace_back(f.narrow());
    r.ids = filter->ObjectIds;
    // Stored by value before the cursor is made, so the record outlives the caller's filter.
    filters.push_back(r);
    return MakeCursor<FakeCursor>(filter, this);
  }

  // A row with an i32 id, a name and code, and a map shape.
  void Add(int32_t id, const char16_t* name, int32_t code, const sunvex::shp_t& shape) {
    Row row;
    row.oid.set_int32(id);
    row.name.set_string(sunvex::str_t(name));
    row.code.set_int32(code);
    row.shape = shape;
    // The box grows point by point from a cleared one: square(100, 100, 10) ends with 90 to 110 on
    // both axes.
    row.box.clear();
    for (int32_t i = 0; i < shape.num_points(); ++i) {
      const sunvex::xy_t p = shape.point(i);
      row.box.expand(sunvex::finite_bbox(p.x, p.y, p.x, p.y));
    }
    rows.push_back(row);
    // Widens the class extent with the new row; a row changed later through `rows` does not update
    // it.
    geo_extent().expand(row.box);
  }
  sunvex::bbox_t& geo_extent() { return Geo().extent; }

  std::vector<Row> rows;
  std::vector<FilterRecord> filters;
};

// Maps cursor indexes to table columns in the order SubFields holds after the base constructor has
// run: CODE then Shape gives columns_ {2, 3}. A name matching no field is dropped.
inline FakeCursor::FakeCursor(QueryFilter* filter, FakeFeatureClass* fc) : Cursor(filter, fc), fc_(fc) {
  for (const sunvex::str_t& f : filter->SubFields) {
    for (int32_t i = 0; i < fc->FieldCount(); ++i)
      if (fc->Field(i)->Name.equals(f, false)) columns_.push_back(i);
  }
}

// Stops at the next row that passes both the id and the rectangle test. After false, row_ lies
// past the last row and no value may be read.
inline bool FakeCursor::MoveNext() {
  auto* spatial = query_type<SpatialFilter>(Filter(), geo_type_ids::kSpatialFilter);
  while (++row_ < static_cast<int64_t>(fc_->rows.size())) {
    const FakeFeatureClass::Row& r = fc_->rows[static_cast<size_t>(row_)];
    // An empty id set means no restriction, and the row's OID cell is then not read here.
    if (!Filter()->ObjectIds.empty() && Filter()->ObjectIds.count(r.oid.Get<int32_t>()) == 0) continue;
    if (spatial != nullptr && spatial->Rectangle.kind == sunvex::kBoxFinite) {
      const sunvex::bbox_t& q = spatial->Rectangle;
      // Strict comparisons keep boxes that merely touch. With a query ending at 218.9, a box from
      // 390 to 410 is passed over.
      if (r.box.xmax < q.xmin || r.box.xmin > q.xmax || r.box.ymax < q.ymin || r.box.ymin > q.ymax) continue;
    }
    return true;
  }
  return false;
}

// Needs a current row and an index from FieldIndex; neither is checked. The first three columns
// point into the row itself.
inline qzd::qzd_variant_t* FakeCursor::ValueCell(int32_t index) {
  FakeFeatureClass::Row& r = fc_->rows[static_cast<size_t>(row_)];
  // Rows hold a plain shape, so it is wrapped on demand. The cell is shared by the cursors of a
  // thread: the next shape read overwrites it.
  static thread_local qzd::qzd_variant_t shape_cell;
  switch (columns_[static_cast<size_t>(index)]) {
    case 0: return &r.oid;
    case 1: return &r.name;
    case 2: return &r.code;
    default: shape_cell.set_shape(r.shape); return &shape_cell;
  }
}

// The position among the delivered columns, not the table's: a field the filter did not ask for
// gives -1 even though the table has it.
inline int32_t FakeCursor::FieldIndex(const sunvex::str_t& name) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (fc_->Field(columns_[i])->Name.equals(name, false)) return static_cast<int32_t>(i);
  return -1;
}

inline bool FakeCursor::FieldName(int32_t index, sunvex::str_t& name) {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return false;
  name = fc_->Field(columns_[static_cast<size_t>(index)])->Name;
  return true;
}

// A closed square ring of side 2 h around (cx, cy), counter-clockwise (an area).
inline sunvex::shp_t square(double cx, double cy, double h) {
  shape_test::Shape s;
  s.code = 5;
  s.kind = 51;
  s.parts = {0};
  // Five points, the last repeating the first to close the ring.
  s.xy = {cx - h, cy - h, cx - h, cy + h, cx + h, cy + h, cx + h, cy - h, cx - h, cy - h};
  // The box is set by hand and has to agree with the points above.
  s.box[0] = cx - h;
  s.box[1] = cy - h;
  s.box[2] = cx + h;
  s.box[3] = cy + h;
  const std::vector<uint8_t> bytes = shape_test::build(s);
  sunvex::shp_t out;
  out.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return out;
}

}  // namespace map_test
