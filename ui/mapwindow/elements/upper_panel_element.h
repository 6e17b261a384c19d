// `UpperPanelElement` (type id 7008, element "UPPERPANEL"): the title strip across the top
// of the map window: a filled bar with the map's title and two groups of picture buttons,
// the window buttons running leftwards from the right edge and the application buttons
// rightwards from the left edge, each in the order added; a hidden button takes no space, so
// a swapped pair (maximise / restore, hide / show the left panel) shares one slot. The title
// is centred on the strip when that keeps it clear of the left group, else in the free space
// between the groups, and shortened with U+2026 when it does not fit there.
//
// The panel acts on nothing itself: a press on the bar raises `bar_pressed`, a double click
// on it `bar_double_clicked`, and a click on a button `button_clicked` with its name; the map
// window does the rest. Button looks are normal (0), pressed (1) and hover (2); every change
// except into pressed crossfades over 600 ms on the host's 25 ms ticks. The strip follows the
// device rectangle of the view's display transformation: a change relays the panel out at
// the next paint. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

struct UpperPanelButton {
  int32_t anim_start = 0;  // ms since the base tick; start and end 0 when settled
  int32_t anim_end = 0;
  uint8_t pressed = 0;
  int32_t state = 0;  // 0 normal, 1 pressed, 2 hover
  int32_t prev_state = 0;
  RectF rect = RectF::EmptyValue();  // hit tests include all four edges
  uint8_t pressable = 0;
  uint8_t shown = 1;
  sunvex::str_t name;
  std::array<Bitmap, 3> pictures;  // by state: normal, pressed, hover
  uint8_t right_aligned = 0;
  int32_t margin = 0;
  int32_t tooltip_id = -1;

  bool Animating() const { return anim_end != anim_start; }
  bool Hit(float x, float y) const { return x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1; }
};

// What the map window hands `AddButton`.
struct UpperButtonInfo {
  int32_t height = 0;
  int32_t width = 0;
  Bitmap picture;  // grey 32-bit template
  sunvex::str_t name;
  int32_t tooltip_id = -1;
  uint8_t right_aligned = 0;
  uint8_t shown = 1;
  int32_t margin = 0;
  Colour normal_dark = 0xff000000, normal_light = 0xffffffff;
  Colour hover_dark = 0xff000000, hover_light = 0xffffffff;
  Colour pressed_dark = 0xff000000, pressed_light = 0xffffffff;
};

class UpperPanelElement : public PrintableElement {
 public:
  using PanelEvent = event_t<Pexlor::delegate1_t<UpperPanelElement*>>;
  using ButtonEvent = event_t<Pexlor::delegate2_t<UpperPanelElement*, const sunvex::str_t&>>;

  UpperPanelElement(DrawContext* dc, const StyleSheet& styles, bool fades, const sunvex::str_t& title, double left_x,
                    double height);
  ~UpperPanelElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kUpperPanelElement; }

  RectF GetRect() override { return rect_; }
  void OnTick() override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Layout(DrawContext* dc) override { LayoutAll(dc); }
  void Paint(DrawContext* dc, uint32_t flags) override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override;
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override;
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  void SetRect(const RectF* rect) override;

  void AddButton(const UpperButtonInfo& info);
  void SetButtonVisible(const sunvex::str_t& name, bool shown);
  bool IsButtonVisible(const sunvex::str_t& name) const;
  void SetDisplayTransform(DisplayTransform* transform);
  void SetTitle(const sunvex::str_t& title);
  void LayoutAll(DrawContext* dc);

  PanelEvent bar_pressed;
  PanelEvent bar_double_clicked;
  ButtonEvent button_clicked;

  // What tests and the host read.
  const std::vector<UpperPanelButton>& records() const { return records_; }
  const UpperPanelButton* FindButton(const sunvex::str_t& name) const;
  const sunvex::str_t& display_title() const { return display_title_; }
  PointF title_position() const { return title_pos_; }
  bool left_panel_hidden() const { return left_hidden_ != 0; }
  float left_bound() const { return left_bound_; }
  float right_bound() const { return right_bound_; }

 private:
  int32_t Now() const;
  bool AnyAnimating() const;
  void SetButtonState(size_t i, int32_t from, int32_t to);
  void SettleButton(size_t i);
  void PlaceButton(size_t i);
  void LayoutTitle();
  void OnDeviceRectChanged(DisplayTransform* transform);

  DrawContext* dc_;
  RectF rect_ = RectF::EmptyValue();
  DisplayTransform* transform_ = nullptr;
  float left_x_;
  float height_;
  uint8_t fades_;
  uint8_t needs_repaint_ = 1;
  Pen bar_pen_;
  Brush bar_brush_;
  std::vector<UpperPanelButton> records_;
  uint32_t base_tick_;
  float side_margin_ = 10;
  float left_bound_ = 0;
  float right_bound_ = 0;
  uint8_t needs_layout_ = 0;
  uint8_t left_hidden_ = 0;
  Font title_font_;
  sunvex::str_t title_;
  sunvex::str_t display_title_;
  PointF title_pos_{};
};

class ElementRegistry;
// Registers the maker of "UPPERPANEL" (fades from the arguments, left x -1, the given
// title and height, the given style sheet) in `registry`. Done for `element_registry()`
// when the program starts.
void register_upper_panel_element(ElementRegistry& registry);

}  // namespace Pexlor::UI
