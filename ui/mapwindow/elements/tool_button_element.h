// `ToolButtonElement` (type id 7004): one picture button over the map. The map window makes
// four: "MEASUREBUTTON" and "BOOKMARKBUTTON" (toggles: measuring, pushpin placement),
// "GOTOXY_BUTTON" and "LOCATEME_BUTTON" (push buttons: the go-to window, "Where am I"). The
// button only draws, fades and reports; what a click does is the window's.
//
// A push button reports `ToolButtonClicked` when the press is released over it; a toggle
// switches on or off on each press and reports at once. Looks: 0 normal, 1 pressed, 2 hover;
// a toggle that is on always shows the pressed picture. Entering the pressed look from a
// press on a push button is immediate, every other change a 600 ms crossfade on the host's
// 25 ms ticks (the new look at full alpha, the old one over it at 255 minus the progress).
// A release always ends in the normal look, inside or outside the button.
//
// The picture is a grey template tinted three ways at construction (black takes the first
// colour, white the second; pen colours from the sheet's pens, the others from its brushes):
//
//   picture   push button                         toggle button
//   normal    PenButtonNormal, BrushButtonNormal  PenButtonNormal, ToolBkg
//   hover     PenHover, BrushHover                PenButtonNormal, ToolBkgHover
//   pressed   PenPressed, BrushPressed            PenButtonNormal, ToolBkgPressed
//
// Without "fit to picture" a box is drawn under the picture (the rectangle inset by one
// pixel, "PenNormal" around "BrushNormal", "HoverTabBkg" while hovered). An invisible button
// takes no presses, releases or moves. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "draw/draw_records.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

// How the map window creates a tool button.
struct ToolButtonPlacement {
  double x = 0, y = 0, width = 0, height = 0;  // the first rectangle
  uint8_t toggle = 0;          // a toggle button instead of a push button
  uint8_t on = 0;              // a toggle that starts on
  uint8_t fades = 1;           // crossfade the looks
  uint8_t visible = 1;         // the element's visible flag
  uint8_t fit_to_picture = 0;  // the size of the picture, and no box under it
  int32_t tooltip_index = -1;  // the button's text in the window's tooltip list
};

class ToolButtonElement : public PrintableElement {
 public:
  using ButtonEvent = event_t<Pexlor::delegate1_t<ToolButtonElement*>>;

  static constexpr uint32_t kFadeMs = 600;

  // `picture` is a grey 32-bit template; it is copied.
  ToolButtonElement(const StyleSheet& styles, const Bitmap& picture, const ToolButtonPlacement& placement);
  ~ToolButtonElement() override = default;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kToolButtonElement; }

  // --- element operations ---
  RectF GetRect() override { return rect_; }
  void OnTick() override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Layout(DrawContext* dc) override { RenewTooltip(); }
  void Paint(DrawContext* dc, uint32_t flags) override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return OnMouseDown(p, buttons); }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override;
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  void SetRect(const RectF* rect) override;

  // A toggle that is on goes off and fades to normal (to hover when it draws a box); the
  // window calls it when measuring or pushpin placement ends. Nothing for a push button.
  void SetOff();

  // --- events, each raised with the button ---
  ButtonEvent ToolButtonClicked;
  ButtonEvent ToolButtonPressed;   // every press on the visible button
  ButtonEvent ToolButtonReleased;  // every release ending a press, every release over a visible toggle

  // --- what the window and tests read ---
  bool is_on() const { return on_ != 0; }
  bool is_toggle() const { return toggle_ != 0; }
  bool is_pressed() const { return pressed_ != 0; }
  int32_t state() const { return state_; }
  int32_t previous_state() const { return prev_state_; }
  bool Animating() const { return anim_end_ != anim_start_; }
  RectF picture_rect() const { return picture_rect_; }
  int32_t tooltip_index() const { return tooltip_index_; }
  // The tinted pictures: 0 normal, 1 hover, 2 pressed.
  const Bitmap& picture(int32_t which) const { return pictures_[static_cast<size_t>(which)]; }

 private:
  int32_t Now() const;
  bool Hit(const PointF* p) const;
  void ChangeState(int32_t from, int32_t to);
  void Settle();
  void Invalidate() { RaiseInvalidate(&rect_, false); }
  void RenewTooltip();
  void CentrePicture(bool round_down);
  void DrawBox(Canvas& canvas, int32_t state, uint8_t alpha);
  void DrawPicture(Canvas& canvas, int32_t state, uint8_t alpha);

  std::array<Bitmap, 3> pictures_;  // normal, hover, pressed
  RectF rect_ = RectF::EmptyValue();
  RectF picture_rect_ = RectF::EmptyValue();
  float width_ = 0;
  float height_ = 0;
  uint32_t base_tick_;
  int32_t anim_start_ = 0;
  int32_t anim_end_ = 0;
  int32_t state_ = 0;
  int32_t prev_state_ = 0;
  uint8_t pressed_ = 0;
  uint8_t needs_repaint_ = 1;
  uint8_t fades_;
  uint8_t on_;
  uint8_t toggle_;
  uint8_t push_;
  uint8_t fit_;
  uint8_t mobile_ = 0;
  Pen box_pen_;
  Brush box_brush_;
  Colour box_normal_ = 0;
  Colour box_hover_ = 0;
  int32_t tooltip_index_;
};

}  // namespace Pexlor::UI
