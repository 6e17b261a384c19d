// test-label: geodata
// The shapefile database builder and the mkdb tool on real shapefiles: every feature's
// attributes and shape read back through query-language selects equal what shapelib reads;
// the columns, shape parameters and indexes the builder writes; grid index searches and
// sp_overlap windows against a brute-force GEOS test; the full-text index; mkdb run for
// real (plain and keyed, shown by dbdump, queried by dbquery) and its argument errors.
#include <geos_c.h>
#include <gtest/gtest.h>
#include <shapefil.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "core/variant.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/fulltext_locator.h"
#include "db/catalog/schema.h"
#include "db/index/grid_index.h"
#include "db/query/catalog_schema.h"
#include "geodata/db_workspace.h"
#include "platform/text_convert.h"
#include "tests/support/geos_shapes.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/shapefile_shapes.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace qzd;

std::string data_file(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

const char* const kShapefiles[] = {"nc", "naturalearth_lowres"};

// The rows of a query-language text run through a connection to the database at `path`
// (already opened by a handle), each row its cells in column order.
using rows_t = std::vector<std::vector<qzd_variant_t>>;
rows_t query_rows(const std::u16string& path, const std::string& text) {
  rows_t out;
  Connection* connection = nullptr;
  new_connection(&connection);
  try {
    if (!connection->connect(path.c_str())) raise_error("cannot connect");
    ref_holder<IHQuery> query;
    connection->prepare_utf8(query.out(), text.c_str(), false);
    if (!query) raise_error("not prepared");
    ref_holder<IRecordSet> rs(query->execute(nullptr));
    const int32_t columns = rs->column_count();
    for (bool more = rs->execute(false); more; more = rs->next()) {
      out.emplace_back();
      for (int32_t c = 0; c < columns; ++c) out.back().push_back(*rs->value_cell(c));
    }
  } catch (const char* message) {
    ADD_FAILURE() << text << ": " << message;
  }
  connection->disconnect();
  connection->release();
  return out;
}

std::string utf8(const qzd_variant_t& v) { return platform::utf16_to_utf8(v.Get<sunvex::str_t>().view()); }

// A .dbf text as the builder reads it: UTF-8, or Latin-1 bytes where it is no UTF-8 (as
// naturalearth_lowres.dbf spells "C\xf4te d'Ivoire").
std::u16string dbf_text(const std::string& bytes) {
  const std::u16string utf16 = platform::utf8_to_utf16(bytes);
  if (utf16.find(u'\uFFFD') == std::u16string::npos) return utf16;
  std::u16string latin1;
  for (char c : bytes) latin1 += static_cast<char16_t>(static_cast<uint8_t>(c));
  return latin1;
}

// The features of a shapefile as shapelib reads them.
struct shapefile_t {
  std::vector<sunvex::shp_t> shapes;
  std::vector<std::vector<std::string>> texts;  // per record, per field: the attribute text
  std::vector<std::vector<bool>> nulls;
  std::vector<char> letters;
  std::vector<int> widths, decimals;
  std::vector<std::string> names;
  DBFHandle dbf = nullptr;
  explicit shapefile_t(const std::string& stem) {
    shapes = shape_test::read_shapefile(data_file(stem + ".shp"));
    EXPECT_FALSE(shapes.empty()) << "cannot read " << data_file(stem + ".shp");
    dbf = DBFOpen(data_file(stem + ".dbf").c_str(), "rb");
    EXPECT_NE(dbf, nullptr) << "cannot read " << data_file(stem + ".dbf");
    for (int f = 0; dbf && f < DBFGetFieldCount(dbf); ++f) {
      char name[XBASE_FLDNAME_LEN_READ + 1] = {};
      int w = 0, d = 0;
      DBFGetFieldInfo(dbf, f, name, &w, &d);
      names.push_back(name);
      widths.push_back(w);
      decimals.push_back(d);
      letters.push_back(DBFGetNativeFieldType(dbf, f));
    }
  }
  ~shapefile_t() {
    if (dbf) DBFClose(dbf);
  }
};

// How a stored shape differs from the shapefile's: its type, parts and points must be the
// same, and each coordinate within 1e-6 of the original (the shape coder snaps points to a
// grid of its own, at most a cell away, the cell about 1e-7 here); empty when they agree.
std::string shape_difference(const sunvex::shp_t& got, const sunvex::shp_t& want) {
  if (got.type() != want.type() || got.num_points() != want.num_points() || got.num_parts() != want.num_parts())
    return "type or counts differ";
  for (int32_t p = 0; p < want.num_parts(); ++p)
    if (got.part_start(p) != want.part_start(p)) return "part " + std::to_string(p) + " differs";
  for (int32_t i = 0; i < want.num_points(); ++i) {
    const sunvex::xy_t a = got.point(i), b = want.point(i);
    if (!(std::abs(a.x - b.x) <= 1e-6 && std::abs(a.y - b.y) <= 1e-6)) return "point " + std::to_string(i) + " differs";
  }
  return "";
}

class MkdbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_query_language();
    dir_ = new storage_test::temp_dir_t;
    std::vector<std::string> files;
    for (const char* stem : kShapefiles) files.push_back(data_file(std::string(stem) + ".shp"));
    // A missing data file fails every test with its name, never crashes the program.
    try {
      built_ = new testsupport::shapefile_database_t(
          testsupport::build_shapefile_database(dir_->file("world.db"), files));
      db_ = new db_handle_t;
      db_->open(dir_->wfile("world.db").c_str(), nullptr, 0, 0, 0, 64);
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    } catch (const char* message) {
      setup_error_ = message;
    }
  }
  static void TearDownTestSuite() {
    if (db_ != nullptr && db_->is_open()) db_->close();
    delete db_;
    delete built_;
    delete dir_;
    db_ = nullptr;
    built_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
  }
  static std::u16string path() { return dir_->wfile("world.db"); }
  static Schema& schema() { return *db_->schema(); }

  static storage_test::temp_dir_t* dir_;
  static testsupport::shapefile_database_t* built_;
  static db_handle_t* db_;
  static std::string setup_error_;
};
std::string MkdbTest::setup_error_;
storage_test::temp_dir_t* MkdbTest::dir_ = nullptr;
testsupport::shapefile_database_t* MkdbTest::built_ = nullptr;
db_handle_t* MkdbTest::db_ = nullptr;

TEST_F(MkdbTest, EveryFeatureReadsBackAsShapelibReadsIt) {
  for (const char* stem : kShapefiles) {
    SCOPED_TRACE(stem);
    const shapefile_t shp(stem);
    const rows_t rows = query_rows(path(), std::string("select \"") + stem + "\";");
    ASSERT_EQ(rows.size(), shp.shapes.size());
    const size_t fields = shp.names.size();
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE("record " + std::to_string(r));
      const std::vector<qzd_variant_t>& row = rows[r];
      // The row id, the attributes in field order, the shape.
      ASSERT_EQ(row.size(), fields + 2);
      EXPECT_EQ(row[0].Get<int64_t>(), static_cast<int64_t>(r + 1));
      const int record = static_cast<int>(r);
      for (size_t f = 0; f < fields; ++f) {
        SCOPED_TRACE(shp.names[f]);
        const qzd_variant_t& cell = row[f + 1];
        const int field = static_cast<int>(f);
        if (DBFIsAttributeNULL(shp.dbf, record, field)) {
          EXPECT_TRUE(cell.empty());
        } else if ((shp.letters[f] == 'N' || shp.letters[f] == 'F') && shp.decimals[f] == 0 && shp.widths[f] <= 9) {
          EXPECT_EQ(cell.Get<int32_t>(), DBFReadIntegerAttribute(shp.dbf, record, field));
        } else if (shp.letters[f] == 'N' || shp.letters[f] == 'F') {
          EXPECT_EQ(cell.Get<double>(), DBFReadDoubleAttribute(shp.dbf, record, field));
        } else {
          EXPECT_EQ(cell.Get<sunvex::str_t>().view(), dbf_text(DBFReadStringAttribute(shp.dbf, record, field)));
        }
      }
      const qzd_variant_t& shape = row.back();
      if (shp.shapes[r].size() == 0) {
        EXPECT_TRUE(shape.empty());
      } else {
        ASSERT_EQ(shape.type(), variant_type::kShape);
        EXPECT_EQ(shape_difference(shape.Get<sunvex::shp_t>(), shp.shapes[r]), "");
      }
    }
  }
}

TEST_F(MkdbTest, ColumnsParametersAndIndexes) {
  struct case_t {
    const char* table;
    const char* columns;  // name:type of every column
    const char* projection;
  };
  const case_t cases[] = {
      {"nc",
       "AREA:6 PERIMETER:6 CNTY_:6 CNTY_ID:6 NAME:7 FIPS:7 FIPSNO:6 CRESS_ID:2 BIR74:6 SID74:6 NWBIR74:6 BIR79:6 "
       "SID79:6 NWBIR79:6 Shape:8",
       "+proj=longlat +datum=NAD27 +no_defs"},
      {"naturalearth_lowres", "pop_est:6 continent:7 name:7 iso_a3:7 gdp_md_est:6 Shape:8",
       "+proj=longlat +datum=WGS84 +no_defs"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.table);
    const std::u16string name = platform::utf8_to_utf16(c.table);
    const TableDef* table = schema().find_table(name);
    ASSERT_NE(table, nullptr);
    std::string columns;
    const column_def_t* shape = nullptr;
    for (int32_t i = 0; i < table->column_count(); ++i) {
      const column_def_t* column = table->column(i);
      if (!columns.empty()) columns += ' ';
      columns += platform::utf16_to_utf8(column->name) + ":" + std::to_string(column->type);
      if (column->type == 8) shape = column;
    }
    EXPECT_EQ(columns, c.columns);
    ASSERT_NE(shape, nullptr);
    sunvex::str_t projection;
    ASSERT_TRUE(param_text_get(shape->meta.c_str(), u"projection_string_proj4", &projection));
    EXPECT_EQ(platform::utf16_to_utf8(projection.view()), c.projection);

    // The column's extent and the grid both cover the data exactly.
    sunvex::bbox_t data;
    for (sunvex::shp_t s : shape_test::read_shapefile(data_file(std::string(c.table) + ".shp")))
      if (s.size() != 0) data.expand(s.extent());
    EXPECT_EQ(shape->extent[0], data.xmin);
    EXPECT_EQ(shape->extent[1], data.xmax);
    EXPECT_EQ(shape->extent[2], data.ymin);
    EXPECT_EQ(shape->extent[3], data.ymax);
    const int32_t grid = table->first_index_of_kind(kSpatialIndex);
    ASSERT_GE(grid, 0);
    const column_index_t index = table->open_column_index(schema().main_storage(), nullptr, grid, kSpatialIndex);
    ASSERT_TRUE(index.grid);
    const grid_extent_t& full = index.grid->full_extent();
    EXPECT_EQ(full.xmin, data.xmin);
    EXPECT_EQ(full.ymin, data.ymin);
    EXPECT_EQ(full.xmax, data.xmax);
    EXPECT_EQ(full.ymax, data.ymax);
    EXPECT_EQ(index.grid->grid().cells, 1000000);
  }
}

// A shape read from a shapefile record is shared by its copies (the table's row, the
// spatial index's extent), not copied with them: the copy reads the same bytes at the same
// place, for every kind of record the test data holds (polygons, points, Z and M lines).
TEST(MkdbShapes, ShapesReadAreSharedByTheirCopies) {
  for (const char* stem : {"nc", "naturalearth_lowres", "naturalearth_cities", "storms_xyzm"}) {
    SHPHandle file = SHPOpen(data_file(std::string(stem) + ".shp").c_str(), "rb");
    ASSERT_NE(file, nullptr) << stem;
    int count = 0;
    SHPGetInfo(file, &count, nullptr, nullptr, nullptr);
    EXPECT_GT(count, 0) << stem;
    for (int i = 0; i < count; ++i) {
      SHPObject* o = SHPReadObject(file, i);
      ASSERT_NE(o, nullptr) << stem << " record " << i + 1;
      const sunvex::shp_t shape = shape_test::shape_of_object(*o);
      SHPDestroyObject(o);
      if (shape.size() == 0) continue;
      const sunvex::shp_t copy = shape;
      EXPECT_EQ(copy.data(), shape.data()) << stem << " record " << i + 1;
      EXPECT_TRUE(copy == shape) << stem << " record " << i + 1;
    }
    SHPClose(file);
  }
}

std::string ids_text(const std::set<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += std::to_string(id) + " ";
  return out;
}

TEST_F(MkdbTest, WindowsFindTheFeaturesWhoseShapesMeetThem) {
  const testsupport::geos_judge_t geos;
  std::mt19937 random(7);
  for (const char* stem : kShapefiles) {
    SCOPED_TRACE(stem);
    const std::vector<sunvex::shp_t> shapes = shape_test::read_shapefile(data_file(std::string(stem) + ".shp"));
    const TableDef* table = schema().find_table(platform::utf8_to_utf16(stem));
    ASSERT_NE(table, nullptr);
    const column_index_t index =
        table->open_column_index(schema().main_storage(), nullptr, table->first_index_of_kind(kSpatialIndex), kSpatialIndex);
    ASSERT_TRUE(index.grid);
    const grid_extent_t full = index.grid->full_extent();
    std::uniform_real_distribution<double> fx(full.xmin, full.xmax), fy(full.ymin, full.ymax);
    const double w = (full.xmax - full.xmin) / 6, h = (full.ymax - full.ymin) / 4;
    std::vector<grid_extent_t> windows;
    // Inside Lesotho, and so inside South Africa's hole: only Lesotho meets it.
    if (std::string(stem) == "naturalearth_lowres") windows.push_back({28.0, -29.8, 28.4, -29.4});
    // An edge of Onslow county cuts this tile's upper left corner, both its ends outside.
    if (std::string(stem) == "nc") windows.push_back({-77.2303527832, 34.5318299866, -77.0086809158, 34.640136261});
    for (int k = 0; k < 12; ++k) {
      const double x = fx(random), y = fy(random);
      windows.push_back({x, y, x + w * (k % 3 + 1) / 3, y + h * (k % 2 + 1) / 2});
    }
    for (const grid_extent_t& window : windows) {
      SCOPED_TRACE(std::to_string(window.xmin) + "," + std::to_string(window.ymin));
      std::set<int64_t> boxes, exact;
      for (size_t r = 0; r < shapes.size(); ++r) {
        if (shapes[r].size() == 0) continue;
        sunvex::shp_t s = shapes[r];
        const sunvex::bbox_t b = s.extent();
        if (b.xmin <= window.xmax && b.xmax >= window.xmin && b.ymin <= window.ymax && b.ymax >= window.ymin)
          boxes.insert(static_cast<int64_t>(r + 1));
        if (geos.meets(shapes[r], window.xmin, window.ymin, window.xmax, window.ymax)) exact.insert(static_cast<int64_t>(r + 1));
      }
      // The grid search finds every feature whose box meets the window, and only features
      // whose box comes within a grid cell of it.
      std::set<int64_t> found;
      spatial_search_t search(index.grid.get(), window, 0, nullptr);
      for (bool more = index.grid->first(search); more; more = index.grid->next(search)) found.insert(search.result);
      for (int64_t id : boxes) EXPECT_TRUE(found.count(id)) << "missing " << id;
      const double cell_x = (full.xmax - full.xmin) / 1000000 * 2, cell_y = (full.ymax - full.ymin) / 1000000 * 2;
      for (int64_t id : found) {
        sunvex::shp_t s = shapes[static_cast<size_t>(id - 1)];
        const sunvex::bbox_t b = s.extent();
        EXPECT_TRUE(b.xmin <= window.xmax + cell_x && b.xmax >= window.xmin - cell_x && b.ymin <= window.ymax + cell_y &&
                    b.ymax >= window.ymin - cell_y)
            << "far feature " << id;
      }
      // The query's window condition keeps exactly the features whose shapes meet it.
      char text[256];
      std::snprintf(text, sizeof text, "select \"%s\" where sp_overlap(\"Shape\",%.17g,%.17g,%.17g,%.17g);", stem,
                    window.xmin, window.ymin, window.xmax, window.ymax);
      std::set<int64_t> selected;
      for (const auto& row : query_rows(path(), text)) selected.insert(row[0].Get<int64_t>());
      EXPECT_EQ(ids_text(selected), ids_text(exact));
      if (window.xmin == 28.0) EXPECT_EQ(exact.size(), 1u) << "the window should meet Lesotho alone";
      if (window.xmin == -77.2303527832) EXPECT_EQ(exact.size(), 1u) << "the window should meet Onslow alone";
    }
  }
}

TEST_F(MkdbTest, FullTextIndexCoversTheTextColumnsOfEveryTable) {
  std::unique_ptr<fulltext_index_t> index = open_fulltext_index(schema(), nullptr, testsupport::kFulltextIndexName);
  ASSERT_NE(index, nullptr);
  struct case_t {
    const char16_t* text;
    const char* hits;  // (table, row id) pairs; table 0 is nc, 1 naturalearth_lowres
  };
  const case_t cases[] = {
      {u"Ashe", "(0,1)"},
      {u"37009", "(0,1)"},  // FIPS, a text column
      {u"Fiji", "(1,1)"},
      {u"FJI", "(1,1)"},
  };
  for (const case_t& c : cases) {
    ft_search_t s(*index, ft_column_mask_t{});
    std::string hits;
    for (bool more = index->first(s, c.text); more; more = index->next(s))
      hits += "(" + std::to_string(s.last().tabid) + "," + std::to_string(s.last().oid) + ")";
    EXPECT_EQ(hits, c.hits) << platform::utf16_to_utf8(c.text);
  }
}

// ---- the tool ----

testsupport::tool_run_t run(const char* tool, const std::vector<std::string>& args, const std::string& dir) {
  std::string command = tool;
  for (const std::string& a : args) command += " " + testsupport::shell_quoted(a);
  return testsupport::run_tool(command, dir + "/stderr.txt");
}

TEST(MkdbTool, MakesDatabasesThatDbdumpShowsAndDbqueryQueries) {
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file("");
  const std::string plain = dir.file("nc.db"), keyed = dir.file("keyed.db");
  testsupport::tool_run_t r = run(MKDB_PATH, {plain, data_file("nc.shp"), "--page-size", "16384"}, folder);
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary is told on standard error: standard output may be the database.
  EXPECT_EQ(r.err, "nc\t100 rows\t15 columns\n");
  EXPECT_EQ(r.out, "");

  r = run(DBDUMP_PATH, {plain}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("page_size: 16384\n"), std::string::npos);
  EXPECT_NE(r.out.find("section: nc$$Shape\t261\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("section: FullText\t261\t"), std::string::npos) << r.out;
  r = run(DBDUMP_PATH, {plain, "--tables"}, folder);
  EXPECT_EQ(r.out,
            "table: nc\tAREA:double,PERIMETER:double,CNTY_:double,CNTY_ID:double,NAME:string,FIPS:string,FIPSNO:double,"
            "CRESS_ID:int,BIR74:double,SID74:double,NWBIR74:double,BIR79:double,SID79:double,NWBIR79:double,"
            "Shape:shape\t100\n");
  r = run(DBQUERY_PATH, {plain, "select \"nc\" where \"$OBJECTID$\" < 3 { NAME, CRESS_ID };"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Ashe\t5\nAlleghany\t3\n");

  // A keyed database opens only with its key.
  r = run(MKDB_PATH, {"--key", "736563726574", keyed, data_file("nc.shp")}, folder);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(DBDUMP_PATH, {"--key", "736563726574", keyed, "--table", "nc"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 2), "1\t");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
  r = run(DBDUMP_PATH, {keyed, "--table", "nc"}, folder);
  EXPECT_EQ(r.status, 1);
  {
    install_query_language();
    const uint8_t key[] = {'s', 'e', 'c', 'r', 'e', 't'};
    db_handle_t db;
    db.open(platform::utf8_to_utf16(keyed).c_str(), key, sizeof key, 0, 0, 64);
    const rows_t rows = query_rows(platform::utf8_to_utf16(keyed), "select \"nc\" where \"$OBJECTID$\" = 100 { NAME };");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(utf8(rows[0][0]), "Brunswick");
    db.close();
  }
}

// Every database mkdb makes from the test data opens: each shapefile alone at two page
// sizes (the default gives the larger tables trees of several leaves), all of them with the imagery as the
// demo map has them, and the imagery alone over crafted extents (fractions no binary number
// holds, a tiny one, one far from the origin) in one to three tiers. The opening checks each
// record against its twin (the names of tables and columns against their sections', a grid's
// cell count against its tree, a tier's footprints against their extent): a sound file is
// never refused, by the catalogue nor by dbdump and dbquery.
TEST(MkdbTool, EveryDatabaseItMakesOpens) {
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file(""), out = dir.file("sound.db");
  const std::string earth = "earth=" + data_file("earth.jpg");
  struct run_t {
    std::vector<std::string> args;
    std::string table;  // one table dbquery selects from
  };
  std::vector<run_t> runs;
  for (const char* name : {"nc", "naturalearth_lowres", "naturalearth_cities", "olinda1", "storms_xyzm"})
    for (const char* page : {"8192", "65536"})
      runs.push_back({{data_file(std::string(name) + ".shp"), "--page-size", page}, name});
  runs.push_back({{data_file("naturalearth_lowres.shp"), data_file("naturalearth_cities.shp"), data_file("nc.shp"),
                   "--raster", earth, "--extent", "-180,-90,180,90", "--tiers", "2"},
                  "earth_1"});
  const struct {
    const char* extent;
    const char* tiers;
  } imagery[] = {{"-180,-90,180,90", "3"},
                 {"0.1,0.2,0.7,0.9", "2"},
                 {"-3e-7,-1e-7,2e-7,4e-7", "1"},
                 {"123456.789,-9876543.21,223456.789,-9776543.21", "2"}};
  for (const auto& i : imagery) runs.push_back({{"--raster", earth, "--extent", i.extent, "--tiers", i.tiers}, "earth"});
  install_query_language();
  for (const run_t& r : runs) {
    std::string what;
    for (const std::string& a : r.args) what += " " + a;
    SCOPED_TRACE(what);
    std::vector<std::string> args{out};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("--overwrite");
    const testsupport::tool_run_t made = run(MKDB_PATH, args, folder);
    EXPECT_EQ(made.status, 0) << made.err;
    if (made.status != 0) continue;
    db_handle_t db;
    EXPECT_EQ(test_hex::engine_error_of([&] { db.open(platform::utf8_to_utf16(out).c_str(), nullptr, 0, 0, 0, 0); }), "");
    EXPECT_TRUE(db.is_open());
    if (db.is_open()) db.close();
    const testsupport::tool_run_t tables = run(DBDUMP_PATH, {out, "--tables"}, folder);
    EXPECT_EQ(tables.status, 0) << tables.err;
    const testsupport::tool_run_t rows = run(DBQUERY_PATH, {out, "select \"" + r.table + "\" where \"$OBJECTID$\" = 1 { \"Shape\" };"}, folder);
    EXPECT_EQ(rows.status, 0) << rows.err;
  }
}

TEST(MkdbTool, BadArgumentsAndBadInput) {
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file(""), out = dir.file("out.db"), nc = data_file("nc.shp");
  const char* usage =
      "usage: mkdb OUT.db SHAPEFILE... [--key HEX] [--page-size N] [--project NAME=FILE ...]\n"
      "            [--raster NAME=IMAGE.jpg --extent X0,Y0,X1,Y1 [--tiers N] [--proj4 DEF] ...] [--overwrite]\n";
  const std::vector<std::vector<std::string>> bad = {
      {},
      {out},
      {out, nc, "--key"},
      {out, nc, "--key", "abc"},
      {out, nc, "--key", "zz"},
      {out, nc, "--key", std::string(98, 'a')},
      {out, nc, "--key", "01", "--key", "02"},
      {out, nc, "--page-size", "100"},
      {out, nc, "--page-size", "8k"},
      {out, nc, "--page-size"},
      {out, nc, "--verbose"},
      {out, nc, "--project"},
      {out, nc, "--project", "Main"},
      {out, nc, "--project", "=x.xml"},
      {out, nc, "--project", "Main="},
  };
  for (const auto& args : bad) {
    const testsupport::tool_run_t r = run(MKDB_PATH, args, folder);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, usage);
  }
  struct case_t {
    std::vector<std::string> args;
    std::string err;
  };
  const case_t failures[] = {
      {{out, dir.file("missing.shp")}, "mkdb: " + dir.file("missing.shp") + ": No such file or directory\n"},
      {{out, nc, nc}, "mkdb: two shapefiles make the table nc\n"},
      {{out, nc, "--project", "Main=" + dir.file("missing.xml")}, "mkdb: " + dir.file("missing.xml") + ": cannot read (No such file or directory)\n"},
  };
  for (const case_t& c : failures) {
    const testsupport::tool_run_t r = run(MKDB_PATH, c.args, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_FALSE(std::ifstream(out).good()) << "a failed run wrote the output";
  const testsupport::tool_run_t help = run(MKDB_PATH, {"--help"}, folder);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
}

// Each --project becomes a "$$Projects$$" row holding the file's bytes, in the order given,
// and the workspace's project walk (what the viewer's loader reads) finds them so: the XML
// project given last is the last entry.
TEST(MkdbTool, ProjectsAreTheLastEntriesWithTheFilesBytes) {
  storage_test::temp_dir_t dir;
  const std::string out = dir.file("nc.db");
  const std::vector<uint8_t> binary = storage_test::random_bytes(20000, 7);  // past a page: a blob chain
  const std::string xml = "<?xml version=\"1.0\"?>\n<Project name=\"NC\"/>\n";
  storage_test::write_bytes(dir.file("binary.bin"), binary);
  storage_test::write_bytes(dir.file("project.xml"), std::vector<uint8_t>(xml.begin(), xml.end()));
  const testsupport::tool_run_t r = run(MKDB_PATH,
                                        {out, data_file("nc.shp"), "--project", "Binary=" + dir.file("binary.bin"),
                                         "--project", "Projekt \xc3\xa9=" + dir.file("project.xml")},
                                        dir.file(""));
  ASSERT_EQ(r.status, 0) << r.err;

  using Pexlor::GeoDatabase::DbWorkspace;
  DbWorkspace* ws = DbWorkspace::Open(sunvex::str_t(platform::utf8_to_utf16(out)), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> entries;
  ws->FirstEntry();
  while (ws->NextEntry() && entries.size() < 10) {
    qzd::blob_io_t* body = ws->EntryBody();
    std::vector<uint8_t> bytes(static_cast<size_t>(body->size()));
    body->rewind();
    EXPECT_EQ(body->read(bytes.data(), bytes.size()), bytes.size());
    entries.emplace_back(std::u16string(ws->EntryName()->view()), std::move(bytes));
  }
  ws->EndEntries();
  ASSERT_GE(entries.size(), 2u);
  const auto& last = entries.back();
  const auto& before = entries[entries.size() - 2];
  EXPECT_EQ(before.first, u"Binary");
  EXPECT_TRUE(before.second == binary);
  EXPECT_EQ(last.first, u"Projekt \u00e9");
  EXPECT_EQ(std::string(last.second.begin(), last.second.end()), xml);
  ws->Close();
}

// ---- damaged and clashing input ----

// A copy of nc.shp with its .shx, .dbf and .prj as `stem` in `dir`, to damage.
struct shapefile_copy_t {
  std::string shp, shx, dbf;
  shapefile_copy_t(const storage_test::temp_dir_t& dir, const std::string& stem)
      : shp(dir.file(stem + ".shp")), shx(dir.file(stem + ".shx")), dbf(dir.file(stem + ".dbf")) {
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
      storage_test::write_bytes(dir.file(stem + ext), storage_test::read_bytes(data_file(std::string("nc") + ext)));
  }
};

void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}
void patch(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& change) {
  std::vector<uint8_t> bytes = storage_test::read_bytes(path);
  change(bytes);
  storage_test::write_bytes(path, bytes);
}

// Each damage makes mkdb fail with status 1, naming the file (and the record where there is
// one), and write nothing: no record is dropped or paired with another record's shape.
TEST(MkdbTool, DamagedShapefilesAreRefusedNamingFileAndRecord) {
  struct case_t {
    const char* name;
    std::function<void(const shapefile_copy_t&)> damage;
    const char* file;  // the extension of the file the message names
    const char* err;   // what follows that file's path in the message
  };
  const case_t cases[] = {
      {"shp cut short", [](const shapefile_copy_t& f) { patch(f.shp, [](auto& b) { b.resize(30000); }); }, ".shp",
       ": cut short: the header gives 46196 bytes, the file holds 30000"},
      {"not a shapefile",
       [](const shapefile_copy_t& f) { storage_test::write_bytes(f.shp, std::vector<uint8_t>(46196, 'x')); }, ".shp",
       ": not a shapefile (no shapefile header)"},
      {"no dbf", [](const shapefile_copy_t& f) { std::remove(f.dbf.c_str()); }, ".dbf", ": No such file or directory"},
      {"no shx", [](const shapefile_copy_t& f) { std::remove(f.shx.c_str()); }, ".shx", ": No such file or directory"},
      {"shx entry past the end",
       [](const shapefile_copy_t& f) { patch(f.shx, [](auto& b) { put_be32(b, 100 + 8 * 4, 46196 / 2); }); }, ".shp",
       ", record 5: its .shx entry points past the end of the file"},
      {"shx header longer than the file",
       [](const shapefile_copy_t& f) { patch(f.shx, [](auto& b) { put_be32(b, 24, 2000); }); }, ".shx",
       ": its header gives 4000 bytes, the file holds 900"},
      {"polygon of 2^31 points",
       [](const shapefile_copy_t& f) { patch(f.shp, [](auto& b) { put_le32(b, 100 + 8 + 40, 0x80000000u); }); }, ".shp",
       ", record 1: cannot be read (shapelib: "},
      {"polygon of 2^31 parts",
       [](const shapefile_copy_t& f) { patch(f.shp, [](auto& b) { put_le32(b, 100 + 8 + 36, 0x80000000u); }); }, ".shp",
       ", record 1: cannot be read (shapelib: "},
      {"multipatch", [](const shapefile_copy_t& f) { patch(f.shp, [](auto& b) { put_le32(b, 32, 31); }); }, ".shp",
       ": shape type 31 is not taken"},
      {"record of another type",
       [](const shapefile_copy_t& f) { patch(f.shp, [](auto& b) { put_le32(b, 100 + 8, 3); }); }, ".shp",
       ", record 1: shape type 3 in a file of shape type 5"},
      {"dbf header length 65535",
       [](const shapefile_copy_t& f) { patch(f.dbf, [](auto& b) { b[8] = 0xFF, b[9] = 0xFF; }); }, ".dbf",
       ": its header (100 records of 434 bytes after 65535) disagrees with its size of 43881 bytes"},
      {"dbf counting 50 of 100 records",
       [](const shapefile_copy_t& f) { patch(f.dbf, [](auto& b) { put_le32(b, 4, 50); }); }, ".dbf",
       ": its header (50 records of 434 bytes after 481) disagrees with its size of 43881 bytes"},
      {"dbf of 99 records",
       [](const shapefile_copy_t& f) {
         patch(f.dbf, [](auto& b) {
           put_le32(b, 4, 99);
           b.resize(b.size() - 434);
         });
       },
       ".dbf", ": 99 records for the 100 shapes of "},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::temp_dir_t dir;
    const shapefile_copy_t copy(dir, "nc");
    c.damage(copy);
    const std::string out = dir.file("out.db");
    const testsupport::tool_run_t r = run(MKDB_PATH, {out, copy.shp}, dir.file(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string named = dir.file(std::string("nc") + c.file);
    const std::string want = "mkdb: " + named + c.err;
    EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "shapelib's messages go through mkdb's own";
    EXPECT_FALSE(std::ifstream(out).good()) << "a failed run wrote the output";
  }
}

// A shape record above 64 MiB is refused from its size, before it is read (the file is
// sparse: nothing of it is ever in memory).
TEST(MkdbTool, HugeShapeRecordsAreRefusedBeforeTheyAreRead) {
  storage_test::temp_dir_t dir;
  const shapefile_copy_t copy(dir, "nc");
  const uint32_t words = (uint32_t{65} << 20) / 2;
  patch(copy.shx, [&](auto& b) {
    put_be32(b, 100 + 8 * 99, 46196 / 2);
    put_be32(b, 100 + 8 * 99 + 4, words);
  });
  patch(copy.shp, [&](auto& b) { put_be32(b, 24, 46196 / 2 + 4 + words); });
  ASSERT_EQ(::truncate(copy.shp.c_str(), 46196 + 8 + (off_t{words} * 2)), 0);
  const testsupport::tool_run_t r = run(MKDB_PATH, {dir.file("out.db"), copy.shp}, dir.file(""));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkdb: " + copy.shp + ", record 100: 68157440 bytes, more than a shape may hold (67108864)\n");
}

// mkdb never writes over one of its inputs, replaces an existing output only when told, and
// leaves nothing behind when it fails.
TEST(MkdbTool, NeverWritesOverItsInputsOrAnExistingOutput) {
  storage_test::temp_dir_t dir;
  const shapefile_copy_t copy(dir, "nc");
  const std::string folder = dir.file("");
  const std::vector<uint8_t> shp = storage_test::read_bytes(copy.shp), dbf = storage_test::read_bytes(copy.dbf);
  for (const std::string& input : {copy.shp, copy.dbf, copy.shx, dir.file("nc.prj")}) {
    for (const bool overwrite : {false, true}) {
      std::vector<std::string> args{input, copy.shp};
      if (overwrite) args.push_back("--overwrite");
      const testsupport::tool_run_t r = run(MKDB_PATH, args, folder);
      EXPECT_EQ(r.status, 1) << input;
      EXPECT_EQ(r.err, "mkdb: " + input + ": is one of the inputs (" + input + "); nothing written\n");
    }
  }
  EXPECT_EQ(storage_test::read_bytes(copy.shp), shp);
  EXPECT_EQ(storage_test::read_bytes(copy.dbf), dbf);

  const std::string out = dir.file("out.db");
  storage_test::write_bytes(out, {1, 2, 3});
  testsupport::tool_run_t r = run(MKDB_PATH, {out, copy.shp}, folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkdb: " + out + ": already exists; nothing written (--overwrite replaces it)\n");
  EXPECT_EQ(storage_test::read_bytes(out), (std::vector<uint8_t>{1, 2, 3}));
  // A failing build with --overwrite keeps the old output.
  patch(copy.shx, [](auto& b) { put_be32(b, 100, 46196 / 2); });
  r = run(MKDB_PATH, {out, copy.shp, "--overwrite"}, folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(storage_test::read_bytes(out), (std::vector<uint8_t>{1, 2, 3}));
  storage_test::write_bytes(copy.shx, storage_test::read_bytes(data_file("nc.shx")));
  r = run(MKDB_PATH, {out, copy.shp, "--overwrite"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "nc\t100 rows\t15 columns\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 6u) << "a temporary file was left behind";
}

// A .dbf field named as a select names the row ids ("$OBJECTID$") is refused, naming the
// file and the field, and nothing is written: its values would be read as the ids, or the
// ids as its values. Names only like it are columns as any other, read back as stored.
TEST(MkdbTool, AFieldNamedAsTheRowIdsIsRefused) {
  const struct {
    const char* name;  // field 1 of nc.dbf (AREA) renamed
    bool refused;
  } cases[] = {{"$OBJECTID$", true}, {"$objectid$", false}, {"$OBJECTID", false}, {"OBJECTID$", false}};
  storage_test::temp_dir_t dir;
  const std::string plain = dir.file("plain.db");
  ASSERT_EQ(run(MKDB_PATH, {plain, data_file("nc.shp")}, dir.file("")).status, 0);
  const char kRows[] = "select \"nc\" where \"$OBJECTID$\" < 4 { ";
  const testsupport::tool_run_t area = run(DBQUERY_PATH, {plain, std::string(kRows) + "AREA };"}, dir.file(""));
  ASSERT_EQ(area.status, 0) << area.err;
  ASSERT_EQ(std::count(area.out.begin(), area.out.end(), '\n'), 3) << area.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::temp_dir_t own;
    const shapefile_copy_t copy(own, "nc");
    patch(copy.dbf, [&](std::vector<uint8_t>& b) {
      std::fill(b.begin() + 32, b.begin() + 32 + 11, uint8_t{0});
      std::copy_n(c.name, std::strlen(c.name), b.begin() + 32);
    });
    const std::string out = own.file("out.db");
    const testsupport::tool_run_t r = run(MKDB_PATH, {out, copy.shp}, own.file(""));
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "mkdb: " + copy.dbf + ": the field \"" + c.name + "\" has the name a select gives the row ids\n");
      EXPECT_FALSE(std::ifstream(out).good()) << "a refused run wrote the output";
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const testsupport::tool_run_t q =
        run(DBQUERY_PATH, {out, std::string(kRows) + "\"" + c.name + "\" };"}, own.file(""));
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, area.out);
  }
}

// A .dbf text that is not well-formed UTF-8 is Latin-1: ED A0 80 (an encoded surrogate) is
// three characters, never three replacement characters.
TEST(MkdbTool, TextsThatAreNotUtf8AreLatin1) {
  storage_test::temp_dir_t dir;
  const shapefile_copy_t copy(dir, "nc");
  patch(copy.dbf, [](std::vector<uint8_t>& b) {
    // Field 5 (NAME) of record 1: after the 1-byte deletion flag and the widths of fields 1-4.
    const size_t header = b[8] | b[9] << 8;
    size_t offset = header + 1;
    for (size_t f = 0; f < 4; ++f) offset += b[32 + 32 * f + 16];
    b[offset] = 0xED, b[offset + 1] = 0xA0, b[offset + 2] = 0x80;
  });
  const std::string out = dir.file("out.db");
  ASSERT_EQ(run(MKDB_PATH, {out, copy.shp}, dir.file("")).status, 0);
  const testsupport::tool_run_t r =
      run(DBQUERY_PATH, {out, "select \"nc\" where \"$OBJECTID$\" < 3 { NAME };"}, dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u00ed\u00a0\u0080e\nAlleghany\n");
}

// Names holding characters beyond U+FFFF, written by mkdb from a shapefile made here, come
// back whole: in dbquery's rows, found by a query text and a parameter that hold them and by
// the full-text search, and in dbdump's rows of the table.
TEST(MkdbTool, CharactersBeyondU0xFFFFComeBackWhole) {
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file(""), out = dir.file("names.db");
  const std::string names[] = {"\xF0\xA0\x80\x80\xE5\xB1\xB1", "Smile \xF0\x9F\x98\x80", "Plain"};
  {
    SHPHandle shp = SHPCreate(dir.file("names").c_str(), SHPT_POINT);
    DBFHandle dbf = DBFCreate(dir.file("names").c_str());
    ASSERT_NE(shp, nullptr);
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(DBFAddField(dbf, "NAME", FTString, 40, 0), 0);
    for (int i = 0; i < 3; ++i) {
      double x = i, y = 2.0 * i;
      SHPObject* point = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
      EXPECT_EQ(SHPWriteObject(shp, -1, point), i);
      SHPDestroyObject(point);
      EXPECT_TRUE(DBFWriteStringAttribute(dbf, i, 0, names[i].c_str()));
    }
    SHPClose(shp);
    DBFClose(dbf);
  }
  testsupport::tool_run_t r = run(MKDB_PATH, {out, dir.file("names.shp")}, folder);
  ASSERT_EQ(r.status, 0) << r.err;

  struct case_t {
    std::vector<std::string> args;  // the query text and its parameters
    std::string out;
  };
  const case_t cases[] = {
      {{"select names { NAME };"}, names[0] + "\n" + names[1] + "\n" + names[2] + "\n"},
      {{"select names where NAME = '" + names[0] + "' { NAME };"}, names[0] + "\n"},
      {{"select names where NAME = [char:n] { \"$OBJECTID$\", NAME };", "n=" + names[1]}, "2\t" + names[1] + "\n"},
      {{"select \"FullText\" where ft_contains('" + names[0] + "');"}, "0\t1\t100\n"},
      {{"select \"FullText\" where ft_contains([char:text]);", "text=" + names[0]}, "0\t1\t100\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = run(DBQUERY_PATH, args, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }

  r = run(DBDUMP_PATH, {out, "--table", "names"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(r.out.find(std::to_string(i + 1) + "\t" + names[i] + "\t<shape "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character in " << r.out;
}

// A keyed database that mkdb makes opens in dbquery with the same key.
TEST(MkdbTool, KeyedDatabasesOpenInDbquery) {
  storage_test::temp_dir_t dir;
  const std::string out = dir.file("keyed.db");
  ASSERT_EQ(run(MKDB_PATH, {"--key", "736563726574", out, data_file("nc.shp")}, dir.file("")).status, 0);
  const testsupport::tool_run_t r =
      run(DBQUERY_PATH, {"--key", "736563726574", out, "select \"nc\" where \"$OBJECTID$\" = 100 { NAME };"},
          dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Brunswick\n");
}

}  // namespace
