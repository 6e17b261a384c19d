// An in-memory map for the card tests: a feature class "roads" with a field of each kind
// 1-12, a subtype field whose subtypes name a domain, a layer display format and a hidden
// field; a group holding a layer over "Rivers" and a layer without a feature class; the
// attachments table "$$HtmlAttachments$$" with byte-buffer and streamed rows. Cursors honour
// the object-id set, the field set and the attachment where clause, and record each filter.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/blob.h"
#include "core/blob_io.h"
#include "core/datetime.h"
#include "core/guid.h"
#include "core/number_format.h"
#include "core/variant.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "tests/support/memory_dataset.h"

namespace card_test {

using namespace Pexlor::GeoDatabase;
using qzd::qzd_variant_t;
using sunvex::str_t;

// Holds a whole map in memory for the card tests and keeps a record of how it was queried. CardMap
// fills three tables, registers their addresses in a workspace and puts layers over two of them.
// When a card opens a cursor, the CardCursor constructor does all the selecting at once: it
// records a FilterSeen in the table, resolves the columns and lists the matching object ids.
// Moving the cursor then just steps through those ids, while values are read from the table's own
// rows, so a table must outlive its cursors.
struct FilterSeen {
  str_t where;
  // This and the next two fields are filled in for a SpatialFilter only. The rectangle is recorded
  // but does not narrow the rows, so a test of a spatial query has to look here and not at the
  // result.
  bool spatial = false;
  sunvex::bbox_t rectangle;
  str_t geometry_field;
  std::vector<str_t> fields;
  std::set<int64_t> ids;
};

// CardTable needs the complete CardCursor for its sizeof, so the cursor is defined first and its
// members that look into the table follow after both classes.
class CardTable;

class CardCursor final : public Cursor {
 public:
  CardCursor(QueryFilter* filter, CardTable* table);
  // Goes back to before the first row. Damage is reported here and not by MoveNext, so a caller
  // that ignores the result would still walk the rows.
  bool Reset() override {
    position_ = -1;
    if (!damaged_) return true;
    SetError("bad tree page (level)");
    return false;
  }
  // At the end the position is left alone: after a false result the last row stays readable, and
  // with no rows it remains -1.
  bool MoveNext() override {
    if (position_ + 1 >= static_cast<int64_t>(rows_.size())) return false;
    ++position_;
    return true;
  }
  void GetValue(int32_t index, qzd_variant_t& value) override { value = *ValueCell(index); }
  qzd_variant_t* ValueCell(int32_t index) override;
  int32_t FieldIndex(const str_t& name) override;
  bool FieldName(int32_t index, str_t& name) override;

 private:
  CardTable* table_;
  std::vector<int32_t> columns_;  // the table's field index of each cursor column
  std::vector<int64_t> rows_;     // the object ids visited
  int64_t position_ = -1;
  // Stands in for a cell that does not exist. Its address is handed out, so a value written to it
  // would show up in later missing cells.
  qzd_variant_t empty_;
  bool damaged_ = false;  // it selects a field in `CardTable::damaged`
};

class CardTable final : public FeatureClass {
 public:
  CardTable(Workspace* workspace, const char16_t* name) : FeatureClass(workspace, str_t(name), 2, sizeof(CardCursor)) {}

  // The order of the calls fixes the field indexes, which the values in rows must follow. The
  // alias falls back to the name, and an OID field also becomes the table's object id field.
  FieldDef& Add(const char16_t* name, FieldType type, const char16_t* alias = nullptr) {
    auto def = std::make_unique<FieldDef>();
    def->Name = name;
    def->Alias = alias != nullptr ? alias : name;
    def->Type = static_cast<int32_t>(type);
    // Taken before AddField, since def may no longer own the field afterwards.
    FieldDef* kept = def.get();
    AddField(def);
    if (type == FieldType::OID) SetOIDFieldName(str_t(name));
    return *kept;
  }
  Cursor* OpenCursor(QueryFilter* filter) override { return MakeCursor<CardCursor>(filter, this); }

  std::map<int64_t, std::vector<qzd_variant_t>> rows;  // by object id, values in field order
  // One entry for each cursor opened, in order, so back() is the latest query.
  std::vector<FilterSeen> filters;
  // Fields whose pages are damaged: a cursor that selects one ends on the engine's error.
  std::set<std::u16string> damaged;
};

inline CardCursor::CardCursor(QueryFilter* filter, CardTable* table) : Cursor(filter, table), table_(table) {
  FilterSeen seen;
  seen.where = filter->WhereClause;
  seen.ids = filter->ObjectIds;
  if (auto* spatial = static_cast<SpatialFilter*>(filter->QueryType(geo_type_ids::kSpatialFilter))) {
    seen.spatial = true;
    seen.rectangle = spatial->Rectangle;
    seen.geometry_field = spatial->GeometryField;
  }
  for (const str_t& name : filter->SubFields) {
    seen.fields.push_back(name);
    // This comparison is exact, so a name in damaged must be spelled as the query spells it.
    damaged_ = damaged_ || table->damaged.count(std::u16string(name.view())) != 0;
    // A name the table lacks adds no column, so later columns move up; callers should find a
    // column by FieldIndex and not by its place in the filter.
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
      if (table->Field(i)->Name.equals(name, false)) columns_.push_back(i);
    }
  }
  if (filter->SubFields.empty()) {
    for (int32_t i = 0; i < table->FieldCount(); ++i) columns_.push_back(i);
  }
  // Recorded before the clause is parsed, so a query that ends early on a broken literal is still
  // seen by the tests.
  table->filters.push_back(seen);
  // The one where clause the fake understands: "name" = 'text' with doubled apostrophes.
  std::u16string wanted;
  // Stays false for any other clause, such as "LANES > 0", which then filters nothing.
  bool by_name = false;
  const std::u16string_view where = filter->WhereClause.view();
  const std::u16string_view head = u"\"name\" = '";
  // The size check matters when the clause is just the head: its opening apostrophe would also
  // pass as the closing one, and the literal length, size minus head minus 1, would wrap around.
  if (where.substr(0, head.size()) == head && where.size() > head.size() && where.back() == u'\'') {
    by_name = true;
    // For "name" = 'O''Brien' the literal is O''Brien, and the loop reduces it to O'Brien.
    const std::u16string_view literal = where.substr(head.size(), where.size() - head.size() - 1);
    for (size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == u'\'') {
        if (i + 1 >= literal.size() || literal[i + 1] != u'\'') return;  // a broken literal: no rows
        ++i;
      }
      wanted += literal[i];
    }
  }
  const FieldDef* name_field = table->FieldByName(str_t(u"name"));
  for (const auto& [id, values] : table->rows) {
    // An empty id set means no restriction; a set of {12} leaves row 12 alone. The map keeps its
    // keys sorted, so rows are visited by ascending id.
    if (!filter->ObjectIds.empty() && filter->ObjectIds.count(id) == 0) continue;
    if (by_name) {
      if (name_field == nullptr) continue;
      // Finds the index by comparing addresses; it ends because name_field came from this same
      // table.
      int32_t index = 0;
      while (table->Field(index) != name_field) ++index;
      const qzd_variant_t& v = values[static_cast<size_t>(index)];
      if (v.type() != qzd::variant_type::kString || v.Get<str_t>().view() != wanted) continue;
    }
    rows_.push_back(id);
  }
}

// Returns the address of the table's own value, not a copy, so writing through it changes the
// fixture. A bad index, a cursor before its first row and a row shorter than the field list all
// give the empty cell.
inline qzd_variant_t* CardCursor::ValueCell(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size() || position_ < 0) return &empty_;
  std::vector<qzd_variant_t>& row = table_->rows[rows_[static_cast<size_t>(position_)]];
  const size_t column = static_cast<size_t>(columns_[static_cast<size_t>(index)]);
  return column < row.size() ? &row[column] : &empty_;
}

// The result counts cursor columns, not table fields: a query on "data" alone finds it at 0,
// though it is field 2 of the attachments.
inline int32_t CardCursor::FieldIndex(const str_t& name) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (table_->Field(columns_[i])->Name.equals(name, false)) return static_cast<int32_t>(i);
  }
  return -1;
}

inline bool CardCursor::FieldName(int32_t index, str_t& name) {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return false;
  name = table_->Field(columns_[static_cast<size_t>(index)])->Name;
  return true;
}

inline qzd_variant_t text(const char16_t* s) {
  qzd_variant_t v;
  v.set_string(str_t(s));
  return v;
}
inline qzd_variant_t i32(int32_t n) {
  qzd_variant_t v;
  v.set_int32(n);
  return v;
}
inline qzd_variant_t bytes(std::vector<uint8_t> b) {
  qzd_variant_t v;
  v.set_blob(sunvex::blob_t(b.data(), b.size()));
  return v;
}
inline qzd_variant_t stream(std::vector<uint8_t> b) {
  qzd_variant_t v;
  v.set_blob_stream(qzd::blob_io_t::from_bytes(b));
  return v;
}

// A source that states more bytes than it holds.
class ShortSource final : public qzd::blob_source_t {
 public:
  int64_t size() const override { return 100; }
  size_t read_at(int64_t offset, void* destination, size_t n) const override {
    // Returning here keeps 10 - offset positive before the cast to size_t. A read of 100 bytes at
    // offset 4 delivers 6.
    if (offset >= 10) return 0;
    const size_t count = std::min<size_t>(n, static_cast<size_t>(10 - offset));
    std::memset(destination, 'x', count);
    return count;
  }
};

// The workspace and the layers hold addresses of the members, so the object has to stay where it
// was built.
struct CardMap {
  CardMap() {
    // roads: one field of each kind, a subtype field and a field with a domain per subtype.
    roads.Add(u"OBJECTID", FieldType::OID);
    // The two rows below list their 17 values in the order of these calls; a field added in the
    // middle needs a value at the same place in both.
    roads.Add(u"NAME", FieldType::String, u"Road name");
    roads.Add(u"LANES", FieldType::Short);
    roads.Add(u"LENGTH_M", FieldType::Integer);
    roads.Add(u"WIDTH", FieldType::Float);
    roads.Add(u"SPEED", FieldType::Double);
    roads.Add(u"BUILT", FieldType::Date);
    roads.Add(u"Shape", FieldType::Geometry);
    roads.Add(u"PHOTO", FieldType::BLOB);
    roads.Add(u"ROAD_ID", FieldType::GUID);
    roads.Add(u"NOTE", FieldType::Annotation);
    roads.Add(u"IMAGE", FieldType::Raster);
    roads.Add(u"KIND", FieldType::Integer, u"Kind");
    roads.Add(u"CLASS", FieldType::Integer, u"Class");
    roads.Add(u"URL", FieldType::String, u"Web");
    roads.Add(u"HIDDEN", FieldType::String);
    roads.Add(u"BIG", FieldType::Integer);
    roads.SetShapeFieldName(str_t(u"Shape"));
    roads.Geo().extent = sunvex::finite_bbox(0, 0, 100, 50);
    roads.SetSubtypeFieldName(str_t(u"KIND"));
    // Only subtype 1 has a name, so KIND reads Highway in row 12, while the 2 in row 13 has none.
    roads.SubtypeNames[1] = str_t(u"Highway");
    classes.Name = u"classes";
    classes.CodedValues.push_back({i32(3), str_t(u"Primary")});
    // The domain is keyed by subtype and field. CLASS is 3 in both rows, but only row 12, with
    // KIND 1, has an entry here that turns it into Primary.
    roads.SubtypeDomains[{1, str_t(u"CLASS")}] = &classes;
    qzd_variant_t photo = bytes({0x89, 'P', 'N', 'G'});
    qzd_variant_t big;
    // Gives 1099511627776, which does not fit 32 bits, although the field is declared Integer. The
    // int64_t operand is needed because shifting a plain int that far is undefined.
    big.set_int64(int64_t{1} << 40);
    qzd_variant_t lanes;
    lanes.set_int16(2);
    qzd_variant_t width;
    width.set_float(7.5f);
    qzd_variant_t speed;
    speed.set_double(80.25);
    qzd_variant_t built = qzd_variant_t::from_datetime(sunvex::datetime_t(2012, 3, 5));
    qzd_variant_t guid;
    guid.set_guid(sunvex::guid_t{});
    roads.rows[12] = {i32(12),  text(u"A<B road"), lanes, i32(1500), width, speed, built, qzd_variant_t(), photo, guid,
                      text(u"note"), qzd_variant_t(), i32(1), i32(3), text(u"www.example.org/road"), text(u"secret"),
                      big};
    roads.rows[13] = {i32(13), text(u"Side street"), lanes, i32(200), width, speed, built, qzd_variant_t(),
                      qzd_variant_t(), guid, text(u"n"), qzd_variant_t(), i32(2), i32(3), text(u""), text(u""), big};
    rivers.Add(u"FID", FieldType::OID);
    rivers.Add(u"RIVER", FieldType::String);
    rivers.rows[1] = {i32(1), text(u"Nile")};
    attachments.Add(u"OID", FieldType::OID);
    attachments.Add(u"name", FieldType::String);
    attachments.Add(u"data", FieldType::BLOB);
    attachments.rows[1] = {i32(1), text(u"logo.png"), bytes({0x89, 'P', 'N', 'G', 1, 2})};
    attachments.rows[2] = {i32(2), text(u"style.css"), stream({'b', '{', '}'})};
    attachments.rows[3] = {i32(3), text(u"O'Brien"), bytes({'o', 'b'})};
    // This row is nothing but a byte order mark, which the tests expect to be kept as text; in the
    // next row the mark precedes "hé" and is dropped.
    attachments.rows[4] = {i32(4), text(u"bom"), bytes({0xEF, 0xBB, 0xBF})};
    attachments.rows[5] = {i32(5), text(u"bom text"), bytes({0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9})};
    attachments.rows[6] = {i32(6), text(u"part.js"), bytes({'v', 'a', 'r', ' ', 'p', '=', '1', ';'})};
    qzd_variant_t short_stream;
    short_stream.set_blob_stream(qzd::blob_io_t(std::make_shared<ShortSource>()));
    attachments.rows[7] = {i32(7), text(u"short"), short_stream};
    workspace.datasets[str_t(u"roads")] = &roads;
    workspace.datasets[str_t(u"Rivers")] = &rivers;
    workspace.datasets[str_t(u"$$HtmlAttachments$$")] = &attachments;

    map.SetName(str_t(u"Demo"));
    map.SetMapUnits(9);
    auto roads_owned = feature_layer(&roads, u"Roads layer", u"NAME");
    // The plain pointer is taken before the move empties roads_owned; the map owns the layer from
    // then on.
    roads_layer = roads_owned.get();
    roads_layer->GetFieldFormat(str_t(u"HIDDEN"))->SetVisible(false);
    roads_layer->SetWhereClause(str_t(u"LANES > 0"));
    map.GetLayers().Add(std::move(roads_owned));
    auto group = std::make_unique<GroupLayer>();
    group->SetName(str_t(u"Water"));
    auto rivers_owned = feature_layer(&rivers, u"Rivers layer", u"RIVER");
    rivers_layer = rivers_owned.get();
    // Placed ahead of the rivers layer, so a search through the group has to get past a layer
    // without a feature class to reach Rivers.
    group->GetLayers().Add(feature_layer(nullptr, u"Broken", u""));
    group->GetLayers().Add(std::move(rivers_owned));
    map.GetLayers().Add(std::move(group));
  }

  // A null table gives a layer with no feature class. The renderer names the field Shape in every
  // case, even for the rivers table, which has no such field.
  static std::unique_ptr<FeatureLayer> feature_layer(CardTable* table, const char16_t* name, const char16_t* display) {
    auto layer = std::make_unique<FeatureLayer>();
    layer->SetName(str_t(name));
    if (table != nullptr) layer->SetFeatureClass(table);
    layer->SetDisplayField(str_t(display));
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->ShapeField = str_t(u"Shape");
    layer->AddRenderer(std::move(renderer));
    return layer;
  }

  // Members are built in this order and destroyed in reverse: the tables take the workspace's
  // address, and the map with its layers goes before the tables they point to.
  geo_test::MemoryWorkspace workspace{false};
  CardTable roads{&workspace, u"roads"};
  CardTable rivers{&workspace, u"Rivers"};
  CardTable attachments{&workspace, u"$$HtmlAttachments$$"};
  CodedValueDomain classes;
  MapObject map;
  FeatureLayer* roads_layer = nullptr;
  FeatureLayer* rivers_layer = nullptr;
};

}  // namespace card_test
