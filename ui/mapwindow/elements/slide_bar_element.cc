/*
 * Runs a column of three picture buttons that turns mouse input into hold-zoom and full-extent
 * events. Mouse handlers find a button by its rectangle, change its look and raise events; Paint
 * draws the looks, and OnTick keeps fades moving and settles those that have ended. The handlers,
 * Paint and OnTick share the per-button records in buttons_, where the pressed flag says which
 * button is held and state says which look it shows. The two can differ: a held button with the
 * pointer outside it shows the hover look.
 */
#include "ui/mapwindow/elements/slide_bar_element.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "platform/tick.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

constexpr size_t kSlidePlus = 0, kSlideMinus = 1, kSlideWorld = 2;
const char16_t* const kSlideButtonNames[3] = {u"plus button", u"minus button", u"world button"};

// Picture slots per state: normal, hover, pressed.
size_t slide_picture_slot(int32_t state) { return state == 1 ? 2 : state == 2 ? 1 : 0; }

}  // namespace

SlideBarElement::SlideBarElement(const StyleSheet& styles, const SlideBarRecord& record)
    : rect_{static_cast<float>(record.x), static_cast<float>(record.y), static_cast<float>(record.x + record.width),
            static_cast<float>(record.y + record.height)},
      base_tick_(platform::tick_count()),
      fades_(record.fades),
      tooltip_base_(record.tooltip_base) {
  const Bitmap* sources[3] = {&record.plus, &record.minus, &record.world};
  for (size_t b = 0; b < 3; ++b)
    for (Bitmap& slot : pictures_[b]) slot = *sources[b];
  // Layout reads the picture sizes, so the pictures must be in place before this call.
  LayoutButtons();
  TintPictures(styles);
}

void* SlideBarElement::QueryType(int32_t id) {
  return id == element_ids::kSlideBarElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

const Bitmap& SlideBarElement::picture(size_t button, int32_t state) const {
  // A button index above 2 is clamped to the world button, and a state other than 1 or 2 gives the
  // normal picture.
  return pictures_[std::min<size_t>(button, 2)][slide_picture_slot(state)];
}

// Black takes the pen colour, white the brush colour, per look.
void SlideBarElement::TintPictures(const StyleSheet& styles) {
  // These rows follow the picture slots (normal, hover, pressed), not the state numbers, where
  // pressed is 1 and hover is 2.
  const struct {
    const char16_t* pen;
    const char16_t* brush;
  } looks[3] = {{u"PenButtonNormal", u"BrushButtonNormal"}, {u"PenHover", u"BrushHover"}, {u"PenPressed", u"BrushPressed"}};
  for (auto& button : pictures_)
    for (size_t k = 0; k < 3; ++k)
      sunvex::tint_bitmap32(&button[k], styles.GetPen(str_t(looks[k].pen)).colour,
                            styles.GetBrush(str_t(looks[k].brush)).colour);
}

void SlideBarElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  LayoutButtons();
}

void SlideBarElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

// Top slot from the plus picture, bottom slot from the minus picture, the middle slot from
// the world picture; minus takes the middle and world the bottom, so the buttons read plus,
// minus, world from top to bottom.
void SlideBarElement::LayoutButtons() {
  const float x0 = rect_.x0, y0 = rect_.y0, y1 = rect_.y1;
  const float w = rect_.x1 - rect_.x0, h = rect_.y1 - rect_.y0;
  const float pw = static_cast<float>(pictures_[kSlidePlus][0].width), ph = static_cast<float>(pictures_[kSlidePlus][0].height);
  const float mw = static_cast<float>(pictures_[kSlideMinus][0].width), mh = static_cast<float>(pictures_[kSlideMinus][0].height);
  const float ww = static_cast<float>(pictures_[kSlideWorld][0].width), wh = static_cast<float>(pictures_[kSlideWorld][0].height);
  const float tx = x0 + std::trunc((w - pw) * 0.5f);
  const RectF top{tx, y0, tx + pw, y0 + ph};
  const float bx = x0 + std::trunc((w - mw) * 0.5f);
  const RectF bottom{bx, y1 - mh, bx + mw, y1};
  const float mx = x0 + std::trunc((w - ww) * 0.5f);
  // Centres the middle slot in the space left between the outer two. With a height of 200, outer
  // pictures 30 high and a world picture 40 high, the gap is (200 - 30 - 30 - 40) * 0.5 = 50, so
  // the slot starts at y0 + 80.
  const float my = y0 + ph + (h - ph - mh - wh) * 0.5f;
  const RectF middle{mx, my, mx + ww, my + wh};
  const RectF slots[3] = {top, middle, bottom};
  // The buttons are created once; a later layout just moves their rectangles, so a press or fade
  // in progress survives a resize.
  if (buttons_.empty()) {
    for (const char16_t* name : kSlideButtonNames) {
      SlideButton b;
      b.name = str_t(name);
      buttons_.push_back(std::move(b));
    }
  }
  for (size_t i = 0; i < 3; ++i) buttons_[i].rect = slots[i];
  // Tooltip ids follow the key order plus, full map, minus.
  const uint32_t ids[3] = {tooltip_base_, tooltip_base_ + 2, tooltip_base_ + 1};
  // Removing an id before adding it replaces the tooltip area of the previous layout. With a base
  // of 10, plus gets 10, minus 12 and world 11.
  for (size_t i = 0; i < 3; ++i) {
    RaiseTooltipRemove(ids[i]);
    RaiseTooltipAdd(buttons_[i].rect, ids[i]);
  }
  needs_repaint_ = 1;
}

int32_t SlideBarElement::Now() const { return static_cast<int32_t>(platform::tick_count() - base_tick_); }

bool SlideBarElement::AnyAnimating() const {
  return std::any_of(buttons_.begin(), buttons_.end(), [](const SlideButton& b) { return b.Animating(); });
}

void SlideBarElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
  needs_repaint_ = 1;
}

void SlideBarElement::Paint(DrawContext* dc, uint32_t) {
  needs_repaint_ = 0;
  if (dc == nullptr || dc->canvas == nullptr) return;
  Canvas& c = *dc->canvas;
  const int32_t now = Now();
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const SlideButton& b = buttons_[i];
    int32_t progress = 255;
    if (b.Animating()) {
      const int32_t elapsed = std::min(now, b.anim_end);
      // Animating() guarantees a non-zero divisor. For a fade from 1000 to 1600 ms, a paint at
      // 1150 gives 150 * 255 / 600 = 63, so the old look is drawn over the opaque new one with
      // alpha 192.
      progress = std::clamp((elapsed - b.anim_start) * 255 / (b.anim_end - b.anim_start), 0, 255);
    }
    const Bitmap& pic = picture(i, b.state);
    if (pic.pixels != nullptr) c.DrawBitmap(&pic, b.rect, false, 255);
    if (fades_ && b.prev_state != b.state && b.Animating()) {
      const Bitmap& old = picture(i, b.prev_state);
      if (old.pixels != nullptr) c.DrawBitmap(&old, b.rect, false, static_cast<uint8_t>(255 - progress));
    }
  }
}

// With fades off the change shows at once: nothing is left animating and no animation
// event is raised.
void SlideBarElement::SetButtonState(size_t i, int32_t from, int32_t to) {
  SlideButton& b = buttons_[i];
  b.anim_start = Now();
  b.anim_end = fades_ ? b.anim_start + kFadeMs : b.anim_start;
  b.prev_state = from;
  b.state = to;
  // With fades on, needs_repaint_ is left to OnTick, which sets it while a button is animating.
  if (fades_) {
    if (!AnyAnimating()) RaiseAnimationStop();
    if (AnyAnimating()) RaiseAnimationStart();
  } else {
    needs_repaint_ = 1;
  }
  RaiseInvalidate(false);
}

// Ends a fade at its target look without changing state. Equal start and end times mark the button
// as settled, and the host is told to stop ticking once no other button is fading.
void SlideBarElement::SettleButton(size_t i) {
  SlideButton& b = buttons_[i];
  if (b.Animating()) {
    b.prev_state = b.state;
    b.anim_start = b.anim_end = 0;
  }
  if (fades_ && !AnyAnimating()) RaiseAnimationStop();
}

void SlideBarElement::PressAtOnce(size_t i) {
  SettleButton(i);
  buttons_[i].state = 1;
  needs_repaint_ = 1;
  RaiseInvalidate(false);
}

void SlideBarElement::OnTick() {
  bool any = false;
  const int32_t now = Now();
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (!buttons_[i].Animating()) continue;
    any = true;
    // The comparison is strict, so a fade ending at 1600 is still active on a tick at exactly
    // 1600, where Paint gives the old look alpha 0; the next later tick settles it.
    if (buttons_[i].anim_end < now) SettleButton(i);
    needs_repaint_ = 1;
    RaiseInvalidate(false);
  }
  if (!any) RaiseAnimationStop();
}

bool SlideBarElement::OnMouseDown(const PointF* p, uint32_t) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  // Searches backwards because Paint draws forwards: where rectangles overlap, the button drawn
  // last takes the press.
  for (size_t k = buttons_.size(); k-- > 0;) {
    SlideButton& b = buttons_[k];
    if (!b.Hit(x, y)) continue;
    b.pressed = 1;
    b.state = 1;
    needs_repaint_ = 1;
    RaiseInvalidate(false);
    RaiseCapture();
    if (k == kSlidePlus || k == kSlideMinus) {
      // Set before the event is raised, so a listener that reads HoldZoomRate at once gets the new
      // rate.
      hold_zoom_rate_ = k == kSlidePlus ? kPlusRate : kMinusRate;
      event_raise(HoldZoomBegin);
    }
    return true;
  }
  return false;
}

bool SlideBarElement::OnMouseUp(const PointF* p, uint32_t) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // The release goes to the button marked as pressed, not the one under the pointer. The
    // position then decides between the hover and normal looks, and whether the world button
    // counts as clicked.
    if (!buttons_[i].pressed) continue;
    SettleButton(i);
    buttons_[i].pressed = 0;
    if (buttons_[i].Hit(x, y)) {
      SetButtonState(i, buttons_[i].state, 2);
      if (i == kSlideWorld) event_raise(FullExtentClicked);
    } else {
      SetButtonState(i, buttons_[i].state, 0);
    }
    if (i == kSlidePlus || i == kSlideMinus) event_raise(HoldZoomEnd);
    RaiseRelease();
    return true;
  }
  return false;
}

bool SlideBarElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  const bool any_pressed =
      std::any_of(buttons_.begin(), buttons_.end(), [](const SlideButton& b) { return b.pressed != 0; });
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const SlideButton& b = buttons_[i];
    const bool inside = b.Hit(x, y);
    // While a button is held, moving off it changes just its look, to hover, and moving back
    // restores the pressed look without a fade. The pressed flag stays set and no hold-zoom event
    // is raised here.
    if (any_pressed) {
      if (!b.pressed) continue;  // the others are left alone while one is held
      if (inside) {
        if (b.state != 1) PressAtOnce(i);
      } else if (b.state != 2) {
        SettleButton(i);
        SetButtonState(i, 1, 2);
      }
    } else if (inside) {
      // Without the state check, each move inside the button would restart its fade.
      if (b.state != 2) SetButtonState(i, b.state, 2);
    } else if (b.state != 0) {
      SetButtonState(i, 2, 0);
    }
  }
  return true;
}

bool SlideBarElement::OnMouseLeave() {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // A held button is skipped, since OnMouseUp still has to find and finish it.
    if (buttons_[i].pressed || buttons_[i].state == 0) continue;
    SettleButton(i);
    SetButtonState(i, buttons_[i].state, 0);
  }
  return false;
}

}  // namespace Pexlor::UI
