// Drawing time of stored symbols that ask for unbounded work (a huge marker at every half
// pixel, a text pattern of text smaller than a pixel, thousands of decorations, dashes along
// a line far longer than the view, a picture scaled 8191 times, a projection text of 200,000
// parameters), each on a 256 x 256 raster canvas: the per-draw bounds keep every one to
// milliseconds. For scale, a plain line and a plain fill of the same shapes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/symbol_list.h"
#include "draw/text_symbol.h"
#include "geodata/spatial_reference.h"
#include "platform/text_convert.h"
#include "tests/support/shape_builder.h"

namespace {

constexpr double kPixelPerMillimetreDpi = 1 / 0.03937;

struct Scene {
  Scene() : canvas(256, 256, false), transform({0, 0, 256, 256}, 1, kPixelPerMillimetreDpi, kPixelPerMillimetreDpi) {
    transform.SetCentreAndScale(128, 128, 0);
    ctx.canvas = &canvas;
    ctx.transformation = &transform;
  }
  BitmapCanvas canvas;
  DisplayTransform transform;
  DrawContext ctx{};
};

// A polyline or polygon of one part in device points (device y = 256 - map y).
sunvex::shp_t shape(const std::vector<PointF>& points, bool polygon) {
  shape_test::Shape s;
  s.code = polygon ? 5 : 3;
  s.kind = polygon ? 51 : 50;
  s.parts.push_back(0);
  for (const PointF& p : points) {
    s.xy.push_back(p.x);
    s.xy.push_back(256.0 - p.y);
  }
  const std::vector<uint8_t> bytes = shape_test::build(s);
  sunvex::shp_t out;
  out.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return out;
}

const sunvex::shp_t& diagonal() {
  static const sunvex::shp_t s = shape({{10, 10}, {246, 246}}, false);
  return s;
}
const sunvex::shp_t& square() {
  static const sunvex::shp_t s = shape({{20, 20}, {236, 20}, {236, 236}, {20, 236}, {20, 20}}, true);
  return s;
}

void draw(benchmark::State& state, Symbol& symbol, const sunvex::shp_t& s) {
  Scene scene;
  for (auto _ : state) {
    symbol.SetDirty();
    symbol.Draw(scene.ctx, s);
    DrawProgress progress;
    symbol.Flush(scene.ctx, &progress);
  }
}

void BM_PlainLine(benchmark::State& state) {
  SimpleLineSymbol line;
  line.Width = 1;
  draw(state, line, diagonal());
}
BENCHMARK(BM_PlainLine)->Unit(benchmark::kMicrosecond);

void BM_MarkerStepHugeMarker(benchmark::State& state) {
  MarkerStepLineSymbol line;
  line.Width = 1;
  line.Pattern = {{1, 0}};  // a step at every pixel
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->Size = 1e9;
  line.SetMarker(std::move(marker));
  draw(state, line, diagonal());
}
BENCHMARK(BM_MarkerStepHugeMarker)->Unit(benchmark::kMillisecond);

void BM_DecorationsManyPositions(benchmark::State& state) {
  SimpleLineSymbol line;
  line.Width = 1;
  line.GetDecorations()->Add(std::make_unique<SimpleMarkerSymbol>());
  for (int i = 0; i < 200000; ++i) line.GetDecorations()->Positions(0).push_back(i / 200000.0);
  draw(state, line, diagonal());
}
BENCHMARK(BM_DecorationsManyPositions)->Unit(benchmark::kMillisecond);

void BM_DashesAlongAVeryLongLine(benchmark::State& state) {
  CartographicLineSymbol line;
  line.Width = 1;
  line.Pattern = {{0.5, 0.5}};
  draw(state, line, shape({{-1e6f, 100}, {1e6f, 140}}, false));
}
BENCHMARK(BM_DashesAlongAVeryLongLine)->Unit(benchmark::kMillisecond);

void BM_PlainFill(benchmark::State& state) {
  SimpleFillSymbol fill;
  draw(state, fill, square());
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMicrosecond);

void BM_TextPatternTinyText(benchmark::State& state) {
  TextPatternFillSymbol fill;
  auto text = std::make_unique<TextSymbol>();
  text->TextFont.face = sunvex::str_t(u"DejaVu Sans");
  text->Size = 0.01;
  text->SetText(sunvex::str_t(u"x"));
  fill.SetPatternText(std::move(text));
  draw(state, fill, square());
}
BENCHMARK(BM_TextPatternTinyText)->Unit(benchmark::kMillisecond);

void BM_PictureFillScaled8191(benchmark::State& state) {
  PictureFillSymbol fill;
  auto picture = std::make_unique<Bitmap>();
  sunvex::alloc_raster(picture.get(), 1, 1, kBitmap1);
  picture->pixels[0] = 0x80;
  fill.Source().SetPicture(std::move(picture));
  Scene scene;
  for (auto _ : state) {
    fill.Source().SetScaleX(8191);  // drops the prepared picture: each round prepares again
    fill.Source().SetScaleY(8191);
    fill.SetDirty();
    fill.Draw(scene.ctx, square());
  }
}
BENCHMARK(BM_PictureFillScaled8191)->Unit(benchmark::kMillisecond);

void BM_ProjectionText200000Parameters(benchmark::State& state) {
  std::string text = "+proj=longlat +ellps=WGS84";
  for (int i = 0; i < 200000; ++i) text += " +x_" + std::to_string(i) + "=1";
  const std::u16string wide = platform::utf8_to_utf16(text);
  for (auto _ : state) {
    const sunvex::str_t definition{std::u16string_view(wide)};
    Pexlor::GeoDatabase::SpatialReference reference(definition);
    benchmark::DoNotOptimize(reference.IsValid());
  }
}
BENCHMARK(BM_ProjectionText200000Parameters)->Unit(benchmark::kMillisecond);

}  // namespace
