/*
 * Turns mouse input on one picture button into looks and events. A fading change of look calls
 * Settle and then ChangeState, which record the old look, the new look and a time span on the
 * button's own clock. OnTick ends the span once it has run out, and Paint reads the same fields to
 * decide how much of the old look to lay over the new one. The constructor sets up the rectangle
 * and the tinted pictures that hit tests, drawing and tooltip rely on.
 */
#include "ui/mapwindow/elements/tool_button_element.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "platform/tick.h"

namespace Pexlor::UI {

ToolButtonElement::ToolButtonElement(const StyleSheet& styles, const Bitmap& picture,
                                     const ToolButtonPlacement& placement)
    : base_tick_(platform::tick_count()),
      fades_(placement.fades ? 1 : 0),
      on_(placement.on ? 1 : 0),
      toggle_(placement.toggle ? 1 : 0),
      push_(placement.toggle ? 0 : 1),
      fit_(placement.fit_to_picture ? 1 : 0),
      tooltip_index_(placement.tooltip_index) {
  pictures_[0] = picture;
  pictures_[1] = picture;
  pictures_[2] = picture;
  box_pen_ = styles.GetPen(u"PenNormal");
  box_brush_ = styles.GetBrush(u"BrushNormal");
  box_normal_ = box_brush_.colour;
  box_hover_ = styles.GetBrush(u"HoverTabBkg").colour;
  // The map window's sheet holds no such size; a sheet for small screens would.
  mobile_ = styles.GetSize(u"MobileMode") != 0 ? 1 : 0;
  visible = placement.visible ? 1 : 0;

  rect_ = RectF{static_cast<float>(placement.x), static_cast<float>(placement.y),
                static_cast<float>(placement.x + placement.width), static_cast<float>(placement.y + placement.height)};
  // A fitted button keeps only the corner of its placement: at x 10 with a picture 24 wide it
  // spans 10 to 34, whatever width was asked for.
  if (fit_) {
    rect_.x1 = rect_.x0 + static_cast<float>(picture.width);
    rect_.y1 = rect_.y0 + static_cast<float>(picture.height);
  }
  width_ = rect_.x1 - rect_.x0;
  height_ = rect_.y1 - rect_.y0;
  CentrePicture(true);

  const Colour pen_normal = styles.GetPen(u"PenButtonNormal").colour;
  if (toggle_) {
    sunvex::tint_bitmap32(&pictures_[0], pen_normal, styles.GetBrush(u"ToolBkg").colour);
    sunvex::tint_bitmap32(&pictures_[1], pen_normal, styles.GetBrush(u"ToolBkgHover").colour);
    sunvex::tint_bitmap32(&pictures_[2], pen_normal, styles.GetBrush(u"ToolBkgPressed").colour);
  } else {
    sunvex::tint_bitmap32(&pictures_[0], pen_normal, styles.GetBrush(u"BrushButtonNormal").colour);
    sunvex::tint_bitmap32(&pictures_[1], styles.GetPen(u"PenHover").colour, styles.GetBrush(u"BrushHover").colour);
    sunvex::tint_bitmap32(&pictures_[2], styles.GetPen(u"PenPressed").colour,
                          styles.GetBrush(u"BrushPressed").colour);
  }
  if (toggle_ && on_) state_ = prev_state_ = 1;
}

void* ToolButtonElement::QueryType(int32_t id) {
  return id == element_ids::kToolButtonElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

int32_t ToolButtonElement::Now() const { return static_cast<int32_t>(platform::tick_count() - base_tick_); }

// Inside with all four edges included, the point truncated to whole pixels.
bool ToolButtonElement::Hit(const PointF* p) const {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  return x >= rect_.x0 && x <= rect_.x1 && y >= rect_.y0 && y <= rect_.y1;
}

// Centres the picture at its own size, without scaling. A picture 24 wide in a button 33 wide
// leaves 4.5 on each side; rounding down makes the offset 4, while SetRect keeps the 4.5. A larger
// picture gets a negative offset and overhangs on both sides.
void ToolButtonElement::CentrePicture(bool round_down) {
  float dx = (width_ - static_cast<float>(pictures_[0].width)) / 2;
  float dy = (height_ - static_cast<float>(pictures_[0].height)) / 2;
  if (round_down) {
    dx = std::floor(dx);
    dy = std::floor(dy);
  }
  picture_rect_.x0 = rect_.x0 + dx;
  picture_rect_.y0 = rect_.y0 + dy;
  picture_rect_.x1 = picture_rect_.x0 + static_cast<float>(pictures_[0].width);
  picture_rect_.y1 = picture_rect_.y0 + static_cast<float>(pictures_[0].height);
}

// Removes the old entry before adding the new one, so that a moved button is not listed twice. A
// negative index means no tooltip.
void ToolButtonElement::RenewTooltip() {
  if (tooltip_index_ < 0) return;
  RaiseTooltipRemove(static_cast<uint32_t>(tooltip_index_));
  RaiseTooltipAdd(rect_, static_cast<uint32_t>(tooltip_index_));
}

// Callers settle first and pass the look being left as `from`. Equal start and end times are what
// Animating() takes for no fade, so the branch without fades must ask for the repaint itself; with
// fades OnTick does that.
void ToolButtonElement::ChangeState(int32_t from, int32_t to) {
  anim_start_ = Now();
  // Without fades the new look shows at once and nothing is left animating.
  anim_end_ = fades_ ? anim_start_ + static_cast<int32_t>(kFadeMs) : anim_start_;
  prev_state_ = from;
  state_ = to;
  if (fades_)
    RaiseAnimationStart();
  else
    needs_repaint_ = 1;
  Invalidate();
}

void ToolButtonElement::Settle() {
  prev_state_ = state_;
  anim_start_ = anim_end_ = 0;
  RaiseAnimationStop();
}

void ToolButtonElement::SetOff() {
  if (!toggle_) return;
  on_ = 0;
  Settle();
  // A button with a box ends in hover and falls back to normal when the pointer next moves outside
  // it or leaves.
  ChangeState(state_, fit_ ? 0 : 2);
}

void ToolButtonElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

void ToolButtonElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  width_ = rect_.x1 - rect_.x0;
  height_ = rect_.y1 - rect_.y0;
  CentrePicture(false);
  needs_repaint_ = 1;
  RenewTooltip();
}

void ToolButtonElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(0x00FFFFFFu, &rect_);
  needs_repaint_ = 1;
}

void ToolButtonElement::OnTick() {
  if (Animating()) {
    // The comparison is strict: a tick exactly at the end still counts as fading, with the old
    // look at alpha 0.
    if (anim_end_ < Now()) Settle();
    needs_repaint_ = 1;
    Invalidate();
  } else {
    Settle();
  }
}

bool ToolButtonElement::OnMouseDown(const PointF* p, uint32_t) {
  if (!visible || !Hit(p)) return false;
  // Raised before anything changes, so a handler still reads the old state() and is_on().
  event_raise(ToolButtonPressed, this);
  if (push_) {
    pressed_ = 1;
    state_ = 1;
    needs_repaint_ = 1;
    Invalidate();
    RaiseCapture();
  } else {
    on_ = on_ ? 0 : 1;
    Settle();
    // Switching off goes to hover, since the pointer is still over the button. The click is raised
    // after the flip, so handlers read the new is_on().
    ChangeState(state_, on_ ? 1 : 2);
    event_raise(ToolButtonClicked, this);
  }
  return true;
}

bool ToolButtonElement::OnMouseUp(const PointF* p, uint32_t) {
  // Only push buttons set pressed_. It is cleared before the events, and a release outside the
  // button raises ToolButtonReleased without ToolButtonClicked.
  if (pressed_ && visible) {
    RaiseRelease();
    Settle();
    ChangeState(state_, 0);
    pressed_ = 0;
    if (push_ && Hit(p)) event_raise(ToolButtonClicked, this);
    event_raise(ToolButtonReleased, this);
    return true;
  }
  if (toggle_ && visible && Hit(p)) {
    event_raise(ToolButtonReleased, this);
    return true;
  }
  return false;
}

bool ToolButtonElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  if (!visible) return true;
  const bool inside = Hit(p);
  if (!pressed_ || toggle_) {
    const bool on_look = toggle_ && on_;
    if (inside) {
      if (state_ != 2 && !on_look) {
        Settle();
        ChangeState(state_, 2);
      }
    } else if (state_ != 0 && !on_look) {
      Settle();
      ChangeState(2, 0);
    }
    return true;
  }
  // From here on a push button is held: leaving it fades pressed into hover, coming back shows
  // pressed at once. If the fade is still running then, both looks are 1 and Paint skips the
  // overlay.
  if (inside) {
    if (state_ != 1) {
      state_ = 1;
      needs_repaint_ = 1;
      Invalidate();
    }
  } else if (state_ != 2) {
    Settle();
    ChangeState(1, 2);
  }
  return true;
}

bool ToolButtonElement::OnMouseLeave() {
  const bool fade = (push_ && !pressed_ && state_ != 0) || (toggle_ && !on_ && state_ != 0);
  if (fade) {
    Settle();
    ChangeState(state_, 0);
  }
  return true;
}

void ToolButtonElement::DrawBox(Canvas& canvas, int32_t state, uint8_t alpha) {
  if (fit_) return;
  Brush brush = box_brush_;
  if (state == 2)
    brush.colour = with_alpha(box_hover_, alpha);
  else if (state == 1)
    brush.colour = with_alpha(box_normal_, alpha);
  else
    brush.colour = box_normal_;
  const RectF r{rect_.x0 + 1, rect_.y0 + 1, rect_.x1 - 1, rect_.y1 - 1};
  canvas.DrawRect(&box_pen_, &brush, r);
}

void ToolButtonElement::DrawPicture(Canvas& canvas, int32_t state, uint8_t alpha) {
  // Looks and pictures are numbered differently: hover is look 2 but picture 1, pressed is look 1
  // but picture 2.
  const size_t which = toggle_ && on_ ? 2 : state == 2 ? 1 : state == 1 ? 2 : 0;
  const Bitmap& pic = pictures_[which];
  if (pic.pixels == nullptr) return;
  canvas.DrawBitmap(&pic, picture_rect_, false, alpha);
}

void ToolButtonElement::Paint(DrawContext* dc, uint32_t) {
  needs_repaint_ = 0;
  if (dc == nullptr || dc->canvas == nullptr) return;
  Canvas& canvas = *dc->canvas;
  int32_t progress = 255;
  if (Animating()) {
    const int32_t t = std::min(Now(), anim_end_);
    // At 150 ms of 600 this gives 150 * 255 / 600 = 63, so the old look is drawn at alpha 192.
    // Animating() rules out a zero divisor.
    progress = std::clamp((t - anim_start_) * 255 / (anim_end_ - anim_start_), 0, 255);
  }
  int32_t state = state_;
  if (mobile_ && state == 2) state = 0;
  DrawBox(canvas, state, 255);
  DrawPicture(canvas, state, 255);
  if (!fades_ || prev_state_ == state_ || !Animating()) return;
  const uint8_t old_alpha = static_cast<uint8_t>(255 - progress);
  // A fade from the normal look has no overlay, so hover shows in full from the first paint.
  if (prev_state_ == 1) {
    DrawBox(canvas, 1, old_alpha);
    DrawPicture(canvas, 1, old_alpha);
  } else if (prev_state_ == 2 && !mobile_) {
    DrawBox(canvas, 2, old_alpha);
    DrawPicture(canvas, 2, old_alpha);  // the pressed picture for a toggle that is on
  }
}

}  // namespace Pexlor::UI
