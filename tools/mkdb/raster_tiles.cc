/*
 * Cuts an image into a pyramid of tile tables and adds them, with one index per table, to a
 * database description. The arguments are checked first; then each pass of the tier loop halves
 * the previous tier's pixels, cuts them into tiles row by row, and gives each tile a footprint
 * polygon and a raster record. The footprints' extents are gathered along the way, because the
 * shape column's parameters and the index's grid text can be written only once the tier's last
 * tile is placed.
 */
#include "tools/mkdb/raster_tiles.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/text_convert.h"

namespace mkdb {

namespace {

// The image halved: each pixel the rounded mean of a 2 x 2 block.
rgb_image_t halve(const rgb_image_t& in) {
  rgb_image_t out;
  // Rounds up so that an odd edge keeps its pixels: 5 columns become 3, and a side of 1 stays 1.
  out.width = (in.width + 1) / 2;
  out.height = (in.height + 1) / 2;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
  auto at = [&](int x, int y, int c) {
    // The clamp serves odd sizes: for 5 columns, output column 2 asks for columns 4 and 5 and
    // reads 4 twice.
    x = std::min(x, in.width - 1);
    y = std::min(y, in.height - 1);
    return static_cast<int>(in.pixels[(static_cast<size_t>(y) * static_cast<size_t>(in.width) + static_cast<size_t>(x)) * 3 +
                                      static_cast<size_t>(c)]);
  };
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c);
        // Adding 2 before dividing rounds to nearest; four samples of 255 give 1022 / 4 = 255, so
        // the byte cannot overflow.
        out.pixels[(static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)) * 3 +
                   static_cast<size_t>(c)] = static_cast<uint8_t>((sum + 2) / 4);
      }
  return out;
}

std::u16string number_text(double v) {
  std::ostringstream s;
  // 17 significant digits are enough to read back the same double.
  s.precision(17);
  s << v;
  return platform::utf8_to_utf16(s.str());
}

sunvex::shp_t footprint(double x0, double y0, double x1, double y1) {
  // The ring runs clockwise from the bottom-left corner and repeats it as the fifth point to
  // close.
  const double xy[10] = {x0, y0, x0, y1, x1, y1, x1, y0, x0, y0};
  sunvex::shp_t shape;
  shape.create(5, 5, 1, 0);
  shape.set_points(xy);
  shape.update_extent();
  return shape;
}

}  // namespace

std::vector<std::pair<std::u16string, size_t>> add_raster_tiers(mapbuild::database_spec_t& spec,
                                                                const raster_source_t& source,
                                                                const rgb_image_t& image) {
  std::vector<std::pair<std::u16string, size_t>> made;
  if (source.tiers < 1 || source.tiers > kMaxTiers) throw std::runtime_error("--tiers must be 1 to 16");
  if (image.width < 1 || image.height < 1) throw std::runtime_error("the image " + source.image + " is empty");
  // Runs after the range check, which keeps the shift count between 0 and 15. With a longest side
  // of 300, 9 tiers pass (256) and 10 are refused (512).
  if ((1 << (source.tiers - 1)) > std::max(image.width, image.height))
    throw std::runtime_error("the image " + source.image + " is too small for " + std::to_string(source.tiers) +
                             " tiers");
  const double x0 = source.extent[0], y0 = source.extent[1], x1 = source.extent[2], y1 = source.extent[3];
  rgb_image_t tier = image;
  for (int k = 0; k < source.tiers; ++k) {
    if (k > 0) tier = halve(tier);
    // Map units per pixel of this tier (the image's width spans X0..X1 at every tier).
    const double px = (x1 - x0) / image.width * static_cast<double>(1 << k);
    // Scaled from the full image, not from the tier's rounded-up size, so a tier k pixel stands
    // for exactly 2^k source pixels per side.
    const double py = (y1 - y0) / image.height * static_cast<double>(1 << k);
    std::u16string name = platform::utf8_to_utf16(source.name);
    if (k > 0) name += u"_" + platform::utf8_to_utf16(std::to_string(k));
    mapbuild::table_spec_t table{name, u"", {{u"Shape", 8, u""}, {u"Raster", 10, u"resolution=" + number_text(px) + u";"}}, {}};
    sunvex::bbox_t covered;
    for (int ty = 0; ty < tier.height; ty += kTileSide) {
      for (int tx = 0; tx < tier.width; tx += kTileSide) {
        const size_t side = kTileSide;
        std::vector<uint8_t> samples(side * side * 3, 0), mask;
        // In a tier 600 wide the tile at 512 is padded (768 > 600); at width 512 the tile at 256
        // ends flush and gets no mask.
        const bool padded = tx + kTileSide > tier.width || ty + kTileSide > tier.height;
        if (padded) mask.assign(side * side, 0);
        for (int y = 0; y < kTileSide && ty + y < tier.height; ++y) {
          for (int x = 0; x < kTileSide && tx + x < tier.width; ++x) {
            const uint8_t* from = &tier.pixels[(static_cast<size_t>(ty + y) * static_cast<size_t>(tier.width) +
                                                static_cast<size_t>(tx + x)) * 3];
            uint8_t* to = &samples[(static_cast<size_t>(y) * side + static_cast<size_t>(x)) * 3];
            to[0] = from[2];  // blue, green, red
            to[1] = from[1];
            to[2] = from[0];
            if (padded) mask[static_cast<size_t>(y) * side + static_cast<size_t>(x)] = 255;
          }
        }
        qzd::raster_record_t record;
        record.set_width(kTileSide);
        record.set_height(kTileSide);
        record.set_bands(3);
        record.set_bits(24);
        record.set_kind(1);
        record.samples = sunvex::blob_t(samples.data(), samples.size());
        if (padded) record.mask = sunvex::blob_t(mask.data(), mask.size());
        // Pixel rows run down while map y runs up, hence the subtraction from y1.
        const double left = x0 + tx * px, top = y1 - ty * py;
        // The footprint spans the full tile, padding included, so edge tiles, and with them the
        // gathered extent, can reach past the source's extent.
        sunvex::shp_t shape = footprint(left, top - kTileSide * py, left + kTileSide * px, top);
        covered.expand(shape.extent());
        table.rows.push_back({shape, mapbuild::raster_value_t{record}});
      }
    }
    const std::u16string grid = u"xmin=" + number_text(covered.xmin) + u";ymin=" + number_text(covered.ymin) +
                                u";xmax=" + number_text(covered.xmax) + u";ymax=" + number_text(covered.ymax) +
                                u";ncells=1000;";
    table.columns[0].meta = u"xmin=" + number_text(covered.xmin) + u";xmax=" + number_text(covered.xmax) + u";ymin=" +
                            number_text(covered.ymin) + u";ymax=" + number_text(covered.ymax) + u";";
    if (!source.proj4.empty())
      table.columns[0].meta += u"projection_string_proj4=" + platform::utf8_to_utf16(source.proj4) + u";";
    spec.indexes.push_back({name + u"$$Shape", 261, 3, grid, {8}, {{name, u"", {u"Shape"}}}});
    // The row count has to be taken before the table is moved into the description.
    made.emplace_back(name, table.rows.size());
    spec.tables.push_back(std::move(table));
  }
  return made;
}

}  // namespace mkdb
