// 100,000 labelled point features (a circle marker and a haloed text "P<n>") drawn into a
// 1920 x 1080 32-bit canvas: ours through a multi-layer symbol (the marker, then the text
// with its halo, feature by feature, each with its own label) on the raster canvas, beside
// cairo on an image surface with the same font file through its FreeType back end drawing the
// same circles, then every halo (the text path stroked), then every text.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/str.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/font_directory.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/text_symbol.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPoints = 100000;
constexpr double kTextMm = 3, kHaloMm = 0.5, kMarkerMm = 2;
constexpr double kPixelsPerMm = 96 * 0.03937;

struct Feature {
  double x, y;  // device pixels
  std::u16string label;
  std::string label_utf8;
};

const std::vector<Feature>& features() {
  static const std::vector<Feature> all = [] {
    std::vector<Feature> out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
    for (int i = 0; i < kPoints; ++i) {
      const std::string text = "P" + std::to_string(i);
      out.push_back({x(rng), y(rng), std::u16string(text.begin(), text.end()), text});
    }
    return out;
  }();
  return all;
}

void BM_PointLabels_Ours(benchmark::State& state) {
  Dib32Canvas canvas(kWidth, kHeight, false);
  // Map units are pixels: resolution 1 (inches at 96 DPI and scale 96), y flipped.
  DisplayTransform transform({0, 0, float(kWidth), float(kHeight)}, 1, 96, 96);
  transform.SetCentreAndScale(kWidth / 2.0, kHeight / 2.0, 0);
  DrawContext ctx{&canvas, &transform};
  MultiLayerSymbol symbol;
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->Size = kMarkerMm;
  marker->Color = 0xff3080e0;
  marker->SetOutlineColor(0xff000000);
  symbol.Add(std::move(marker));
  auto label = std::make_unique<TextSymbol>();
  label->Size = kTextMm;
  label->HaloSize = kHaloMm;
  label->TextFont.back_colour = 0xffffffff;
  TextSymbol* text = label.get();
  symbol.Add(std::move(label));
  for (auto _ : state) {
    canvas.Clear(0xffffffff, nullptr);
    for (const Feature& f : features()) {
      text->SetText(sunvex::str_t(f.label.c_str(), static_cast<int>(f.label.size())));
      symbol.Draw(ctx, sunvex::make_point_shape(f.x, kHeight - f.y));
    }
    symbol.Flush(ctx, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PointLabels_Ours)->Unit(benchmark::kMillisecond);

void BM_PointLabels_Cairo(benchmark::State& state) {
  Font font;
  bool synthesise = false;
  sunvex::str_t path;
  find_font_file(font, system_font_directory(), &synthesise, &path);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, path.narrow(), 0, &face) != 0) {
    state.SkipWithError("font file not found");
    return;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, cairo_face);
  cairo_set_font_size(cr, kTextMm * kPixelsPerMm);
  const double radius = std::floor(kMarkerMm * kPixelsPerMm * 0.5);
  const double halo = kHaloMm * kPixelsPerMm;
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Feature& f : features()) {
      cairo_new_path(cr);
      cairo_arc(cr, f.x, f.y, radius, 0, 2 * 3.141592653589793);
      cairo_set_source_rgb(cr, 0.88, 0.5, 0.19);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 0.1 * kPixelsPerMm);
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2 * halo + 1);
    for (const Feature& f : features()) {
      cairo_new_path(cr);
      cairo_move_to(cr, f.x, f.y);
      cairo_text_path(cr, f.label_utf8.c_str());
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const Feature& f : features()) {
      cairo_move_to(cr, f.x, f.y);
      cairo_show_text(cr, f.label_utf8.c_str());
    }
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(cairo_face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_PointLabels_Cairo)->Unit(benchmark::kMillisecond);

}  // namespace
