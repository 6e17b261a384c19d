// Text alone, as a list repaints it: 60 lines of 12-pixel text on a 300 x 800 canvas, drawn
// through the shared glyph cache (warm, as every repaint after the first), with the cache
// off (outlines rasterised on every draw), and cairo with the same font file through its
// FreeType back end drawing the same lines, in one run.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/font_directory.h"
#include "draw/glyph_cache.h"

namespace {

constexpr int kWidth = 300, kHeight = 800, kLines = 60;
constexpr float kSize = 12;

// Gives 60 distinct strings, numbered 0 to 59, with every fourth one longer. The text is plain
// ASCII, so copying char by char into char16_t gives correct UTF-16.
std::vector<std::u16string> lines() {
  std::vector<std::u16string> v;
  for (int i = 0; i < kLines; ++i) {
    const std::string s = "Result " + std::to_string(i) + (i % 4 == 0 ? ", a longer name of a place" : " of the survey");
    v.emplace_back(s.begin(), s.end());
  }
  return v;
}

Font list_font() {
  Font f;
  f.face = sunvex::str_t(u"DejaVu Sans");
  f.size = kSize;
  // The low byte is red: the cairo benchmark passes the same colour as 0x1e, 0x2a, 0x3a. Change
  // both together.
  f.colour = 0xff3a2a1eu;
  return f;
}

void draw_lines(Canvas& canvas, const Font& font, const std::vector<std::u16string>& text) {
  canvas.Clear(0xfff0e6dcu, nullptr);
  // Line i is placed at y = 4 + 13 * i, from 4 for the first to 4 + 13 * 59 = 771 for the last, so
  // all 60 fall inside the 800-pixel height.
  for (int i = 0; i < kLines; ++i)
    canvas.DrawText(font, text[static_cast<size_t>(i)].data(), static_cast<int32_t>(text[static_cast<size_t>(i)].size()),
                    PointF{8, 4.0f + 13 * static_cast<float>(i)}, 2);
}

void BM_Text_GlyphCache(benchmark::State& state) {
  const std::vector<std::u16string> text = lines();
  const Font font = list_font();
  BitmapCanvas canvas(kWidth, kHeight, false);
  draw_lines(canvas, font, text);  // fills the cache
  for (auto _ : state) {
    draw_lines(canvas, font, text);
    benchmark::DoNotOptimize(canvas.Row(0));
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel("lines");
}
BENCHMARK(BM_Text_GlyphCache)->Unit(benchmark::kMicrosecond);

void BM_Text_Outlines(benchmark::State& state) {
  const std::vector<std::u16string> text = lines();
  const Font font = list_font();
  BitmapCanvas canvas(kWidth, kHeight, false);
  // The glyph cache is shared by the whole process, so its budget is kept here and put back after
  // the loop; otherwise later text drawing would run with a budget of 0 too.
  const size_t budget = shared_glyph_cache().budget();
  shared_glyph_cache().SetBudget(0);
  for (auto _ : state) {
    draw_lines(canvas, font, text);
    benchmark::DoNotOptimize(canvas.Row(0));
  }
  shared_glyph_cache().SetBudget(budget);
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel("lines");
}
BENCHMARK(BM_Text_Outlines)->Unit(benchmark::kMicrosecond);

void BM_Text_Cairo(benchmark::State& state) {
  const std::vector<std::u16string> text = lines();
  std::vector<std::string> narrow;
  // Narrowing unit by unit loses nothing only because lines() yields ASCII; other text would need
  // a real UTF-8 conversion for cairo_show_text.
  for (const std::u16string& s : text) narrow.emplace_back(s.begin(), s.end());
  bool synthesise = false;
  sunvex::str_t path;
  // The lookup's result is not tested here; a path that FreeType cannot open ends in the error
  // branch below.
  find_font_file(list_font(), system_font_directory(), &synthesise, &path);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, path.narrow(), 0, &face) != 0) {
    state.SkipWithError("font file not found");
    FT_Done_FreeType(library);
    return;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, cairo_face);
  cairo_set_font_size(cr, kSize);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 0xdc / 255.0, 0xe6 / 255.0, 0xf0 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0x1e / 255.0, 0x2a / 255.0, 0x3a / 255.0);
    for (int i = 0; i < kLines; ++i) {
      // cairo positions text by its baseline, so 0.8 of the size is added to the line's y: 4 + 9.6
      // = 13.6 for the first line.
      cairo_move_to(cr, 8, 4 + 13 * i + kSize * 0.8);
      cairo_show_text(cr, narrow[static_cast<size_t>(i)].c_str());
    }
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel("lines");
  // The cairo font face borrows the FT_Face without owning it, so the cairo objects go first, then
  // the face, then the library it came from.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(cairo_face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_Text_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
