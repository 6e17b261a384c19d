// test-label: geodata draw
// A world map as a user sees it: the Natural Earth countries and cities read through the
// shapefile store and drawn with fills, outlines, markers and haloed labels on a raster
// canvas. Probes check what must show; with TRELMOSS_DRAW_PNG naming a folder the picture is
// kept as "world_map.png" for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/surface_png.h"
#include "draw/text_symbol.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace Pexlor::GeoDatabaseShape;
using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::SpatialFilter;
using sunvex::bbox_t;
using sunvex::shp_t;
using sunvex::str_t;

constexpr Colour kSea = 0xfff0d8b0;      // light blue (red in the low byte)
constexpr Colour kLand = 0xff9ed8c8;     // pale green
constexpr Colour kBorder = 0xff505050;
constexpr Colour kCity = 0xff2020d0;     // red
constexpr Colour kHalo = 0xffffffff;

// Draws every record of a shapefile that meets the view with the symbol (labels with the
// "name" field).
int draw_layer(ShapeWorkspace* workspace, const char* stem, Symbol& symbol, TextSymbol* label, DrawContext& ctx) {
  auto* d = static_cast<ShapeDataset*>(workspace->OpenDataset(str_t(stem), 2));
  if (d == nullptr) return -1;
  SpatialFilter filter(str_t(u"Shape"), ctx.transformation->visible_extent, nullptr, str_t(), 0, 0);
  filter.SubFields.insert(str_t(u"Shape"));
  filter.SubFields.insert(str_t(u"name"));
  CursorRef c(d, d->OpenCursor(&filter));
  const int32_t name = c->FieldIndex(str_t(u"name"));
  int drawn = 0;
  while (c->MoveNext()) {
    const shp_t& shape = c->ValueCell(1)->Get<shp_t>();
    symbol.Draw(ctx, shape);
    if (label != nullptr && name >= 0) {
      label->SetText(c->ValueCell(name)->Get<str_t>());
      label->Draw(ctx, shape);
    }
    ++drawn;
  }
  DrawProgress progress;
  symbol.Flush(ctx, &progress);
  return drawn;
}

// Draws the countries and cities the transform shows on the canvas.
void draw_map(ShapeWorkspace* workspace, BitmapCanvas& canvas, DisplayTransform& transform) {
  canvas.Clear(kSea, nullptr);
  DrawContext ctx{&canvas, &transform};

  SimpleFillSymbol land;
  land.Color = kLand;
  auto border = std::make_unique<SimpleLineSymbol>();
  border->Color = kBorder;
  border->Width = 0.2;
  land.SetOutline(std::move(border));
  std::unique_ptr<TextSymbol> country = std::make_unique<TextSymbol>();
  country->TextFont.face = str_t(u"DejaVu Sans");
  country->TextFont.colour = 0xff303030;
  country->TextFont.back_colour = kHalo;
  country->Size = 2.2;
  country->HaloSize = 0.3;
  EXPECT_GT(draw_layer(workspace, "naturalearth_lowres", land, country.get(), ctx), 30);

  SimpleMarkerSymbol city;
  city.Color = kCity;
  city.Size = 1.6;
  city.SetType(kMarkerCircle);
  city.SetOutline(true);
  city.SetOutlineColor(kHalo);
  city.SetOutlineSize(0.2);
  std::unique_ptr<TextSymbol> town = std::make_unique<TextSymbol>();
  town->TextFont.face = str_t(u"DejaVu Sans");
  town->TextFont.colour = 0xff000060;
  town->TextFont.back_colour = kHalo;
  town->TextFont.v_align = 3;  // above the point
  town->TextFont.h_align = 1;
  town->Size = 1.8;
  town->HaloSize = 0.25;
  EXPECT_GT(draw_layer(workspace, "naturalearth_cities", city, town.get(), ctx), 30);
}

TEST(WorldMap, CountriesCitiesAndLabelsShow) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/world_map_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  dir += "/";
  for (const char* stem : {"naturalearth_lowres", "naturalearth_cities"}) {
    for (const char* ext : {".shp", ".shx", ".dbf"}) {
      const std::string from = std::string(TRELMOSS_DATA_DIR) + "/" + stem + ext;
      ASSERT_TRUE(fs::exists(from)) << "missing test data: " << from;
      fs::copy_file(from, dir + stem + ext);
    }
  }
  ShapeWorkspace* workspace = GetWorkspaceForFolder(str_t(dir.c_str()));

  BitmapCanvas canvas(1200, 600, false);
  DisplayTransform transform({0, 0, 1200, 600}, 11, 96, 1);
  transform.FitExtent(bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90});
  draw_map(workspace, canvas, transform);
  if (const char* png = std::getenv("TRELMOSS_DRAW_PNG")) write_canvas_png(canvas, std::string(png) + "/world_map.png");

  {
    // Europe at a larger scale, for a look at labels, halos and markers.
    BitmapCanvas europe(1200, 600, false);
    DisplayTransform closer({0, 0, 1200, 600}, 11, 96, 1);
    closer.FitExtent(bbox_t{sunvex::kBoxFinite, -12, 40, 34, 62});
    draw_map(workspace, europe, closer);
    if (const char* png = std::getenv("TRELMOSS_DRAW_PNG")) write_canvas_png(europe, std::string(png) + "/europe_map.png");
  }
  auto at = [&](double lon, double lat) {
    const double xy[2] = {lon, lat};
    PointF p;
    transform.MapToDevice(xy, 1, &p);
    return canvas.GetPixel(p.x, p.y) | 0xff000000;
  };
  EXPECT_EQ(at(100, 62), kLand);   // Siberia: Russia is drawn
  EXPECT_EQ(at(-150, 0), kSea);    // the Pacific
  EXPECT_EQ(at(-60, -10), kLand);  // Brazil
  int city_ink = 0, halo = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 1200; ++x) {
      const Colour c = canvas.GetPixel(static_cast<float>(x), static_cast<float>(y)) | 0xff000000;
      city_ink += c == kCity ? 1 : 0;
      halo += c == kHalo ? 1 : 0;
    }
  }
  EXPECT_GT(city_ink, 200);
  EXPECT_GT(halo, 5000);
  workspace->Close();
  fs::remove_all(dir);
}

}  // namespace
