/*
 * Scrolls a view by having the still visible pixels copied and only the uncovered strip repainted,
 * and turns drags, presses on the bar, the wheel and a slowing fling into scroll positions. These
 * inputs all go through `SetScrollPos`, which clamps the position, requests the copy and raises
 * `scrolled`. A press captures the mouse, moves record velocity samples, and the release averages
 * them and starts the fling timer. The thumb is computed afresh from the content height for both
 * drawing and dragging, so the two agree. A paint has to set `painted_since_scroll_`, or the
 * repainted strips keep growing.
 */
#include "ui/toolkit/scroll_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/tick.h"
#include "ui/toolkit/widget_host.h"

namespace Pexlor::UI {

namespace {

// Below 1e7 a float still holds every whole number exactly, so the comparison and later casts to
// `int32_t` lose nothing. Infinities and NaN are refused.
bool whole_pixel(float v) { return std::isfinite(v) && std::fabs(v) < 1e7f && std::floor(v) == v; }

bool opaque_solid_brush(const Brush& b) {
  return b.style == kBrushSolid && b.pattern == nullptr && colour_alpha(b.colour) == 255;
}

// A pen whose 1-pixel frame covers its pixels fully along the sides.
bool plain_frame_pen(const Pen& p) {
  return p.style == kPenSolid && p.width == 1.0f && p.dashes.empty() && p.pattern == nullptr && p.offset == 0 &&
         colour_alpha(p.colour) == 255 && p.cap >= 0 && p.cap <= 2 && p.join >= 0 && p.join <= 2;
}

}  // namespace

RectPicture::RectPicture() = default;
RectPicture::~RectPicture() = default;

void RectPicture::Reset() {
  picture_.reset();
  width_ = height_ = 0;
}

bool RectPicture::Prepare(Canvas* canvas, const Pen& pen, const Brush& brush, int32_t width, int32_t height) {
  // Only size, colours, cap and join are compared, because `Serves` has already fixed the other
  // properties of the pen and brush. A caller that skips `Serves` could get a stale picture.
  if (picture_ != nullptr && width == width_ && height == height_ && pen.colour == pen_colour_ &&
      brush.colour == brush_colour_ && pen.cap == cap_ && pen.join == join_)
    return true;
  Reset();
  picture_.reset(canvas->CreateCompatible(static_cast<float>(width), static_cast<float>(height)));
  // Without a 32-bit raster picture nothing is kept, so the caller has to draw by itself and the
  // next call tries again.
  if (picture_ == nullptr || picture_->QueryType(type_ids::kDib32Canvas) == nullptr) {
    picture_.reset();
    return false;
  }
  picture_->Clear(0, nullptr);
  picture_->DrawRect(&pen, &brush, RectF{0, 0, static_cast<float>(width), static_cast<float>(height)});
  width_ = width;
  height_ = height;
  pen_colour_ = pen.colour;
  brush_colour_ = brush.colour;
  cap_ = pen.cap;
  join_ = pen.join;
  return true;
}

bool RectPicture::Serves(const Pen& pen, const Brush& brush) {
  return plain_frame_pen(pen) && opaque_solid_brush(brush);
}

bool RectPicture::CanCopyOnto(Canvas* canvas, const RectF& rect) {
  if (canvas == nullptr || !whole_pixel(rect.x0) || !whole_pixel(rect.y0) || !whole_pixel(rect.x1) ||
      !whole_pixel(rect.y1) || !(rect.x0 < rect.x1 && rect.y0 < rect.y1) ||
      canvas->QueryType(type_ids::kDib32Canvas) == nullptr)
    return false;
  const PointF origin = canvas->GetViewportOrg();
  if (origin.x != 0 || origin.y != 0) return false;
  // A clip off whole pixels would cover pixels partly, which only the canvas can draw.
  const RectF clip = canvas->GetClipRect();
  // A far, infinite or NaN edge counts as no clip on that side: -1e9 passes, while 10.5 is
  // refused.
  const auto whole_or_far = [](float v) { return whole_pixel(v) || !(std::fabs(v) < 1e7f); };
  return whole_or_far(clip.x0) && whole_or_far(clip.y0) && whole_or_far(clip.x1) && whole_or_far(clip.y1);
}

void RectPicture::CopyOnto(Canvas* canvas, Canvas* picture, const RectF& rect) {
  // The copy stores pixels without looking at the clip: it is cut to the clip here.
  const RectF clip = canvas->GetClipRect();
  const RectF target{std::max(rect.x0, clip.x0), std::max(rect.y0, clip.y0), std::min(rect.x1, clip.x1),
                     std::min(rect.y1, clip.y1)};
  // The source point moves with the cut: a rectangle starting at x 10 under a clip starting at 14
  // is copied from x 4 of the picture.
  if (target.x0 < target.x1 && target.y0 < target.y1)
    canvas->DrawCanvas(picture, PointF{target.x0 - rect.x0, target.y0 - rect.y0}, target, false);
}

bool RectPicture::Draw(Canvas* canvas, const Pen* pen, const Brush* brush, const RectF& rect) {
  // False means that nothing was drawn and the caller must draw the rectangle itself. The area is
  // multiplied in 64 bits, so a large rectangle cannot overflow past the limit.
  if (pen == nullptr || brush == nullptr || !Serves(*pen, *brush) || !CanCopyOnto(canvas, rect) ||
      static_cast<int64_t>(rect.x1 - rect.x0) * static_cast<int64_t>(rect.y1 - rect.y0) > kMaxPixels)
    return false;
  if (!Prepare(canvas, *pen, *brush, static_cast<int32_t>(rect.x1 - rect.x0), static_cast<int32_t>(rect.y1 - rect.y0)))
    return false;
  CopyOnto(canvas, picture_.get(), rect);
  return true;
}

ScrollView::ScrollView(const Pen& thumb_pen, const RectF& rect, const Pen& frame_pen, const Brush& track_brush,
                       const Brush& thumb_brush, int32_t step, int32_t bar_width)
    : Widget(rect),
      track_brush_(track_brush),
      thumb_pen_(thumb_pen),
      thumb_brush_(thumb_brush),
      step_(step),
      bar_width_(bar_width),
      border_(pen_border(frame_pen)) {
  // The frame pen passed in gives only the border's thickness; the track is framed in its own
  // colour with a plain pen that `RectPicture` can serve if that colour is opaque.
  frame_pen_.style = kPenSolid;
  frame_pen_.width = 1.0f;
  frame_pen_.colour = track_brush.colour;
  fling_timer_.interval_ms = kFlingPeriodMs;
  event_subscribe(fling_timer_.tick, make_member_delegate(this, &ScrollView::OnFlingTimer));
}

ScrollView::~ScrollView() {
  samples_.clear();
  // Stopped before the members go, so that no tick reaches a view being destroyed.
  fling_timer_.Stop();
}

void* ScrollView::QueryType(int32_t id) {
  return id == widget_ids::kScrollView || id == widget_ids::kWidget ? this : nullptr;
}
int32_t ScrollView::TypeId() const { return widget_ids::kScrollView; }
PointF ScrollView::GetMinimumSize() { return {0, 0}; }

void ScrollView::SetRect(RectF r) {
  Widget::SetRect(r);
  // Clamps again, since a taller view may now end past the content: with a content of 500 at
  // position 300, growing from 200 to 300 moves the position to 200.
  SetScrollPos(GetScrollPos());
}

bool ScrollView::OnClick(PointF, int32_t) { return false; }
bool ScrollView::OnItemDoubleClick(PointF, int32_t) { return false; }
int32_t ScrollView::GetScrollPos() { return scroll_pos_; }
bool ScrollView::HasScrollBar() { return bar_enabled_ && rect_.y1 - rect_.y0 < static_cast<float>(GetContentHeight()); }
void ScrollView::SetScrollBarEnabled(uint8_t on) { bar_enabled_ = on; }

int32_t ScrollView::TrackLength() {
  const RectF r = GetHostRect();
  return clamp_to_int(static_cast<double>(r.y1 - r.y0) - 2.0 * border_);
}

ScrollView::ThumbSpan ScrollView::ThumbAlong(int64_t track, int64_t content, double view_h, int64_t pos,
                                             int64_t least) {
  ThumbSpan span;
  if (track <= 0 || content <= 0) return span;
  span.shown = true;
  least = std::clamp<int64_t>(least, 1, track);
  // A track of 98 for a content of 400 in a view of 100 gives 24. At position 200 the top is 49;
  // at 300 it is 73, and the length becomes 25 to close the gap left by whole-number division.
  const int64_t natural = track * track / content;
  if (natural >= least) {
    // The thumb stands for the view's share of the content, and its top for the scroll
    // position's share; at the end of the content it reaches the track's end.
    span.top = track * pos / content;
    span.at_end = !(static_cast<double>(content) > view_h + static_cast<double>(pos));
    span.length = span.at_end ? track - span.top : natural;
    span.travel = track;
    span.range = content;
    return span;
  }
  // A long content: the thumb keeps its least length and travels the rest of the track,
  // its top end to end standing for the first to the last scroll position.
  span.length = least;
  span.travel = track - least;
  span.range = std::max<int64_t>(clamp_to_int(static_cast<double>(content) - view_h), 0);
  span.top = span.range > 0 ? span.travel * std::clamp<int64_t>(pos, 0, span.range) / span.range : 0;
  span.at_end = pos >= span.range;
  return span;
}

ScrollView::ThumbSpan ScrollView::Thumb() {
  const RectF r = GetHostRect();
  return ThumbAlong(TrackLength(), GetContentHeight(), static_cast<double>(r.y1) - r.y0, scroll_pos_, bar_width_);
}

// The inverse of `ThumbAlong`: with a travel of 98 and a range of 400, a thumb 49 below the
// track's top gives 200. The result may lie past the last position, which `SetScrollPos` clamps. A
// thumb with no room to travel keeps the position and avoids a division by zero.
int32_t ScrollView::PositionForThumb(float thumb_top) {
  const ThumbSpan span = Thumb();
  if (!span.shown || span.travel <= 0) return scroll_pos_;
  // Measured from the track's top, so that a view anywhere in its host drags exactly.
  const double track_top = static_cast<double>(GetHostRect().y0) + border_;
  const double along = std::clamp(static_cast<double>(thumb_top) - track_top, 0.0, static_cast<double>(span.travel));
  return clamp_to_int(along * static_cast<double>(span.range) / static_cast<double>(span.travel));
}

void ScrollView::SetScrollPos(int32_t pos) {
  const float view_h = rect_.y1 - rect_.y0;
  const int32_t content = GetContentHeight();
  // The end is applied before the zero limit: a content shorter than the view gives a negative
  // position here, which the next line raises to 0.
  if (static_cast<float>(content) < view_h + static_cast<float>(pos)) pos = clamp_to_int(content - view_h);
  pos = std::max(pos, 0);
  if (pos == scroll_pos_) return;
  const int64_t d = std::llabs(static_cast<int64_t>(pos) - scroll_pos_);
  if (IsVisible() && parent_ != nullptr && parent_->IsVisible()) {
    const float df = static_cast<float>(d);
    // A move of a whole view height or more leaves no pixel to reuse, so the full view is
    // repainted.
    if (df < view_h) {
      // The block inside the border moves by d. It reaches the view's last pixel row: a
      // block one row shorter would leave that row stale when scrolling up, where the
      // repainted strip is at the top.
      RectF src = rect_, dst = rect_;
      for (RectF* r : {&src, &dst}) {
        r->y0 += static_cast<float>(border_);
        r->y1 -= static_cast<float>(border_);
      }
      // For a view from 0 to 200 with a border of 1, scrolling down by 30 copies 31–199 to 1–169.
      const bool down = pos > scroll_pos_;
      if (down) {
        src.y0 += df;
        dst.y1 -= df;
      } else {
        src.y1 -= df;
        dst.y0 += df;
      }
      event_raise(copy_region_requested, LocalToHostRect(src), LocalToHostRect(dst));
      // The strip the copy uncovered, reaching further by what earlier scrolls uncovered
      // and no paint has filled yet.
      const float reach = df + static_cast<float>(border_) + 5 + (painted_since_scroll_ ? 0.0f : static_cast<float>(pending_scroll_));
      RectF strip = rect_;
      if (down)
        strip.y0 = rect_.y1 - reach;
      else
        strip.y1 = rect_.y0 + reach;
      // Reset only after `reach` has used the old sum, then started again with this scroll's
      // distance.
      if (painted_since_scroll_) pending_scroll_ = 0;
      pending_scroll_ = clamp_to_int(static_cast<double>(pending_scroll_) + static_cast<double>(d));
      painted_since_scroll_ = 0;
      AddDirtyRect(strip);
      InvalidateRect(GetHostRect(), 0);
    } else {
      AddDirtyRect(GetRect());
      InvalidateRect(GetHostRect(), 0);
    }
  }
  // Stored after the copy request and before `scrolled`, so handlers of `scrolled` read the new
  // position. A hidden view skips the copying and repainting but still gets both steps.
  scroll_pos_ = pos;
  event_raise(scrolled, pos);
}

// Clamps like `SetScrollPos` but raises no event and copies nothing; the whole view is repainted
// even when the position stays the same.
void ScrollView::RestoreScrollPos(int32_t pos) {
  const float view_h = rect_.y1 - rect_.y0;
  const int32_t content = GetContentHeight();
  if (static_cast<float>(content) < view_h + static_cast<float>(pos)) pos = clamp_to_int(content - view_h);
  scroll_pos_ = std::max(pos, 0);
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
}

RectF ScrollView::ThumbRect() {
  const RectF r = GetHostRect();
  const ThumbSpan span = Thumb();
  // A content that fits still yields a thumb filling the track, so the callers here first check
  // that there is something to scroll.
  if (!span.shown) return RectF::EmptyValue();
  const float top = r.y0 + static_cast<float>(border_) + static_cast<float>(span.top);
  // At the end of the content the thumb reaches the track's end, also past a fraction of a
  // pixel the whole-pixel track leaves out.
  const float bottom = span.at_end ? r.y1 - static_cast<float>(border_) : top + static_cast<float>(span.length);
  return RectF{r.x1 - static_cast<float>(border_) - static_cast<float>(bar_width_), top,
               r.x1 - static_cast<float>(border_), bottom};
}

void ScrollView::DrawScrollBar() {
  const RectF r = GetHostRect();
  const float h = r.y1 - r.y0;
  const float content = static_cast<float>(GetContentHeight());
  if (h >= content || !bar_enabled_ || canvas_ == nullptr) return;
  const RectF track{r.x1 - static_cast<float>(border_) - static_cast<float>(bar_width_),
                    r.y0 + static_cast<float>(border_), r.x1 - static_cast<float>(border_),
                    r.y1 - static_cast<float>(border_)};
  // The gradient spans the whole content, so that a gradient brush moves with it.
  const float top = r.y0 - static_cast<float>(scroll_pos_);
  const PointF from{r.x0, top}, to{r.x1, top + std::max(h, content)};
  // A solid track does not move with the content: it draws as a plain rectangle.
  if (track_brush_.style != kBrushSolid || !track_picture_.Draw(canvas_, &frame_pen_, &track_brush_, track))
    canvas_->DrawGradientRect(&frame_pen_, &track_brush_, track, &from, &to);
  const RectF thumb = ThumbRect();
  if (!thumb.IsEmpty()) thumb_picture_.DrawRect(canvas_, &thumb_pen_, &thumb_brush_, thumb);
}

bool ScrollView::OnMouseDown(PointF p, int32_t button) {
  if (Widget::OnMouseDown(p, button)) return true;
  StopFling();
  // While `OnMouseMove` offers a press again from the root, this view declines it so that an
  // enclosing widget can take it.
  if (forwarding_) return false;
  samples_.clear();
  thumb_drag_ = 0;
  RectF inner = GetHostRect();
  const float b = static_cast<float>(border_);
  inner = {inner.x0 + b, inner.y0 + b, inner.x1 - b, inner.y1 - b};
  if (!inner.Contains(p)) return true;
  const int32_t content = GetContentHeight();
  if (rect_.y1 - rect_.y0 < static_cast<float>(content) && p.x >= inner.x1 - static_cast<float>(bar_width_)) {
    const RectF thumb = ThumbRect();
    const int32_t track = TrackLength();
    if (thumb.IsEmpty() || track <= 0) return true;
    if (!(p.y >= thumb.y0 && p.y < thumb.y1)) {
      // A page: the height of content the view shows.
      const int32_t page = track;
      // With a track of 98 and a position of 120, a press above the thumb goes to 22 and one below
      // it to 218. No capture is taken, so holding the button does not drag.
      SetScrollPos(p.y < thumb.y0 ? clamp_to_int(static_cast<double>(GetScrollPos()) - page)
                                  : clamp_to_int(static_cast<double>(GetScrollPos()) + page));
      return true;
    }
    thumb_drag_ = 1;
    // Keeps the grabbed point of the thumb under the pointer; without it the thumb's top would
    // jump to the pointer at the first move.
    grab_offset_ = clamp_to_int(p.y - thumb.y0);
  }
  moved_ = 0;
  last_tick_ = platform::tick_count();
  velocity_ = 0;
  press_point_ = last_point_ = p;
  // The later moves and the release act only while this view holds the capture.
  CaptureMouse(this);
  return true;
}

bool ScrollView::OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) {
  if (Widget::OnMouseMove(p, buttons, control, shift)) return true;
  if (forwarding_ || !HasCapture(this)) return false;
  // The button went up without a release arriving here, so the drag ends instead of following a
  // free pointer.
  if (!(buttons & kMouseLeft)) {
    ReleaseMouse();
    return true;
  }
  if (rect_.y1 - rect_.y0 < static_cast<float>(GetContentHeight())) {
    if (thumb_drag_) {
      SetScrollPos(PositionForThumb(p.y - static_cast<float>(grab_offset_)));
      return true;
    }
    SetScrollPos(clamp_to_int(static_cast<double>(GetScrollPos()) + last_point_.y - p.y));
    // Measured from the press and not from the last move, so a slow drag in tiny steps still stops
    // being a click.
    if (std::fabs(p.x - press_point_.x) >= kDragSlop || std::fabs(p.y - press_point_.y) >= kDragSlop) moved_ = 1;
    const uint32_t now = platform::tick_count();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFE to 3 is 5.
    const uint32_t dt = now - last_tick_;
    // Velocity is in pixels per millisecond, positive towards the content's end: 12 pixels up in 8
    // ms gives 1.5. A move after a rest, or within the same tick, drops the samples.
    if (dt >= 1 && dt < kRestMs)
      samples_.push_back({(static_cast<double>(last_point_.y) - p.y) / dt, static_cast<int32_t>(dt)});
    else
      samples_.clear();
    last_point_ = p;
    last_tick_ = now;
    return true;
  }
  // Nothing to scroll: a drag beyond the slop belongs to an enclosing widget. The press is
  // offered again from the root while this view declines it, then the move.
  if (std::fabs(p.x - press_point_.x) < kDragSlop && std::fabs(p.y - press_point_.y) < kDragSlop) return true;
  ReleaseMouse();
  Widget* root = parent_;
  if (root == nullptr) return false;
  while (root->GetParent() != nullptr) root = root->GetParent();
  // A host takes window coordinates.
  PointF press = last_point_, move = p;
  if (auto* host = query_type<WidgetHost>(root, widget_ids::kWidgetHost)) {
    const PointF at = host->position();
    press = {press.x + at.x, press.y + at.y};
    move = {move.x + at.x, move.y + at.y};
  }
  // Set only around the two calls: otherwise this view could take the press and capture the mouse
  // again, and the move would come back to this point.
  forwarding_ = 1;
  root->OnMouseDown(press, kMouseLeft);
  const bool taken = root->OnMouseMove(move, buttons, control, shift);
  forwarding_ = 0;
  return taken;
}

bool ScrollView::OnMouseUp(PointF p, int32_t button) {
  if (Widget::OnMouseUp(p, button) || !HasCapture(this)) return true;
  ReleaseMouse();
  // A press that stayed within the slop and ends at the last recorded height is a click;
  // `OnClick`'s result is ignored because the release is used up either way.
  if (!moved_ && p.y == last_point_.y) {
    OnClick(p, button);
    return true;
  }
  if (thumb_drag_) {
    SetScrollPos(PositionForThumb(p.y - static_cast<float>(grab_offset_)));
    return true;
  }
  SetScrollPos(clamp_to_int(static_cast<double>(GetScrollPos()) + last_point_.y - p.y));
  const float step = static_cast<float>(step_);
  if (std::fabs(p.x - press_point_.x) < step && std::fabs(p.y - press_point_.y) < step) return true;
  last_point_ = p;
  const uint32_t now = platform::tick_count();
  // A pointer held still before the release does not fling.
  if (now - last_tick_ >= kRestMs) return true;
  // The fling velocity: the newest samples of one direction within the sample span,
  // weighted by their durations.
  double weighted = 0;
  int32_t total_ms = 0;
  // Newest first: 10 ms at 2 and 30 ms at 1 average to 50 / 40 = 1.25, if both fit in the span. An
  // older sample of the opposite direction ends the walk, so a reversed drag flings the way it
  // ended.
  for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
    if (it->velocity == 0 || it->ms == 0) continue;
    if (total_ms + it->ms > kSampleSpanMs) break;
    if (weighted * it->velocity < 0) break;
    total_ms += it->ms;
    weighted += it->ms * it->velocity;
  }
  samples_.clear();
  velocity_ = total_ms > 0 ? weighted / total_ms : 0;
  if (velocity_ != 0) {
    // Takes the sign of the velocity, so subtracting it slows a fling in either direction.
    deceleration_ = velocity_ / 50;
    last_tick_ = now;
    fling_timer_.Start();
  }
  return true;
}

bool ScrollView::OnDoubleClick(PointF p, int32_t button) {
  StopFling();
  return OnItemDoubleClick(p, button);
}

bool ScrollView::OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift) {
  StopFling();
  if (Widget::OnMouseWheel(p, delta, buttons, control, shift)) return true;
  if (!GetHostRect().Contains(p)) return true;
  // Multiplied in 64 bits before dividing. With a step of 20 a delta of 120 gives 240, and a
  // positive delta moves towards the top.
  const int64_t by = static_cast<int64_t>(delta) * step_ / 10;
  SetScrollPos(clamp_to_int(static_cast<double>(GetScrollPos()) - static_cast<double>(by)));
  return true;
}

void ScrollView::OnFlingTick() {
  const uint32_t now = platform::tick_count();
  const uint32_t dt = now - last_tick_;
  // Distance follows the time really passed, so late ticks do not slow the fling: 16 ms at 1.25
  // moves 20 pixels.
  const int32_t pos = clamp_to_int(static_cast<double>(GetScrollPos()) + std::trunc(dt * velocity_));
  SetScrollPos(pos);
  if (GetScrollPos() != pos) StopFling();  // an end of the content was reached
  InvalidateRect(GetHostRect(), 0);
  last_tick_ = now;
  velocity_ -= deceleration_;
  // The braking grows with each tick: from a velocity of 2 it takes 0.04, then about 0.044. The
  // sign flips by the eighteenth tick whatever the starting speed, and the product below then ends
  // the fling.
  deceleration_ /= 0.9;
  if (deceleration_ * velocity_ <= 0) StopFling();
}

}  // namespace Pexlor::UI
