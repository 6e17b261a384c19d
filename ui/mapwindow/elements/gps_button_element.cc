/*
 * Tints one picture into five looks and runs a map button's toggle, hover and crossfade from them.
 * Placement comes first: until SetRect or Layout has run, Hit refuses every point and Paint draws
 * nothing. The pointer handlers and SetActive lead into ChangeState, which records the old and new
 * look and starts the clock; OnTick then asks for repaints until Settle makes both looks equal.
 * State shared with another thread is atomic, and events from there go through Post.
 */
#include "ui/mapwindow/elements/gps_button_element.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/tick.h"

namespace Pexlor::UI {

void tint_gps_picture(Bitmap& picture, Colour black, Colour white, bool grey_only) {
  if (picture.pixels == nullptr || picture.format != kBitmap32) return;
  const int a[3] = {static_cast<int>((black >> 16) & 0xFF), static_cast<int>((black >> 8) & 0xFF),
                    static_cast<int>(black & 0xFF)};
  const int b[3] = {static_cast<int>((white >> 16) & 0xFF), static_cast<int>((white >> 8) & 0xFF),
                    static_cast<int>(white & 0xFF)};
  const size_t stride = bitmap_stride(picture.width, kBitmap32);
  for (int32_t y = 0; y < picture.height; ++y) {
    uint8_t* p = picture.pixels + stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < picture.width; ++x, p += 4) {
      // All three pairs are tested because neighbours can be close while the ends are not: 100,
      // 115, 130 differs by 15 twice but by 30 overall, so it keeps its colour.
      if (grey_only && (std::abs(p[0] - p[1]) >= 20 || std::abs(p[1] - p[2]) >= 20 || std::abs(p[0] - p[2]) >= 20))
        continue;
      for (int c = 0; c < 3; ++c) {
        // The integer product divided in floating point, the quotient truncated toward zero
        // (down for a light black and a dark white).
        const double q = std::trunc(static_cast<double>((b[c] - a[c]) * p[c]) / 255.0);
        p[c] = static_cast<uint8_t>(std::clamp(a[c] + q, 0.0, 255.0));
      }
    }
  }
}

GpsButtonElement::GpsButtonElement(const Bitmap& picture, const StyleSheet& styles, uint32_t tooltip_index,
                                   PostFunction post)
    : base_tick_(platform::tick_count()), tooltip_index_(tooltip_index), post_(std::move(post)) {
  // Each tint starts from its own untinted copy; tinting one picture after another in place would
  // compound the colours.
  for (Bitmap& b : pictures_) b = picture;
  const Colour pen = styles.GetPen(u"PenButtonNormal").colour;
  tint_gps_picture(pictures_[kNormal], pen, styles.GetBrush(u"BrushButtonNormal").colour, false);
  tint_gps_picture(pictures_[kHover], pen, styles.GetBrush(u"ToolBkgHover").colour, false);
  tint_gps_picture(pictures_[kRed], pen, styles.GetBrush(u"GPSRedColor").colour, true);
  tint_gps_picture(pictures_[kYellow], pen, styles.GetBrush(u"GPSYellowColor").colour, true);
  tint_gps_picture(pictures_[kGreen], pen, styles.GetBrush(u"GPSGreenColor").colour, true);
  picture_width_ = static_cast<float>(picture.width);
  picture_height_ = static_cast<float>(picture.height);
  rect_ = RectF{0, 0, picture_width_, picture_height_};
}

// The flag is shared with posted tasks and so outlives the button. Destroy the button on the
// thread that runs those tasks, or one could pass its check while the button goes away.
GpsButtonElement::~GpsButtonElement() { *alive_ = false; }

void* GpsButtonElement::QueryType(int32_t id) {
  return id == element_ids::kGpsButtonElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

// Unsigned subtraction keeps the elapsed time right when the tick count wraps.
int32_t GpsButtonElement::Now() const { return static_cast<int32_t>(platform::tick_count() - base_tick_); }

// Coordinates are cut to whole pixels and both far edges count as inside: with x1 = 32, a point at
// 32.9 still hits.
bool GpsButtonElement::Hit(const PointF* p) const {
  if (!part_made_ || p == nullptr) return false;
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  return x >= part_rect_.x0 && x <= part_rect_.x1 && y >= part_rect_.y0 && y <= part_rect_.y1;
}

// Centres the picture at its own size: 32 pixels wide in a rectangle of 40 leaves 4 on either
// side. The old tooltip is removed before its index is added again. The tooltip covers the whole
// rectangle, whereas Hit tests the picture alone.
void GpsButtonElement::LayoutPart() {
  part_rect_.x0 = rect_.x0 + (rect_.x1 - rect_.x0 - picture_width_) * 0.5f;
  part_rect_.y0 = rect_.y0 + (rect_.y1 - rect_.y0 - picture_height_) * 0.5f;
  part_rect_.x1 = part_rect_.x0 + picture_width_;
  part_rect_.y1 = part_rect_.y0 + picture_height_;
  part_made_ = true;
  RaiseTooltipRemove(tooltip_index_);
  RaiseTooltipAdd(rect_, tooltip_index_);
}

void GpsButtonElement::SetRect(const RectF* rect) {
  if (rect == nullptr) return;
  rect_ = *rect;
  needs_repaint_ = 1;
  LayoutPart();
}

void GpsButtonElement::Layout(DrawContext*) { LayoutPart(); }

void GpsButtonElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

void GpsButtonElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(0x00FFFFFFu, &rect_);
  needs_repaint_ = 1;
}

GpsButtonElement::Picture GpsButtonElement::PictureFor(int32_t look) const {
  // Any GPS state other than 1 or 2 gives red.
  if (active_ || look == 1) {
    switch (gps_state_.load()) {
      case 2:
        return kGreen;
      case 1:
        return kYellow;
      default:
        return kRed;
    }
  }
  return look == 2 ? kHover : kNormal;
}

void GpsButtonElement::Paint(DrawContext* dc, uint32_t) {
  // Cleared before the GPS state is read, so an Invalidate from the reader thread during this
  // paint sets the flag again and is not lost.
  needs_repaint_ = 0;
  if (dc == nullptr || dc->canvas == nullptr || !part_made_) return;
  Canvas& canvas = *dc->canvas;
  int32_t progress = 255;
  if (Animating()) {
    const int32_t t = std::min(Now(), anim_end_);
    // Animating guarantees a divisor other than zero. At 300 of 1200 ms progress is 63, so the old
    // picture is drawn at opacity 192.
    progress = std::clamp((t - anim_start_) * 255 / (anim_end_ - anim_start_), 0, 255);
  }
  canvas.DrawBitmap(&pictures_[PictureFor(state_)], part_rect_, false, 255);
  if (!fades_ || prev_state_ == state_ || !Animating()) return;
  // The new look is already drawn opaque underneath and the old one fades out above it. Look 0 is
  // not drawn as an old look, so leaving it shows the new picture at once.
  if (prev_state_ == 1 || prev_state_ == 2)
    canvas.DrawBitmap(&pictures_[PictureFor(prev_state_)], part_rect_, false, static_cast<uint8_t>(255 - progress));
}

void GpsButtonElement::ChangeState(int32_t from, int32_t to) {
  anim_start_ = Now();
  anim_end_ = fades_ ? anim_start_ + static_cast<int32_t>(kFadeMs) : anim_start_;
  prev_state_ = from;
  state_ = to;
  if (fades_) {
    RaiseAnimationStart();
  } else {
    needs_repaint_ = 1;
  }
  RaiseInvalidate(&rect_, false);
}

void GpsButtonElement::Settle() {
  prev_state_ = state_;
  anim_start_ = anim_end_ = 0;
  RaiseAnimationStop();
}

void GpsButtonElement::OnTick() {
  if (Animating()) {
    // The tick that settles also asks for a repaint, which draws the final look without the old
    // one over it.
    if (anim_end_ < Now()) Settle();
    needs_repaint_ = 1;
    RaiseInvalidate(&rect_, false);
  } else {
    RaiseAnimationStop();
  }
}

void GpsButtonElement::SetActive(bool active) {
  if ((active_ != 0) == active) return;
  active_ = active ? 1 : 0;
  ChangeState(state_, active ? 1 : 0);
  needs_repaint_ = 1;
  RaiseInvalidate(&rect_, false);
}

bool GpsButtonElement::OnMouseDown(const PointF* p, uint32_t) {
  if (!visible || !Hit(p)) return false;
  on_ = on_ ? 0 : 1;
  // The handler runs before the look is chosen because it may call SwitchOff or SetActive. If it
  // switches the toggle back off, the press ends in look 2; Settle first ends any fade the handler
  // began.
  event_raise(GpsButtonClicked, this);
  Settle();
  ChangeState(state_, on_ ? 1 : 2);
  return true;
}

bool GpsButtonElement::OnMouseUp(const PointF* p, uint32_t) { return visible && Hit(p); }

bool GpsButtonElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  if (on_ || !visible) return true;
  if (Hit(p)) {
    // The check on the current look keeps repeated moves from restarting the fade.
    if (state_ != 2) ChangeState(state_, 2);
  } else if (state_ != 0) {
    ChangeState(2, 0);
  }
  return true;
}

bool GpsButtonElement::OnMouseLeave() {
  if (!on_ && state_ != 0) {
    Settle();
    ChangeState(state_, 0);
  }
  return false;
}

void GpsButtonElement::Post(std::function<void()> task) {
  if (!post_) {
    task();
    return;
  }
  // The task holds its own reference to the flag, so the check does not touch the button itself.
  post_([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

void GpsButtonElement::Invalidate() {
  needs_repaint_ = 1;
  Post([this] { RaiseInvalidate(&rect_, false); });
}

void GpsButtonElement::RaiseStateChanged(bool valid_fix) {
  Post([this, valid_fix] { event_raise(GpsButtonStateChanged, this, valid_fix); });
}

}  // namespace Pexlor::UI
