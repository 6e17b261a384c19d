// A small map document with every kind of table the demo map has, for the tests that damage
// its pages: the first counties of nc.shp (a feature table with its grid index "nc$$Shape"),
// imagery of two tiers over the counties' corner ("img": 64 x 32 pixels in eight
// wavelet-coded tiles; "img_1": 32 x 16 in two raw tiles; each with its grid index), the
// full-text index "FullText" over the counties' texts, and the project table holding an XML
// project that draws the imagery under the counties. Pages of 2048 bytes keep it small.
// `make(true)` cuts the stream of tier 0's first tile (over the counties' corner) to half
// its bytes, inside pages that are otherwise sound: a tile that does not decode.
// `make(false, n)` holds at most n entries in every tree page: with 3, tier 0's tiles lie on
// three leaves (a first, a middle and a last).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/map_document_writer.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace testsupport {

inline constexpr uint32_t kEveryKindPageSize = 2048;

struct every_kind_map_t {
  static constexpr size_t kCounties = 6;  // the first counties of nc.shp
  static constexpr int kTile = 16;        // tile side in pixels
  static constexpr double kX0 = -82.0, kY0 = 36.0, kX1 = -75.0, kY1 = 36.7;  // the imagery
  static constexpr int kWidth = 64, kHeight = 32;

  static constexpr char kProject[] =
      R"(<Tavrun><Map Name="Sweep" MapUnits="11"><Layers>)"
      R"(<RasterLayer Name="Imagery"><RasterDataset Name="img"/>)"
      R"(<Pyramid><PyramidTier><RasterDataset Name="img_1"/></PyramidTier></Pyramid><RasterRGBRenderer/></RasterLayer>)"
      R"(<FeatureLayer Name="Counties" DisplayField="NAME"><FeatureClass Name="nc"/><Renderers><ShapeRenderer>)"
      R"(<SimpleSymbolAssigner Label="c"><SimpleFillSymbol Type="0" Color="200,120,40,255" ColorBack="0,0,0,0">)"
      R"(<Border><SimpleLineSymbol Width="1" Color="0,0,0,255"/></Border></SimpleFillSymbol>)"
      R"(</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer>)"
      R"(</Layers></Map></Tavrun>)";

  storage_test::bytes_t database;  // the database file
  storage_test::bytes_t document;  // the map document holding it
  int64_t base = 0;                // where the database begins in the document

  uint32_t pages() const { return static_cast<uint32_t>(database.size() / kEveryKindPageSize); }

  static std::u16string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::u16string(text, text + std::strlen(text));
  }

  static sunvex::shp_t footprint(double x0, double y0, double x1, double y1) {
    const double xy[10] = {x0, y0, x0, y1, x1, y1, x1, y0, x0, y0};
    sunvex::shp_t shape;
    shape.create(5, 5, 1, 0);
    shape.set_points(xy);
    shape.update_extent();
    return shape;
  }

  // A tier table of kTile-pixel tiles over the imagery's extent, coded (lossless wavelet
  // streams) or raw samples, each tile coloured by its place; its grid index "<name>$$Shape".
  static void add_tier(database_spec_t& spec, const std::u16string& name, int width, int height, bool coded,
                       bool cut_first = false) {
    const double px = (kX1 - kX0) / width, py = (kY1 - kY0) / height;
    table_spec_t table{name, u"", {{u"Shape", 8, u""}, {u"Raster", 10, u"resolution=" + number(px) + u";"}}, {}};
    for (int ty = 0; ty < height; ty += kTile) {
      for (int tx = 0; tx < width; tx += kTile) {
        std::vector<uint8_t> samples(static_cast<size_t>(kTile * kTile * 3));
        for (size_t i = 0; i < samples.size(); ++i)
          samples[i] = static_cast<uint8_t>(40 + 9 * tx + 13 * ty + (i % 3) * 50 + (i / 48) % 7);
        qzd::raster_record_t record;
        if (coded) {
          record = raster_test::lossless_record(samples.data(), kTile, 3, 8, 1);
          if (cut_first && tx == 0 && ty == 0)
            record.samples = sunvex::blob_t(record.samples.data(), record.samples.size() / 2);
        } else {
          record.set_width(kTile);
          record.set_height(kTile);
          record.set_bands(3);
          record.set_bits(24);
          record.set_kind(1);
          record.samples = sunvex::blob_t(samples.data(), static_cast<uint32_t>(samples.size()));
        }
        const double left = kX0 + tx * px, top = kY1 - ty * py;
        table.rows.push_back({footprint(left, top - kTile * py, left + kTile * px, top), raster_value_t{record}});
      }
    }
    const std::u16string box =
        u"xmin=" + number(kX0) + u";ymin=" + number(kY0) + u";xmax=" + number(kX1) + u";ymax=" + number(kY1) + u";";
    table.columns[0].meta = box;
    spec.indexes.push_back({name + u"$$Shape", 261, 3, box + u"ncells=1000;", {8}, {{name, u"", {u"Shape"}}}});
    spec.tables.push_back(std::move(table));
  }

  static every_kind_map_t make(bool cut_tile = false, int32_t entries_per_page = 0) {
    shapefile_database_options_t options;
    options.page_size = kEveryKindPageSize;
    options.ncells = 1000;
    options.extend = [cut_tile, entries_per_page](database_spec_t& spec) {
      spec.max_entries = entries_per_page;
      for (auto& t : spec.tables)
        if (t.name == u"nc" && t.rows.size() > kCounties) t.rows.resize(kCounties);
      add_tier(spec, u"img", kWidth, kHeight, true, cut_tile);
      add_tier(spec, u"img_1", kWidth / 2, kHeight / 2, false);
      add_project_entry(spec, u"Sweep", Bytes(kProject, kProject + sizeof kProject - 1));
    };
    every_kind_map_t map;
    const auto db = build_shapefile_database({std::string(TRELMOSS_DATA_DIR) + "/nc.shp"}, options);
    map.database.assign(db.bytes.begin(), db.bytes.end());
    map_document_spec_t doc;
    doc.program = storage_test::random_bytes(1024, 3);
    doc.database = db.bytes;
    const map_document_t made = assemble_map_document(doc);
    map.base = made.database_base;
    map.document.assign(made.bytes.begin(), made.bytes.end());
    return map;
  }
};

}  // namespace testsupport
