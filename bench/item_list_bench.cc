// Scrolling a 10,000-row item list one wheel notch per frame in a 400 x 800 window: ours
// through the widget host (the painted rows move inside the back buffer, only the
// uncovered strip repaints, then the host composes onto the window's back store through a
// GDI canvas, as a window of the window layer paints), ours again
// repainting every visible row each frame, and beside them cairo on an image surface with
// the same font file through its FreeType back end repainting the visible rows each frame
// (row fill, row frame, text), as a list without copy-region scrolling does.
//
// The host may paint straight onto the window (as the result list's host does): a frame
// that repaints every row draws them (or places their kept pictures) in the window's back
// store itself, as cairo draws in its image; neither picture is copied anywhere after.
//
// Each frame moves by one notch (96 pixels with step 8) and turns back at either end, so
// that every frame is an ordinary short scroll.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "core/str.h"
#include "draw/agg_canvas.h"
#include "draw/font_directory.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/surface.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/widget_host.h"

namespace {

using Pexlor::UI::ItemList;
using Pexlor::UI::WidgetHost;

constexpr int kWidth = 400, kHeight = 800, kRows = 10000;
constexpr float kFontSize = 13;
constexpr int32_t kStep = 8, kBarWidth = 8;
constexpr int32_t kRowHeight = 2 * static_cast<int32_t>(kFontSize);

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kRows; ++i)
      out.push_back("Feature " + std::to_string(i) + (i % 7 == 0 ? ", a longer name that needs an ellipsis in the row" : ""));
    return out;
  }();
  return all;
}

Font list_font() {
  Font f;
  f.size = kFontSize;
  f.colour = make_colour(0x20, 0x24, 0x2a);
  return f;
}

// The host, the list and the window canvas of one benchmark.
struct ListScene {
  ListScene()
      : store(kWidth, kHeight, platform::PixelLayout::Rgb32()), dc(store), window(std::make_unique<GdiCanvas>(dc)) {
    host = std::make_unique<WidgetHost>(PointF{0, 0}, PointF{kWidth + 1.0f, kHeight + 1.0f});
    host->set_auto_size(0, 0);
    host->set_paints_direct(true);
    Pen frame, selected_pen, thumb_pen;
    frame.colour = make_colour(0xe4, 0xe8, 0xee);
    Brush even, odd, selected, thumb;
    odd.colour = make_colour(0xf1, 0xf4, 0xf8);
    selected.colour = make_colour(0x2a, 0x6e, 0xc0);
    thumb.colour = make_colour(0x9a, 0xa8, 0xb8);
    list = new ItemList(selected_pen, frame, frame, list_font(), even, list_font(), odd, list_font(), selected,
                        thumb_pen, thumb, kStep, kBarWidth, RectF::EmptyValue());
    host->AddChild(list, {0, 0, -1, -1}, Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop,
                   Pexlor::UI::kAnchorRight | Pexlor::UI::kAnchorBottom);
    event_subscribe(list->copy_region_requested, make_member_delegate(host.get(), &WidgetHost::CopyRegion));
    for (const std::string& t : texts()) list->AddItem(sunvex::str_t(t.c_str()));
    host->SetCanvas(window.get());
    host->Redraw();
  }
  // One notch; turns back at the ends.
  void Notch() {
    const int32_t before = list->GetScrollPos();
    host->OnMouseWheel({100, 400}, direction * -120, 0, 0, 0);
    if (list->GetScrollPos() == before) {
      direction = -direction;
      host->OnMouseWheel({100, 400}, direction * -120, 0, 0, 0);
    }
  }

  platform::MemorySurface store;  // the window's back store
  SoftDeviceContext dc;
  std::unique_ptr<Canvas> window;
  std::unique_ptr<WidgetHost> host;
  ItemList* list = nullptr;
  int direction = 1;
};

void BM_ItemListWheel_Ours(benchmark::State& state) {
  ListScene scene;
  for (auto _ : state) {
    scene.Notch();
    scene.host->Redraw();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; copy-region scroll and strip repaint");
}
BENCHMARK(BM_ItemListWheel_Ours)->Unit(benchmark::kMicrosecond);

void BM_ItemListWheel_OursFullRepaint(benchmark::State& state) {
  ListScene scene;
  for (auto _ : state) {
    scene.Notch();
    scene.list->AddDirtyRect(scene.list->GetRect());
    scene.host->Redraw();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; every visible row repainted");
}
BENCHMARK(BM_ItemListWheel_OursFullRepaint)->Unit(benchmark::kMicrosecond);

void BM_ItemListWheel_Cairo(benchmark::State& state) {
  Font font = list_font();
  bool synthesise = false;
  sunvex::str_t path;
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
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, cairo_face);
  cairo_set_font_size(cr, kFontSize);
  cairo_set_line_width(cr, 1);
  const int64_t max_pos = int64_t(kRows) * kRowHeight - kHeight;
  int64_t pos = 0;
  int direction = 1;
  const double right = kWidth - kStep;
  for (auto _ : state) {
    pos += direction * 96;
    if (pos < 0 || pos > max_pos) {
      direction = -direction;
      pos += 2 * direction * 96;
    }
    for (int64_t i = pos / kRowHeight; i < kRows; ++i) {
      const double top = double(i * kRowHeight - pos);
      if (top > kHeight) break;
      if (i % 2)
        cairo_set_source_rgb(cr, 0xf1 / 255.0, 0xf4 / 255.0, 0xf8 / 255.0);
      else
        cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, 0, top, right, kRowHeight);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0xe4 / 255.0, 0xe8 / 255.0, 0xee / 255.0);
      cairo_rectangle(cr, 0.5, top + 0.5, right - 1, kRowHeight - 1);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0x20 / 255.0, 0x24 / 255.0, 0x2a / 255.0);
      cairo_move_to(cr, kFontSize / 2, top + kRowHeight / 2 + kFontSize * 0.35);
      cairo_show_text(cr, texts()[size_t(i)].c_str());
    }
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; every visible row repainted");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(cairo_face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_ItemListWheel_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
