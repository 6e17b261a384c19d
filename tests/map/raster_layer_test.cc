// test-label: map
// The raster layer and its RGB renderer: the tier chosen for the display's resolution, the
// tiles asked for, the drawing arguments of each tile, the conversion bitmap, the tiles
// that draw nothing, the canvas hand-over and the stop every fifth tile, the stored forms;
// a map file with one damaged page of tiles draws every other tile, directly and reprojected.
#include "map/raster_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/archive.h"
#include "draw/agg_canvas.h"
#include "draw/symbol_archive.h"
#include "geodata/db_raster_dataset.h"
#include "geodata/db_workspace.h"
#include "map/layer_collection.h"
#include "geodata/spatial_reference.h"
#include "tests/support/damaged_map.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tile_row_map.h"
#include "tests/map/assigner_fixture.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/memory_raster.h"
#include "tests/support/symbol_scene.h"

namespace {

using geo_test::MemoryRasterDataset;
using geo_test::raw_tile;
using sunvex::finite_bbox;
using sunvex::str_t;
using testsupport::tile_row_map_t;

// Three tiers of 1, 4 and 16 map units per pixel over 0..400 x 0..400.
struct Pyramid {
  Pyramid() {
    for (double r : {1.0, 4.0, 16.0})
      tiers.push_back(std::make_unique<MemoryRasterDataset>(&workspace, str_t(u"t"), r, finite_bbox(0, 0, 400, 400)));
    for (auto& t : tiers) layer.AddTier(t.get());
    layer.SetRenderer(std::make_unique<RasterRGBRenderer>());
  }
  // Draws at `resolution` map units per pixel over the 200 x 200 scene centred on `x`, `y`.
  void Draw(double resolution, double x = 100, double y = 100) {
    scene.transform.resolution = resolution;
    scene.transform.centre[0] = x;
    scene.transform.centre[1] = y;
    scene.transform.UpdateMatrices();
    layer.Draw(kDrawPassShapes, &scene.ctx, &progress);
  }
  // The index of the one tier asked for tiles, or -1.
  int Asked() {
    int asked = -1;
    for (size_t i = 0; i < tiers.size(); ++i) {
      if (tiers[i]->requests.empty()) continue;
      if (asked != -1) return -2;
      asked = static_cast<int>(i);
      tiers[i]->requests.clear();
    }
    return asked;
  }

  geo_test::MemoryWorkspace workspace{false};
  std::vector<std::unique_ptr<MemoryRasterDataset>> tiers;
  RasterLayer layer;
  SymbolScene scene;
  DrawProgress progress;
};

TEST(RasterLayer, ChoosesTheCoarsestTierFinerThanTheDisplay) {
  Pyramid p;
  const struct {
    double display;
    int tier;
  } cases[] = {{10, 1}, {3, 0}, {0.5, 0}, {16, 1}, {16.5, 2}, {4, 0}, {1000, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(p.layer.ChooseTier(c.display), p.tiers[static_cast<size_t>(c.tier)].get()) << c.display;
    p.Draw(c.display, 200, 200);
    EXPECT_EQ(p.Asked(), c.tier) << c.display;
  }
  // Equal resolutions: the earlier tier wins.
  MemoryRasterDataset twin(&p.workspace, str_t(u"twin"), 4, finite_bbox(0, 0, 400, 400));
  RasterLayer layer;
  layer.AddTier(p.tiers[1].get());
  layer.AddTier(&twin);
  EXPECT_EQ(layer.ChooseTier(10), p.tiers[1].get());
  EXPECT_EQ(RasterLayer().ChooseTier(10), nullptr);
}

TEST(RasterLayer, AsksForTheVisiblePartOfTheTierOnly) {
  Pyramid p;
  // 100 x 100 map units around (20, 390): -30..70 x 340..440, of which 0..70 x 340..400
  // lies in the tier.
  p.Draw(0.5, 20, 390);
  ASSERT_EQ(p.tiers[0]->requests.size(), 1u);
  const sunvex::bbox_t& asked = p.tiers[0]->requests[0];
  EXPECT_EQ(asked.kind, sunvex::kBoxFinite);
  EXPECT_DOUBLE_EQ(asked.xmin, 0);
  EXPECT_DOUBLE_EQ(asked.xmax, 70);
  EXPECT_DOUBLE_EQ(asked.ymin, 340);
  EXPECT_DOUBLE_EQ(asked.ymax, 400);
  // A view that only touches the tier's edge, or lies outside it, asks for nothing.
  p.tiers[0]->requests.clear();
  p.Draw(0.5, -50, 300);
  p.Draw(0.5, -500, -500);
  EXPECT_TRUE(p.tiers[0]->requests.empty());
}

TEST(RasterLayer, ValidityExtentAndReference) {
  geo_test::MemoryWorkspace ws{false};
  MemoryRasterDataset a(&ws, str_t(u"a"), 1, finite_bbox(0, 0, 10, 10));
  MemoryRasterDataset b(&ws, str_t(u"b"), 2, finite_bbox(-5, 5, 8, 20));
  RasterLayer layer;
  EXPECT_FALSE(layer.IsValid());
  EXPECT_EQ(sunvex::bbox_base_kind(layer.GetExtent(nullptr).kind), sunvex::kBoxEmpty);
  EXPECT_EQ(layer.GetSpatialReference(), nullptr);
  layer.AddTier(&a);
  EXPECT_FALSE(layer.IsValid());  // no renderer
  layer.AddTier(&b);
  layer.SetRenderer(std::make_unique<RasterRGBRenderer>());
  EXPECT_TRUE(layer.IsValid());
  const sunvex::bbox_t e = layer.GetExtent(nullptr);
  EXPECT_EQ(e.xmin, -5);
  EXPECT_EQ(e.ymin, 0);
  EXPECT_EQ(e.xmax, 10);
  EXPECT_EQ(e.ymax, 20);
  EXPECT_EQ(layer.DrawPasses(), kDrawPassShapes);
  EXPECT_NE(layer.QueryType(map_type_ids::kDatasetLayer), nullptr);
  EXPECT_NE(layer.QueryType(map_type_ids::kMapLayer), nullptr);
  EXPECT_EQ(layer.QueryType(map_type_ids::kFeatureLayer), nullptr);
}

// One tile of 100 x 50 map units over 0..100 x 0..50 at each resolution.
TEST(RasterRGBRenderer, PlacesScalesAndTurnsEachTile) {
  Pyramid p;
  p.tiers[0]->tiles.push_back({finite_bbox(0, 0, 100, 50), raw_tile(50, 25, 3, 7)});
  p.tiers[0]->tiles.push_back({finite_bbox(100, 0, 200, 50), raw_tile(50, 25, 3, 7, 50 * 25)});
  static_cast<RasterRGBRenderer*>(p.layer.GetRenderer())->SetOpacity(200);
  // At 0.5 map units per pixel around (100, 50) the view is 50..150 x 0..100: the first
  // tile is device -100..100 x 100..200, centre (0, 150), scale 100 / 0.5 / 50 = 4.
  p.Draw(0.5, 100, 50);
  EXPECT_EQ(p.scene.canvas.CallsStartingWith("DrawBitmapTransformed"),
            (std::vector<std::string>{
                "DrawBitmapTransformed 50x25 (0,150) angle=-0 top_down alpha=200 scale=4,4 snap",
                "DrawBitmapTransformed 50x25 (200,150) angle=-0 top_down alpha=200 scale=4,4 snap"}));
  // Turned by 30 degrees: the picture turns by -30 around the centre of the tile's device
  // rectangle.
  p.scene.canvas.calls.clear();
  p.scene.transform.SetRotation(30);
  p.Draw(1, 100, 50);
  const std::vector<std::string> turned = p.scene.canvas.CallsStartingWith("DrawBitmapTransformed");
  ASSERT_EQ(turned.size(), 2u);
  PointF c;
  const double xy[2] = {50, 25};
  p.scene.transform.MapToDevice(xy, 1, &c);
  char want[160];
  std::snprintf(want, sizeof want, "DrawBitmapTransformed 50x25 (%g,%g) angle=-30 top_down alpha=200 scale=2,2 snap",
                c.x, c.y);
  EXPECT_EQ(turned[0], want);
}

TEST(RasterRGBRenderer, ConvertsPixelsAndKeepsTheBitmapForEqualSizes) {
  geo_test::MemoryWorkspace ws{false};
  MemoryRasterDataset tier(&ws, str_t(u"t"), 1, finite_bbox(0, 0, 1000, 1000));
  qzd::raster_record_t rgb = raw_tile(256, 256, 3, 0);
  std::vector<uint8_t> samples(256 * 256 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 30);
  rgb.samples = sunvex::blob_t(samples.data(), samples.size());
  tier.tiles.push_back({finite_bbox(0, 0, 10, 10), rgb});
  RasterRGBRenderer renderer;
  SymbolScene scene;
  std::unique_ptr<Pexlor::GeoDatabase::RasterTileCursor> cursor(tier.OpenTileCursor({finite_bbox(0, 0, 1000, 1000)}));
  cursor->Reset();
  ASSERT_TRUE(cursor->MoveNext());
  renderer.DrawTile(*cursor, scene.ctx);
  const Bitmap* first = renderer.ConversionBitmap();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->format, kBitmap32);
  // Band bytes unchanged, alpha 255 without a mask.
  EXPECT_EQ(std::vector<uint8_t>(first->pixels, first->pixels + 8), (std::vector<uint8_t>{10, 20, 30, 255, 10, 20, 30, 255}));

  // The same size again: the same bitmap; a mask gives the alpha bytes.
  tier.tiles[0].raster = raw_tile(256, 256, 3, 5, 256 * 256);
  cursor->Reset();
  ASSERT_TRUE(cursor->MoveNext());
  renderer.DrawTile(*cursor, scene.ctx);
  EXPECT_EQ(renderer.ConversionBitmap(), first);
  EXPECT_EQ(std::vector<uint8_t>(first->pixels, first->pixels + 4), (std::vector<uint8_t>{5, 5, 5, 128}));
  // Another size replaces it.
  tier.tiles[0].raster = raw_tile(128, 256, 3, 5);
  cursor->Reset();
  ASSERT_TRUE(cursor->MoveNext());
  renderer.DrawTile(*cursor, scene.ctx);
  ASSERT_NE(renderer.ConversionBitmap(), nullptr);
  EXPECT_EQ(renderer.ConversionBitmap()->width, 128);
  EXPECT_EQ(scene.canvas.CallsStartingWith("DrawBitmapTransformed").size(), 3u);
}

// Every pixel of a tile whose pixel count is not a multiple of four, with and without a
// mask: its three band bytes in order, then the mask's byte or 255.
TEST(RasterRGBRenderer, ConvertsEveryPixelOfOddSizedTiles) {
  std::mt19937 rng(3);
  for (const bool masked : {false, true}) {
    for (const auto& [w, h] : {std::pair{7, 3}, std::pair{1, 1}, std::pair{5, 9}, std::pair{256, 255}}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << (masked ? " masked" : ""));
      const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
      std::vector<uint8_t> samples(3 * n), mask(masked ? n : 0);
      for (uint8_t& b : samples) b = static_cast<uint8_t>(rng());
      for (uint8_t& b : mask) b = static_cast<uint8_t>(rng());
      qzd::raster_record_t tile = raw_tile(w, h, 3, 0);
      tile.samples = sunvex::blob_t(samples.data(), static_cast<uint32_t>(samples.size()));
      if (masked) tile.mask = sunvex::blob_t(mask.data(), static_cast<uint32_t>(mask.size()));
      geo_test::MemoryWorkspace ws{false};
      MemoryRasterDataset tier(&ws, str_t(u"t"), 1, finite_bbox(0, 0, 1000, 1000));
      tier.tiles.push_back({finite_bbox(0, 0, 10, 10), tile});
      RasterRGBRenderer renderer;
      SymbolScene scene;
      std::unique_ptr<Pexlor::GeoDatabase::RasterTileCursor> cursor(tier.OpenTileCursor({finite_bbox(0, 0, 1000, 1000)}));
      cursor->Reset();
      ASSERT_TRUE(cursor->MoveNext());
      renderer.DrawTile(*cursor, scene.ctx);
      const Bitmap* b = renderer.ConversionBitmap();
      ASSERT_NE(b, nullptr);
      std::vector<uint8_t> want(4 * n);
      for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) want[4 * i + c] = samples[3 * i + c];
        want[4 * i + 3] = masked ? mask[i] : 255;
      }
      EXPECT_EQ(std::vector<uint8_t>(b->pixels, b->pixels + 4 * n), want);
    }
  }
}

TEST(RasterRGBRenderer, TilesItCannotDrawDrawNothing) {
  auto wrong_kind = raw_tile(4, 4, 3, 1);
  wrong_kind.set_kind(2);
  auto short_samples = raw_tile(4, 4, 3, 1);
  short_samples.samples = sunvex::blob_t(size_t{47});
  auto short_mask = raw_tile(4, 4, 3, 1, 15);
  auto wrong_bits = raw_tile(4, 4, 3, 1);
  wrong_bits.set_bits(32);
  auto no_width = raw_tile(4, 4, 3, 1);
  no_width.set_width(0);
  const struct {
    const char* what;
    qzd::raster_record_t raster;
    bool has_raster;
  } cases[] = {
      {"one band", raw_tile(4, 4, 1, 1), true},
      {"32 bits", raw_tile(4, 4, 4, 1), true},
      {"24 bits with 4 bands' bytes", wrong_bits, true},
      {"kind 2", wrong_kind, true},
      {"samples short of width x height x 3", short_samples, true},
      {"mask short of width x height", short_mask, true},
      {"no width", no_width, true},
      {"no raster value", raw_tile(4, 4, 3, 1), false},
  };
  for (const auto& c : cases) {
    geo_test::MemoryWorkspace ws{false};
    MemoryRasterDataset tier(&ws, str_t(u"t"), 1, finite_bbox(0, 0, 10, 10));
    tier.tiles.push_back({finite_bbox(0, 0, 10, 10), c.raster, c.has_raster});
    RasterRGBRenderer renderer;
    SymbolScene scene;
    std::unique_ptr<Pexlor::GeoDatabase::RasterTileCursor> cursor(tier.OpenTileCursor({finite_bbox(0, 0, 10, 10)}));
    cursor->Reset();
    ASSERT_TRUE(cursor->MoveNext());
    renderer.DrawTile(*cursor, scene.ctx);
    EXPECT_TRUE(scene.canvas.CallsStartingWith("DrawBitmapTransformed").empty()) << c.what;
    EXPECT_EQ(renderer.ConversionBitmap(), nullptr) << c.what;
  }
}

void stop_drawing(void* progress) { static_cast<DrawProgress*>(progress)->keep_going = 0; }

TEST(RasterLayer, HandsTheCanvasOverAndStopsEveryFifthTile) {
  Pyramid p;
  for (int i = 0; i < 12; ++i)
    p.tiers[0]->tiles.push_back({finite_bbox(i * 10, 0, i * 10 + 10, 10), raw_tile(2, 2, 3, 1)});
  p.Draw(1, 60, 5);
  std::string sequence;
  for (const std::string& c : p.scene.canvas.calls) sequence += c == "Lock" ? "L" : c == "Unlock" ? "U" : "d";
  EXPECT_EQ(sequence, "LdddddULdddddULddU");

  // A progress callback that asks to stop: the drawing ends after the fifth tile.
  p.scene.canvas.calls.clear();
  p.progress.callback = &stop_drawing;
  p.progress.user_data = &p.progress;
  p.Draw(1, 60, 5);
  EXPECT_EQ(p.scene.canvas.CallsStartingWith("DrawBitmapTransformed").size(), 5u);
  // Hidden, it draws nothing.
  p.scene.canvas.calls.clear();
  p.progress.keep_going = 1;
  p.layer.SetVisible(false);
  p.Draw(1, 60, 5);
  EXPECT_TRUE(p.scene.canvas.calls.empty());
}

// A tile that does not decode and a walk cut by an engine error are the layer's read error
// (naming the tier's table, with the first reason), thrown once every tile that could be
// read is drawn; a sound walk throws nothing. The same for the tiers drawn reprojected.
TEST(RasterLayer, ACutWalkOrAnUndecodableTileIsAReadErrorAfterTheRestIsDrawn) {
  struct case_t {
    const char* name;
    int undecodable;  // the tile that does not decode, -1: none
    int cut;          // the tile the walk ends at, -1: none
    size_t drawn;
    const char* error;  // the read error's engine text; null: none
  };
  const case_t cases[] = {
      {"sound", -1, -1, 6, nullptr},
      {"tile 2 does not decode", 2, -1, 5, "a raster tile does not decode (bad stream)"},
      {"the walk is cut at tile 4", -1, 4, 4, "bad tree page (level)"},
      {"both: the first reason is kept", 1, 4, 3, "a raster tile does not decode (bad stream)"},
  };
  using Pexlor::GeoDatabase::SpatialReferenceCache;
  for (const bool reprojected : {false, true})
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (reprojected ? ", reprojected" : ""));
    Pyramid p;
    MemoryRasterDataset tier(&p.workspace, str_t(u"earth"), 1.0, finite_bbox(0, 0, 400, 400));
    RasterLayer layer;
    layer.AddTier(&tier);
    layer.SetRenderer(std::make_unique<RasterRGBRenderer>());
    for (int i = 0; i < 6; ++i) {
      geo_test::MemoryTile tile{finite_bbox(i * 10, 0, i * 10 + 10, 10), raw_tile(2, 2, 3, 1)};
      if (i == c.undecodable) tile.undecodable = "a raster tile does not decode (bad stream)";
      if (i == c.cut) tile.cut = "bad tree page (level)";
      tier.tiles.push_back(tile);
    }
    p.scene.transform.resolution = 1;
    p.scene.transform.centre[0] = 60;
    p.scene.transform.centre[1] = 5;
    if (reprojected) {
      // Tiles in degrees under a Mercator view: gathered into one mosaic, drawn once.
      tier.Geo().spatial_reference = SpatialReferenceCache::Instance().Get(str_t(u"+proj=longlat +datum=WGS84 +no_defs"));
      p.scene.transform.spatial_reference = SpatialReferenceCache::Instance().Get(str_t(u"+proj=merc +datum=WGS84 +no_defs"));
      p.scene.transform.resolution = 40000;
      p.scene.transform.centre[0] = 3.34e6;
      p.scene.transform.centre[1] = 5.6e5;
    }
    p.scene.transform.UpdateMatrices();
    std::string error = "none";
    try {
      layer.Draw(kDrawPassShapes, &p.scene.ctx, &p.progress);
    } catch (const LayerReadError& e) {
      EXPECT_EQ(std::string(e.table.narrow()), "earth");
      error = e.engine_text;
    }
    EXPECT_EQ(error, c.error != nullptr ? c.error : "none");
    if (reprojected) {
      EXPECT_EQ(p.scene.canvas.CallsStartingWith("DrawBitmap").size(), 1u);
    } else {
      EXPECT_EQ(p.scene.canvas.CallsStartingWith("DrawBitmapTransformed").size(), c.drawn);
    }
    // The canvas is handed back whatever happened.
    EXPECT_EQ(p.scene.canvas.calls.back(), "Unlock");
  }
}

// The picture of `layer` drawn over the whole row of tiles, 160 x 20 pixels, in the tiles'
// own degrees or in Mercator metres; the read errors the draw threw.
std::vector<uint8_t> draw_row(RasterLayer& layer, bool mercator, std::vector<std::string>& errors) {
  using Pexlor::GeoDatabase::SpatialReferenceCache;
  constexpr float kW = 160, kH = 20;
  BitmapCanvas canvas(kW, kH, false);
  DisplayTransform t(RectF{0, 0, kW, kH}, 11, 96.0, 1.0);
  constexpr double kWest = tile_row_map_t::kWest, kSouth = tile_row_map_t::kSouth;
  sunvex::bbox_t box = finite_bbox(kWest, kSouth, kWest + tile_row_map_t::kTiles, kSouth + 1);
  if (mercator) {
    t.spatial_reference = SpatialReferenceCache::Instance().Get(str_t(u"+proj=merc +datum=WGS84 +no_defs"));
    const double k = 6378137.0 * 3.14159265358979323846 / 180;
    box = finite_bbox(box.xmin * k, 4310000, box.xmax * k, 4410000);
  }
  t.FitExtent(box);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  DrawProgress progress;
  try {
    layer.Draw(kDrawPassShapes, &ctx, &progress);
  } catch (const LayerReadError& e) {
    errors.push_back(std::string(e.table.narrow()) + ": " + e.engine_text);
  }
  const Bitmap* b = canvas.GetBitmap();
  return std::vector<uint8_t>(b->pixels, b->pixels + static_cast<size_t>(b->width) * b->height * 4);
}

// A damaged page of a tier costs only the tiles it holds: a leaf of the tiles' pixels (the
// walk over the view meets it at tile 3, and still draws the tiles after it), or the root of
// the tier's grid index (the tiles are found without it). Every tile that reads alone is
// drawn exactly as the sound map has it, the others are left blank; the damage is the
// layer's read error, raised once per drawing. Directly and reprojected (the tiles gathered
// into one mosaic).
TEST(RasterLayer, ADamagedPageOfATierCostsOnlyItsOwnTiles) {
  storage_test::temp_dir_t dir;
  const tile_row_map_t file = tile_row_map_t::make();
  const std::string sound_path = dir.file("sound.db");
  storage_test::write_bytes(sound_path, file.database);
  const auto leaf_of = [&](int64_t id) { return testsupport::column_leaf_of(sound_path, u"TAB$$img$$Raster", 10, id); };
  const uint32_t tiles_leaf = leaf_of(3);
  ASSERT_NE(tiles_leaf, 0u);
  ASSERT_EQ(leaf_of(4), tiles_leaf);
  ASSERT_NE(leaf_of(2), tiles_leaf);
  ASSERT_NE(leaf_of(5), tiles_leaf);
  struct case_t {
    const char* name;
    uint32_t page;
    std::vector<int> lost;  // the tiles that do not read alone
  };
  const case_t cases[] = {
      // Tile 5, the first of the next leaf, reads alone: its seek finds its leaf through the
      // separator that names it, not past the damaged leaf's end.
      {"a leaf of the tiles' pixels", tiles_leaf, {3, 4}},
      {"the grid index's root", testsupport::section_root(sound_path, u"img$$Shape"), {}},
  };

  using Pexlor::GeoDatabase::DbWorkspace;
  struct opened_t {
    DbWorkspace* ws;
    RasterLayer layer;
    explicit opened_t(const std::string& path) : ws(DbWorkspace::Open(str_t(storage_test::wide(path).c_str()), nullptr, 0)) {
      if (ws == nullptr) return;
      layer.AddTier(query_type<Pexlor::GeoDatabase::RasterDataset>(ws->OpenDataset(str_t(u"img"), 8),
                                                                   Pexlor::GeoDatabase::geo_type_ids::kRasterDataset));
      layer.SetRenderer(std::make_unique<RasterRGBRenderer>());
    }
    ~opened_t() {
      if (ws != nullptr) ws->Close();
    }
  };
  opened_t sound(sound_path);
  ASSERT_NE(sound.ws, nullptr);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.page, 0u);
    storage_test::bytes_t damaged = file.database;
    for (size_t i = size_t{c.page} * tile_row_map_t::kPageSize + 16; i < size_t{c.page + 1} * tile_row_map_t::kPageSize; ++i)
      damaged[i] ^= 0xFF;
    const std::string damaged_path = dir.file("damaged.db");
    storage_test::write_bytes(damaged_path, damaged);
    opened_t broken(damaged_path);
    ASSERT_NE(broken.ws, nullptr);
    ASSERT_EQ(broken.layer.TierCount(), 1);

    // Which tiles read alone from the damaged file.
    auto* tiles = dynamic_cast<Pexlor::GeoDatabase::DbRasterDataset*>(broken.layer.TierAt(0));
    ASSERT_NE(tiles, nullptr);
    std::vector<bool> reads(tile_row_map_t::kTiles), expected(tile_row_map_t::kTiles, true);
    for (int t = 0; t < tile_row_map_t::kTiles; ++t) {
      Pexlor::GeoDatabase::QueryFilter filter;
      filter.ObjectIds.insert(t + 1);
      filter.SubFields.insert(str_t(u"Raster"));
      Pexlor::GeoDatabase::CursorRef cursor(tiles->TileTable(), tiles->TileTable()->OpenCursor(&filter));
      ASSERT_TRUE(cursor);
      reads[static_cast<size_t>(t)] = cursor->Reset() && cursor->MoveNext() && cursor->Error().empty();
    }
    for (const int t : c.lost) expected[static_cast<size_t>(t - 1)] = false;
    EXPECT_EQ(reads, expected);

    for (const bool mercator : {false, true}) {
      SCOPED_TRACE(mercator ? "reprojected" : "direct");
      RasterLayer nothing;  // the canvas without imagery
      std::vector<std::string> sound_errors, errors, none;
      const std::vector<uint8_t> blank = draw_row(nothing, mercator, none);
      const std::vector<uint8_t> whole = draw_row(sound.layer, mercator, sound_errors);
      EXPECT_TRUE(sound_errors.empty());
      for (int round = 0; round < 2; ++round) {
        errors.clear();
        const std::vector<uint8_t> drawn = draw_row(broken.layer, mercator, errors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("img: ", 0), 0u) << errors[0];
        // Each tile's columns, 20 pixels wide, two pixels from its edges (where neighbours
        // blend): the sound map's where the tile reads, the bare canvas where it does not.
        for (int t = 0; t < tile_row_map_t::kTiles; ++t) {
          int same = 0, bare = 0, all = 0;
          for (int y = 2; y < 18; ++y) {
            for (int x = 20 * t + 2; x < 20 * t + 18; ++x) {
              const size_t at = 4 * (static_cast<size_t>(y) * 160 + static_cast<size_t>(x));
              ++all;
              same += std::equal(drawn.begin() + at, drawn.begin() + at + 4, whole.begin() + at);
              bare += std::equal(drawn.begin() + at, drawn.begin() + at + 4, blank.begin() + at);
            }
          }
          SCOPED_TRACE("tile " + std::to_string(t + 1));
          EXPECT_EQ(reads[static_cast<size_t>(t)] ? same : bare, all);
          EXPECT_FALSE(std::equal(whole.begin() + 4 * (8 * 160 + 20 * t + 10), whole.begin() + 4 * (8 * 160 + 20 * t + 11),
                                  blank.begin() + 4 * (8 * 160 + 20 * t + 10)))
              << "the sound map draws the tile";
        }
      }
    }
    EXPECT_EQ(storage_test::read_bytes(damaged_path), damaged);
  }
}

TEST(RasterLayer, StoredForm) {
  RasterLayer layer;
  layer.SetName(str_t(u"R"));
  auto renderer = std::make_unique<RasterRGBRenderer>();
  renderer->SetOpacity(0x80);
  layer.SetRenderer(std::move(renderer));
  // Layer chunk v1 | MapLayer chunk | no tiers | renderer 1 | renderer chunk v1 opacity.
  EXPECT_EQ(assigner_test::written(layer),
            test_hex::bytes("01 2c000000 03 1f000000 0000000000000000 0000000000000000 01 5200 01 01 05000000 00 00 "
                            "00 01 01 05000000 80"));

  // Read back through a collection by its type id; a renderer byte of 0 gives none.
  LayerCollection layers;
  MemoryArchive stored;
  const ChunkMarker chunk = begin_chunk_write(2, stored);
  archive_write_vluint7(stored, 2);
  archive_write_i32(stored, map_type_ids::kRasterLayer);
  layer.Write(stored);
  archive_write_i32(stored, map_type_ids::kRasterLayer);
  RasterLayer bare;
  bare.Write(stored);
  end_chunk_write(chunk);
  stored.Seek(0, 0);
  layers.Read(stored);
  ASSERT_EQ(layers.Count(), 2);
  auto* first = static_cast<RasterLayer*>(layers.At(0)->QueryType(map_type_ids::kRasterLayer));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<RasterRGBRenderer*>(first->GetRenderer())->GetOpacity(), 0x80);
  auto* second = static_cast<RasterLayer*>(layers.At(1)->QueryType(map_type_ids::kRasterLayer));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetRenderer(), nullptr);
  EXPECT_FALSE(second->IsValid());
}

}  // namespace
