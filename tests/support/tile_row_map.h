// A small map of imagery alone, for the tests of a damaged page of tiles: one tier "img" of
// eight tiles in a row over 88..80 degrees west, 36..37 north (raw 8 x 8 pixels each, each
// tile in colours of its own), its grid index, and an XML project that draws it (layer
// "Imagery"). Tree pages hold two entries each, so that the pixels of tiles 3 and 4 lie on
// a leaf of their own between the leaves of the tiles before and after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/catalog_writer.h"
#include "tests/support/map_document_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace testsupport {

struct tile_row_map_t {
  static constexpr int kTiles = 8, kSide = 8;
  static constexpr double kWest = -88, kSouth = 36;
  static constexpr uint32_t kPageSize = 2048;

  static constexpr char kProject[] =
      R"(<Tavrun><Map Name="Row" MapUnits="11"><Layers>)"
      R"(<RasterLayer Name="Imagery"><RasterDataset Name="img"/><RasterRGBRenderer/></RasterLayer>)"
      R"(</Layers></Map></Tavrun>)";

  storage_test::bytes_t database;  // the database file
  storage_test::bytes_t document;  // the map document holding it
  int64_t base = 0;                // where the database begins in the document

  static tile_row_map_t make() {
    database_spec_t spec;
    spec.page_size = kPageSize;
    spec.max_entries = 2;
    const std::u16string longlat = u"projection_string_proj4=+proj=longlat +datum=WGS84 +no_defs;";
    const std::u16string box = u"xmin=-88;ymin=36;xmax=-80;ymax=37;";
    table_spec_t img{u"img", u"", {{u"Shape", 8, longlat + box}, {u"Raster", 10, u"resolution=0.125;"}}, {}};
    for (int t = 0; t < kTiles; ++t) {
      const double x = kWest + t;
      std::vector<uint8_t> samples(kSide * kSide * 3);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(30 + 25 * t + (i % 3) * 60 + (i / 24) % 5);
      qzd::raster_record_t record;
      record.set_width(kSide);
      record.set_height(kSide);
      record.set_bands(3);
      record.set_bits(24);
      record.set_kind(1);
      record.samples = sunvex::blob_t(samples.data(), static_cast<uint32_t>(samples.size()));
      img.rows.push_back({polyline_shape({x, kSouth, x, kSouth + 1, x + 1, kSouth + 1, x + 1, kSouth, x, kSouth}),
                          raster_value_t{record}});
    }
    spec.tables.push_back(std::move(img));
    spec.indexes.push_back({u"img$$Shape", 261, 3, box + u"ncells=100;", {8}, {{u"img", u"", {u"Shape"}}}});
    add_project_entry(spec, u"Row", Bytes(kProject, kProject + sizeof kProject - 1));
    tile_row_map_t map;
    const Bytes db = build_database(spec);
    map.database.assign(db.begin(), db.end());
    map_document_spec_t doc;
    doc.program = storage_test::random_bytes(1024, 5);
    doc.database = db;
    const map_document_t made = assemble_map_document(doc);
    map.base = made.database_base;
    map.document.assign(made.bytes.begin(), made.bytes.end());
    return map;
  }
};

}  // namespace testsupport
