// `NorthArrowElement` (type id 7010, element "NORTHARROW"): a compass picture turned towards
// true north at the centre of the view, and the tool that rotates the map.
//
// A first press on the arrow switches it into rotation mode (pressed look, the mouse
// captured, a label with the angle; `RotationModeOn`); the next press anywhere starts a drag
// (`RotationBegin`, then `Rotating` with the rotation it starts from); each move turns the
// map about the view's centre in whole degrees, 0 to 359 (`Rotating`); the release applies it
// (`RotationEnd`) and gives the mouse back. A double click on the arrow puts north up again
// (`RotationBegin`, then `RotationEnd` with 0). The map window previews and applies the
// rotation; the element only tells it the angles.
//
// North: the direction of a step of 1e-7 degrees northwards from the map point under the
// view's centre (through the map's spatial reference and the WGS 84 geographic one), taken
// only while the view is unrotated; without a spatial reference, or when the step lands on
// the same device point, the direction is the device vector (0, 1), for which the north angle
// is 90 like a north-up view. A move with the press point or the pointer exactly at the
// view's centre has no angle and changes nothing. The picture is drawn turned by (north angle
// - rotation - 90) degrees and scaled by the DPI ratio of the context it is painted in.
//
// Looks: normal (0), pressed (1, rotation mode), hover (2), crossfading over 600 ms on the
// host's 25 ms ticks; a fade that starts from normal shows the new look at once. The picture
// is a grey template tinted between the pen "PenButtonNormal" and the brushes "ToolBkg",
// "ToolBkgHover", "ToolBkgPressed". User-interface thread only; the transformation it
// listens to must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/text_widget.h"

namespace Pexlor::GeoDatabase {
class SpatialReference;
}

namespace Pexlor::UI {

struct NorthArrowPart {
  uint32_t fade_start = 0;  // ms since the base tick; both 0 when settled
  uint32_t fade_end = 0;
  uint8_t held = 0;
  int32_t state = 0;  // 0 normal, 1 pressed (rotation mode), 2 hover
  int32_t prev_state = 0;
  RectF rect = RectF::EmptyValue();
  uint8_t pressable = 0;
  uint8_t checked = 0;
  uint8_t toggle = 1;
  uint8_t visible = 1;

  bool Fading() const { return fade_end != fade_start; }
};

class NorthArrowElement : public PrintableElement {
 public:
  using RotationEvent = event_t<Pexlor::delegate_t>;
  using AngleEvent = event_t<Pexlor::delegate1_t<double>>;

  static constexpr uint32_t kFadeMs = 600;
  static constexpr float kLabelMargin = 5.0f;
  // The label's font size when the style sheet's "LeftWindowFont" has none.
  static constexpr float kDefaultLabelSize = 12.0f;

  // `picture`: the grey compass template (PNG 243, 44 x 44); `dc`: the overlay draw context,
  // whose transformation the arrow listens to and reads (not owned; the context and the
  // transformation must outlive the element); `tooltip_index`: "northarrow_tooltip".
  NorthArrowElement(bool fades, const Bitmap& picture, DrawContext* dc, const StyleSheet& styles,
                    uint32_t tooltip_index);
  ~NorthArrowElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kNorthArrowElement; }

  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override;
  // The construction size scaled by the context's DPI over the transformation's, truncated.
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Layout(DrawContext* dc) override { LayoutPart(); }
  void Paint(DrawContext* dc, uint32_t flags) override;
  void OnTick() override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override;
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override { return false; }

  // Recomputes the north angle from the transformation (kept while it is rotated) and the
  // label from its rotation; asks for a repaint.
  void ComputeNorthDirection(DisplayTransform* transform);
  // Needs repaint, and the invalidate event with the element's rectangle.
  void Invalidate();

  RotationEvent RotationModeOn;
  RotationEvent RotationBegin;
  AngleEvent Rotating;
  AngleEvent RotationEnd;

  // What the host and tests read.
  double north_angle() const { return north_angle_; }
  double current_rotation() const { return current_rotation_; }
  // The angle the picture is turned by: north angle - current rotation - 90.
  double picture_angle() const { return north_angle_ - current_rotation_ - 90; }
  bool rotation_mode() const { return part_.checked != 0; }
  bool dragging() const { return idle_ == 0; }
  const NorthArrowPart& part() const { return part_; }
  TextWidget& label() { return *label_; }
  // By look: normal, pressed, hover.
  const Bitmap& picture(int32_t state) const;

 private:
  void LayoutPart();
  void TintPictures(const StyleSheet& styles);
  uint32_t Now() const;
  void SetPartState(int32_t previous, int32_t next);
  void SettlePart();
  bool HitPart(const PointF& p) const;
  void DrawPart(DrawContext* dc, int32_t state, uint8_t alpha);

  std::unique_ptr<TextWidget> label_;
  RectF rect_;
  uint32_t base_tick_;
  uint8_t fades_;
  uint8_t needs_repaint_ = 1;
  DisplayTransform* transform_;
  float label_margin_ = kLabelMargin;
  NorthArrowPart part_;
  bool part_made_ = false;
  Colour pen_colour_ = 0xFF000000u;
  Colour normal_colour_ = 0xFFFFFFFFu, hover_colour_ = 0xFFFFFFFFu, pressed_colour_ = 0xFFFFFFFFu;
  std::array<Bitmap, 3> pictures_;  // by state: normal, pressed, hover
  uint8_t layout_pending_ = 1;
  Pexlor::GeoDatabase::SpatialReference* geographic_ = nullptr;
  double rotation_start_ = 0;
  double current_rotation_ = 0;
  PointF press_{0, 0};
  uint8_t idle_ = 1;
  double north_angle_ = 0;
  RectF base_rect_;
  uint32_t tooltip_index_;
};

}  // namespace Pexlor::UI
