// test-label: geodata threads
// The database workspace end to end on database files written by the table-level test
// writer: a "Roads" table with names, classes and shapes under a grid index, the project
// table with the meta information and value domains, and a tile table. Opened plain, as a
// database appended to another file, and with a key; the files never change.
#include "geodata/db_workspace.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/archive.h"
#include "db/codecs/coder_factory.h"
#include "db/file/page_cipher.h"
#include "db/query/shape_clip.h"
#include "geodata/db_cursor.h"
#include "geodata/db_raster_dataset.h"
#include "geodata/db_table.h"
#include "geodata/draw_query.h"
#include "geodata/query_filter.h"
#include "geodata/raster_tile_cache.h"
#include "geodata/spatial_reference.h"
#include "tests/geodata/shape_maker.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace Pexlor::GeoDatabase;
using geo_test::box;
using sunvex::str_t;
using testsupport::cell_value_t;

// Row i of "Roads", counted from zero, is named "road i+1", has object id i+1 and class i % 3.
// Several expected lists below are written out by hand for this count and these rules, so a change
// here means working them out again.
constexpr int kRoads = 60;

// A fixed pseudo-random sequence (the same on every machine).
struct lcg_t {
  // The seed, and then the whole state of the sequence. Two generators started with the same value
  // give the same numbers.
  uint64_t state;
  double next(double lo, double hi) {
    // Unsigned 64-bit arithmetic wraps modulo 2^64 by definition, which is what makes the sequence
    // the same everywhere.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the upper 53 bits, as many as a double holds exactly, and 9007199254740992
    // is 2^53, so the fraction lies in [0, 1). With lo = 0 and hi = 5 a fraction of 0.5 gives 2.5.
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Each road is a random walk inside the square from 0 to 100. The seed is fixed, so every call
// returns the same shapes, and adding or removing one call of next changes all the values drawn
// after it.
std::vector<sunvex::shp_t> road_shapes() {
  lcg_t r{42};
  std::vector<sunvex::shp_t> out;
  for (int i = 0; i < kRoads; ++i) {
    std::vector<double> xy;
    double x = r.next(0, 100), y = r.next(0, 100);
    // The draw from [0, 5) is cut down to 0 to 4, so a road has 2 to 6 points.
    const int n = 2 + static_cast<int>(r.next(0, 5));
    for (int k = 0; k < n; ++k) {
      xy.insert(xy.end(), {x, y});
      // The clamp keeps the roads within the extent of 0 to 100 that the grid index is declared
      // with in database_bytes. The step is drawn after the point is stored, so the last step of a
      // road goes unused.
      x = std::clamp(x + r.next(-15, 15), 0.0, 100.0);
      y = std::clamp(y + r.next(-15, 15), 0.0, 100.0);
    }
    out.push_back(testsupport::polyline_shape(xy));
  }
  return out;
}

std::u16string road_name(int i) {
  std::u16string name = u"road ";
  // Widening char by char is enough here, since to_string gives nothing but ASCII digits.
  for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
  return name;
}

// The Body of the "MetaInfo" row: a property set written through an archive in memory. The bytes
// are copied out because the archive ends with the function.
std::vector<uint8_t> meta_body() {
  PropertySet set;
  set.Set(u"Publisher", qzd::qzd_variant_t().set_string(str_t(u"Survey Office")));
  MemoryArchive a;
  set.Write(a);
  return {a.bytes().begin(), a.bytes().end()};
}

std::vector<uint8_t> domains_body() {
  MemoryArchive a;
  archive_write_vluint7(a, 1);
  archive_write_u8(a, 1);
  CodedValueDomain d;
  // This name has to match the DomainName given in the properties of the CLASS column, as the test
  // of the fields expects that column to lead to this very domain.
  d.Name = u"RoadClasses";
  d.Write(a);
  return {a.bytes().begin(), a.bytes().end()};
}

// Given to the test writer as its key check, so the check value in a keyed file is computed by the
// library's own rc4_state_check. The 256 bytes of the permutation fill the state; its other
// members stay zero.
uint32_t production_fold(const uint8_t* permutation) {
  qzd::rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return qzd::rc4_state_check(state);
}

// Used on both sides: database_bytes writes the keyed file with it and the first test opens that
// file with it.
const std::vector<uint8_t> kKey = {'s', 'e', 'c', 'r', 'e', 't'};

// The samples of tile t: one band of bytes, a pattern of its own per tile.
constexpr int kTileSide = 16;
std::vector<uint8_t> tile_pixels(int t) {
  std::vector<uint8_t> pixels(kTileSide * kTileSide);
  // The largest value is 3 * 40 + 30 = 150, so nothing is lost in the cast to a byte. The tiles
  // use separate ranges (0 to 30, 40 to 70, 80 to 110, 120 to 150), so samples of one tile cannot
  // pass for another's. Sample 5 of tile 2 is 80 + 35 % 31 = 84.
  for (int i = 0; i < kTileSide * kTileSide; ++i) pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(t * 40 + (i * 7) % 31);
  return pixels;
}

// Builds the whole database in memory. The keyed and the plain form hold the same tables and
// indexes and differ only in the key set at the end.
testsupport::Bytes database_bytes(bool keyed) {
  qzd::install_column_coders();  // the full-text rows below are encoded before the tables
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{
      u"Roads",
      u"",
      {{u"NAME", 7, u""},
       {u"CLASS", 2, u"DomainName=RoadClasses;"},
       {u"Shape", 8, u"projection_string_proj4=+proj=longlat +datum=WGS84 +no_defs;"}},
      {}};
  const auto shapes = road_shapes();
  // The order of the rows decides their object ids: the first row gets 1. Road 1 has class 0, road
  // 2 class 1, road 3 class 2, road 4 class 0 again.
  for (int i = 0; i < kRoads; ++i) roads.rows.push_back({road_name(i + 1), int64_t{i % 3}, shapes[static_cast<size_t>(i)]});
  testsupport::table_spec_t projects{u"$$Projects$$", u"", {{u"Name", 7, u""}, {u"Description", 7, u""}, {u"Body", 9, u""}}, {}};
  // The test that walks the entries expects these two rows in the order in which they are added
  // here.
  projects.rows.push_back({std::u16string(u"WorkspaceDomains"), std::u16string(u""), testsupport::blob_value_t{domains_body()}});
  projects.rows.push_back({std::u16string(u"MetaInfo"), std::u16string(u"about"), testsupport::blob_value_t{meta_body()}});
  testsupport::table_spec_t tiles{u"Tiles", u"", {{u"Shape", 8, u""}, {u"Raster", 10, u"resolution=2.5;"}}, {}};
  testsupport::table_spec_t bare{u"BareTiles", u"", {{u"Shape", 8, u""}, {u"Raster", 10, u""}}, {}};
  testsupport::table_spec_t flat{u"Flat", u"", {{u"Shape", 8, u""}, {u"N", 2, u""}}, {}};
  for (int t = 0; t < 4; ++t) {
    // The tiles form a two by two square, with t / 2 a whole-number division: tile 1 starts at
    // (50, 0), tile 2 at (0, 50) and tile 3 at (50, 50).
    const double x = 50.0 * (t % 2), y = 50.0 * (t / 2);
    // The footprint is a closed line of five points and not a filled area, so a window lying
    // wholly inside a tile touches no part of its shape.
    const sunvex::shp_t square = testsupport::polyline_shape({x, y, x + 50, y, x + 50, y + 50, x, y + 50, x, y});
    const std::vector<uint8_t> pixels = tile_pixels(t);
    // The lossless record lets the raster test compare the decoded samples one by one with
    // tile_pixels.
    tiles.rows.push_back({square, testsupport::raster_value_t{raster_test::lossless_record(pixels.data(), kTileSide, 1, 8, 1)}});
    // The row stops after its shape, so its Raster column has no value. "Flat" below has no raster
    // column at all; the raster test tells these two cases apart.
    bare.rows.push_back({square});
    flat.rows.push_back({square, int64_t{t}});
  }
  spec.tables = {roads, projects, tiles, bare, flat};
  // The four tables with a Shape column each get a grid index of their own. Its extent of 0 to 100
  // covers the roads and the tiles alike.
  for (const char16_t* t : {u"Roads", u"Tiles", u"BareTiles", u"Flat"})
    spec.indexes.push_back({std::u16string(t) + u"$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=100;ymax=100;ncells=400;", {8},
                            {{t, u"", {u"Shape"}}}});
  std::vector<testsupport::fulltext_text_t> texts;
  // The word "Harbour" goes only into the indexed text, while the NAME column still reads "road
  // 1". A search for it can therefore succeed only through the full-text index. It is put before
  // rows 0, 7, 14 and so on, which have the ids 1, 8, 15.
  for (int i = 0; i < kRoads; ++i) texts.push_back({0, 0, i + 1, i % 7 == 0 ? u"Harbour " + road_name(i + 1) : road_name(i + 1)});
  // The index's parameter string is needed for its entry in spec.indexes before the real container
  // exists. The index is therefore written once into this scratch container for its params, and
  // again into the database by spec.more, from the same ft and texts.
  testsupport::ContainerWriter scratch(8192);
  testsupport::fulltext_index_spec_t ft;
  ft.name = u"NAMES";
  spec.indexes.push_back({u"NAMES", 261, 4, testsupport::write_fulltext_index(scratch, ft, texts).params(), {7},
                          {{u"Roads", u"", {u"NAME"}}}});
  // The texts and the index description are captured by value, so the callback does not depend on
  // the locals of this function.
  spec.more = [keyed, texts, ft](testsupport::ContainerWriter& w) {
    testsupport::write_fulltext_index(w, ft, texts);
    if (keyed) w.set_key(kKey, production_fold);
  };
  return testsupport::build_database(spec);
}

// Turns a shape into text so that shapes can be compared and kept in maps. A bar opens each part,
// so the same points split into other parts give another text. A shape without parts gives the
// empty string, which the callers take as nothing to draw.
std::string points_of(const sunvex::shp_t& s) {
  std::string out;
  char buf[64];
  for (int32_t p = 0; p < s.num_parts(); ++p) {
    out += "|";
    for (int32_t i = s.part_start(p); i < s.part_start(p) + s.part_size(p); ++i) {
      const auto pt = s.point(i);
      // Seventeen significant digits tell any two different doubles apart, so equal text means
      // equal coordinates to the last bit. One number takes at most 24 characters, so a pair with
      // its space and comma fits well into the 64 bytes.
      std::snprintf(buf, sizeof buf, "%.17g %.17g,", pt.x, pt.y);
      out += buf;
    }
  }
  return out;
}

// Gives each test a directory, the files it wrote and the workspaces it opened, while the two
// database images are shared by the suite. Tests should open files through open(), or TearDown
// neither closes the workspace nor compares the file.
class DbWorkspaceFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Built once for the suite, since the tests only copy these bytes into files of their own.
    plain_ = new testsupport::Bytes(database_bytes(false));
    keyed_ = new testsupport::Bytes(database_bytes(true));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete keyed_;
  }

  // Writes the file and opens it; the file's bytes are checked when the test ends.
  DbWorkspace* open(const std::string& name, const testsupport::Bytes& bytes, const std::vector<uint8_t>& key = {}) {
    const std::string path = dir_.file(name);
    storage_test::write_bytes(path, bytes);
    // Recorded before the file is opened, so a file that fails to open is compared at the end as
    // well.
    files_.emplace_back(path, bytes);
    // An empty key is passed as a null pointer with length zero, which is how a database is opened
    // without a key.
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(name)), key.empty() ? nullptr : key.data(),
                                        static_cast<int32_t>(key.size()));
    // Only workspaces that did open are kept for closing; a null result goes back to the test,
    // which has to check it.
    if (ws != nullptr) opened_.push_back(ws);
    return ws;
  }

  void TearDown() override {
    // The workspaces are closed before the files are compared, so a write made while closing would
    // be noticed too.
    for (DbWorkspace* ws : opened_) ws->Close();
    for (const auto& [path, bytes] : files_) EXPECT_TRUE(storage_test::read_bytes(path) == bytes) << path;
  }

  // NAME -> clipped shape points of every row with a non-empty shape.
  static std::map<std::string, std::string> clipped_rows(DbTable& roads, const sunvex::bbox_t& window, const char16_t* where) {
    // No reference is given, so the shapes come in the table's own coordinates.
    SpatialFilter filter(str_t(u"Shape"), window, nullptr, str_t(where), 0, 1);
    filter.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
    CursorRef cursor(&roads, roads.OpenCursor(&filter));
    std::map<std::string, std::string> out;
    // A cursor that could not be opened gives an empty map, which the callers see as a mismatch
    // with what they expect.
    if (!cursor) return out;
    const int32_t name = cursor->FieldIndex(str_t(u"NAME"));
    const int32_t shape = cursor->FieldIndex(str_t(u"Shape"));
    cursor->Reset();
    // The bound of 1000 rows ends the loop even if MoveNext kept returning true; the test then
    // fails rather than hangs. The other cursor loops here have such a bound for the same reason.
    for (int n = 0; cursor->MoveNext() && n < 1000; ++n) {
      qzd::qzd_variant_t v, s;
      cursor->GetValue(name, v);
      cursor->GetValue(shape, s);
      // A row whose shape was clipped away may come with an empty value instead of a shape. Both
      // cases end as the empty string and are left out.
      const std::string points = s.type() == qzd::variant_type::kShape ? points_of(s.Get<sunvex::shp_t>()) : "";
      if (!points.empty()) out[v.Get<str_t>().narrow()] = points;
    }
    return out;
  }

  static inline testsupport::Bytes* plain_ = nullptr;
  static inline testsupport::Bytes* keyed_ = nullptr;
  storage_test::temp_dir_t dir_;
  std::vector<std::pair<std::string, testsupport::Bytes>> files_;
  std::vector<DbWorkspace*> opened_;
};

TEST_F(DbWorkspaceFileTest, OpensPlainAppendedAndKeyedDatabasesWithoutWritingThem) {
  // 4096 bytes of filler stand before the database, so the workspace has to find where the
  // database starts inside the file.
  testsupport::Bytes appended(4096, 'X');
  appended.insert(appended.end(), plain_->begin(), plain_->end());
  struct case_t {
    const char* name;
    const testsupport::Bytes* bytes;
    std::vector<uint8_t> key;
  };
  const case_t cases[] = {{"plain.db", plain_, {}}, {"host.bin", &appended, {}}, {"keyed.db", keyed_, kKey}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    DbWorkspace* ws = open(c.name, *c.bytes, c.key);
    ASSERT_NE(ws, nullptr);
    // Read after opening and compared after the rows are read, so this pair covers the reading
    // alone. The comparison in TearDown goes back to the bytes first written.
    const auto before = storage_test::read_bytes(dir_.file(c.name));
    auto* roads = query_type<FeatureClass>(ws->OpenDataset(str_t(u"Roads"), 2), geo_type_ids::kFeatureClass);
    ASSERT_NE(roads, nullptr);
    QueryFilter all;
    all.SubFields = {str_t(u"NAME")};
    CursorRef cursor(roads, roads->OpenCursor(&all));
    int rows = 0;
    for (cursor->Reset(); cursor->MoveNext() && rows < 1000;) ++rows;
    EXPECT_EQ(rows, kRoads);
    EXPECT_EQ(storage_test::read_bytes(dir_.file(c.name)), before);
  }
  // The same path gives the same workspace; the keyed file does not open without its key.
  EXPECT_EQ(DbWorkspace::Open(str_t(dir_.wfile("plain.db")), nullptr, 0), opened_[0]);
  // A file under a new name is needed: keyed.db is still open from the loop, and a path that is
  // already open gives its workspace again.
  storage_test::write_bytes(dir_.file("keyed2.db"), *keyed_);
  EXPECT_EQ(DbWorkspace::Open(str_t(dir_.wfile("keyed2.db")), nullptr, 0), nullptr);
}

TEST_F(DbWorkspaceFileTest, ReadsMetaInformationDomainsAndFields) {
  DbWorkspace* ws = open("meta.db", *plain_);
  ASSERT_NE(ws, nullptr);
  ASSERT_TRUE(ws->MetaInfo().Has(u"Publisher"));
  EXPECT_EQ(std::string(ws->MetaInfo().Get(u"Publisher").Get<str_t>().narrow()), "Survey Office");
  CodedValueDomain* classes = ws->Domains().Find(str_t(u"RoadClasses"));
  ASSERT_NE(classes, nullptr);

  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  ASSERT_NE(roads, nullptr);
  std::string fields;
  for (int32_t i = 0; i < roads->FieldCount(); ++i)
    fields += std::string(roads->Field(i)->Name.narrow()) + ":" + std::to_string(roads->Field(i)->Type) + " ";
  // These are the numbers the workspace reports, not those written in the file: NAME is written
  // with type 7 and reported as 5, while 7 here belongs to the object id column, which the table
  // adds in front by itself.
  EXPECT_EQ(fields, "$OBJECTID$:7 NAME:5 CLASS:2 Shape:8 ");
  // The field is found although its name is written in lower case, and its domain is the same
  // object the workspace lists, not an equal copy.
  EXPECT_EQ(roads->FieldByName(str_t(u"class"))->Domain, classes);
  // The cache returns one object per definition text, so comparing pointers shows that the table
  // took exactly the text after "projection_string_proj4=", without the closing semicolon.
  ASSERT_NE(roads->Geo().spatial_reference, nullptr);
  EXPECT_EQ(roads->Geo().spatial_reference,
            SpatialReferenceCache::Instance().Get(str_t(u"+proj=longlat +datum=WGS84 +no_defs")));

  // The entries can be walked again by the caller.
  ws->FirstEntry();
  std::vector<std::string> names;
  while (ws->NextEntry() && names.size() < 10) names.push_back(ws->EntryName()->narrow());
  ws->EndEntries();
  EXPECT_EQ(names, (std::vector<std::string>{"WorkspaceDomains", "MetaInfo"}));
}

TEST_F(DbWorkspaceFileTest, ClippedShapesInAWindowMatchABruteForceClip) {
  DbWorkspace* ws = open("clip.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  ASSERT_NE(roads, nullptr);
  // The stored shapes (coordinates as the shape coder keeps them), in row order.
  std::vector<sunvex::shp_t> shapes;
  // Read back without a window, so neither the index nor the clipping of the cursor takes part in
  // the values used as reference.
  QueryFilter all;
  all.SubFields = {str_t(u"Shape")};
  CursorRef stored(roads, roads->OpenCursor(&all));
  for (stored->Reset(); stored->MoveNext() && shapes.size() < 1000;) {
    qzd::qzd_variant_t v;
    stored->GetValue(0, v);
    shapes.push_back(v.Get<sunvex::shp_t>());
  }
  ASSERT_EQ(shapes.size(), static_cast<size_t>(kRoads));
  // A window in the middle, the whole extent, and a small one near the edge. The odd bounds make
  // the clip cut through lines at computed points.
  const sunvex::bbox_t windows[] = {box(23.7, 31.3, 61.9, 58.2), box(0, 0, 100, 100), box(90.5, 2.25, 99.75, 12.5)};
  for (const auto& w : windows) {
    for (const char16_t* where : {u"", u"CLASS = 2"}) {
      std::map<std::string, std::string> expected;
      for (int i = 0; i < kRoads; ++i) {
        // Row i has class i % 3, so "CLASS = 2" leaves the rows 2, 5, 8 and so on, which are road
        // 3, road 6, road 9.
        if (where[0] != 0 && i % 3 != 2) continue;
        const std::string points = points_of(qzd::clip_shape(shapes[static_cast<size_t>(i)], {w.xmin, w.ymin, w.xmax, w.ymax}, 0));
        if (!points.empty()) expected[str_t(road_name(i + 1)).narrow()] = points;
      }
      // Two empty maps would compare equal and prove nothing, so each window has to catch at least
      // one road.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(clipped_rows(*roads, w, where), expected);
    }
  }
}

// Records the NAME of each row it is handed and asks ForEach to stop after the n-th. With -1 the
// count never matches, so all rows are walked.
class StopAfter final : public RowCallback {
 public:
  explicit StopAfter(int n) : n_(n) {}
  void invoke(Cursor* cursor, bool* keep) override {
    qzd::qzd_variant_t v;
    cursor->GetValue(cursor->FieldIndex(str_t(u"NAME")), v);
    seen.push_back(v.type() == qzd::variant_type::kString ? v.Get<str_t>().narrow() : "?");
    // Only the stop is written; otherwise keep stays as the caller set it. The row that triggers
    // the stop has already been recorded, so StopAfter(2) sees two rows.
    if (static_cast<int>(seen.size()) == n_) *keep = false;
  }
  bool equals(const basic_delegate&) const override { return false; }
  std::vector<std::string> seen;

 private:
  int n_;
};

TEST_F(DbWorkspaceFileTest, ForEachHandsRowsToTheCallbackUntilItStops) {
  DbWorkspace* ws = open("foreach.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  ASSERT_NE(roads, nullptr);
  // Taken before the first ForEach, so the comparison below shows that no row handle is left over,
  // either after an early stop or after a full walk.
  const size_t handles = live_row_handles();
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
  StopAfter two(2);
  roads->ForEach(&filter, two);
  EXPECT_EQ(two.seen, (std::vector<std::string>{"road 1", "road 2"}));
  StopAfter all(-1);
  roads->ForEach(&filter, all);
  EXPECT_EQ(all.seen.size(), static_cast<size_t>(kRoads));
  EXPECT_EQ(live_row_handles(), handles);
  // Two walks leave one free block: the second took up the block the first had given back.
  EXPECT_EQ(roads->FreeCursorBlockCount(), 1u);

  // Object ids: with a clause they join the statement, without one the select by ids
  // delivers them.
  QueryFilter ids(str_t(u"CLASS = 1"));
  ids.SubFields = {str_t(u"NAME")};
  ids.ObjectIds = {2, 3, 5};
  // The first pass joins the ids 2, 3 and 5 with CLASS = 1. Road 3 has class 2 and drops out,
  // which leaves 2 and 5. The clause is then emptied, and the second pass gets all three ids.
  for (int pass = 0; pass < 2; ++pass) {
    CursorRef cursor(roads, roads->OpenCursor(&ids));
    std::vector<std::string> names;
    qzd::qzd_variant_t v;
    for (cursor->Reset(); cursor->MoveNext() && names.size() < 10;) {
      cursor->GetValue(0, v);
      names.push_back(v.Get<str_t>().narrow());
    }
    EXPECT_EQ(names, pass == 0 ? (std::vector<std::string>{"road 2", "road 5"})
                               : (std::vector<std::string>{"road 2", "road 3", "road 5"}));
    ids.WhereClause = str_t();
  }
}

// The rows' first column as text, up to ten rows.
std::vector<std::string> first_cells(Cursor& cursor) {
  std::vector<std::string> out;
  qzd::qzd_variant_t v;
  for (cursor.Reset(); cursor.MoveNext() && out.size() < 10;) {
    cursor.GetValue(0, v);
    // Cells that are not strings are read as 32-bit integers, which serves for the CLASS column.
    out.push_back(v.type() == qzd::variant_type::kString ? v.Get<str_t>().narrow() : std::to_string(v.Get<int32_t>()));
  }
  return out;
}

TEST_F(DbWorkspaceFileTest, CursorsByIdsOfTheSameColumnsEachGiveTheirOwnRows) {
  // The table keeps its select by ids for the columns asked last and gives it each
  // cursor's ids: cursors one after another, two open at once and cursors of other
  // columns each read their own rows.
  DbWorkspace* ws = open("byids.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  ASSERT_NE(roads, nullptr);
  const auto by_ids = [](std::set<int64_t> wanted, const char16_t* column) {
    QueryFilter filter;
    filter.SubFields = {str_t(column)};
    filter.ObjectIds = std::move(wanted);
    return filter;
  };
  // The first two filters ask for the same column and so compete for the kept select; the third
  // asks for another column and makes the table change it.
  QueryFilter first = by_ids({2, 5}, u"NAME"), second = by_ids({1, 3, 4}, u"NAME"), third = by_ids({4}, u"CLASS");
  // The second pass starts from whatever the first one left in the table.
  for (int pass = 0; pass < 2; ++pass) {
    CursorRef a(roads, roads->OpenCursor(&first));
    CursorRef b(roads, roads->OpenCursor(&second));
    ASSERT_TRUE(a && b);
    // The cursor opened last is read first, and only then the earlier one. If opening b replaced
    // the ids of a, the next check would show b's roads.
    EXPECT_EQ(first_cells(*b.get()), (std::vector<std::string>{"road 1", "road 3", "road 4"}));
    EXPECT_EQ(first_cells(*a.get()), (std::vector<std::string>{"road 2", "road 5"}));
    CursorRef c(roads, roads->OpenCursor(&third));
    ASSERT_TRUE(c);
    EXPECT_EQ(first_cells(*c.get()).size(), 1u);
    EXPECT_TRUE(c->Error().empty());
  }
  for (int64_t id = 1; id <= 5; ++id) {
    QueryFilter one = by_ids({id}, u"NAME");
    CursorRef cursor(roads, roads->OpenCursor(&one));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(first_cells(*cursor.get()), (std::vector<std::string>{"road " + std::to_string(id)})) << id;
  }
  // A cursor left after its first row, or before it, hands its record set on: the next
  // cursor reads its own rows from the first.
  for (const bool read_one : {true, false}) {
    {
      // The inner block releases this cursor before the next one is opened; that release is what
      // hands the record set on.
      QueryFilter three = by_ids({1, 2, 3}, u"NAME");
      CursorRef left(roads, roads->OpenCursor(&three));
      ASSERT_TRUE(left);
      if (read_one) ASSERT_TRUE(left->Reset() && left->MoveNext());
    }
    // The ids are a std::set, so they are kept in ascending order whatever the order written here:
    // 4 comes before 5.
    QueryFilter later = by_ids({5, 4}, u"NAME");
    CursorRef next(roads, roads->OpenCursor(&later));
    ASSERT_TRUE(next);
    EXPECT_EQ(first_cells(*next.get()), (std::vector<std::string>{"road 4", "road 5"})) << read_one;
  }
}

// Every shape of the rows, in row order, as `GetValue` hands it out (an empty value
// gives a null shape).
std::vector<sunvex::shp_t> cursor_shapes(DbTable& roads, QueryFilter& filter) {
  std::vector<sunvex::shp_t> out;
  CursorRef cursor(&roads, roads.OpenCursor(&filter));
  if (!cursor) return out;
  const int32_t shape = cursor->FieldIndex(str_t(u"Shape"));
  for (cursor->Reset(); cursor->MoveNext() && out.size() < 1000;) {
    qzd::qzd_variant_t v;
    cursor->GetValue(shape, v);
    out.push_back(v.type() == qzd::variant_type::kShape ? v.Get<sunvex::shp_t>() : sunvex::shp_t());
    // The cell the renderers read holds the same value.
    const qzd::qzd_variant_t* cell = cursor->ValueCell(shape);
    EXPECT_TRUE(cell != nullptr && cell->type() == v.type());
  }
  return out;
}

// Collects one entry per row and never asks to stop. An empty value still adds a null shape, so
// entry i stays the shape of row i and can be compared by index.
class CollectShapes final : public RowCallback {
 public:
  void invoke(Cursor* cursor, bool*) override {
    qzd::qzd_variant_t v;
    cursor->GetValue(cursor->FieldIndex(str_t(u"Shape")), v);
    shapes.push_back(v.type() == qzd::variant_type::kShape ? v.Get<sunvex::shp_t>() : sunvex::shp_t());
  }
  bool equals(const basic_delegate&) const override { return false; }
  std::vector<sunvex::shp_t> shapes;
};

TEST_F(DbWorkspaceFileTest, CursorsDeliverShapesInTheFiltersReference) {
  DbWorkspace* ws = open("reproject.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  ASSERT_NE(roads, nullptr);
  SpatialReference* own = roads->Geo().spatial_reference;
  ASSERT_NE(own, nullptr);
  SpatialReferenceCache& cache = SpatialReferenceCache::Instance();
  // The same terms as the table's own definition, in another order and with a double space. The
  // cache goes by the text and gives another object, so equality has to be found from the content
  // and not from the pointer.
  SpatialReference* same = cache.Get(str_t(u"+no_defs +datum=WGS84  +proj=longlat"));
  SpatialReference* mercator = cache.Get(str_t(u"+proj=merc +datum=WGS84 +units=m +no_defs"));
  SpatialReference* mars = cache.Get(str_t(u"+proj=longlat +a=3396190 +b=3376200 +no_defs"));
  ASSERT_TRUE(same != nullptr && mercator != nullptr && mars != nullptr);
  ASSERT_NE(same, own);

  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
  const std::vector<sunvex::shp_t> stored = cursor_shapes(*roads, filter);
  ASSERT_EQ(stored.size(), static_cast<size_t>(kRoads));

  // Another definition text of the table's own system: no reprojection, the same bytes.
  filter.SpatialReference = same;
  {
    CursorRef cursor(roads, roads->OpenCursor(&filter));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(static_cast<DbCursor*>(cursor.get())->target_reference, nullptr);
  }
  const std::vector<sunvex::shp_t> unchanged = cursor_shapes(*roads, filter);
  ASSERT_EQ(unchanged.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(points_of(unchanged[i]), points_of(stored[i])) << i;

  // Mercator: every shape as SpatialReference reprojects it, through OpenCursor and ForEach.
  filter.SpatialReference = mercator;
  const std::vector<sunvex::shp_t> projected = cursor_shapes(*roads, filter);
  CollectShapes each;
  roads->ForEach(&filter, each);
  ASSERT_EQ(projected.size(), stored.size());
  ASSERT_EQ(each.shapes.size(), stored.size());
  int reprojected = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    // Roads beyond the pole (latitudes up to 100 here) cannot be reprojected: they come
    // as no shape rather than in degrees.
    sunvex::shp_t expected = stored[i];
    // TransformShape takes the target first, then the source, and changes the shape in place. On
    // failure the expected value is set to a null shape, to match what the cursor gives.
    if (!SpatialReference::TransformShape(mercator, own, expected)) expected = sunvex::shp_t();
    EXPECT_EQ(points_of(projected[i]), points_of(expected)) << i;
    EXPECT_EQ(points_of(each.shapes[i]), points_of(expected)) << i;
    if (expected.num_points() > 0) {
      // One degree of longitude is about 111 km in this projection, so 1000 metres is reached from
      // about 0.009 degrees on, while a value left in degrees could not exceed 100.
      EXPECT_GT(std::fabs(projected[i].point(0).x), 1000.0) << i;  // metres, not degrees
      ++reprojected;
    }
  }
  // Without this the loop would also pass if every road failed to reproject, since null shapes
  // match each other.
  EXPECT_GT(reprojected, kRoads / 2);

  // A clipped window: cut in degrees along the window grown for the reprojection, then
  // reprojected; so the pieces reach beyond the window's own reprojected box.
  const sunvex::bbox_t window = box(20, 20, 60, 60);
  SpatialFilter clipped(str_t(u"Shape"), window, mercator, str_t(), 0, 1);
  clipped.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
  std::map<std::string, std::string> pieces;
  {
    CursorRef cursor(roads, roads->OpenCursor(&clipped));
    ASSERT_TRUE(cursor);
    const int32_t name = cursor->FieldIndex(str_t(u"NAME")), shape = cursor->FieldIndex(str_t(u"Shape"));
    for (cursor->Reset(); cursor->MoveNext() && pieces.size() < 1000;) {
      qzd::qzd_variant_t n, v;
      cursor->GetValue(name, n);
      cursor->GetValue(shape, v);
      const std::string points = v.type() == qzd::variant_type::kShape ? points_of(v.Get<sunvex::shp_t>()) : "";
      if (!points.empty()) pieces[n.Get<str_t>().narrow()] = points;
    }
  }
  // The rows are those meeting the window itself, as without a reference.
  const std::map<std::string, std::string> selected = clipped_rows(*roads, window, u"");
  // The expected pieces repeat the cursor's steps in order: rows chosen by the window as given,
  // shapes cut by the grown window, and only then reprojected.
  const sunvex::bbox_t grown = grow_for_reprojection(window);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kRoads; ++i) {
    if (selected.count(str_t(road_name(i + 1)).narrow()) == 0) continue;
    sunvex::shp_t piece = qzd::clip_shape(stored[static_cast<size_t>(i)], {grown.xmin, grown.ymin, grown.xmax, grown.ymax}, 0);
    if (piece.num_points() == 0) continue;
    // A road that reaches beyond the pole fails when reprojected whole, but its piece is cut first
    // and has to succeed. Cutting after the reprojection would lose such roads.
    ASSERT_TRUE(SpatialReference::TransformShape(mercator, own, piece));
    expected[str_t(road_name(i + 1)).narrow()] = points_of(piece);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(pieces, expected);

  // No transformation at all (a reference on another body): no shape is handed out in the
  // table's degrees; the other fields still come.
  filter.SpatialReference = mars;
  const std::vector<sunvex::shp_t> none = cursor_shapes(*roads, filter);
  ASSERT_EQ(none.size(), stored.size());
  for (const sunvex::shp_t& s : none) EXPECT_EQ(s.num_points(), 0);
}

TEST_F(DbWorkspaceFileTest, RenderThreadsReadThroughOneWorkspaceAtOnce) {
  DbWorkspace* ws = open("threads.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* roads = static_cast<DbTable*>(ws->OpenDataset(str_t(u"Roads"), 2));
  const auto expected = clipped_rows(*roads, box(10, 10, 70, 70), u"");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after all threads have been joined.
  std::vector<int> good(4, 0);
  // The threads share the workspace and the table, but each call of clipped_rows opens a cursor of
  // its own.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        if (clipped_rows(*roads, box(10, 10, 70, 70), u"") == expected) ++good[static_cast<size_t>(t)];
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, (std::vector<int>{5, 5, 5, 5}));
}

TEST_F(DbWorkspaceFileTest, FreeTextSearchFindsRowsThroughTheLocator) {
  DbWorkspace* ws = open("search.db", *plain_);
  ASSERT_NE(ws, nullptr);
  FreeTextLocator& locator = ws->Locator();
  FreeTextResults results;
  locator.Search(str_t(u"harbour"), str_t(u""), results, nullptr);
  std::vector<int64_t> ids;
  for (const FreeTextHit& h : results) {
    ids.push_back(h.ObjectId);
    EXPECT_EQ(h.Score, 100);
    EXPECT_EQ(h.TableIndex, 0);
  }
  // The ids are sorted because the order of hits with equal scores is not part of what is tested.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 8, 15, 22, 29, 36, 43, 50, 57}));
  // A choice of fields narrows the search.
  locator.Search(str_t(u"road 22"), str_t(u"[\"Roads\" {\"NAME\"}]"), results, nullptr);
  ASSERT_FALSE(results.empty());
  // Here the order does matter: other road names may match in part, but the exact one has to come
  // first.
  EXPECT_EQ(results.begin()->ObjectId, 22);
  ASSERT_EQ(ws->LocatorTables().size(), 1u);
  EXPECT_EQ(std::string(ws->LocatorTables()[0].Name.narrow()), "Roads");
  ASSERT_EQ(ws->LocatorTables()[0].Columns.size(), 1u);
  EXPECT_EQ(std::string(ws->LocatorTables()[0].Columns[0].narrow()), "NAME");
  EXPECT_EQ(locator.TableAt(0), ws->OpenDataset(str_t(u"Roads"), 2));
  // An index outside the list of tables, on either side, gives null.
  EXPECT_EQ(locator.TableAt(1), nullptr);
  EXPECT_EQ(locator.TableAt(-1), nullptr);
}

// The locator keeps its prepared statement from search to search: searches run again,
// between other texts and other choices of fields, find what they found the first time.
TEST_F(DbWorkspaceFileTest, FreeTextSearchesRunAgainFindTheSameHits) {
  DbWorkspace* ws = open("search.db", *plain_);
  ASSERT_NE(ws, nullptr);
  FreeTextLocator& locator = ws->Locator();
  locator.MinScore = 0;
  // The second and fourth searches have the same text and differ only in the choice of fields, so
  // a statement kept by its text alone would be noticed. The last text may find nothing, and then
  // has to keep finding nothing.
  const std::pair<const char16_t*, const char16_t*> searches[] = {
      {u"harbour", u""}, {u"road 22", u"[\"Roads\" {\"NAME\"}]"}, {u"harbor", u""}, {u"road 22", u""}, {u"zzzz", u""}};
  auto search = [&](size_t k) {
    FreeTextResults results;
    locator.Search(str_t(searches[k].first), str_t(searches[k].second), results, nullptr);
    std::vector<std::array<int64_t, 3>> hits;
    // Scores and order are compared along with the ids, so a search that finds the same rows but
    // ranks them otherwise fails.
    for (const FreeTextHit& h : results) hits.push_back({h.TableIndex, h.ObjectId, h.Score});
    return hits;
  };
  std::vector<std::vector<std::array<int64_t, 3>>> first;
  for (size_t k = 0; k < std::size(searches); ++k) first.push_back(search(k));
  EXPECT_FALSE(first[0].empty());
  EXPECT_FALSE(first[1].empty());
  // The later rounds run backwards, so each search follows a different neighbour than it did the
  // first time. The index is unsigned: testing it before the decrement makes the body see 4 down
  // to 0 and then stop.
  for (int round = 0; round < 2; ++round)
    for (size_t k = std::size(searches); k-- > 0;) {
      EXPECT_EQ(search(k), first[k]) << k;
      EXPECT_EQ(search(k), first[k]) << k;  // the same statement twice in a row
    }
}

TEST_F(DbWorkspaceFileTest, RasterDatasetsWalkTheirTiles) {
  DbWorkspace* ws = open("tiles.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* tiles = query_type<RasterDataset>(ws->OpenDataset(str_t(u"Tiles"), 8), geo_type_ids::kRasterDataset);
  ASSERT_NE(tiles, nullptr);
  // Taken from the "resolution=2.5;" in the properties of the Raster column. "BareTiles" has no
  // such entry and gets 1.0.
  EXPECT_EQ(tiles->Resolution, 2.5);
  EXPECT_EQ(ws->OpenDataset(str_t(u"Tiles"), 8), tiles);
  auto* bare = query_type<RasterDataset>(ws->OpenDataset(str_t(u"BareTiles"), 8), geo_type_ids::kRasterDataset);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Resolution, 1.0);
  EXPECT_EQ(ws->OpenDataset(str_t(u"Flat"), 8), nullptr);  // no raster field
  EXPECT_EQ(ws->OpenDataset(str_t(u"Nothing"), 8), nullptr);

  RasterRequest request;
  // The two lower tiles meet at x = 50, which runs through this window; the upper two begin at y =
  // 50, above its top of 40.
  request.Extent = box(40, 10, 60, 40);  // crosses the footprint lines of the two lower tiles
  std::unique_ptr<RasterTileCursor> cursor(tiles->OpenTileCursor(request));
  ASSERT_NE(cursor, nullptr);
  std::vector<std::string> extents;
  for (cursor->Reset(); cursor->MoveNext() && extents.size() < 10;) {
    const sunvex::bbox_t* e = cursor->TileExtent();
    extents.push_back(std::to_string(static_cast<int>(e->xmin)) + "," + std::to_string(static_cast<int>(e->ymin)));
    // The tile's picture comes decoded, sample for sample.
    const qzd::raster_record_t* raster = cursor->Raster();
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->width(), kTileSide);
    EXPECT_EQ(raster->height(), kTileSide);
    // Works back from the corner to the tile number, the reverse of the layout in database_bytes:
    // the corner (50, 0) gives 1 + 2 * 0 = tile 1.
    const std::vector<uint8_t> want = tile_pixels(static_cast<int>(e->xmin / 50) + 2 * static_cast<int>(e->ymin / 50));
    // The sample buffer may be longer than the 256 samples of the tile, so its size is checked
    // first and only the leading part is compared.
    ASSERT_GE(raster->samples.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), raster->samples.data()));
  }
  EXPECT_EQ(extents, (std::vector<std::string>{"0,0", "50,0"}));
  // Tiles whose rows hold no raster value give none.
  std::unique_ptr<RasterTileCursor> empty(bare->OpenTileCursor(request));
  ASSERT_NE(empty, nullptr);
  // The row itself still comes, since its footprint meets the window; only its picture is absent.
  ASSERT_TRUE(empty->Reset() && empty->MoveNext());
  EXPECT_EQ(empty->Raster(), nullptr);
}

// Two map copies (each on a render thread of its own, both reading the tiers their shared
// workspace keeps) drawing the same tiles at once: each tile is decoded once, and both get
// the same pixels.
TEST_F(DbWorkspaceFileTest, CopiesDrawingTheSameTilesAtOnceDecodeEachTileOnce) {
  DbWorkspace* ws = open("shared_tiles.db", *plain_);
  ASSERT_NE(ws, nullptr);
  auto* tiles = query_type<RasterDataset>(ws->OpenDataset(str_t(u"Tiles"), 8), geo_type_ids::kRasterDataset);
  ASSERT_NE(tiles, nullptr);
  // The cache is shared by the whole process, and tiles left in it by earlier tests would lower
  // the number of decodes counted below.
  RasterTileCache::Shared().Clear();
  // Shared by both drawing threads through the hooks, hence the atomic counters. The latch opens
  // once, when the first thread is found waiting for a tile that the other is decoding.
  struct Observer {
    std::atomic<int> decodes{0};
    std::atomic<int> waits{0};
    std::latch waiter_arrived{1};
  } observer;
  // The first decode holds until the other copy waits for it.
  RasterTileCache::SetHooks({[](void* o) {
                               auto* self = static_cast<Observer*>(o);
                               // fetch_add returns the earlier value, so only the very first
                               // decode is held. If the other copy never came to wait for that
                               // tile, the latch would stay closed and the test would hang here.
                               if (self->decodes.fetch_add(1) == 0) self->waiter_arrived.wait();
                             },
                             [](void* o) {
                               auto* self = static_cast<Observer*>(o);
                               // Only the first wait counts down, because the latch starts at one
                               // and must not be lowered below zero.
                               if (self->waits.fetch_add(1) == 0) self->waiter_arrived.count_down();
                             },
                             &observer});
  struct Drawn {
    std::vector<std::vector<uint8_t>> pixels;
  } drawn[2];
  const auto draw = [&](Drawn& out) {
    RasterRequest request;
    request.Extent = box(0, 0, 100, 100);
    std::unique_ptr<RasterTileCursor> cursor(tiles->OpenTileCursor(request));
    if (cursor == nullptr) return;
    for (cursor->Reset(); cursor->MoveNext() && out.pixels.size() < 10;) {
      const qzd::raster_record_t* raster = cursor->Raster();
      if (raster == nullptr) continue;
      // The samples are copied out, so the comparison after the join does not depend on the
      // cursors, which are gone by then.
      out.pixels.emplace_back(raster->samples.data(), raster->samples.data() + raster->samples.size());
    }
  };
  std::thread a([&] { draw(drawn[0]); });
  std::thread b([&] { draw(drawn[1]); });
  a.join();
  b.join();
  EXPECT_EQ(drawn[0].pixels.size(), 4u);
  EXPECT_EQ(drawn[0].pixels, drawn[1].pixels);
  // Both copies draw four tiles each, eight reads in all, and only four of them decode.
  EXPECT_EQ(observer.decodes.load(), 4);
  // Only the first wait is forced; whether the copies meet again at later tiles depends on timing,
  // so this is a lower bound.
  EXPECT_GE(observer.waits.load(), 1);
  // Drawn again, every tile comes from the cache.
  Drawn again;
  draw(again);
  EXPECT_EQ(again.pixels, drawn[0].pixels);
  EXPECT_EQ(observer.decodes.load(), 4);
  // The hooks hold a pointer to the observer, a local of this test, so they have to be taken out
  // before it goes out of scope.
  RasterTileCache::SetHooks({});
}

}  // namespace
