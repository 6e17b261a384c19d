/*
 * Draws the compass and runs a small state machine for rotating the map by mouse. `checked` says
 * that rotation mode is on and `idle_` being 0 that a drag is running; together they decide what a
 * press, move or release means. Looks change through `SettlePart` and then `SetPartState`, which
 * sets the fade times that `OnTick` and `Paint` read. Changes of the view's extent or rotation
 * come in through `ComputeNorthDirection`, which renews the north angle and the label. The element
 * never writes the transformation; it raises events with the angles.
 */
#include "ui/mapwindow/elements/north_arrow_element.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/picture_helpers.h"
#include "geodata/spatial_reference.h"
#include "platform/tick.h"

namespace Pexlor::UI {

using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::str_t;

namespace {

constexpr double kNorthStepDegrees = 1e-7;
constexpr double kNorthDegreesPerRadian = 57.29577951308232;

// An angle in whole degrees reduced into 0 to 359.
int64_t north_wrap_degrees(int64_t o) { return o >= 0 ? o % 360 : 359 - ((-o - 1) % 360); }

str_t north_decimal_text(int64_t v) { return str_t(std::to_string(v).c_str()); }

}  // namespace

// The rectangle is the picture plus one pixel on each side, so a 44 x 44 picture gives 46 x 46.
// The height is taken without its sign.
NorthArrowElement::NorthArrowElement(bool fades, const Bitmap& picture, DrawContext* dc, const StyleSheet& styles,
                                     uint32_t tooltip_index)
    : rect_{0, 0, static_cast<float>(picture.width + 2), static_cast<float>(std::abs(picture.height) + 2)},
      base_tick_(platform::tick_count()),
      fades_(fades ? 1 : 0),
      transform_(dc != nullptr ? dc->transformation : nullptr),
      tooltip_index_(tooltip_index) {
  // A skin without a size for the left window's font gives it size 0, which would hide the
  // angle: the label then keeps the default size.
  Font label_font = styles.GetFont(str_t(u"LeftWindowFont"));
  // Written as a negation so that a NaN size gets the default too.
  if (!(label_font.size > 0)) label_font.size = kDefaultLabelSize;
  label_ = std::make_unique<TextWidget>(RectF{0, 0, 0, 0}, str_t(u"0"), label_font);
  if (dc != nullptr) label_->SetCanvas(dc->canvas);
  pen_colour_ = styles.GetPen(str_t(u"PenButtonNormal")).colour;
  normal_colour_ = styles.GetBrush(str_t(u"ToolBkg")).colour;
  hover_colour_ = styles.GetBrush(str_t(u"ToolBkgHover")).colour;
  pressed_colour_ = styles.GetBrush(str_t(u"ToolBkgPressed")).colour;
  // All three looks start as the same template; `TintPictures` recolours them in place, so it has
  // to run after this copy and after the colours are read.
  for (Bitmap& b : pictures_) b = picture;
  LayoutPart();
  if (transform_ != nullptr) {
    event_subscribe(transform_->extent_changed, make_member_delegate(this, &NorthArrowElement::ComputeNorthDirection));
    event_subscribe(transform_->rotation_changed,
                    make_member_delegate(this, &NorthArrowElement::ComputeNorthDirection));
  }
  geographic_ = SpatialReferenceCache::Instance().DefaultGeographic();
  TintPictures(styles);
  // Keeps the construction size, so that `GetSizeFor` does not depend on later `SetRect` calls.
  base_rect_ = rect_;
}

// The delegates are built anew from the same object and method to match the subscribed ones.
// Without this the transformation would go on calling a destroyed element.
NorthArrowElement::~NorthArrowElement() {
  if (transform_ != nullptr) {
    event_unsubscribe(transform_->extent_changed,
                      make_member_delegate(this, &NorthArrowElement::ComputeNorthDirection));
    event_unsubscribe(transform_->rotation_changed,
                      make_member_delegate(this, &NorthArrowElement::ComputeNorthDirection));
  }
}

void* NorthArrowElement::QueryType(int32_t id) {
  return id == element_ids::kNorthArrowElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

// A state other than 1 or 2 gives the normal picture, which keeps the index inside the array.
const Bitmap& NorthArrowElement::picture(int32_t state) const {
  return pictures_[static_cast<size_t>(state == 1 || state == 2 ? state : 0)];
}

void NorthArrowElement::TintPictures(const StyleSheet&) {
  sunvex::tint_bitmap32(&pictures_[0], pen_colour_, normal_colour_);
  sunvex::tint_bitmap32(&pictures_[1], pen_colour_, pressed_colour_);
  sunvex::tint_bitmap32(&pictures_[2], pen_colour_, hover_colour_);
}

// Unsigned subtraction stays right when the tick counter wraps: base 0xFFFFFFF0 and tick 0x10 give
// 32 ms.
uint32_t NorthArrowElement::Now() const { return platform::tick_count() - base_tick_; }

// The pending flag makes the next `Paint` compute the north direction again; the part and its
// tooltip move at once.
void NorthArrowElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  layout_pending_ = 1;
  LayoutPart();
}

void NorthArrowElement::LayoutPart() {
  part_made_ = true;
  part_.rect = RectF{rect_.x0 + 1, rect_.y0 + 1, rect_.x1 - 1, rect_.y1 - 1};
  // The old tooltip area is removed before the new one is added under the same index, so a moved
  // arrow does not keep both.
  RaiseTooltipRemove(tooltip_index_);
  RaiseTooltipAdd(rect_, tooltip_index_);
}

// For a 46 wide element on a 96 dpi view and a 300 dpi context, 46 * 3.125 = 143.75 gives 143. The
// ratio stays 1 when either transformation is absent or the view's dpi is not positive.
void NorthArrowElement::GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) {
  double r = 1.0;
  if (dc != nullptr && dc->transformation != nullptr && transform_ != nullptr && transform_->dpi > 0)
    r = dc->transformation->dpi / transform_->dpi;
  *width = static_cast<int32_t>((base_rect_.x1 - base_rect_.x0) * r);
  *height = static_cast<int32_t>((base_rect_.y1 - base_rect_.y0) * r);
}

void NorthArrowElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
  needs_repaint_ = 1;
}

void NorthArrowElement::Invalidate() {
  needs_repaint_ = 1;
  RaiseInvalidate(&rect_, false);
}

// Goes from the view's centre in device units to map units, then to longitude and latitude, and
// brings that point and one slightly north of it back to device units. The direction between the
// two is north on the screen.
void NorthArrowElement::ComputeNorthDirection(DisplayTransform* transform) {
  if (transform == nullptr) return;
  const RectF& d = transform->device_rect;
  const PointF c{(d.x0 + d.x1) * 0.5f, (d.y0 + d.y1) * 0.5f};
  double m[2] = {0, 0};
  transform->DeviceToMap(1, m, &c);
  PointF pc{0, 0}, pn{0, 1};
  SpatialReference* sr = transform->spatial_reference;
  if (sr != nullptr && geographic_ != nullptr) {
    double lon = m[0], lat = m[1];
    // The target reference comes first and the source second. A false result is still accepted
    // when both references are the same, since the coordinates are then already longitude and
    // latitude.
    if (SpatialReference::TransformPoint(geographic_, sr, &lon, &lat) || SpatialReference::IsSameAs(geographic_, sr)) {
      double xy[4] = {lon, lat, lon, lat + kNorthStepDegrees};
      SpatialReference::TransformPoint(sr, geographic_, &xy[0], &xy[1]);
      SpatialReference::TransformPoint(sr, geographic_, &xy[2], &xy[3]);
      PointF out[2];
      transform->MapToDevice(xy, 2, out);
      pc = out[0];
      pn = out[1];
    }
  }
  // Equal points have no direction and would make the length 0.
  if (pn.x == pc.x && pn.y == pc.y) {
    pc = PointF{0, 0};
    pn = PointF{0, 1};
  }
  const double ux = static_cast<double>(pn.x) - pc.x, uy = static_cast<double>(pn.y) - pc.y;
  const double length = std::sqrt(ux * ux + uy * uy);
  // Measured only on an unrotated view because `picture_angle` subtracts the rotation itself; a
  // rotated one would count it twice. For the direction (0, 1), acos(0) gives 90 and an unrotated
  // picture angle of 0. The clamp keeps rounding from pushing acos outside its domain.
  if (transform->rotation == 0 && length > 0 && std::isfinite(length))
    north_angle_ = std::acos(std::clamp(ux / length, -1.0, 1.0)) * 180 / std::numbers::pi;
  // While a drag runs the label keeps the angle being dragged (the view turns only at the
  // release).
  const double r = idle_ ? transform->rotation : current_rotation_;
  // The range test comes before the cast, which is undefined for NaN or values too large for the
  // integer. The fraction is dropped: 12.9 shows as 12.
  label_->SetText(north_decimal_text(std::isfinite(r) && std::fabs(r) < 1e15 ? static_cast<int64_t>(r) : 0));
  Invalidate();
}

void NorthArrowElement::DrawPart(DrawContext* dc, int32_t state, uint8_t alpha) {
  if (!part_.visible) return;
  const Bitmap& pic = picture(state);
  if (pic.pixels == nullptr) return;
  double r = 1.0;
  if (dc->transformation != nullptr && transform_ != nullptr && transform_->dpi > 0)
    r = dc->transformation->dpi / transform_->dpi;
  const PointF centre{(part_.rect.x0 + part_.rect.x1) * 0.5f, (part_.rect.y0 + part_.rect.y1) * 0.5f};
  dc->canvas->DrawBitmapTransformed(&pic, centre, picture_angle(), false, alpha, r, r, false, false);
}

void NorthArrowElement::Paint(DrawContext* dc, uint32_t) {
  // Has to come before the flag is cleared below: `ComputeNorthDirection` calls `Invalidate`,
  // which sets `needs_repaint_` again.
  if (layout_pending_) {
    ComputeNorthDirection(transform_);
    layout_pending_ = 0;
  }
  needs_repaint_ = 0;
  if (dc == nullptr || dc->canvas == nullptr) return;
  int64_t a = 255;
  if (part_.Fading()) {
    const int64_t t = std::min<int64_t>(Now(), part_.fade_end);
    // The progress of the fade from 0 to 255. With a fade from 1000 to 1600 and the time at 1300,
    // 300 * 255 / 600 = 127, so the old look is drawn with alpha 128. `Fading` guarantees a
    // divisor other than 0.
    a = std::clamp<int64_t>((t - part_.fade_start) * 255 / (static_cast<int64_t>(part_.fade_end) - part_.fade_start),
                            0, 255);
  }
  // The new look is drawn opaque and the old one fades out on top of it, so the arrow does not
  // turn translucent halfway.
  DrawPart(dc, part_.state, 255);
  if (fades_ && part_.prev_state != part_.state && part_.Fading() && (part_.prev_state == 1 || part_.prev_state == 2))
    DrawPart(dc, part_.prev_state, static_cast<uint8_t>(255 - a));
  if (part_.visible && part_.state == 1) {
    // Set at each paint, since the context may differ from the one given at construction.
    label_->SetCanvas(dc->canvas);
    const PointF size = label_->GetPreferredSize();
    const RectF r{rect_.x0 + label_margin_, rect_.y0 + label_margin_, rect_.x0 + label_margin_ + size.x + 1,
                  rect_.y0 + label_margin_ + size.y + 1};
    label_->SetRect(r);
    label_->Paint(r);
  }
}

// With fades off the change shows at once and nothing is left fading.
void NorthArrowElement::SetPartState(int32_t previous, int32_t next) {
  // With fades off both times are equal, which is what `Fading` reads as settled.
  part_.fade_start = Now();
  part_.fade_end = fades_ ? part_.fade_start + kFadeMs : part_.fade_start;
  part_.prev_state = previous;
  part_.state = next;
  if (fades_) {
    if (!part_.Fading()) RaiseAnimationStop();
    if (part_.Fading()) RaiseAnimationStart();
    Invalidate();
  } else {
    needs_repaint_ = 1;
    Invalidate();
  }
}

// Cuts a running fade short at its final look. With fades on, the stop event goes out on each
// call, even if no fade was running.
void NorthArrowElement::SettlePart() {
  if (part_.Fading()) {
    part_.prev_state = part_.state;
    part_.fade_start = part_.fade_end = 0;
  }
  if (fades_ && !part_.Fading()) RaiseAnimationStop();
}

void NorthArrowElement::OnTick() {
  if (!part_.Fading()) {
    RaiseAnimationStop();
    return;
  }
  // The repaint follows the settling, so the last frame shows the new look alone.
  if (Now() > part_.fade_end) SettlePart();
  Invalidate();
}

// The pointer is cut to whole pixels and both edges count. For a part from 1 to 45, 45.9 hits,
// while 0.9 and 46 miss.
bool NorthArrowElement::HitPart(const PointF& p) const {
  const float x = std::trunc(p.x), y = std::trunc(p.y);
  return part_.visible && x >= part_.rect.x0 && x <= part_.rect.x1 && y >= part_.rect.y0 && y <= part_.rect.y1;
}

bool NorthArrowElement::OnMouseDown(const PointF* p, uint32_t) {
  press_ = *p;
  if (!HitPart(*p) && !part_.checked) return false;
  if (!part_.toggle) return true;
  if (!part_.checked) {
    // The first press only switches the mode on. `idle_` stays 1, so its release does not end
    // anything.
    part_.checked = 1;
    SettlePart();
    SetPartState(part_.state, 1);
    event_raise(RotationModeOn);
    RaiseCapture();
    return true;
  }
  // The drag state is complete before the events go out, so a handler that reads `dragging` or
  // `current_rotation` already sees the new drag.
  idle_ = 0;
  rotation_start_ = current_rotation_ = transform_ != nullptr ? transform_->rotation : 0;
  press_ = *p;
  event_raise(RotationBegin);
  event_raise(Rotating, rotation_start_);
  return true;
}

bool NorthArrowElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  if (part_.checked && !idle_ && transform_ != nullptr) {
    const RectF& d = transform_->device_rect;
    const double cx = (d.x0 + d.x1) * 0.5, cy = (d.y0 + d.y1) * 0.5;
    // Both vectors run from the view's centre, one to the press point and one to the pointer, in
    // whole pixels.
    const double ax = std::trunc(press_.x - cx), ay = std::trunc(press_.y - cy);
    const double bx = std::trunc(std::trunc(p->x) - cx), by = std::trunc(std::trunc(p->y) - cy);
    const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    // At the view's centre there is no angle: the rotation stays as it is.
    if (la > 0 && lb > 0) {
      const double angle = std::acos(std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0)) * kNorthDegreesPerRadian;
      // acos gives only 0 to 180; the sign of the cross product tells the side. From (100, 0) to
      // (0, 100) the cross is positive and the turn is 90; to (0, -100) it is negative and the
      // turn is 360 - 90 = 270.
      const double cross = by * ax - bx * ay;
      int64_t o = cross < 0 ? 360 - static_cast<int64_t>(angle) : static_cast<int64_t>(angle);
      const double start = std::isfinite(rotation_start_) && std::fabs(rotation_start_) < 1e15 ? rotation_start_ : 0;
      o += static_cast<int64_t>(start);
      // The turn is added to the rotation at the start of the drag: 100 + 270 = 370 wraps to 10,
      // and -70 wraps to 290.
      const int64_t v = north_wrap_degrees(o);
      current_rotation_ = static_cast<double>(v);
      label_->SetText(north_decimal_text(v));
      LayoutPart();
      event_raise(Rotating, current_rotation_);
      Invalidate();
    }
  }
  const bool hit = HitPart(*p);
  if (hit && part_.toggle && !part_.checked) {
    SettlePart();
    SetPartState(part_.state, 2);
  } else if (!hit && !part_.checked && part_.state != 0) {
    SettlePart();
    // Outside rotation mode the only look other than normal is hover, hence the fixed 2.
    SetPartState(2, 0);
  }
  return true;
}

bool NorthArrowElement::OnMouseUp(const PointF* p, uint32_t) {
  if (part_.checked && !idle_) {
    // Cleared before `RotationEnd`: if the handler turns the view, `ComputeNorthDirection` then
    // labels it with the view's own rotation instead of the dragged one.
    idle_ = 1;
    part_.checked = 0;
    event_raise(RotationEnd, current_rotation_);
    RaiseRelease();
    SettlePart();
    SetPartState(part_.state, 0);
    return true;
  }
  return HitPart(*p) && part_.toggle;
}

// Leaves rotation mode whatever its stage, and gives the mouse back even if it was not captured.
// The stored rotation is 0 before the events go out, so the picture already points north when
// handlers run.
bool NorthArrowElement::OnDoubleClick(const PointF* p, uint32_t) {
  if (!HitPart(*p)) return false;
  part_.checked = 0;
  idle_ = 1;
  SettlePart();
  SetPartState(part_.state, 0);
  RaiseRelease();
  current_rotation_ = 0;
  event_raise(RotationBegin);
  event_raise(RotationEnd, 0.0);
  return true;
}

}  // namespace Pexlor::UI
