// Painting 200 search results in 20 groups in a 300 x 800 window: the result list and the
// result table repainted whole through the widget host (composed onto the window's back
// store through a GDI canvas, as a window of the window layer paints), and beside them
// cairo on an image surface with the same font file through its FreeType back end drawing
// the result list's visible bands, boxes, separators and texts at the list's own layout.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "core/str.h"
#include "draw/font_directory.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "draw/symbol.h"
#include "platform/surface.h"
#include "ui/toolkit/result_list.h"
#include "ui/toolkit/result_table.h"
#include "ui/toolkit/skin.h"

namespace {

// Builds the same groups and results for three benchmarks and times one full repaint per
// iteration. Scene owns the drawing chain from memory surface to widget host; the first two
// benchmarks fill its widget and repaint it through that chain. The cairo one also fills and
// paints a list, but only to read back its heights and shortened texts, which it then draws
// itself. The style values in fill_sheet and the colours in the cairo loop must therefore stay in
// step.
constexpr int kWidth = 300, kHeight = 800, kGroups = 20, kPerGroup = 10;
constexpr int32_t kBase = 6;

// The result also serves as the key that ties items to their group, so it must give the same text
// for the same g. Every third group gets the long form, starting with 0.
std::string group_name(int g) { return "Layer " + std::to_string(g) + (g % 3 == 0 ? " of the coastal survey" : ""); }
// Numbers run on across groups: g = 2, i = 4 gives "Result 24" with the long ending. Items 0, 4
// and 8 of each group are long, 60 of the 200.
std::string result_text(int g, int i) {
  return "Result " + std::to_string(g * kPerGroup + i) + (i % 4 == 0 ? ", a longer name that needs an ellipsis" : "");
}

void fill_sheet(Pexlor::UI::StyleSheet& sheet) {
  // The skin is shared by all scenes, so it is emptied before this one's entries go in.
  Pexlor::UI::skin().clear();
  Pexlor::UI::skin()[sunvex::str_t(u"OddFont")] = sunvex::str_t(u"1E2A3A");
  Pexlor::UI::skin()[sunvex::str_t(u"ScrollBarWidth")] = sunvex::str_t(u"7");
  sheet.SizeAt(u"BaseSize") = kBase;
  sheet.BrushAt(u"ResultWidgetBkg").colour = make_colour(0xdc, 0xe6, 0xf0);
  sheet.PenAt(u"ResultWidgetDataBorder").colour = make_colour(0xa8, 0xb8, 0xc8);
  sheet.BrushAt(u"ResultWhidgetGrayText").colour = make_colour(0x78, 0x80, 0x88);
}

// A host of one kind, its widget filled, and the window canvas it composes onto.
template <class Host>
struct Scene {
  // The sheet is filled before the host is built from it, and the host gets its canvas before the
  // first Redraw. That first paint happens while the widget is still empty.
  Scene() : store(kWidth, kHeight, platform::PixelLayout::Rgb32()), dc(store), window(std::make_unique<GdiCanvas>(dc)) {
    fill_sheet(sheet);
    host = std::make_unique<Host>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(),
                                  PointF{kWidth + 1.0f, kHeight + 1.0f});
    host->set_auto_size(0, 0);
    host->SetCanvas(window.get());
    host->Redraw();
  }
  // Marks the widget's whole rectangle dirty first, so that each Redraw covers all of it and not
  // just what changed.
  void Repaint(Pexlor::UI::Widget* w) {
    w->AddDirtyRect(w->GetRect());
    host->Redraw();
  }

  // The order of the members matters: dc is built on store and window on dc, and the host,
  // declared last, is destroyed first, while the canvas and sheet it was given still exist.
  Pexlor::UI::StyleSheet sheet;
  platform::MemorySurface store;
  SoftDeviceContext dc;
  std::unique_ptr<Canvas> window;
  std::unique_ptr<Host> host;
};

void BM_ResultList_Ours(benchmark::State& state) {
  Scene<Pexlor::UI::ResultListHost> scene;
  Pexlor::UI::ResultList* list = scene.host->list();
  for (int g = 0; g < kGroups; ++g) list->AddGroup(sunvex::str_t(group_name(g).c_str()));
  for (int g = 0; g < kGroups; ++g)
    for (int i = 0; i < kPerGroup; ++i)
      list->AddItem(sunvex::str_t(group_name(g).c_str()), sunvex::str_t(result_text(g, i).c_str()));
  for (auto _ : state) scene.Repaint(list);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; whole list repainted");
}
BENCHMARK(BM_ResultList_Ours)->Unit(benchmark::kMicrosecond);

void BM_ResultTable_Ours(benchmark::State& state) {
  Scene<Pexlor::UI::ResultTableHost> scene;
  Pexlor::UI::ResultTable* table = scene.host->table();
  for (int g = 0; g < kGroups; ++g)
    for (int i = 0; i < kPerGroup; ++i)
      table->AddRow(sunvex::str_t(group_name(g).c_str()), sunvex::str_t(result_text(g, i).c_str()));
  for (auto _ : state) scene.Repaint(table);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; whole table repainted");
}
BENCHMARK(BM_ResultTable_Ours)->Unit(benchmark::kMicrosecond);

void BM_ResultList_Cairo(benchmark::State& state) {
  // The list's own layout: header and box heights and text sizes.
  Scene<Pexlor::UI::ResultListHost> scene;
  Pexlor::UI::ResultList* list = scene.host->list();
  for (int g = 0; g < kGroups; ++g) list->AddGroup(sunvex::str_t(group_name(g).c_str()));
  for (int g = 0; g < kGroups; ++g)
    for (int i = 0; i < kPerGroup; ++i)
      list->AddItem(sunvex::str_t(group_name(g).c_str()), sunvex::str_t(result_text(g, i).c_str()));
  // One paint of the list shortens the names and texts to its width: the texts drawn below.
  scene.Repaint(list);
  // Goes through the same display transform as the host, so that cairo's text size is in device
  // pixels.
  const double font_size = symbol_size_to_device(false, kBase * 0.7, &Pexlor::UI::ui_display_transform());
  Font font;
  bool synthesise = false;
  sunvex::str_t path;
  find_font_file(font, system_font_directory(), &synthesise, &path);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, path.narrow(), 0, &face) != 0) {
    state.SkipWithError("font file not found");
    // The library is the only handle open at this point; the cairo objects are made further down.
    FT_Done_FreeType(library);
    return;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, cairo_face);
  cairo_set_font_size(cr, font_size);
  cairo_set_line_width(cr, 1);
  // With s = 6, right is 293: the boxes run from x = 7 to 288 and the separators from 7 to 287.
  const double s = kBase, right = kWidth - 1 - s;
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 0xdc / 255.0, 0xe6 / 255.0, 0xf0 / 255.0);
    cairo_paint(cr);
    double top = 1;
    for (const Pexlor::UI::ResultGroup& g : list->groups()) {
      // Groups that start below the window are skipped, and so are rows further down, which keeps
      // the work to what can be seen.
      if (top > kHeight) break;
      cairo_set_source_rgb(cr, 0x1e / 255.0, 0x2a / 255.0, 0x3a / 255.0);
      // cairo places text by its baseline, so 0.8 of the font size is added to get there from the
      // top of the text.
      cairo_move_to(cr, 1 + s, top + s + font_size * 0.8);
      cairo_show_text(cr, g.name.narrow());
      // items_height includes a margin of s above and below the box, hence the s added here and
      // the 2 * s taken off its height.
      const double box_top = top + g.header_height + s;
      cairo_rectangle(cr, 1 + s, box_top, right - 2 * s, g.items_height - 2 * s);
      cairo_set_source_rgb(cr, 1, 1, 1);
      // Keeps the path, so the stroke below outlines the same rectangle.
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0xa8 / 255.0, 0xb8 / 255.0, 0xc8 / 255.0);
      cairo_stroke(cr);
      double row = 0;
      const std::vector<Pexlor::UI::ResultItem>& items = *list->items_of(g.name);
      for (size_t j = 0; j < items.size(); ++j) {
        if (box_top + row + s > kHeight) break;
        cairo_set_source_rgb(cr, 0x1e / 255.0, 0x2a / 255.0, 0x3a / 255.0);
        cairo_move_to(cr, 1 + 2 * s, box_top + row + 1.5 * s + font_size * 0.8);
        cairo_show_text(cr, items[j].fitted_text.narrow());
        if (j + 1 < items.size()) {
          // Halfway between two texts: with s = 6 and a height of 12, the first text spans 9 to
          // 21, the next starts at 33 and the line lies at 27.5. The 0.5 centres a 1-pixel line on
          // a pixel row when the rest is whole.
          const double y = box_top + row + 2.5 * s + items[j].height + 0.5;
          cairo_set_source_rgb(cr, 0xa8 / 255.0, 0xb8 / 255.0, 0xc8 / 255.0);
          cairo_move_to(cr, 1 + s, y);
          cairo_line_to(cr, right - s, y);
          cairo_stroke(cr);
        }
        row += 2 * s + items[j].height;
      }
      top += g.header_height + g.items_height;
    }
    // Flushed inside the loop so that any pending drawing counts towards its own frame.
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; visible bands, boxes and texts");
  // cairo only borrows the FT_Face, so the cairo objects go first, then the face, then the library
  // that made it.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(cairo_face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_ResultList_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
