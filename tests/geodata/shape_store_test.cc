// test-label: geodata
#include <gtest/gtest.h>
#include <shapefil.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_io.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_reference.h"
#include "platform/text_convert.h"
#include "tests/geodata/shape_maker.h"

namespace {

namespace fs = std::filesystem;
using namespace Pexlor::GeoDatabaseShape;
using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::FieldType;
using Pexlor::GeoDatabase::FreeTextResults;
using Pexlor::GeoDatabase::SpatialFilter;
using qzd::qzd_variant_t;
using sunvex::bbox_t;
using sunvex::shp_t;
using sunvex::str_t;

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Pexlor::UserMessageException& e) {
    return e.message.narrow();
  }
  return "<nothing thrown>";
}

FieldDef field(const char16_t* name, FieldType type, int32_t length = 0, int32_t decimals = 0) {
  FieldDef f;
  f.Name = name;
  f.Type = static_cast<int32_t>(type);
  f.Length = length;
  f.Decimals = decimals;
  return f;
}

const std::vector<FieldDef> kPinFields = {
    field(u"NAME", FieldType::String, 50), field(u"DESCRIPTION", FieldType::String, 100),
    field(u"TYPE", FieldType::Integer, 4), field(u"CR_DATE", FieldType::Date), field(u"UP_DATE", FieldType::Date)};

class ShapeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/shape_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
    workspace_ = GetWorkspaceForFolder(str_t(dir_.c_str()));
    workspace_->DefaultExtent = bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90};
  }
  void TearDown() override {
    workspace_->Close();
    fs::remove_all(dir_);
  }

  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  ShapeDataset* pins() {
    return static_cast<ShapeDataset*>(workspace_->CreateDataset(str_t(u"pins.shp"), 52, kPinFields.data(), 5, false));
  }
  // A pin's values: object id, point, NAME, DESCRIPTIO, TYPE, CR_DATE, UP_DATE.
  static std::vector<qzd_variant_t> pin(double x, double y, const char16_t* name, int32_t type) {
    std::vector<qzd_variant_t> v(7);
    v[1].set_shape(sunvex::make_point_shape(x, y));
    v[2].set_string(str_t(name));
    v[3].set_string(str_t(u"about"));
    v[4].set_int32(type);
    v[5].set_datetime(sunvex::datetime_t(2024, 3, 5, 14, 7, 9));
    v[6].set_datetime(sunvex::datetime_t(2024, 3, 6));
    return v;
  }
  // Every row a cursor delivers: record number, NAME, VALID.
  static std::vector<std::tuple<int32_t, std::string, int32_t>> rows(Dataset* d, QueryFilter* filter) {
    std::vector<std::tuple<int32_t, std::string, int32_t>> out;
    filter->SubFields.insert(str_t(u"OID"));
    filter->SubFields.insert(str_t(u"NAME"));
    filter->SubFields.insert(str_t(u"VALID"));
    CursorRef c(d, d->OpenCursor(filter));
    c->Reset();
    while (c->MoveNext()) {
      out.emplace_back(c->ValueCell(c->FieldIndex(str_t(u"OID")))->Get<int32_t>(),
                       c->ValueCell(c->FieldIndex(str_t(u"NAME")))->Get<str_t>().narrow(),
                       c->ValueCell(c->FieldIndex(str_t(u"VALID")))->Get<int32_t>());
    }
    return out;
  }
  static SpatialFilter everything() { return SpatialFilter(str_t(u"Shape"), bbox_t{}, nullptr, str_t(), 0, 0); }

  std::string dir_;
  ShapeWorkspace* workspace_ = nullptr;
};

TEST_F(ShapeStoreTest, CreateDatasetWritesTheFieldsAndValid) {
  EXPECT_EQ(workspace_->CreateDataset(str_t(u"pins.shp"), 52, kPinFields.data(), 5, true), nullptr);
  EXPECT_EQ(files(), (std::set<std::string>{"pins.dbf", "pins.shp", "pins.shx"}));
  DBFHandle dbf = DBFOpen((dir_ + "pins.dbf").c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  ASSERT_EQ(DBFGetFieldCount(dbf), 6);
  const char* names[] = {"NAME", "DESCRIPTIO", "TYPE", "dCR_DATE", "dUP_DATE", "VALID"};
  const char letters[] = {'C', 'C', 'N', 'C', 'C', 'N'};
  const int widths[] = {50, 100, 4, 25, 25, 4};
  for (int i = 0; i < 6; ++i) {
    char name[12] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(dbf, i, name, &width, &decimals);
    EXPECT_STREQ(name, names[i]);
    EXPECT_EQ(DBFGetNativeFieldType(dbf, i), letters[i]);
    EXPECT_EQ(width, widths[i]);
  }
  DBFClose(dbf);

  // Opened: the index file is made, 56 bytes while empty; the dataset's fields.
  auto* d = static_cast<ShapeDataset*>(workspace_->OpenDataset(str_t(u"pins.shp"), 2));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(fs::file_size(dir_ + "pins.shp.index"), 56u);
  std::vector<std::string> field_names;
  for (int32_t i = 0; i < d->FieldCount(); ++i) field_names.push_back(d->Field(i)->Name.narrow());
  EXPECT_EQ(field_names, (std::vector<std::string>{"OID", "Shape", "NAME", "DESCRIPTIO", "TYPE", "CR_DATE",
                                                    "UP_DATE", "VALID"}));
  EXPECT_EQ(d->Field(5)->Alias, str_t(u"dCR_DATE"));
  EXPECT_EQ(d->Field(5)->Type, static_cast<int32_t>(FieldType::Date));
  EXPECT_EQ(d->Field(4)->Type, static_cast<int32_t>(FieldType::Integer));
  EXPECT_EQ(d->Field(4)->Length, 3);
  EXPECT_EQ(d->Field(0)->System, 1);
  EXPECT_EQ(d->OIDFieldName(), str_t(u"OID"));
  EXPECT_EQ(d->ShapeFieldName(), str_t(u"Shape"));
  EXPECT_EQ(d->ShapeKinds, 2);
  EXPECT_EQ(d->Geo().spatial_reference, Pexlor::GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic());
}

TEST_F(ShapeStoreTest, CreateDatasetRefusals) {
  std::vector<FieldDef> many(255, field(u"F", FieldType::Integer, 4));
  for (size_t i = 0; i < many.size(); ++i) many[i].Name = str_t(("F" + std::to_string(i)).c_str());
  struct Case {
    const char16_t* name;
    int32_t shape_type;
    const FieldDef* fields;
    int32_t count;
    const char* message;
  };
  const FieldDef bad_type = field(u"X", static_cast<FieldType>(9));
  const Case cases[] = {
      {u"", 52, kPinFields.data(), 5, "Name of dataset is not defined"},
      {u"a", 52, nullptr, 0, "Fields are not defined"},
      {u"a", 52, many.data(), 256, "Too many fields. Max number of fields should be 255"},
      {u"a", 52, &bad_type, 1, "Field types are not right"},
      {u"a", 7, kPinFields.data(), 5, "Invalid shape type"},
      // Names stay inside the workspace's folder.
      {u"no/such/folder/a", 52, kPinFields.data(), 5, "Name of dataset is not valid"},
      {u"wide", 52, many.data(), 255, "<nothing thrown>"},
  };
  std::vector<FieldDef> more = many;
  more.push_back(field(u"LAST", FieldType::Integer, 4));
  const Case refused_256{u"a", 52, more.data(), 256, "Too many fields. Max number of fields should be 255"};
  for (const Case& c : {cases[0], cases[1], refused_256, cases[3], cases[4], cases[5], cases[6]}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure_of([&] { workspace_->CreateDataset(str_t(c.name), c.shape_type, c.fields, c.count, true); }),
              c.message);
  }
  EXPECT_EQ(files(), (std::set<std::string>{"wide.dbf", "wide.shp", "wide.shx"}));
}

TEST_F(ShapeStoreTest, InsertUpdateDeleteAndSearch) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  auto a = pin(10, 20, u"Alpha", 1), b = pin(-30, 5, u"Beta", 2), c = pin(100, -45, u"Gamma", 3);
  d->InsertFeature(a.data(), 7, false);
  EXPECT_TRUE(d->writable());
  d->InsertFeature(b.data(), 7, false);
  EXPECT_TRUE(d->writable());
  d->InsertFeature(c.data(), 7, true);
  EXPECT_FALSE(d->writable());
  EXPECT_EQ(fs::file_size(dir_ + "pins.shp.index"), 41016u + 2560u);

  auto renamed = pin(0, 0, u"Beta two", 9);
  d->UpdateFeature(1, renamed.data());
  d->DeleteFeature(0);

  SpatialFilter all = everything();
  EXPECT_EQ(rows(d, &all), (std::vector<std::tuple<int32_t, std::string, int32_t>>{
                               {0, "Alpha", 0}, {1, "Beta two", 1}, {2, "Gamma", 1}}));
  // The index no longer finds the deleted record.
  QueryFilter plain;
  EXPECT_EQ(rows(d, &plain).size(), 2u);

  // Values as stored: shape, integer, dates.
  QueryFilter every;
  for (int32_t i = 0; i < d->FieldCount(); ++i) every.SubFields.insert(d->Field(i)->Name);
  every.ObjectIds.insert(2);
  CursorRef cursor(d, d->OpenCursor(&every));
  ASSERT_TRUE(cursor->MoveNext());
  const shp_t& shape = cursor->ValueCell(1)->Get<shp_t>();
  EXPECT_EQ(shape.general_type(), sunvex::kShapePoint);
  EXPECT_EQ(shape.point(0).x, 100);
  EXPECT_EQ(cursor->ValueCell(4)->Get<int32_t>(), 3);
  const sunvex::datetime_t when = cursor->ValueCell(5)->Get<sunvex::datetime_t>();
  EXPECT_EQ(FormatIsoDate(when), str_t(u"2024-03-05T14:07:09"));
  EXPECT_EQ(cursor->FieldIndex(str_t(u"DESCRIPTION")), 3);  // by its first ten characters
  EXPECT_FALSE(cursor->MoveNext());

  // Free-text search skips the deleted record.
  FreeTextResults hits;
  workspace_->Search(str_t(), str_t(), hits, nullptr);
  std::vector<int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.ObjectId);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1}));
  workspace_->MaxResults = 1;
  workspace_->Search(str_t(), str_t(), hits, nullptr);
  EXPECT_EQ(hits.size(), 1u);
  workspace_->MaxResults = 100;
  workspace_->MinScore = 50;
  workspace_->Search(str_t(u"Gamme"), str_t(), hits, nullptr);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.begin()->ObjectId, 2);
  EXPECT_EQ(hits.begin()->Score, 80);
}

// Points are read from their records' bytes: every record's shape is the one shapelib's own
// reading gives, null records, extreme and non-finite values included.
TEST_F(ShapeStoreTest, PointsReadAsShapelibReadsThem) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double cases[][2] = {{10.5, -20.25}, {-180, 90}, {1e300, -1e-300}, {0, -0.0}, {nan, 3}};
  for (const auto& c : cases) {
    auto v = pin(c[0], c[1], u"p", 1);
    d->InsertFeature(v.data(), 7, false);
  }
  auto none = pin(0, 0, u"no point", 1);
  none[1].clear();
  d->InsertFeature(none.data(), 7, true);
  QueryFilter all;
  all.SubFields.insert(str_t(u"Shape"));
  CursorRef cursor(d, d->OpenCursor(&all));
  SHPHandle shp = SHPOpen((dir_ + "pins.shp").c_str(), "rb");
  ASSERT_NE(shp, nullptr);
  int32_t record = 0;
  while (cursor->MoveNext()) {
    SCOPED_TRACE(record);
    SHPObject* object = SHPReadObject(shp, record);
    ASSERT_NE(object, nullptr);
    shp_t expected;
    ShapeToGeometry(object, expected);
    SHPDestroyObject(object);
    const shp_t& got = cursor->ValueCell(1)->Get<shp_t>();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0);
    double x = 0, y = 0;
    EXPECT_EQ(read_point_record(shp, record, &x, &y), record < 5);
    ++record;
  }
  EXPECT_EQ(record, 6);
  double x = 0, y = 0;
  EXPECT_FALSE(read_point_record(shp, 6, &x, &y));
  EXPECT_FALSE(read_point_record(shp, -1, &x, &y));
  SHPClose(shp);
}

// Points and numbers read once are kept for the walks after (a drawing walks its rows for
// the tile and again for the labels): every walk reads what the files hold now, whatever
// changed since the walk before, the same bytes as shapelib's own reading gives.
TEST_F(ShapeStoreTest, WalksAfterAChangeReadWhatTheFilesHoldNow) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  for (int32_t i = 0; i < 4; ++i) {
    auto v = pin(10 + i, -20 - i, u"P", i);
    d->InsertFeature(v.data(), 7, i == 3);
  }
  // Every live row of a walk in file order: record, shape bytes, TYPE, NAME.
  using Row = std::tuple<int32_t, std::vector<uint8_t>, int32_t, std::string>;
  const auto walk = [&] {
    QueryFilter all;
    for (const char16_t* name : {u"OID", u"Shape", u"TYPE", u"NAME"}) all.SubFields.insert(str_t(name));
    CursorRef cursor(d, d->OpenCursor(&all));
    std::vector<Row> out;
    while (cursor->MoveNext()) {
      const shp_t& shape = cursor->ValueCell(1)->Get<shp_t>();
      out.emplace_back(cursor->ValueCell(0)->Get<int32_t>(),
                       std::vector<uint8_t>(shape.data(), shape.data() + shape.size()),
                       cursor->ValueCell(cursor->FieldIndex(str_t(u"TYPE")))->Get<int32_t>(),
                       cursor->ValueCell(cursor->FieldIndex(str_t(u"NAME")))->Get<str_t>().narrow());
    }
    return out;
  };
  // The same rows as shapelib reads them from the files.
  const auto files = [&] {
    SHPHandle shp = SHPOpen((dir_ + "pins.shp").c_str(), "rb");
    DBFHandle dbf = DBFOpen((dir_ + "pins.dbf").c_str(), "rb");
    std::vector<Row> out;
    if (shp == nullptr || dbf == nullptr) return out;
    const int valid = DBFGetFieldCount(dbf) - 1;
    const int type = DBFGetFieldIndex(dbf, "TYPE"), name = DBFGetFieldIndex(dbf, "NAME");
    EXPECT_GE(type, 0);
    EXPECT_GE(name, 0);
    for (int32_t record = 0; record < DBFGetRecordCount(dbf); ++record) {
      if (DBFReadIntegerAttribute(dbf, record, valid) == 0) continue;
      SHPObject* object = SHPReadObject(shp, record);
      shp_t shape;
      ShapeToGeometry(object, shape);
      SHPDestroyObject(object);
      // (shapelib reads every attribute into one buffer of the handle: the text first.)
      const std::string text = DBFReadStringAttribute(dbf, record, name);
      out.emplace_back(record, std::vector<uint8_t>(shape.data(), shape.data() + shape.size()),
                       DBFReadIntegerAttribute(dbf, record, type), text);
    }
    SHPClose(shp);
    DBFClose(dbf);
    return out;
  };
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"nothing", [] {}},
      {"a row's TYPE and NAME updated", [&] { d->UpdateFeature(1, pin(0, 0, u"Renamed", 9).data()); }},
      {"a row deleted", [&] { d->DeleteFeature(2); }},
      {"a row added", [&] { d->InsertFeature(pin(-70.5, 33.25, u"Added", 5).data(), 7, true); }},
      {"the files closed and opened again", [&] {
         d->ReleaseFiles();
         ASSERT_TRUE(d->ReloadFiles());
       }},
      {"every row made anew", [&] {
         RecreateShapeDataset(d);
         d->InsertFeature(pin(8, 9, u"Anew", 3).data(), 7, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Row> before = walk();  // read, and kept for the walks after
    EXPECT_EQ(walk(), before);
    c.change();
    const std::vector<Row> expected = files();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(walk(), expected);
    EXPECT_EQ(walk(), expected);
  }
}

// Character fields read in place give what shapelib's own read gives: blanks before and
// after dropped, blanks inside kept, cut at a NUL, in narrow and in wide fields; null for a
// record or field the table does not hold.
TEST_F(ShapeStoreTest, TextsReadAsShapelibReadsThem) {
  const std::string path = dir_ + "texts.dbf";
  const char* const kNarrow[] = {"Fix 7", "  lead", "", "full12345678", "in  side  ab", "a~b", "  ~x", "~zz", " \t "};
  {
    DBFHandle dbf = DBFCreate(path.c_str());
    ASSERT_NE(dbf, nullptr);
    ASSERT_EQ(DBFAddField(dbf, "N", FTString, 12, 0), 0);
    ASSERT_EQ(DBFAddField(dbf, "W", FTString, 254, 0), 1);
    for (int r = 0; r < static_cast<int>(std::size(kNarrow)); ++r) {
      ASSERT_TRUE(DBFWriteStringAttribute(dbf, r, 0, "?"));
      ASSERT_TRUE(DBFWriteStringAttribute(dbf, r, 1, "?"));
    }
    DBFClose(dbf);
  }
  {
    // The fields' bytes as the cases need them, NULs included, each blank-padded to its width.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    DBFHandle dbf = DBFOpen(path.c_str(), "rb");
    ASSERT_NE(dbf, nullptr);
    const int header = dbf->nHeaderLength, length = dbf->nRecordLength;
    DBFClose(dbf);
    for (int r = 0; r < static_cast<int>(std::size(kNarrow)); ++r) {
      std::string narrow(kNarrow[r], std::strlen(kNarrow[r]));
      std::replace(narrow.begin(), narrow.end(), '~', '\0');  // ~ stands for a NUL
      narrow.resize(12, ' ');
      std::string wide = r % 2 == 0 ? "Fix " + std::to_string(r * 1234) : "  Fix" + std::string(9 * r, ' ') + "y";
      wide.resize(254, ' ');
      file.seekp(header + r * length + 1);
      file.write(narrow.data(), 12);
      file.write(wide.data(), 254);
    }
  }
  DBFHandle dbf = DBFOpen(path.c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  std::string buffer;
  for (int r = -1; r <= static_cast<int>(std::size(kNarrow)); ++r) {
    for (int column = -1; column <= 2; ++column) {
      SCOPED_TRACE(testing::Message() << "record " << r << ", column " << column);
      const char* theirs = DBFReadStringAttribute(dbf, r, column);
      const std::optional<std::string> expected = theirs ? std::optional<std::string>(theirs) : std::nullopt;
      const char* ours = read_dbf_text(dbf, r, column, buffer);
      EXPECT_EQ(ours ? std::optional<std::string>(ours) : std::nullopt, expected);
    }
  }
  EXPECT_STREQ(read_dbf_text(dbf, 1, 0, buffer), "lead");
  EXPECT_STREQ(read_dbf_text(dbf, 4, 0, buffer), "in  side  ab");
  EXPECT_STREQ(read_dbf_text(dbf, 5, 0, buffer), "a");
  EXPECT_STREQ(read_dbf_text(dbf, 3, 1, buffer), ("Fix" + std::string(27, ' ') + "y").c_str());
  DBFClose(dbf);
}

// A deleted record stays deleted: its update is refused and writes nothing, a record the
// files do not hold is neither updated nor deleted (no attribute record is appended), and
// the index, however it is made again, holds the live records only.
TEST_F(ShapeStoreTest, ADeletedRecordStaysDeletedAndOutOfTheIndex) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    auto v = pin(10 * i, 5 * i, i == 1 ? u"Gone" : u"Kept", i);
    d->InsertFeature(v.data(), 7, i == 2);
  }
  d->DeleteFeature(1);
  const auto revived = pin(0, 0, u"Revived", 7);
  EXPECT_THROW(d->UpdateFeature(1, revived.data()), Pexlor::UserMessageException);
  for (const int32_t beyond : {3, 40, -1}) {
    SCOPED_TRACE(beyond);
    EXPECT_THROW(d->UpdateFeature(beyond, revived.data()), Pexlor::UserMessageException);
    EXPECT_THROW(d->DeleteFeature(beyond), Pexlor::UserMessageException);
    EXPECT_EQ(DBFGetRecordCount(d->dbf()), 3);
  }
  SpatialFilter all = everything();
  const std::vector<std::tuple<int32_t, std::string, int32_t>> stored{{0, "Kept", 1}, {1, "Gone", 0}, {2, "Kept", 1}};
  EXPECT_EQ(rows(d, &all), stored);
  // Found by place: the live records only, before and after the index is made again.
  SpatialFilter world(str_t(u"Shape"), sunvex::finite_bbox(-180, -90, 180, 90), nullptr, str_t(), 0, 0);
  const auto found = [&] {
    std::vector<int32_t> ids;
    for (const auto& row : rows(d, &world)) ids.push_back(std::get<0>(row));
    return ids;
  };
  EXPECT_EQ(found(), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(d->IndexMatchesLiveRecords());
  d->RebuildIndex();
  EXPECT_EQ(found(), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(d->IndexMatchesLiveRecords());
  // An entry of the deleted record, one lost, or one twice: the index disagrees.
  const std::function<void()> damages[] = {
      [&] { d->Index().Insert(1, 10, 5); },
      [&] { d->Index().Remove(2); },
      [&] { d->Index().Insert(0, 0, 0); },
  };
  for (const auto& damage : damages) {
    damage();
    EXPECT_FALSE(d->IndexMatchesLiveRecords());
    d->RebuildIndex();
    EXPECT_TRUE(d->IndexMatchesLiveRecords());
  }
}

// The open check on pins that share one place (here 300 of them, in blocks that all cover
// that place, and one pin elsewhere), for each way the index can disagree with the live
// rows: its verdict is the one a search at every live row's point gives, and once the index
// is made again it agrees.
TEST_F(ShapeStoreTest, TheIndexCheckOnPinsAtOnePlace) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  constexpr int32_t kAtOnePlace = 300;
  constexpr double kX = 12.5, kY = 55.75;
  for (int32_t i = 0; i <= kAtOnePlace; ++i) {
    const bool elsewhere = i == kAtOnePlace;
    auto v = pin(elsewhere ? -40 : kX, elsewhere ? -20 : kY, u"P", i % 10);
    d->InsertFeature(v.data(), 7, i == kAtOnePlace);
  }
  d->DeleteFeature(7);
  // The check as a search at each live row's point and one over everything would make it.
  const auto searched_verdict = [&] {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<int32_t> all, expected;
    d->Index().Search(all, -inf, -inf, inf, inf);
    for (int32_t record = 0; record <= kAtOnePlace; ++record) {
      if (!d->IsLive(record)) continue;
      expected.push_back(record);
      const double x = record == kAtOnePlace ? -40 : kX, y = record == kAtOnePlace ? -20 : kY;
      std::vector<int32_t> here;
      d->Index().Search(here, x, y, x, y);
      if (std::find(here.begin(), here.end(), record) == here.end()) return false;
    }
    std::sort(all.begin(), all.end());
    return all == expected;
  };
  const struct {
    const char* what;
    std::function<void()> damage;
    bool matches;
  } cases[] = {
      {"as written", [] {}, true},
      {"a live row without its entry", [&] { d->Index().Remove(150); }, false},
      {"an entry of a deleted row", [&] { d->Index().Insert(7, kX, kY); }, false},
      {"an entry away from its row's point", [&] {
         d->Index().Remove(42);
         d->Index().Insert(42, kX + 0.5, kY);
       }, false},
      {"a row's entry twice", [&] { d->Index().Insert(3, kX, kY); }, false},
      {"the pin elsewhere moved to the others' place", [&] {
         d->Index().Remove(kAtOnePlace);
         d->Index().Insert(kAtOnePlace, kX, kY);
       }, false},
      {"an entry of a row the files do not hold", [&] { d->Index().Insert(kAtOnePlace + 5, kX, kY); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_EQ(d->IndexMatchesLiveRecords(), c.matches);
    EXPECT_EQ(searched_verdict(), c.matches);
    d->RebuildIndex();
    EXPECT_TRUE(d->IndexMatchesLiveRecords());
  }
  // The blocks at that place: more than one, so the check reads several that cover it.
  int32_t covering = 0;
  for (const auto& block : d->Index().descriptors()) covering += block.contains(kX, kY) && block.count > 0 ? 1 : 0;
  EXPECT_GT(covering, 1);
}

// A shape of another type than the file's is refused with the write error; the records
// written before stay as they were.
TEST_F(ShapeStoreTest, ShapesOfAnotherTypeAreRefused) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  auto a = pin(10, 20, u"Alpha", 1);
  d->InsertFeature(a.data(), 7, false);
  const double x[] = {0, 5}, y[] = {0, 5};
  ShpObject line(SHPCreateObject(SHPT_ARC, -1, 0, nullptr, nullptr, 2, x, y, nullptr, nullptr));
  auto b = pin(0, 0, u"Line", 2);
  shp_t shape;
  ShapeToGeometry(line.get(), shape);
  b[1].set_shape(shape);
  EXPECT_EQ(failure_of([&] { d->InsertFeature(b.data(), 7, true); }), "Cannot add feature to spatial index");
  auto c = pin(30, 40, u"Gamma", 3);
  d->InsertFeature(c.data(), 7, true);
  SpatialFilter all = everything();
  EXPECT_EQ(rows(d, &all), (std::vector<std::tuple<int32_t, std::string, int32_t>>{{0, "Alpha", 1}, {1, "Gamma", 1}}));
}

TEST_F(ShapeStoreTest, FiltersChooseTheRecords) {
  ShapeDataset* d = pins();
  for (int32_t i = 0; i < 8; ++i) {
    auto v = pin(i * 10, i, u"P", i);
    d->InsertFeature(v.data(), 7, i == 7);
  }
  QueryFilter by_ids;
  by_ids.ObjectIds = {7, 2, 9};
  std::vector<int32_t> visited;
  for (const auto& r : rows(d, &by_ids)) visited.push_back(std::get<0>(r));
  EXPECT_EQ(visited, (std::vector<int32_t>{2, 7}));

  SpatialFilter box(str_t(u"Shape"), bbox_t{sunvex::kBoxFinite, 15, 45, 0, 10}, nullptr, str_t(), 0, 0);
  visited.clear();
  for (const auto& r : rows(d, &box)) visited.push_back(std::get<0>(r));
  EXPECT_EQ(visited, (std::vector<int32_t>{2, 3, 4}));

  SpatialFilter nowhere(str_t(u"Shape"), bbox_t{sunvex::kBoxFinite, 500, 600, 0, 10}, nullptr, str_t(), 0, 0);
  EXPECT_TRUE(rows(d, &nowhere).empty());

  // A point far outside the extent the workspace gave: kept, and found.
  auto far = pin(1000, 1000, u"Far", 0);
  d->InsertFeature(far.data(), 7, true);
  SpatialFilter around(str_t(u"Shape"), bbox_t{sunvex::kBoxFinite, 900, 1100, 900, 1100}, nullptr, str_t(), 0, 0);
  ASSERT_EQ(rows(d, &around).size(), 1u);
  SpatialFilter all = everything();
  EXPECT_EQ(rows(d, &all).size(), 9u);
  QueryFilter plain;  // every live record, in file order, without the index
  EXPECT_EQ(rows(d, &plain).size(), 9u);
  d->DeleteFeature(3);
  EXPECT_EQ(rows(d, &plain).size(), 8u);

  // Shapes come out in the filter's reference.
  QueryFilter projected;
  projected.SpatialReference = Pexlor::GeoDatabase::SpatialReferenceCache::Instance().Get(str_t(u"+proj=merc +ellps=WGS84"));
  projected.SubFields.insert(str_t(u"Shape"));
  projected.ObjectIds = {1};
  CursorRef c(d, d->OpenCursor(&projected));
  ASSERT_TRUE(c->MoveNext());
  EXPECT_NEAR(c->ValueCell(1)->Get<shp_t>().point(0).x, 1113194.908, 1e-3);
}

TEST_F(ShapeStoreTest, RenameRecreateAndCopy) {
  ShapeDataset* d = pins();
  auto a = pin(1, 1, u"A", 1), b = pin(2, 2, u"B", 2);
  d->InsertFeature(a.data(), 7, false);
  d->InsertFeature(b.data(), 7, true);
  d->DeleteFeature(0);

  EXPECT_TRUE(d->Rename(str_t(u"PINS.SHP")));  // the same name in other letters: nothing
  EXPECT_TRUE(fs::exists(dir_ + "pins.shp"));
  ShapeWorkspace::AttachDataset(d, workspace_, str_t(u"saved"));
  EXPECT_EQ(files(), (std::set<std::string>{"saved.dbf", "saved.shp", "saved.shp.index", "saved.shx"}));
  EXPECT_EQ(workspace_->OpenDataset(str_t(u"saved"), 2), d);
  SpatialFilter all = everything();
  EXPECT_EQ(rows(d, &all).size(), 2u);

  // Copy into a new table that has a field the source lacks: it takes the default.
  std::vector<FieldDef> fields = kPinFields;
  fields.push_back(field(u"NOTE", FieldType::String, 20));
  auto* target = static_cast<ShapeDataset*>(workspace_->CreateDataset(str_t(u"copy"), 52, fields.data(), 6, false));
  ASSERT_NE(target, nullptr);
  std::vector<qzd_variant_t> defaults(target->FieldCount());
  defaults[7].set_string(str_t(u"none"));
  CopyShapeFeatures(target, d, defaults.data());
  QueryFilter note;
  note.SubFields.insert(str_t(u"NOTE"));
  auto copied = rows(target, &note);
  ASSERT_EQ(copied.size(), 1u);  // the deleted record is not copied
  EXPECT_EQ(std::get<1>(copied[0]), "B");
  CursorRef c(target, target->OpenCursor(&note));
  ASSERT_TRUE(c->MoveNext());
  EXPECT_EQ(c->ValueCell(c->FieldIndex(str_t(u"NOTE")))->Get<str_t>(), str_t(u"none"));
  c.reset();

  // The rows made anew have a generation of their own: numbers read before name nothing.
  const uint64_t generation = d->RowsGeneration();
  RecreateShapeDataset(d);
  EXPECT_NE(d->RowsGeneration(), generation);
  EXPECT_TRUE(rows(d, &all).empty());
  EXPECT_EQ(fs::file_size(dir_ + "saved.shp.index"), 56u);
  auto again = pin(3, 3, u"C", 3);
  d->InsertFeature(again.data(), 7, true);
  EXPECT_EQ(rows(d, &all).size(), 1u);
}

TEST_F(ShapeStoreTest, DamagedOrEmptyIndexIsRebuilt) {
  ShapeDataset* d = pins();
  for (int32_t i = 0; i < 3; ++i) {
    auto v = pin(i, i, u"P", i);
    d->InsertFeature(v.data(), 7, i == 2);
  }
  workspace_->Close();
  for (const char* damage : {"empty", "magic"}) {
    SCOPED_TRACE(damage);
    if (std::string(damage) == "empty") {
      std::ofstream(dir_ + "pins.shp.index", std::ios::trunc);
    } else {
      std::fstream f(dir_ + "pins.shp.index", std::ios::in | std::ios::out | std::ios::binary);
      f.write("XXXX", 4);
    }
    workspace_ = GetWorkspaceForFolder(str_t(dir_.c_str()));
    auto* reopened = workspace_->OpenDataset(str_t(u"pins"), 2);
    ASSERT_NE(reopened, nullptr);
    QueryFilter plain;
    EXPECT_EQ(rows(reopened, &plain).size(), 3u);
    workspace_->Close();
  }
  workspace_ = GetWorkspaceForFolder(str_t(dir_.c_str()));
}

TEST_F(ShapeStoreTest, AttributeFieldsAreTypedFromTheirLetters) {
  struct Case {
    const char* name;
    char letter;
    int width, decimals;
    FieldType type;
    int32_t length, out_decimals;
    const char* field_name;
  };
  const Case cases[] = {
      {"TEXT", 'C', 20, 0, FieldType::String, 0, 0, "TEXT"},
      {"N10", 'N', 10, 0, FieldType::Integer, 9, 0, "N10"},
      {"N11", 'N', 11, 0, FieldType::Double, 10, 0, "N11"},
      {"F5", 'F', 5, 0, FieldType::Integer, 4, 0, "F5"},
      {"N82", 'N', 8, 2, FieldType::Double, 7, 2, "N82"},
      {"DAY", 'D', 8, 0, FieldType::String, 0, 0, "DAY"},
      {"dWHEN", 'C', 25, 0, FieldType::Date, 0, 0, "WHEN"},
  };
  SHPHandle shp = SHPCreate((dir_ + "typed.shp").c_str(), SHPT_POINT);
  DBFHandle dbf = DBFCreate((dir_ + "typed.dbf").c_str());
  for (const Case& c : cases) DBFAddNativeFieldType(dbf, c.name, c.letter, c.width, c.decimals);
  SHPClose(shp);
  DBFClose(dbf);
  auto* d = static_cast<ShapeDataset*>(workspace_->OpenDataset(str_t(u"typed"), 2));
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const FieldDef* f = d->Field(static_cast<int32_t>(i) + 2);
    EXPECT_EQ(f->Type, static_cast<int32_t>(cases[i].type));
    EXPECT_EQ(f->Length, cases[i].length);
    EXPECT_EQ(f->Decimals, cases[i].out_decimals);
    EXPECT_EQ(f->Name.narrow(), std::string(cases[i].field_name));
    EXPECT_EQ(f->Alias.narrow(), std::string(cases[i].name));
  }

  shp = SHPCreate((dir_ + "logical.shp").c_str(), SHPT_POINT);
  dbf = DBFCreate((dir_ + "logical.dbf").c_str());
  DBFAddNativeFieldType(dbf, "FLAG", 'L', 1, 0);
  SHPClose(shp);
  DBFClose(dbf);
  EXPECT_EQ(workspace_->OpenDataset(str_t(u"logical"), 2), nullptr);
  EXPECT_EQ(workspace_->OpenDataset(str_t(u"missing"), 2), nullptr);
  EXPECT_EQ(workspace_->OpenDataset(str_t(u"typed"), 1), d);  // already open
}

// Integers reach the attribute file as shapelib writes them ("%W.0f" of the value, right-
// aligned in the field's width): the records equal those shapelib writes over them again,
// negative numbers and the narrowest and widest fields included; a value too wide for its
// field is refused as shapelib refuses it.
TEST_F(ShapeStoreTest, IntegersAreWrittenAsShapelibWritesThem) {
  const std::vector<FieldDef> fields = {field(u"ONE", FieldType::Integer, 1), field(u"MID", FieldType::Integer, 6),
                                        field(u"WIDE", FieldType::Integer, 10)};
  auto* d = static_cast<ShapeDataset*>(workspace_->CreateDataset(str_t(u"numbers.shp"), 52, fields.data(), 3, false));
  ASSERT_NE(d, nullptr);
  const int32_t values[][3] = {{0, 0, 0}, {7, -12, 2147483647}, {5, 999999, -999999999}, {9, -99999, 42}};
  for (size_t i = 0; i < std::size(values); ++i) {
    std::vector<qzd_variant_t> v(5);
    v[1].set_shape(sunvex::make_point_shape(static_cast<double>(i), 1));
    for (int k = 0; k < 3; ++k) v[2 + k].set_int32(values[i][k]);
    d->InsertFeature(v.data(), 5, i + 1 == std::size(values));
  }
  const std::string ours = dir_ + "numbers.dbf", theirs = dir_ + "theirs.dbf";
  fs::copy_file(ours, theirs);
  DBFHandle dbf = DBFOpen(theirs.c_str(), "r+b");
  ASSERT_NE(dbf, nullptr);
  ASSERT_EQ(DBFGetFieldCount(dbf), 4);  // and VALID
  for (int r = 0; r < static_cast<int>(std::size(values)); ++r) {
    for (int k = 0; k < 3; ++k) ASSERT_NE(DBFWriteIntegerAttribute(dbf, r, k, values[r][k]), 0);
    ASSERT_NE(DBFWriteIntegerAttribute(dbf, r, 3, 1), 0);
  }
  DBFClose(dbf);
  auto records = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = bytes.size() >= 10 ? static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8 : 0;
    return bytes.substr(std::min(header, bytes.size()));
  };
  EXPECT_EQ(records(ours), records(theirs));
  EXPECT_NE(records(ours).find("   -12"), std::string::npos);

  std::vector<qzd_variant_t> wide(5);
  wide[1].set_shape(sunvex::make_point_shape(5, 1));
  wide[2].set_int32(10);
  EXPECT_EQ(failure_of([&] { d->InsertFeature(wide.data(), 5, true); }), "Cannot add feature to spatial index");
}

// The bytes of a file, FNV-1a.
uint64_t file_fingerprint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t hash = 14695981039346656037u;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    hash = (hash ^ static_cast<uint8_t>(*it)) * 1099511628211u;
  }
  return hash;
}

// A pushpin table, whose first field is a text, is written as it always was: rows with every
// value, with the shape alone (the first field holds "0") and with the texts and type only
// give the same three files byte for byte.
TEST_F(ShapeStoreTest, TablesWithATextFirstKeepTheirBytes) {
  ShapeDataset* d = pins();
  ASSERT_NE(d, nullptr);
  auto full = pin(10, 20, u"Alpha", 1), bare = pin(-30, 5, u"", 0), part = pin(100, -45, u"Gamma", 3);
  d->InsertFeature(full.data(), 7, false);
  d->InsertFeature(bare.data(), 2, false);
  d->InsertFeature(part.data(), 5, true);
  const std::pair<const char*, uint64_t> files[] = {
      {"pins.dbf", 14097117625003913896u}, {"pins.shp", 14747599163989246431u}, {"pins.shx", 11651568755796149969u}};
  for (const auto& [name, fingerprint] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file_fingerprint(dir_ + name), fingerprint);
  }
}

// The row a new record makes is right for the kind of its first field: a number (integer or
// with decimals), a date of the attribute file's own kind (D), a text and a text that holds
// dates. With a value the field holds it as shapelib writes it; without one (the shape
// alone) a number field holds 0, a date field shapelib's empty date and a text "0". Either
// way the record is live and reads back. A text longer than a date or text field is refused
// before anything is written.
TEST_F(ShapeStoreTest, EveryKindOfFirstFieldMakesTheRow) {
  struct Case {
    const char* name;
    char letter;
    int width, decimals;
    std::function<void(qzd_variant_t&)> value;
    const char *with_value, *without;
    const char16_t* too_long;
    const char* refusal;
  };
  const Case cases[] = {
      {"COUNT", 'N', 6, 0, [](qzd_variant_t& v) { v.set_int32(-42); }, "   -42", "     0", nullptr, ""},
      {"SHARE", 'N', 12, 3, [](qzd_variant_t& v) { v.set_double(2.5); }, "       2.500", "       0.000", nullptr, ""},
      {"LEVEL", 'F', 8, 2, [](qzd_variant_t& v) { v.set_double(-1.25); }, "   -1.25", "    0.00", nullptr, ""},
      {"DAY", 'D', 8, 0, [](qzd_variant_t& v) { v.set_string(str_t(u"20240305")); }, "20240305", "00000000",
       u"2024-03-05", "The text of DAY is too long to be stored: 10 bytes, the column holds 8"},
      {"LABEL", 'C', 10, 0, [](qzd_variant_t& v) { v.set_string(str_t(u"abc")); }, "abc       ", "0         ",
       u"abcdefghijk", "The text of LABEL is too long to be stored: 11 bytes, the column holds 10"},
      {"dWHEN", 'C', 25, 0, [](qzd_variant_t& v) { v.set_datetime(sunvex::datetime_t(2024, 3, 5, 14, 7, 9)); },
       "2024-03-05T14:07:09      ", "0                        ", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = std::string("first_") + c.name;
    SHPHandle shp = SHPCreate((dir_ + table + ".shp").c_str(), SHPT_POINT);
    DBFHandle dbf = DBFCreate((dir_ + table + ".dbf").c_str());
    ASSERT_EQ(DBFAddNativeFieldType(dbf, c.name, c.letter, c.width, c.decimals), 0);
    ASSERT_EQ(DBFAddNativeFieldType(dbf, "VALID", 'N', 4, 0), 1);
    SHPClose(shp);
    DBFClose(dbf);
    auto* d = static_cast<ShapeDataset*>(workspace_->OpenDataset(str_t(table.c_str()), 2));
    ASSERT_NE(d, nullptr);
    std::vector<qzd_variant_t> v(3);
    v[1].set_shape(sunvex::make_point_shape(1, 2));
    c.value(v[2]);
    EXPECT_EQ(failure_of([&] { d->InsertFeature(v.data(), 3, false); }), "<nothing thrown>");
    EXPECT_EQ(failure_of([&] { d->InsertFeature(v.data(), 2, true); }), "<nothing thrown>");
    EXPECT_TRUE(d->IsLive(0));
    EXPECT_TRUE(d->IsLive(1));
    QueryFilter every;
    every.SubFields.insert(d->Field(2)->Name);
    CursorRef cursor(d, d->OpenCursor(&every));
    ASSERT_TRUE(cursor->MoveNext());
    EXPECT_EQ(cursor->ValueCell(cursor->FieldIndex(d->Field(2)->Name))->type(), v[2].type());

    if (c.too_long != nullptr) {
      std::vector<qzd_variant_t> refused = v;
      refused[2].set_string(str_t(c.too_long));
      EXPECT_EQ(failure_of([&] { d->InsertFeature(refused.data(), 3, true); }), c.refusal);
    }

    dbf = DBFOpen((dir_ + table + ".dbf").c_str(), "rb");
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(DBFGetRecordCount(dbf), 2);
    EXPECT_EQ(std::string(DBFReadTuple(dbf, 0) + 1, c.width), c.with_value);
    EXPECT_EQ(std::string(DBFReadTuple(dbf, 1) + 1, c.width), c.without);
    EXPECT_EQ(DBFReadIntegerAttribute(dbf, 1, 1), 1);
    DBFClose(dbf);
  }
}

TEST_F(ShapeStoreTest, ComputedFieldsAreFilledByTheirProvider) {
  ShapeDataset* d = pins();
  auto v = pin(12.5, 40, u"P", 1);
  d->InsertFeature(v.data(), 7, true);
  struct Lon {
    void Fill(Cursor* c, qzd_variant_t* out) { out->set_double(c->ValueCell(1)->Get<shp_t>().point(0).x); }
  } lon;
  auto def = std::make_unique<FieldDef>();
  def->Name = u"LON";
  def->Type = static_cast<int32_t>(FieldType::Double);
  d->RegisterField(std::move(def), {str_t(u"Shape")}, make_member_delegate(&lon, &Lon::Fill));
  EXPECT_TRUE(d->HasComputedField(str_t(u"LON")));
  EXPECT_EQ(d->ComputedFieldDependency(str_t(u"LON"), 0), str_t(u"Shape"));
  QueryFilter filter;
  filter.SubFields.insert(str_t(u"LON"));
  CursorRef c(d, d->OpenCursor(&filter));
  EXPECT_EQ(filter.SubFields.count(str_t(u"Shape")), 1u);
  ASSERT_TRUE(c->MoveNext());
  EXPECT_EQ(c->ValueCell(c->FieldIndex(str_t(u"LON")))->Get<double>(), 12.5);
}

TEST_F(ShapeStoreTest, WorkspacesAreSharedByFolderAndStoredAsTheirFolder) {
  EXPECT_EQ(GetWorkspaceForFolder(str_t(dir_.c_str())), workspace_);
  EXPECT_EQ(workspace_->TypeId(), 11000);
  EXPECT_NE(workspace_->QueryType(3009), nullptr);
  EXPECT_NE(workspace_->QueryType(3008), nullptr);
  EXPECT_EQ(workspace_->QueryType(3000), nullptr);
  MemoryArchive out;
  workspace_->Write(out);
  MemoryArchive in(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  EXPECT_EQ(read_shape_workspace(in), workspace_);
  MemoryArchive again(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  EXPECT_THROW(workspace_->Read(again), Pexlor::GisNotImplementedException);
  EXPECT_EQ(workspace_->TableAt(0), nullptr);
  ShapeDataset* d = pins();
  EXPECT_EQ(workspace_->TableAt(5), d);
  EXPECT_EQ(d->TypeId(), 11001);
  for (int32_t id : {11001, 3000, 3001, 3002, 3007}) EXPECT_NE(d->QueryType(id), nullptr) << id;
}

TEST(ShapeConversions, TypesBothWays) {
  struct Case {
    int shapefile;
    int32_t general;
    bool z, m;
  };
  // The Z types of the shapefile format carry M values as well.
  const Case cases[] = {{0, 0, false, false},  {1, 52, false, false}, {11, 52, true, true},  {21, 52, false, true},
                        {3, 50, false, false}, {13, 50, true, true},  {23, 50, false, true}, {5, 51, false, false},
                        {15, 51, true, true},  {25, 51, false, true}, {8, 53, false, false}, {18, 53, true, true},
                        {28, 53, false, true}, {31, 54, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shapefile);
    const int32_t code = shape_code_of_shapefile_type(c.shapefile);
    const auto info = sunvex::shape_type_decompose(code);
    EXPECT_EQ(sunvex::shape_general_type(code), c.general);
    EXPECT_EQ(info.has_z, c.z);
    EXPECT_EQ(info.has_m, c.m);
    EXPECT_EQ(shapefile_type_of_shape(code), c.shapefile);
  }
  // A general polygon code with Z and M is written as type 15.
  const int32_t zm = static_cast<int32_t>(sunvex::kShapeFlagZ | sunvex::kShapeFlagM | sunvex::kShapePolygon);
  EXPECT_EQ(shapefile_type_of_shape(zm), 15);
  EXPECT_EQ(shapefile_type_of_shape(static_cast<int32_t>(sunvex::kShapeFlagM | sunvex::kShapePoint)), 21);
  EXPECT_EQ(failure_of([] { shape_code_of_shapefile_type(2); }), "Invalid shape type");
  EXPECT_EQ(failure_of([] { shapefile_type_of_shape(7); }), "Invalid shape type");

  EXPECT_EQ(FormatIsoDate(sunvex::datetime_t(7, 1, 2, 3, 4, 5)), str_t(u"0007-01-02T03:04:05"));
  // Every date as printf's "%04d-%02d-%02dT%02d:%02d:%02d" writes it, years before 0 and
  // after 9999 included.
  const sunvex::datetime_t dates[] = {sunvex::datetime_t(2009, 3, 5, 14, 7, 0), sunvex::datetime_t(9999, 12, 31, 23, 59, 59),
                                      sunvex::datetime_t(10000, 1, 1), sunvex::datetime_t(0, 1, 1),
                                      sunvex::datetime_t::from_value(-1), sunvex::datetime_t::from_value(-123456789012),
                                      sunvex::datetime_t::from_value(INT64_C(9000000000000000))};
  for (const sunvex::datetime_t& d : dates) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(), d.hour(), d.minute(),
                  d.second());
    EXPECT_EQ(FormatIsoDate(d), str_t(text)) << text;
  }
  const sunvex::datetime_t parsed = ParseIsoDate(str_t(u"2012-03-05T14:07:09"));
  EXPECT_EQ(FormatIsoDate(parsed), str_t(u"2012-03-05T14:07:09"));
  EXPECT_EQ(parsed.millisecond(), 0);
}

TEST(ShapeConversions, ShapelibObjectsRoundTrip) {
  // A polygon Z with M of two parts, through GeometryToShape and ShapeToGeometry.
  const double x[] = {0, 0, 10, 10, 0, 2, 2, 3, 2};
  const double y[] = {0, 10, 10, 0, 0, 2, 3, 3, 2};
  const double z[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double m[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const int starts[] = {0, 5};
  ShpObject object(SHPCreateObject(SHPT_POLYGONZ, 4, 2, starts, nullptr, 9, x, y, z, m));
  shp_t shape;
  ShapeToGeometry(object.get(), shape);
  EXPECT_EQ(shape.general_type(), sunvex::kShapePolygon);
  EXPECT_TRUE(shape.has_z());
  EXPECT_EQ(shape.num_parts(), 2);
  EXPECT_EQ(shape.part_start(1), 5);
  EXPECT_EQ(shape.point(7).x, 3);
  double z7;
  std::memcpy(&z7, shape.z_values() + 8 * 7, 8);
  EXPECT_EQ(z7, 8);
  ShpObject back = GeometryToShape(3, shape);
  EXPECT_EQ(back->nSHPType, SHPT_POLYGONZ);
  EXPECT_EQ(back->nShapeId, 3);
  EXPECT_EQ(back->nParts, 2);
  EXPECT_EQ(back->panPartStart[1], 5);
  EXPECT_EQ(back->padfZ[7], 8);
  EXPECT_EQ(back->padfY[6], 3);
}

// Real shapefiles that no one here wrote: every shape and attribute read through a cursor
// equals what shapelib reads.
TEST(ShapeStoreRealData, CursorsReadWhatShapelibReads) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/shape_real_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern + "/";
  ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(dir.c_str()));
  for (const char* stem : {"nc", "storms_xyzm", "naturalearth_lowres"}) {
    SCOPED_TRACE(stem);
    for (const char* ext : {".shp", ".shx", ".dbf"}) {
      const std::string from = std::string(TRELMOSS_DATA_DIR) + "/" + stem + ext;
      ASSERT_TRUE(fs::exists(from)) << "missing test data: " << from;
      fs::copy_file(from, dir + stem + ext);
    }
    auto* d = static_cast<ShapeDataset*>(ws->OpenDataset(str_t(stem), 2));
    ASSERT_NE(d, nullptr);
    SHPHandle shp = SHPOpen((dir + stem + ".shp").c_str(), "rb");
    DBFHandle dbf = DBFOpen((dir + stem + ".dbf").c_str(), "rb");
    int count = 0;
    SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
    SpatialFilter all(str_t(u"Shape"), bbox_t{}, nullptr, str_t(), 0, 0);
    for (int32_t i = 0; i < d->FieldCount(); ++i) all.SubFields.insert(d->Field(i)->Name);
    CursorRef c(d, d->OpenCursor(&all));
    int record = 0;
    int mismatches = 0;
    while (c->MoveNext()) {
      ShpObject o(SHPReadObject(shp, record));
      const shp_t& s = c->ValueCell(1)->Get<shp_t>();
      if (s.num_points() != o->nVertices) ++mismatches;
      for (int v = 0; v < o->nVertices && v < s.num_points(); ++v) {
        if (s.point(v).x != o->padfX[v] || s.point(v).y != o->padfY[v]) ++mismatches;
      }
      for (int f = 0; f < DBFGetFieldCount(dbf); ++f) {
        const qzd_variant_t& value = *c->ValueCell(f + 2);
        switch (value.type()) {
          case qzd::variant_type::kString: {
            // Tables without a code page mark hold UTF-8, or Latin-1 where a text is not UTF-8.
            const char* text = DBFReadStringAttribute(dbf, record, f);
            const str_t expected = DBFGetCodePage(dbf) == nullptr
                                       ? str_t(std::u16string_view(platform::utf8_or_latin1_to_utf16(text)))
                                       : sunvex::string_from_utf8_system(text);
            if (value.Get<str_t>() != expected) ++mismatches;
            break;
          }
          case qzd::variant_type::kDouble:
            if (value.Get<double>() != DBFReadDoubleAttribute(dbf, record, f)) ++mismatches;
            break;
          case qzd::variant_type::kInt32:
            if (value.Get<int32_t>() != static_cast<int32_t>(DBFReadDoubleAttribute(dbf, record, f))) ++mismatches;
            break;
          default:
            break;
        }
      }
      ++record;
    }
    EXPECT_EQ(record, count);
    EXPECT_EQ(mismatches, 0);
    SHPClose(shp);
    DBFClose(dbf);
  }
  ws->Close();
  fs::remove_all(dir);
}


// A copy of real shapefiles in a folder of its own.
class RealDataFolder {
 public:
  explicit RealDataFolder(std::initializer_list<const char*> stems) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/shape_view_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern + "/";
    for (const char* stem : stems) {
      for (const char* ext : {".shp", ".shx", ".dbf"}) {
        const std::string from = std::string(TRELMOSS_DATA_DIR) + "/" + stem + ext;
        if (!fs::exists(from)) throw std::runtime_error("missing test data: " + from);
        fs::copy_file(from, dir + stem + ext);
      }
    }
    workspace = GetWorkspaceForFolder(str_t(dir.c_str()));
  }
  ~RealDataFolder() {
    workspace->Close();
    fs::remove_all(dir);
  }
  // The "name" of every record a spatial filter over the rectangle finds.
  std::set<std::u16string> names_in(const char* stem, const bbox_t& box) {
    auto* d = static_cast<ShapeDataset*>(workspace->OpenDataset(str_t(stem), 2));
    std::set<std::u16string> out;
    if (d == nullptr) return out;
    SpatialFilter filter(str_t(u"Shape"), box, nullptr, str_t(), 0, 0);
    filter.SubFields.insert(str_t(u"name"));
    CursorRef c(d, d->OpenCursor(&filter));
    const int32_t name = c->FieldIndex(str_t(u"name"));
    if (name < 0) throw std::runtime_error("no field \"name\"");
    while (c->MoveNext()) out.insert(std::u16string(c->ValueCell(name)->Get<str_t>().view()));
    return out;
  }
  std::string dir;
  ShapeWorkspace* workspace = nullptr;
};

// Lines and areas are found by their own bounding boxes, not by the first vertex the index
// holds: Russia starts at x = 180.00000000000006 and still shows in a world view, and a view
// of 30 degrees finds every country whose outline's box meets it.
TEST(ShapeStoreRealData, AreasAreFoundByTheirOwnBoundingBoxes) {
  RealDataFolder data({"naturalearth_lowres"});
  const std::set<std::u16string> world = data.names_in("naturalearth_lowres", bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90});
  EXPECT_EQ(world.count(u"Russia"), 1u);
  EXPECT_EQ(world.size(), 177u);

  const bbox_t view{sunvex::kBoxFinite, 0, 30, 40, 70};  // Europe
  std::set<std::u16string> expected;
  SHPHandle shp = SHPOpen((data.dir + "naturalearth_lowres.shp").c_str(), "rb");
  DBFHandle dbf = DBFOpen((data.dir + "naturalearth_lowres.dbf").c_str(), "rb");
  ASSERT_NE(shp, nullptr);
  const int name_field = DBFGetFieldIndex(dbf, "name");
  for (int i = 0; i < shp->nRecords; ++i) {
    ShpObject o(SHPReadObject(shp, i));
    if (o->dfXMin <= view.xmax && o->dfXMax >= view.xmin && o->dfYMin <= view.ymax && o->dfYMax >= view.ymin) {
      expected.insert(platform::utf8_or_latin1_to_utf16(DBFReadStringAttribute(dbf, i, name_field)));
    }
  }
  SHPClose(shp);
  DBFClose(dbf);
  const std::set<std::u16string> found = data.names_in("naturalearth_lowres", view);
  EXPECT_GT(found.size(), 25u);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.count(u"Germany"), 1u);
  EXPECT_EQ(found.count(u"Russia"), 1u);
  // A view that no box meets finds nothing.
  EXPECT_TRUE(data.names_in("naturalearth_lowres", bbox_t{sunvex::kBoxFinite, -170, -160, -60, -55}).empty());
}

// A table without a code page mark whose texts are not UTF-8 holds Latin-1.
TEST(ShapeStoreRealData, UnmarkedAttributeTextsThatAreNotUtf8AreLatin1) {
  RealDataFolder data({"naturalearth_cities"});
  const std::set<std::u16string> cities = data.names_in("naturalearth_cities", bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90});
  EXPECT_EQ(cities.count(u"Reykjav\u00edk"), 1u);
  EXPECT_EQ(cities.count(u"S\u00e3o Paulo"), 1u);
  for (const std::u16string& name : cities) EXPECT_EQ(name.find(u'\ufffd'), std::u16string::npos);
}

TEST_F(ShapeStoreTest, RecordsOfAnUnknownShapeTypeReadAsNullShapes) {
  ShapeDataset* d = static_cast<ShapeDataset*>(workspace_->CreateDataset(str_t(u"odd"), 52, kPinFields.data(), 5, false));
  ASSERT_NE(d, nullptr);
  std::vector<qzd_variant_t> values(7);
  values[1].set_shape(sunvex::make_point_shape(3, 4));
  d->InsertFeature(values.data(), 7, false);
  values[1].set_shape(sunvex::make_point_shape(5, 6));
  d->InsertFeature(values.data(), 7, true);
  workspace_->Close();
  // The first record's type (after the 100-byte file header and the 8-byte record header)
  // becomes 7, which no shapefile has.
  {
    std::fstream f(dir_ + "odd.shp", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(108);
    const char seven[4] = {7, 0, 0, 0};
    f.write(seven, 4);
  }
  workspace_ = GetWorkspaceForFolder(str_t(dir_.c_str()));
  d = static_cast<ShapeDataset*>(workspace_->OpenDataset(str_t(u"odd"), 2));
  ASSERT_NE(d, nullptr);
  SpatialFilter all(str_t(u"Shape"), bbox_t{}, nullptr, str_t(), 0, 0);
  all.SubFields.insert(str_t(u"Shape"));
  CursorRef c(d, d->OpenCursor(&all));
  std::vector<int32_t> types;
  while (c->MoveNext()) types.push_back(c->ValueCell(1)->Get<shp_t>().type());
  EXPECT_EQ(types, (std::vector<int32_t>{0, 1}));
}

TEST_F(ShapeStoreTest, DatasetNamesStayInsideTheFolder) {
  EXPECT_EQ(workspace_->CreateDataset(str_t(u"pins"), 52, kPinFields.data(), 5, true), nullptr);  // create only
  fs::create_directories(dir_ + "sub");
  for (const char16_t* name : {u"../pins", u"sub/pins", u"..", u".", u"sub\\pins"}) {
    SCOPED_TRACE(platform::utf16_to_utf8(name));
    EXPECT_EQ(workspace_->OpenDataset(str_t(name), 2), nullptr);
    EXPECT_EQ(failure_of([&] { workspace_->CreateDataset(str_t(name), 52, kPinFields.data(), 5, true); }),
              "Name of dataset is not valid");
  }
  EXPECT_TRUE(fs::is_empty(dir_ + "sub"));
  EXPECT_NE(workspace_->OpenDataset(str_t(u"pins"), 2), nullptr);
}

// Where the shapefile's folder cannot hold the index file (here a folder stands in its way,
// which stops writes even for the superuser), the index is made in the cache folder.
TEST_F(ShapeStoreTest, TheIndexGoesToTheCacheFolderWhenItCannotBeBesideTheShapefile) {
  ShapeDataset* d = static_cast<ShapeDataset*>(workspace_->CreateDataset(str_t(u"pins"), 52, kPinFields.data(), 5, false));
  ASSERT_NE(d, nullptr);
  std::vector<qzd_variant_t> values(7);
  values[1].set_shape(sunvex::make_point_shape(10, 20));
  d->InsertFeature(values.data(), 7, true);
  workspace_->Close();
  fs::remove(dir_ + "pins.shp.index");
  fs::create_directories(dir_ + "pins.shp.index");
  const std::string cache = dir_ + "cache";
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  workspace_ = GetWorkspaceForFolder(str_t(dir_.c_str()));
  workspace_->DefaultExtent = bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90};
  d = static_cast<ShapeDataset*>(workspace_->OpenDataset(str_t(u"pins"), 2));
  if (saved != nullptr) {
    setenv("XDG_CACHE_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  ASSERT_NE(d, nullptr);
  size_t cached = 0;
  for (const auto& e : fs::directory_iterator(cache + "/trelmoss/shp-index")) {
    cached += e.path().string().ends_with(".shp.index") && fs::file_size(e.path()) > 0 ? 1 : 0;
  }
  EXPECT_EQ(cached, 1u);
  SpatialFilter near(str_t(u"Shape"), bbox_t{sunvex::kBoxFinite, 5, 15, 15, 25}, nullptr, str_t(), 0, 0);
  near.SubFields.insert(str_t(u"Shape"));
  CursorRef c(d, d->OpenCursor(&near));
  ASSERT_TRUE(c->MoveNext());
  EXPECT_EQ(c->ValueCell(1)->Get<shp_t>().point(0).x, 10);
  EXPECT_FALSE(c->MoveNext());
}

// A caller's own static (made before the first workspace, so destroyed after the library's
// statics at exit) closes its workspace while the process exits: the exit is clean and the
// rows written before it are in the files.
struct ExitTimeTable {
  std::string folder;
  ~ExitTimeTable() { GetWorkspaceForFolder(str_t(folder.c_str()))->Close(); }
};

void write_one_pin_then_exit(const std::string& folder) {
  static std::unique_ptr<ExitTimeTable> held;
  held = std::make_unique<ExitTimeTable>();
  held->folder = folder;
  ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(folder.c_str()));
  ws->DefaultExtent = bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90};
  auto* d = static_cast<ShapeDataset*>(ws->CreateDataset(str_t(u"pins"), 52, kPinFields.data(), 5, false));
  if (d == nullptr) std::_Exit(3);
  std::vector<qzd_variant_t> v(7);
  v[1].set_shape(sunvex::make_point_shape(37.62, 55.75));
  v[2].set_string(str_t(u"kept"));
  v[4].set_int32(1);
  d->InsertFeature(v.data(), 7, true);
  std::exit(0);
}

TEST(ShapeWorkspaceExit, AWorkspaceClosedByAStaticAtExitEndsTheProcessCleanly) {
  // The child runs this program again from its start, so nothing here has made the
  // library's statics before the child's own static is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* tmp = std::getenv("TMPDIR");
  const char* inherited = std::getenv("SHAPE_EXIT_TEST_DIR");
  std::string folder;
  if (inherited != nullptr) {
    folder = inherited;
  } else {
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/shape_exit_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern + "/";
    setenv("SHAPE_EXIT_TEST_DIR", folder.c_str(), 1);
  }
  EXPECT_EXIT(write_one_pin_then_exit(folder), ::testing::ExitedWithCode(0), "");
  unsetenv("SHAPE_EXIT_TEST_DIR");
  DBFHandle dbf = DBFOpen((folder + "pins.dbf").c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  EXPECT_EQ(DBFGetRecordCount(dbf), 1);
  EXPECT_STREQ(DBFReadStringAttribute(dbf, 0, 0), "kept");
  DBFClose(dbf);
  fs::remove_all(folder);
}


}  // namespace
