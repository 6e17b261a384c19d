// test-label: map
// A damaged map file, and a project naming a table the map's database does not hold, are
// told and never drawn as sound maps: the geodata walk keeps the engine's error, maprender
// and mapshot name the file, the layer and the table and exit 3 (after drawing what could
// be read). Then what both tools answer for files that are no maps. The map files never
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "db/file/storage.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "map/feature_layer.h"
#include "tests/support/damaged_map.h"
#include "tests/support/every_kind_map.h"
#include "tests/support/feature_project.h"
#include "tests/support/registry_rewrite.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tile_row_map.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;
using testsupport::shell_quoted;
using testsupport::tool_run_t;

class DamagedMapTold : public testing::Test {
 protected:
  tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  // "NAME.db" made by mkdb from nc.shp with the project; its bytes.
  storage_test::bytes_t make_database(const std::string& name, bool with_missing_layer) {
    const std::string xml = testsupport::nc_project_xml(with_missing_layer);
    storage_test::write_bytes(dir_.file(name + ".xml"), storage_test::bytes_t(xml.begin(), xml.end()));
    const tool_run_t made = run(MKDB_PATH, q(name + ".db") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp") +
                                               " --project Demo=" + q(name + ".xml"));
    EXPECT_EQ(made.status, 0) << made.err;
    return storage_test::read_bytes(dir_.file(name + ".db"));
  }
  // The document "NAME.map" holding the database bytes; its path.
  std::string make_document(const std::string& name, const storage_test::bytes_t& database) {
    storage_test::write_bytes(dir_.file(name + ".db"), database);
    storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(3000, 11));
    const tool_run_t made = run(MKMAP_PATH, q(name + ".map") + " " + q("program") + " " + q(name + ".db"));
    EXPECT_EQ(made.status, 0) << made.err;
    return dir_.file(name + ".map");
  }

  storage_test::temp_dir_t dir_;
};

constexpr size_t kPageSize = testsupport::kMkdbPageSize;
using testsupport::section_root;

// Counts the rows `ForEach` hands over.
class CountRows final : public Pexlor::GeoDatabase::RowCallback {
 public:
  void invoke(Pexlor::GeoDatabase::Cursor*, bool*) override { ++rows; }
  bool equals(const basic_delegate&) const override { return false; }
  int rows = 0;
};

// A leaf of a column tree and the leaf of the spatial index, each damaged in turn: every
// walk over the table that meets it ends with the engine's error kept on the cursor, never
// as a shorter table; a walk that reads neither the column nor the index gives every row,
// as the sound file does. maprender, drawing and identifying (which reads the names), draws
// what it can and names the file, the layer and the table, with status 3.
TEST_F(DamagedMapTold, ADamagedPageIsToldByTheWalkAndByMaprender) {
  const storage_test::bytes_t sound = make_database("sound", false);
  const uint32_t name_leaf = section_root(dir_.file("sound.db"), u"TAB$$nc$$NAME");
  const uint32_t grid_leaf = section_root(dir_.file("sound.db"), u"nc$$Shape");
  ASSERT_NE(name_leaf, 0u);
  ASSERT_NE(grid_leaf, 0u);
  for (const uint32_t page : {name_leaf, grid_leaf}) {
    ASSERT_LT((page + 1) * kPageSize, sound.size());
    EXPECT_EQ(sound[page * kPageSize + 20], 0) << "page " << page << " is a leaf";
  }
  struct case_t {
    const char* name;
    uint32_t page;  // 0: none
  };
  const case_t cases[] = {{"sound", 0}, {"a leaf of the NAME column", name_leaf}, {"the grid index's leaf", grid_leaf}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = c.page == 0 ? "whole" : "page" + std::to_string(c.page);
    const storage_test::bytes_t bytes = c.page == 0 ? sound : testsupport::with_page_damaged(sound, c.page);
    storage_test::write_bytes(dir_.file(base + ".db"), bytes);

    // The geodata walk: every row with its name, and the counties a spatial filter finds.
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(base + ".db").c_str()), nullptr, 0);
    ASSERT_NE(ws, nullptr);
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo_type_ids::kFeatureClass);
    ASSERT_NE(fc, nullptr);
    const sunvex::bbox_t extent = fc->Extent();
    QueryFilter all;
    all.SubFields = {fc->OIDFieldName(), str_t(u"NAME")};
    SpatialFilter window(str_t(), extent, nullptr, str_t(), 0, 0);
    window.SubFields.insert(fc->OIDFieldName());
    window.SetGeometryField(fc->ShapeFieldName());
    struct walk_t {
      const char* what;
      QueryFilter* filter;
      bool meets_damage;
    };
    // A damaged column is met by the walks that read it; the index by a walk through it.
    const walk_t walks[] = {{"every row", &all, c.page == name_leaf}, {"by extent", &window, c.page == grid_leaf}};
    for (const walk_t& w : walks) {
      SCOPED_TRACE(w.what);
      CursorRef cursor(fc, fc->OpenCursor(w.filter));
      ASSERT_TRUE(cursor);
      int rows = 0;
      if (cursor->Reset()) {
        while (cursor->MoveNext()) ++rows;
      }
      if (c.page == 0 || !w.meets_damage) {
        EXPECT_EQ(rows, 100);
        EXPECT_EQ(cursor->Error(), "");
      } else {
        EXPECT_LT(rows, 100);
        EXPECT_FALSE(cursor->Error().empty());
        if (c.page == grid_leaf) {
          EXPECT_EQ(cursor->Error(), "bad tree page (level)");
        }
      }
      // The same walk through ForEach: every row, or the engine's text after the rows read.
      CountRows counted;
      std::string raised;
      try {
        fc->ForEach(w.filter, counted);
      } catch (const Pexlor::GisException& e) {
        raised = e.message.narrow();
      }
      if (c.page == 0 || !w.meets_damage) {
        EXPECT_EQ(counted.rows, 100);
        EXPECT_EQ(raised, "");
      } else {
        EXPECT_LT(counted.rows, 100);
        EXPECT_EQ(raised, cursor->Error());
      }
    }
    ws->Close();
    EXPECT_EQ(storage_test::read_bytes(dir_.file(base + ".db")), bytes);

    // maprender over the document holding the file.
    const std::string doc = make_document(base, bytes);
    const storage_test::bytes_t before = storage_test::read_bytes(doc);
    const tool_run_t drawn = run(MAPRENDER_PATH, shell_quoted(doc) + " --size 300x150 --out " + q(base + ".png") +
                                                     " --identify -79,35.5");
    if (c.page == 0) {
      EXPECT_EQ(drawn.status, 0) << drawn.err;
      EXPECT_EQ(drawn.err, "");
    } else {
      EXPECT_EQ(drawn.status, 3) << drawn.err;
      EXPECT_NE(drawn.err.find("maprender: " + doc + ": layer \"Counties\" (table \"nc\"): the map file is damaged: "),
                std::string::npos)
          << drawn.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.file(base + ".png")));
    EXPECT_EQ(storage_test::read_bytes(doc), before);
  }
}

// The imagery and zeroed index roots of a map with every kind of table: a leaf of a raster
// tier damaged, the counties' grid index root zeroed (whole, as a torn copy leaves it), the
// root of an imagery tier's grid index zeroed: maprender and mapshot draw the rest and name
// the layer and the table as damaged, with status 3; the root of the full-text index's occurrences
// zeroed: maprender does not search, and a search (dbquery) ends in the engine's error
// naming the index, never in no rows. The input files never change.
TEST_F(DamagedMapTold, DamagedImageryAndZeroedIndexRootsAreTold) {
  const testsupport::every_kind_map_t map = testsupport::every_kind_map_t::make();
  constexpr size_t kSmallPage = testsupport::kEveryKindPageSize;
  storage_test::write_bytes(dir_.file("every.db"), map.database);
  const auto root_of = [&](const std::u16string& section) {
    const uint32_t root = section_root(dir_.file("every.db"), section);
    EXPECT_NE(root, 0u);
    return root;
  };
  // The tiles of tier 0 in their column tree (a flipped tree page's level byte is out of range).
  const uint32_t tile_page = root_of(u"TAB$$img$$Raster");
  struct case_t {
    const char* name;
    uint32_t page;
    bool zeroed;
    const char* told;  // maprender's line after "maprender: <doc>: "; null: status 0, no word
  };
  const case_t cases[] = {
      {"a raster tile page flipped", tile_page, false,
       "layer \"Imagery\" (table \"img\"): the map file is damaged: "},
      {"the counties' grid index root zeroed", root_of(u"nc$$Shape"), true,
       "layer \"Counties\" (table \"nc\"): the map file is damaged: table nc is damaged (index nc$$Shape is empty)"},
      {"tier 0's grid index root zeroed", root_of(u"img$$Shape"), true,
       "layer \"Imagery\" (table \"img\"): the map file is damaged: table img is damaged (index img$$Shape is empty)"},
      {"the full-text occurrences' root zeroed", root_of(u"FullText_DATA"), true, nullptr},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::bytes_t doc_bytes = map.document;
    const size_t at = static_cast<size_t>(map.base) + c.page * kSmallPage;
    for (size_t i = c.zeroed ? 0 : 16; i < kSmallPage; ++i) doc_bytes[at + i] = c.zeroed ? 0 : doc_bytes[at + i] ^ 0xFF;
    const std::string doc = dir_.file("page" + std::to_string(c.page) + ".map");
    storage_test::write_bytes(doc, doc_bytes);
    // A view of tier 0 (finer than a pixel of it), over the counties.
    const tool_run_t drawn =
        run(MAPRENDER_PATH, shell_quoted(doc) + " --size 60x20 --extent -81.8,36.2,-80.6,36.6 --out " + q("p.png"));
    if (c.told == nullptr) {
      EXPECT_EQ(drawn.status, 0) << drawn.err;
      EXPECT_EQ(drawn.err, "");
    } else {
      EXPECT_EQ(drawn.status, 3) << drawn.err;
      EXPECT_NE(drawn.err.find("maprender: " + doc + ": " + c.told), std::string::npos) << drawn.err;
      EXPECT_EQ(drawn.err.find("password"), std::string::npos) << drawn.err;
      // mapshot draws the whole map (tier 0 too) and tells the same.
      const tool_run_t shot = run(MAPSHOT_PATH, shell_quoted(doc) + " --size 200x100 --out " + q("s.png"));
      EXPECT_EQ(shot.status, 3) << shot.err;
      EXPECT_NE(shot.err.find("mapshot: " + doc + ": " + c.told), std::string::npos) << shot.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.file("p.png")));
    EXPECT_EQ(storage_test::read_bytes(doc), doc_bytes);
  }
  // The search over the zeroed occurrences: the engine's error, status 1.
  storage_test::bytes_t zeroed = map.database;
  const uint32_t data_root = root_of(u"FullText_DATA");
  std::fill(zeroed.begin() + data_root * kSmallPage, zeroed.begin() + (data_root + 1) * kSmallPage, 0);
  storage_test::write_bytes(dir_.file("ft.db"), zeroed);
  const std::string search = "'select \"FullText\"  where ft_contains([char:par1]);' par1=Ashe";
  const tool_run_t sound = run(DBQUERY_PATH, q("every.db") + " " + search);
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_NE(sound.out, "");
  const tool_run_t searched = run(DBQUERY_PATH, q("ft.db") + " " + search);
  EXPECT_EQ(searched.status, 1) << searched.out;
  EXPECT_NE(searched.err.find("bad full-text index (_DATA is empty)"), std::string::npos) << searched.err;
  EXPECT_EQ(searched.out, "");
  EXPECT_EQ(storage_test::read_bytes(dir_.file("ft.db")), zeroed);
}

// One damaged leaf of a tier's tiles (tiles 3 and 4 of a row of eight): maprender tells the
// layer's damage with status 3, and its picture shows the tiles on both sides of them as the
// sound map has them (tiles 1-2 and 5-8: tile 5, the first of the next leaf, is found through
// the separator that names its leaf).
TEST_F(DamagedMapTold, ADamagedPageOfTilesCostsMaprenderOnlyItsOwnTiles) {
  const testsupport::tile_row_map_t map = testsupport::tile_row_map_t::make();
  constexpr int kW = 160, kH = 20;  // 20 x 20 pixels a tile
  storage_test::write_bytes(dir_.file("row.db"), map.database);
  const uint32_t leaf = testsupport::column_leaf_of(dir_.file("row.db"), u"TAB$$img$$Raster", 10, 3);
  ASSERT_NE(leaf, 0u);
  ASSERT_EQ(testsupport::column_leaf_of(dir_.file("row.db"), u"TAB$$img$$Raster", 10, 4), leaf);
  storage_test::bytes_t doc_bytes = map.document;
  const size_t at = static_cast<size_t>(map.base) + size_t{leaf} * testsupport::tile_row_map_t::kPageSize;
  for (size_t i = 16; i < testsupport::tile_row_map_t::kPageSize; ++i) doc_bytes[at + i] ^= 0xFF;
  storage_test::write_bytes(dir_.file("tiles.map"), doc_bytes);
  storage_test::write_bytes(dir_.file("sound.map"), map.document);

  const auto draw = [&](const std::string& doc, int expected_status, Bitmap& picture) {
    const tool_run_t drawn = run(MAPRENDER_PATH, q(doc) + " --size " + std::to_string(kW) + "x" + std::to_string(kH) +
                                                     " --extent -88,36,-80,37 --out " + q(doc + ".png"));
    EXPECT_EQ(drawn.status, expected_status) << drawn.err;
    const storage_test::bytes_t png = storage_test::read_bytes(dir_.file(doc + ".png"));
    EXPECT_TRUE(decode_png(png.data(), png.size(), &picture));
    return drawn.err;
  };
  Bitmap sound, damaged;
  EXPECT_EQ(draw("sound.map", 0, sound), "");
  const std::string told = draw("tiles.map", 3, damaged);
  EXPECT_NE(told.find("maprender: " + dir_.file("tiles.map") +
                      ": layer \"Imagery\" (table \"img\"): the map file is damaged: bad tree page"),
            std::string::npos)
      << told;
  ASSERT_EQ(sound.width, kW);
  ASSERT_EQ(damaged.width, kW);
  ASSERT_EQ(damaged.height, sound.height);
  // Whether tile `t`'s pixels (two pixels away from its edges) are the sound map's.
  const size_t stride = static_cast<size_t>(((kW * 32 + 31) >> 5) * 4);
  const auto as_sound = [&](int t) {
    for (size_t y = 2; y < 18; ++y) {
      const size_t from = y * stride + 4 * static_cast<size_t>(20 * (t - 1) + 2), to = from + 4 * 16;
      if (!std::equal(damaged.pixels + from, damaged.pixels + to, sound.pixels + from)) return false;
    }
    return true;
  };
  for (const int t : {1, 2, 5, 6, 7, 8}) EXPECT_TRUE(as_sound(t)) << "tile " << t;
  for (const int t : {3, 4}) EXPECT_FALSE(as_sound(t)) << "tile " << t;
  EXPECT_EQ(storage_test::read_bytes(dir_.file("tiles.map")), doc_bytes);
}

// A project layer over a table the database does not hold: the other layers are drawn,
// and both tools name the file, the layer and the table, with status 3.
TEST_F(DamagedMapTold, ALayerWhoseTableIsMissingIsNamedByBothTools) {
  const std::string doc = make_document("missing", make_database("missing", true));
  const std::string told = ": " + doc + ": layer \"Rivers\" (table \"rivers\") is left out: ";
  const tool_run_t drawn = run(MAPRENDER_PATH, shell_quoted(doc) + " --size 300x150 --out " + q("m.png"));
  EXPECT_EQ(drawn.status, 3) << drawn.err;
  EXPECT_EQ(drawn.err.find("maprender" + told), 0u) << drawn.err;
  EXPECT_EQ(drawn.err.find("Counties"), std::string::npos) << drawn.err;
  // Once, whether it draws, identifies or both.
  const tool_run_t both =
      run(MAPRENDER_PATH, shell_quoted(doc) + " --size 300x150 --out " + q("m2.png") + " --identify -79,35.5");
  EXPECT_EQ(both.status, 3) << both.err;
  EXPECT_EQ(both.err.find("maprender" + told), 0u) << both.err;
  EXPECT_EQ(both.err.find("maprender" + told, 1), std::string::npos) << both.err;
  const tool_run_t shot = run(MAPSHOT_PATH, shell_quoted(doc) + " --size 300x200 --out " + q("s.png"));
  EXPECT_EQ(shot.status, 3) << shot.err;
  EXPECT_NE(shot.err.find("mapshot" + told), std::string::npos) << shot.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("s.png")));
}

// One feature's name and shape read alone (a search hit's label, a zoom, flash or snap to a
// hit) over a table with a damaged page, the names' leaf or the leaf of feature 1's shape:
// what lies on the damaged page comes back with the engine's error for the caller to tell,
// never an empty name passed off as a name or a quiet "no shape"; what lies on sound pages
// reads as over the sound file, with no error.
TEST_F(DamagedMapTold, AFeaturesNameAndShapeThatCannotBeReadComeBackWithTheEnginesError) {
  const storage_test::bytes_t sound = make_database("sound", false);
  const uint32_t name_leaf = section_root(dir_.file("sound.db"), u"TAB$$nc$$NAME");
  const uint32_t shape_leaf = testsupport::column_leaf_of(dir_.file("sound.db"), u"TAB$$nc$$Shape", 8, 1);
  ASSERT_NE(name_leaf, 0u);
  ASSERT_NE(shape_leaf, 0u);
  ASSERT_NE(shape_leaf, name_leaf);
  const struct {
    const char* name;
    uint32_t page;  // 0: none
  } cases[] = {{"sound", 0}, {"the names' leaf", name_leaf}, {"the leaf of feature 1's shape", shape_leaf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "file" + std::to_string(c.page) + ".db";
    storage_test::write_bytes(dir_.file(file), c.page == 0 ? sound : testsupport::with_page_damaged(sound, c.page));
    const bool names_lost = c.page == name_leaf, shape_lost = c.page == shape_leaf;
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(file).c_str()), nullptr, 0);
    ASSERT_NE(ws, nullptr);
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo_type_ids::kFeatureClass);
    ASSERT_NE(fc, nullptr);
    {
      FeatureLayer layer;
      layer.SetName(str_t(u"Counties"));
      layer.SetFeatureClass(fc);
      layer.SetDisplayField(str_t(u"NAME"));
      std::string error;
      const str_t name = layer.GetFeatureLabel(1, &error);
      EXPECT_EQ(error.empty(), !names_lost) << error;
      EXPECT_EQ(name.empty(), names_lost);
      std::vector<bool> unread;
      error.clear();
      const std::vector<str_t> names = layer.GetFeatureLabels({1, 2, 3}, &error, &unread);
      ASSERT_EQ(names.size(), 3u);
      EXPECT_EQ(error.empty(), !names_lost) << error;
      EXPECT_EQ(unread, std::vector<bool>(3, names_lost));
      sunvex::shp_t shape;
      error.clear();
      EXPECT_EQ(read_feature_shape(layer, 1, shape, &error), !shape_lost);
      EXPECT_EQ(error.empty(), !shape_lost) << error;
      // No such feature is no error.
      error.clear();
      EXPECT_FALSE(read_feature_shape(layer, 100000, shape, &error));
      EXPECT_TRUE(c.page != 0 || error.empty()) << error;
    }
    ws->Close();
  }
}

// The document's own pages damaged, its registry contradicting itself (a column's root
// another's, a grid index's extent not its column's), the file cut short, and a binary
// project naming a table the database does not hold: maprender names the document (or the
// layer and the table), says damaged, cut short or left out, and never speaks of a password
// (the map has none); the input is unchanged.
TEST_F(DamagedMapTold, TheDocumentsOwnPagesAndABinaryProjectsMissingTableAreTold) {
  const storage_test::bytes_t sound = make_database("sound", false);
  // The registry's first page and the project table's section roots.
  uint32_t page_size = 0, registry = 0;
  std::vector<uint32_t> project;
  {
    qzd::storage_params_t params;
    params.path = str_t(dir_.wfile("sound.db").c_str());
    qzd::storage store(nullptr, params);
    page_size = static_cast<uint32_t>(store.page_size());
    registry = store.registry_root();
    for (const qzd::registry_entry_t* e : store.sections())
      if (e->name.find(u"$$Projects$$") != std::u16string::npos && e->root.committed_root != 0)
        project.push_back(e->root.committed_root);
    store.close();
  }
  ASSERT_GT(page_size, 0u);
  ASSERT_NE(registry, 0u);
  ASSERT_FALSE(project.empty());
  const std::string doc = make_document("whole", sound);
  const storage_test::bytes_t whole = storage_test::read_bytes(doc);
  const size_t base = whole.size() - sound.size();  // the database is the document's last part
  ASSERT_TRUE(std::equal(sound.begin(), sound.end(), whole.begin() + static_cast<std::ptrdiff_t>(base)));
  const auto damaged = [&](const std::vector<uint32_t>& pages) {
    storage_test::bytes_t bytes = whole;
    for (const uint32_t page : pages)
      for (size_t i = base + size_t{page} * page_size + 16; i < base + size_t{page + 1} * page_size; ++i) bytes[i] ^= 0xFF;
    return bytes;
  };
  storage_test::bytes_t cut = whole;
  cut.resize(base + sound.size() / 2 + 100);
  // Registries whose records contradict each other: NAME's root is FIPS's, one digit of
  // the grid index's ymax changed.
  const auto contradicting = [&](const std::function<bool(testsupport::registry_image_t&)>& change) {
    storage_test::bytes_t bytes = whole;
    testsupport::registry_image_t image = testsupport::read_registry_image(bytes, base, page_size);
    EXPECT_TRUE(change(image));
    EXPECT_TRUE(testsupport::write_registry_image(bytes, base, page_size, image));
    return bytes;
  };
  const storage_test::bytes_t shared_root = contradicting([](testsupport::registry_image_t& image) {
    if (!image.entry(u"TAB$$nc$$NAME") || !image.entry(u"TAB$$nc$$FIPS")) return false;
    image.entry(u"TAB$$nc$$NAME")->root = image.entry(u"TAB$$nc$$FIPS")->root;
    return true;
  });
  const storage_test::bytes_t grid_digit = contradicting([](testsupport::registry_image_t& image) {
    qzd::registry_record_t* index = image.entry(u"nc$$Shape");
    if (index == nullptr) return false;
    std::string ymax = testsupport::param_value(index->body, "ymax");
    if (ymax.rfind("36.", 0) != 0) return false;
    ymax[0] = '4';
    return testsupport::replace_param_value(index->body, "ymax", ymax);
  });

  // A binary project over "nc" in a database made of another shapefile.
  storage_test::bytes_t binary_doc;
  {
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile("sound.db").c_str()), nullptr, 0);
    ASSERT_NE(ws, nullptr);
    const std::vector<uint8_t> project_bytes =
        testsupport::feature_project(ws, str_t(u"nc"), testsupport::FeatureStyle{}, str_t(u"NAME"));
    ws->Close();
    ASSERT_FALSE(project_bytes.empty());
    storage_test::write_bytes(dir_.file("project.bin"), project_bytes);
    const tool_run_t made =
        run(MKDB_PATH, q("other.db") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/olinda1.shp") +
                           " --project BinaryProject=" + q("project.bin"));
    ASSERT_EQ(made.status, 0) << made.err;
    binary_doc = storage_test::read_bytes(make_document("other", storage_test::read_bytes(dir_.file("other.db"))));
  }

  struct case_t {
    const char* name;
    storage_test::bytes_t bytes;
    int status;
    const char* told;  // what the line after "maprender: DOC: " says
  };
  const case_t cases[] = {
      {"project", damaged(project), 1, "the map document is damaged: "},
      {"registry", damaged({registry}), 1, "the map document is damaged: its registry of tables and indexes cannot be read"},
      {"cut", cut, 1, "the map document is cut short"},
      {"shared root", shared_root, 1,
       "the map document is damaged: its registry of tables and indexes cannot be read"},
      {"grid extent", grid_digit, 1,
       "the map document is damaged: its registry of tables and indexes cannot be read"},
      // Its only layer left out, the map has nothing to fit the view to: that comes after.
      {"binary", binary_doc, 1, "layer \"nc\" (table \"nc\") is left out: the map's database holds no such table"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.name) + ".map");
    storage_test::write_bytes(path, c.bytes);
    const tool_run_t drawn = run(MAPRENDER_PATH, shell_quoted(path) + " --size 300x150 --out " + q(std::string(c.name) + ".png"));
    EXPECT_EQ(drawn.status, c.status) << drawn.err;
    EXPECT_EQ(drawn.err.find("maprender: " + path + ": " + c.told), 0u) << drawn.err;
    EXPECT_EQ(drawn.err.find("password"), std::string::npos) << drawn.err;
    EXPECT_EQ(storage_test::read_bytes(path), c.bytes);
  }
}

// Files that are no maps: each tool names the file and says what it is, with status 1;
// --help is no failure, and only wrong arguments give the usage's status 2.
TEST_F(DamagedMapTold, FilesThatAreNoMapsAreNamedWithTheirReason) {
  const std::string notes = "these are notes, not a map\n";
  storage_test::write_bytes(dir_.file("notes.txt"), storage_test::bytes_t(notes.begin(), notes.end()));
  std::filesystem::create_directory(dir_.file("folder"));
  struct input_t {
    std::string path;
    const char* reason;
  };
  const input_t inputs[] = {
      {dir_.file("nope.map"), "the file does not exist"},
      {dir_.file("folder"), "it is a folder, not a map file"},
      {dir_.file("notes.txt"), "the file is not a map file (it holds no map document), or it is damaged"},
  };
  struct tool_t {
    const char* name;
    const char* path;
  };
  const tool_t tools[] = {{"maprender", MAPRENDER_PATH}, {"mapshot", MAPSHOT_PATH}};
  for (const tool_t& tool : tools) {
    for (const input_t& input : inputs) {
      SCOPED_TRACE(std::string(tool.name) + " " + input.path);
      const tool_run_t r = run(tool.path, shell_quoted(input.path) + " --size 100x100 --out " + q("x.png"));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, std::string(tool.name) + ": " + input.path + ": " + input.reason + "\n");
    }
    SCOPED_TRACE(tool.name);
    const tool_run_t help = run(tool.path, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool.name, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run(tool.path, shell_quoted(dir_.file("notes.txt")) + " --size nope --out " + q("x.png")).status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x.png")));
  }
}

}  // namespace
