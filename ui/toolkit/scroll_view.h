// `ScrollView`: the abstract base of the scrolling lists (the item list, the legend tree): a
// widget whose content is taller than itself and moves vertically by a whole-pixel scroll
// position. It scrolls like a touch list: the content follows a dragged pointer, a quick
// drag ends in a fling that slows down on a 50 ms timer, the wheel scrolls by steps, and the
// scroll bar at the right edge pages on a press (by the view's inner height) and follows a
// dragged thumb, which is never shorter than the bar is wide. A scroll by
// less than the view's height moves the painted pixels inside the host's back buffer
// (`copy_region_requested`, bound by the host's owner to `WidgetHost::CopyRegion`) and
// repaints only the strip that was uncovered.
//
// Subclasses return their content's height (`GetContentHeight`), paint the content shifted
// up by `GetScrollPos`, call `DrawScrollBar` at the end of their `Paint` and set
// `painted_since_scroll_` there. A press and release without a drag is a click (`OnClick`).
//
// The scroll-bar arithmetic (thumb, page jump, thumb drag) runs only when the content
// height and the track length are positive, and floating results are clamped before they
// become integers, so an empty list or a view of no height never divides by zero.
//
// "Now" is the tick count of platform/tick.h (a manual clock in tests).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "core/delegate.h"
#include "core/event.h"
#include "core/timer_object.h"
#include "draw/draw_records.h"
#include "ui/toolkit/widget.h"

namespace Pexlor::UI {

// `RectPicture`: stands for `Canvas::DrawRect(pen, brush, rect)` on the rectangles a list
// paints again and again at other places (rows, the scroll-bar track and thumb), by copying
// a picture of it drawn once. The picture is drawn over a cleared block, as a fresh back
// buffer holds, so the rectangle looks the same wherever it lands: what lay under its
// corners before does not show through. A rectangle whose look depends on what lies under
// it along its edges, or that a copy cannot place exactly, is left to the caller (`Draw`
// returns false): a brush that is not solid or not opaque, a pen other than a solid,
// opaque, plain pen of width 1, a rectangle not on whole pixels, a canvas other than a
// 32-bit raster one or one with its origin moved.
//
// The picture is drawn again when the rectangle's size or a pen or brush field that shows
// changes; it is at most `kMaxPixels` pixels.
class RectPicture {
 public:
  static constexpr int64_t kMaxPixels = int64_t{1} << 20;

  RectPicture();
  ~RectPicture();
  RectPicture(const RectPicture&) = delete;
  RectPicture& operator=(const RectPicture&) = delete;

  // Copies the picture within the canvas's clip rectangle; false (nothing drawn) when the
  // rectangle must be drawn by the canvas.
  bool Draw(Canvas* canvas, const Pen* pen, const Brush* brush, const RectF& rect);
  // Draws the rectangle: the picture when it serves, else through the canvas.
  void DrawRect(Canvas* canvas, const Pen* pen, const Brush* brush, const RectF& rect) {
    if (!Draw(canvas, pen, brush, rect) && canvas != nullptr) canvas->DrawRect(pen, brush, rect);
  }
  // Drops the picture.
  void Reset();

  // Whether the pen and brush draw a rectangle that a picture can stand for.
  static bool Serves(const Pen& pen, const Brush& brush);
  // Whether a picture copied onto `rect` of `canvas` lands exactly as the canvas would
  // draw there: a 32-bit raster canvas with its origin in place and a clip on whole pixels,
  // a rectangle on whole pixels.
  static bool CanCopyOnto(Canvas* canvas, const RectF& rect);
  // Copies `picture` (the size of `rect`) onto `rect` within the canvas's clip.
  static void CopyOnto(Canvas* canvas, Canvas* picture, const RectF& rect);

 private:
  bool Prepare(Canvas* canvas, const Pen& pen, const Brush& brush, int32_t width, int32_t height);

  std::unique_ptr<Canvas> picture_;
  int32_t width_ = 0, height_ = 0;
  Colour pen_colour_ = 0, brush_colour_ = 0;
  int32_t cap_ = 0, join_ = 0;
};

class ScrollView : public Widget {
 public:
  using position_event = event_t<Pexlor::delegate1_t<int32_t>>;
  using copy_event = event_t<Pexlor::delegate2_t<RectF, RectF>>;

  // Distance in units the pointer may move from the press and still click; the rest time
  // (ms) after which a release does not fling; the fling period (ms); the span of drag
  // samples (ms) the fling velocity averages.
  static constexpr float kDragSlop = 3;
  static constexpr uint32_t kRestMs = 200;
  static constexpr uint32_t kFlingPeriodMs = 50;
  static constexpr int32_t kSampleSpanMs = 500;

  // `frame_pen` only sets the inner margin `border` (0 for a pen of style 5, else its
  // width truncated); the frame is then drawn in a solid 1-pixel pen of the track colour.
  ScrollView(const Pen& thumb_pen, const RectF& rect, const Pen& frame_pen, const Brush& track_brush,
             const Brush& thumb_brush, int32_t step, int32_t bar_width);
  ~ScrollView() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  PointF GetMinimumSize() override;
  // Keeps the scroll position inside the new height.
  void SetRect(RectF r) override;
  bool OnMouseDown(PointF p, int32_t button) override;
  bool OnMouseUp(PointF p, int32_t button) override;
  bool OnDoubleClick(PointF p, int32_t button) override;
  bool OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) override;
  // One notch (120) scrolls by 12 steps, up when the wheel turns away from the user.
  bool OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift) override;

  virtual bool OnClick(PointF p, int32_t button);
  virtual bool OnItemDoubleClick(PointF p, int32_t button);
  virtual int32_t GetScrollPos();
  // Clamps `pos` to 0 .. content height - view height, moves or dirties what changed and
  // raises `scrolled`.
  virtual void SetScrollPos(int32_t pos);
  // Puts the content refilled under the view back at `pos` (clamped as `SetScrollPos`): the
  // whole view is painted anew, nothing is copied and `scrolled` is not raised.
  void RestoreScrollPos(int32_t pos);
  virtual bool HasScrollBar();
  virtual void SetScrollBarEnabled(uint8_t on);
  virtual int32_t GetContentHeight() = 0;

  // Where the thumb lies along a track of `track` pixels: its top (from the track's top) and
  // length, and the scroll positions 0 .. `range` its top's travel 0 .. `travel` stands for.
  // The thumb is the view's share of the track, but never shorter than `least` (the bar's
  // width, as desktop scroll bars keep a thumb one can grab): a longer thumb travels the
  // track less its length, its top end to end covering the whole content. Not `shown` when
  // the track or the content has no length; `at_end` at the last scroll position, where the
  // thumb reaches the track's end.
  struct ThumbSpan {
    bool shown = false, at_end = false;
    int64_t top = 0, length = 0, travel = 0, range = 0;
  };
  static ThumbSpan ThumbAlong(int64_t track, int64_t content, double view_h, int64_t pos, int64_t least);

  // The thumb in host coordinates; the empty value when there is nothing to scroll by.
  RectF ThumbRect();
  // Track and thumb, when the content is taller than the view and the bar is enabled.
  void DrawScrollBar();
  // One step of a running fling.
  void OnFlingTick();

  bool flinging() const { return fling_timer_.running(); }
  double velocity() const { return velocity_; }
  int32_t border() const { return border_; }
  int32_t step() const { return step_; }
  int32_t bar_width() const { return bar_width_; }
  int32_t pending_scroll() const { return pending_scroll_; }

  position_event scrolled;
  copy_event copy_region_requested;

 protected:
  struct Sample {
    double velocity;
    int32_t ms;
  };

  // The track length: the view's height less the border at both ends, truncated.
  int32_t TrackLength();
  // The thumb of this view's track, content and scroll position.
  ThumbSpan Thumb();
  // The scroll position a thumb whose top is at `thumb_top` (host coordinates) stands for.
  int32_t PositionForThumb(float thumb_top);
  void StopFling() { fling_timer_.Stop(); }

  Pen frame_pen_;
  Brush track_brush_;
  Pen thumb_pen_;
  Brush thumb_brush_;
  int32_t step_;
  int32_t bar_width_;
  int32_t border_;
  int32_t scroll_pos_ = 0;
  double velocity_ = 0;
  double deceleration_ = 0;
  PointF last_point_;
  PointF press_point_;
  uint8_t forwarding_ = 0;
  uint8_t moved_ = 0;
  uint8_t bar_enabled_ = 1;
  TimerObject fling_timer_;
  uint32_t last_tick_ = 0;
  uint8_t painted_since_scroll_ = 0;
  int32_t pending_scroll_ = 0;
  uint8_t thumb_drag_ = 0;
  int32_t grab_offset_ = 0;
  std::deque<Sample> samples_;
  RectPicture track_picture_, thumb_picture_;

 private:
  void OnFlingTimer(TimerObject*) { OnFlingTick(); }
};

}  // namespace Pexlor::UI
