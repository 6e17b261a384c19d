// The raster layers of mkdb: a JPEG image cut into tiles, one tile table per pyramid tier.
//
// Tier 0 holds the image at full resolution and is named NAME; tier k (1, 2, ...) holds it
// halved k times (each pixel the rounded mean of a 2 x 2 block; an odd last row or column
// is averaged with itself) and is named NAME_k. Each tier is a table of square tiles of 256
// pixels in raster order from the image's top-left corner: the column "Shape" holds the
// tile's footprint (a polygon) over the extent X0,Y0 (bottom-left) to X1,Y1 (top-right), and
// the column "Raster" (parameter "resolution": map units per pixel of the tier's width) the
// tile's pixels uncompressed: kind 1, 3 bands of 8 bits in blue, green, red order (the
// screen's order, which the raster renderer copies unchanged), rows top-down. A tile at the
// right or bottom edge that the image does not fill is padded, and its mask (one byte per
// pixel) makes the padding transparent (0) and the image opaque (255). A grid spatial
// index over each tier's footprints is named "<table>$$Shape". With a projection (a PROJ.4
// definition, `--proj4`) the "Shape" column also carries it as "projection_string_proj4",
// so that the tiers are drawn reprojected in a map of another coordinate system.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/mapbuild/catalog_writer.h"
#include "tools/mapbuild/jpeg_image.h"

namespace mkdb {

struct raster_source_t {
  std::string name;    // UTF-8
  std::string image;   // path of a JPEG file
  double extent[4] = {0, 0, 0, 0};  // X0, Y0, X1, Y1
  int tiers = 1;       // 1 to kMaxTiers, and no more than halve the image to one pixel
  std::string proj4;   // the extent's coordinate system (UTF-8), empty for none; no ';'
};

inline constexpr int kMaxTiers = 16;
inline constexpr int kTileSide = 256;
// The page size of a database with raster tiers: one tile row (samples and mask) fits.
inline constexpr uint32_t kRasterPageSize = 1u << 19;

using mapbuild::load_jpeg;
using mapbuild::rgb_image_t;

// Adds the tier tables and their spatial indexes of `source` to the database description
// and returns each table's name and row count; throws std::runtime_error when the image is
// empty or too small for the tiers.
std::vector<std::pair<std::u16string, size_t>> add_raster_tiers(mapbuild::database_spec_t& spec, const raster_source_t& source, const rgb_image_t& image);

}  // namespace mkdb
