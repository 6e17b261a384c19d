// `SlideBarElement` (type id 7006, element "SLIDEBAR"): the zoom control over the top left
// of the map: three picture buttons stacked from top to bottom, "plus button" (zoom in while
// held), "minus button" (zoom out while held) and "world button" (the whole map).
//
// It zooms nothing itself: a press on plus or minus sets the hold-zoom rate (-0.5 for plus,
// +0.5 for minus; kept after the release) and raises `HoldZoomBegin`, the release of either
// raises `HoldZoomEnd` wherever it happens, and a release of the world button inside it
// raises `FullExtentClicked`. The map window reads `HoldZoomRate` on every 25 ms hold-zoom
// tick and multiplies the scale by rate / 10 + 1 (0.95 a tick for plus, 1.05 for minus).
//
// Looks per button: normal (0), pressed (1), hover (2); every change except into pressed
// crossfades over 600 ms on the host's 25 ms ticks (at once with fades off, which raise no
// animation events). The pictures are grey templates tinted at construction: black takes a
// pen colour and white a brush colour of the style sheet ("PenButtonNormal" and
// "BrushButtonNormal", "PenHover" and "BrushHover", "PenPressed" and "BrushPressed").
// Hit tests take the point truncated to integers and include all four edges.
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/str.h"
#include "ui/mapwindow/hold_zoom_rate_source.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

struct SlideButton {
  int32_t anim_start = 0;  // ms since the base tick; start and end 0 when settled
  int32_t anim_end = 0;
  uint8_t pressed = 0;
  int32_t state = 0;  // 0 normal, 1 pressed, 2 hover
  int32_t prev_state = 0;
  RectF rect = RectF::EmptyValue();
  sunvex::str_t name;

  bool Animating() const { return anim_end != anim_start; }
  bool Hit(float x, float y) const { return x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1; }
};

// What the map window hands the slide bar.
struct SlideBarRecord {
  double x = 0, y = 0, width = 0, height = 0;
  uint8_t fades = 1;
  Bitmap plus, minus, world;  // grey 32-bit templates
  // Index of "slidebar_plus" in the window's tooltip texts; "slidebar_fullmap" and
  // "slidebar_minus" follow it.
  uint32_t tooltip_base = 0;
};

class SlideBarElement : public PrintableElement, public HoldZoomRateSource {
 public:
  using SlideEvent = event_t<Pexlor::delegate_t>;

  static constexpr int32_t kFadeMs = 600;
  // The rate a press sets: plus zooms in, minus out.
  static constexpr double kPlusRate = -0.5;
  static constexpr double kMinusRate = 0.5;

  SlideBarElement(const StyleSheet& styles, const SlideBarRecord& record);

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kSlideBarElement; }

  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override;
  void Layout(DrawContext*) override { LayoutButtons(); }
  // The rectangle's size truncated, whatever the context.
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  void OnTick() override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  // A double click is one more press.
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return OnMouseDown(p, buttons); }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override;

  // The hold-zoom rate: 0 until a zoom button is pressed, then -0.5 (plus) or +0.5 (minus).
  double HoldZoomRate() const override { return hold_zoom_rate_; }

  SlideEvent HoldZoomBegin;
  SlideEvent HoldZoomEnd;
  SlideEvent FullExtentClicked;

  // The buttons (plus, minus, world) and their pictures (per button: normal, hover,
  // pressed), for the host and tests.
  const std::vector<SlideButton>& buttons() const { return buttons_; }
  const Bitmap& picture(size_t button, int32_t state) const;

 private:
  void LayoutButtons();
  void TintPictures(const StyleSheet& styles);
  int32_t Now() const;
  bool AnyAnimating() const;
  void SetButtonState(size_t i, int32_t from, int32_t to);
  void SettleButton(size_t i);
  void PressAtOnce(size_t i);

  RectF rect_ = RectF::EmptyValue();
  uint32_t base_tick_;
  std::vector<SlideButton> buttons_;
  uint8_t fades_;
  uint8_t needs_repaint_ = 1;
  double hold_zoom_rate_ = 0;
  // Per button (plus, minus, world): normal, hover, pressed.
  std::array<std::array<Bitmap, 3>, 3> pictures_;
  uint32_t tooltip_base_;
};

}  // namespace Pexlor::UI
