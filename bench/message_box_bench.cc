// One crossfade frame of the 450 x 150 message box (the whole window repainted, as every
// 25 ms for 600 ms while a button fades): ours paints every element into the back buffer
// (window background and border, title strip, title, picture, text, the OK button in its
// hover look with the normal look fading over it, the close cross) and copies it onto the
// window's back store through a GDI canvas, as the window layer's paint does; beside it
// cairo on an image surface draws the same gradients, rectangles, pictures and texts with
// the same font file through its FreeType back end.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>

#include "core/picture_helpers.h"
#include "draw/font_directory.h"
#include "platform/headless_window.h"
#include "platform/resources.h"
#include "ui/toolkit/message_wnd.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::UI::MessageWnd;
using sunvex::str_t;

constexpr const char16_t* kText = u"The map document cannot be opened.";

void BM_MessageBoxFadeFrame_Ours(benchmark::State& state) {
  Pexlor::UI::load_skin("/nonexistent/skin.xml");
  platform::HeadlessWindowSystem system;
  MessageWnd box(str_t(u"mb_error_header"), 0, str_t(kText));
  if (!box.Create(system, 0, {100, 100, 550, 250})) {
    state.SkipWithError("no window");
    return;
  }
  system.pump();
  // Hover the OK button: a 600 ms transition starts; the clock stands still, so every
  // frame draws both looks.
  const RectF ok = box.FindElement(str_t(u"ok button"))->rect;
  system.move_mouse(system.to_screen(box.GetHwnd(), {static_cast<int32_t>((ok.x0 + ok.x1) / 2),
                                                     static_cast<int32_t>((ok.y0 + ok.y1) / 2)}));
  if (!box.FindElement(str_t(u"ok button"))->InTransition()) {
    state.SkipWithError("no transition");
    return;
  }
  for (auto _ : state) {
    system.invalidate(box.GetHwnd());
    system.pump();
  }
}
BENCHMARK(BM_MessageBoxFadeFrame_Ours)->Unit(benchmark::kMicrosecond);

struct PngReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  static cairo_status_t read(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  }
};

cairo_surface_t* png_surface(uint32_t id) {
  auto bytes = platform::find_resource("PNG", id);
  if (!bytes) return nullptr;
  PngReader reader{bytes->data(), bytes->size()};
  return cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
}

void rgb(cairo_t* cr, uint32_t c, double alpha = 1) {
  cairo_set_source_rgba(cr, (c & 255) / 255.0, ((c >> 8) & 255) / 255.0, ((c >> 16) & 255) / 255.0, alpha);
}

void gradient_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t top, uint32_t bottom, double a) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgba(p, 0, (top & 255) / 255.0, ((top >> 8) & 255) / 255.0, ((top >> 16) & 255) / 255.0, a);
  cairo_pattern_add_color_stop_rgba(p, 1, (bottom & 255) / 255.0, ((bottom >> 8) & 255) / 255.0,
                                    ((bottom >> 16) & 255) / 255.0, a);
  cairo_rectangle(cr, x, y, w, h);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void BM_MessageBoxFadeFrame_Cairo(benchmark::State& state) {
  Font font;
  font.size = 13;
  bool synthesise = false;
  str_t path;
  find_font_file(font, system_font_directory(), &synthesise, &path);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, path.narrow(), 0, &face) != 0) {
    state.SkipWithError("font file not found");
    FT_Done_FreeType(library);
    return;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_surface_t* picture = png_surface(249);
  cairo_surface_t* cross = png_surface(221);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 450, 150);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, cairo_face);
  cairo_set_line_width(cr, 1);
  const uint32_t border = 0xD9C0A1, window = 0xFDF9F5, strip_lower = 0xFBE8CD, text = 0xA84707;
  for (auto _ : state) {
    rgb(cr, window);
    cairo_rectangle(cr, 0, 0, 450, 150);
    cairo_fill(cr);
    rgb(cr, border);
    cairo_rectangle(cr, 0.5, 0.5, 449, 149);
    cairo_stroke(cr);
    gradient_rect(cr, 0, 1, 450, 28, 0xFFFFFF, strip_lower, 1);
    rgb(cr, text);
    cairo_set_font_size(cr, 14.755);
    cairo_move_to(cr, 15, 19);
    cairo_show_text(cr, "Error");
    if (picture != nullptr) {
      cairo_set_source_surface(cr, picture, 10, 54);
      cairo_paint(cr);
    }
    if (cross != nullptr) {
      cairo_set_source_surface(cr, cross, 430, 7);
      cairo_paint(cr);
    }
    rgb(cr, text);
    cairo_set_font_size(cr, 13);
    cairo_move_to(cr, 70, 60);
    cairo_show_text(cr, "The map document cannot be opened.");
    // The button: hover look, then the normal look fading over it, then the caption.
    gradient_rect(cr, 200, 87, 50, 28, 0xFFFFFF, 0xFAD99E, 1);
    gradient_rect(cr, 200, 87, 50, 28, 0xFFFFFF, 0xFBE8CD, 0.5);
    rgb(cr, border);
    cairo_rectangle(cr, 200.5, 87.5, 49, 27);
    cairo_stroke(cr);
    rgb(cr, text);
    cairo_set_font_size(cr, 14.755);
    cairo_move_to(cr, 215, 106);
    cairo_show_text(cr, "OK");
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (picture != nullptr) cairo_surface_destroy(picture);
  if (cross != nullptr) cairo_surface_destroy(cross);
  cairo_font_face_destroy(cairo_face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_MessageBoxFadeFrame_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
