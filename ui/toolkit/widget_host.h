// `WidgetHost`: the root of a widget tree and its bridge to the window that shows it. It
// owns the back buffer the whole tree paints on, composes the dirty parts of it onto the
// window's canvas, converts window coordinates into the tree's, keeps the widget that holds
// the mouse capture and tells its window what to repaint, capture or release through three
// events.
//
// The host's own rectangle is always (0, 0, width, height); `position` places it in its
// window. Its `canvas` is the back buffer, handed to every descendant; `SetCanvas` sets the
// window canvas (`target_canvas`) that `Paint` composes onto. A host that was never painted
// holds a 1 x 1 buffer (its widgets measure text with it): the first paint, copy or other
// use of the pixels (`EnsureBackBuffer`) makes it 1.2 times the host's size, and it is
// replaced only when the host outgrows it, never shrunk. Hiding the host gives the pixels
// back (the 1 x 1 buffer again, the host dirty whole); a hidden host paints nothing.
//
// A host may paint straight onto the window (`set_paints_direct`): when a paint repaints
// every pixel of the part of the window it shows (its own region is dirty there, or a child
// that paints opaque repaints all of it) and the window canvas is a GDI canvas that would
// copy the back buffer onto a 32-bit surface as it is, the tree paints into that surface
// through the back buffer's canvas (`Dib32Canvas::DrawIntoSurface`) and nothing is copied.
// The back buffer then no longer holds the picture there: the next paint or `RenderDirty`
// that needs it repaints that part into the buffer first, and `CopyRegion` repaints its
// target instead of moving stale pixels. A paint that follows a `CopyRegion` goes through
// the buffer, so that scrolling keeps moving painted rows, unless it repaints the moved
// rows whole anyway: then the move is dropped and the paint may go straight onto the window.
// So may a paint after moves the buffer could not make (or made) when a child that paints
// opaque repaints the whole shown part itself, as a list repainted on every scroll does:
// only a paint whose own repaint is a strip goes through the buffer to get it back.
//
// How a window drives its host (`WidgetHostDriver`, ui/toolkit/widget_host_driver.h, does it
// for a window of the window layer): subscribe to the three events; on a resize set
// `position` and `SetSize` (client size plus one); on paint `SetCanvas` with the window's
// canvas and `Redraw`; pass mouse input in window coordinates while the host is visible and
// the point is inside `GetHostRect` (or while a widget holds the capture).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/delegate.h"
#include "core/event.h"
#include "ui/toolkit/widget.h"

namespace Pexlor::UI {

class WidgetHost : public Widget {
 public:
  using capture_event = event_t<Pexlor::delegate1_t<Widget*>>;
  using release_event = event_t<Pexlor::delegate_t>;
  using invalidate_event = event_t<Pexlor::delegate2_t<RectF, uint8_t>>;
  // Makes a back buffer of the given whole-pixel size (the caller owns it).
  using BufferFactory = std::function<Canvas*(float width, float height)>;

  // A host of `size` at `position` in its window; its back buffer comes from `factory`,
  // by default a screen-compatible raster canvas (`create_canvas`).
  WidgetHost(PointF position, PointF size, BufferFactory factory = {});
  // Deletes the back buffer, the events' delegates and the tree.
  ~WidgetHost() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // Adds p to `position`; the host's rectangle stays at the origin.
  void MoveTo(PointF p) override;
  // Hidden (unless an animation is pending), the host drops its buffer to 1 x 1.
  void SetVisible(uint8_t on) override;
  // Sets the window canvas that `Paint` composes onto; the descendants keep the buffer.
  void SetCanvas(Canvas* c) override;
  void Redraw() override;
  // Renders the dirty part of `window_area` (window coordinates) into the back buffer,
  // then copies that area onto the window canvas (or paints it straight onto the window,
  // see above).
  void Paint(RectF window_area) override;
  // Raises `invalidate_requested` with the rectangle in window coordinates.
  void InvalidateRect(RectF host_rect, uint8_t erase) override;
  // Mouse input in window coordinates: to the captured widget when there is one, else to
  // the children, the point moved into host coordinates.
  bool OnMouseDown(PointF p, int32_t button) override;
  bool OnMouseUp(PointF p, int32_t button) override;
  bool OnDoubleClick(PointF p, int32_t button) override;
  bool OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) override;
  bool OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift) override;
  // A null widget changes nothing; another holder replaces the current one.
  void CaptureMouse(Widget* w) override;
  void ReleaseMouse() override;
  // w null: whether any widget holds the capture; else whether w does.
  bool HasCapture(Widget* w) override;
  bool IsMouseCaptured() override;

  // Lays the tree out when it is dirty, then repaints the dirty widgets under `host_area`
  // (clearing the area to transparent black first when the host's own region is dirty,
  // except where a child that paints opaque lies). Where the back buffer lost the picture
  // to a paint straight onto the window, everything under the area repaints.
  virtual void RenderDirty(RectF host_area);
  // Animation hooks of hosts that animate over several frames painted straight onto the
  // window: while `HasPendingAnimation`, the window calls `StartAnimation` and then
  // `PaintAnimationFrame` every 20 ms until it returns false. The base has none.
  virtual bool HasPendingAnimation();
  virtual void StartAnimation();
  virtual bool PaintAnimationFrame(Canvas* window_canvas);

  // The back buffer, made or replaced (larger) when the host outgrew it, with a pending
  // move (`CopyRegion`) made.
  Canvas* EnsureBackBuffer();
  // Moves the pixels of `src` onto `dst` inside the back buffer (scrolling reuses painted
  // rows) and asks the window to repaint both. The move is made when the buffer's pixels
  // are next needed (a paint, `RenderDirty`, `EnsureBackBuffer`, the next move); a paint
  // that covers both and repaints every pixel of `dst` drops it.
  void CopyRegion(RectF src, RectF dst);
  RectF HostToWindowRect(RectF r) const { return {r.x0 + position_.x, r.y0 + position_.y, r.x1 + position_.x, r.y1 + position_.y}; }
  RectF WindowToHostRect(RectF r) const { return {r.x0 - position_.x, r.y0 - position_.y, r.x1 - position_.x, r.y1 - position_.y}; }

  PointF position() const { return position_; }
  void set_position(PointF p) { position_ = p; }
  PointF buffer_size() const { return buffer_size_; }
  // Lets `Paint` paint straight onto the window where it can (off by default: a host whose
  // owner reads the back buffer's pixels keeps it off).
  void set_paints_direct(bool on) { paints_direct_ = on; }
  bool paints_direct() const { return paints_direct_; }
  // The part of the host (host coordinates) where the back buffer does not hold the
  // picture, because it was painted straight onto the window; empty when there is none.
  RectF stale_area() const { return stale_; }
  Widget* captured() const { return captured_; }
  Canvas* target_canvas() const { return target_canvas_; }

  capture_event capture_requested;
  release_event capture_released;
  invalidate_event invalidate_requested;

 private:
  PointF ToHost(PointF p) const { return {p.x - position_.x, p.y - position_.y}; }
  // The part of `host_area` where painting a visible child that paints opaque stores every
  // pixel (inside the content rectangle; whole pixels only); empty when there is none.
  RectF OpaqueChildArea(RectF host_area);
  // Replaces the buffer by a cleared one of width x height from the factory and hands it to
  // every descendant.
  void MakeBuffer(float width, float height);
  // `RenderDirty` without the repair of the stale area.
  void Render(RectF host_area);
  // Paints `host_area` straight onto the window canvas's surface when the repaint stores
  // every pixel the copy would have written; false (nothing painted) otherwise. After a
  // `CopyRegion` (`after_copy`) only a child's own repaint counts.
  bool PaintDirect(RectF host_area, bool after_copy);
  // Whether rendering `host_area` stores every pixel of `shown` (host coordinates); the
  // host's own dirty region counts only when `own_counts`.
  bool RepaintsWhole(RectF host_area, RectF shown, bool own_counts = true);
  // `EnsureBackBuffer` without making the pending move.
  void EnsureBuffer();
  // Makes the pending move, if any.
  void FlushCopy();
  // Before a paint of `host_area`: drops the pending move when the paint covers it and
  // repaints its target whole, else makes it.
  void SettleCopy(RectF host_area);

  struct PendingCopy {
    RectF src, dst;
  };

  Widget* captured_ = nullptr;
  Canvas* target_canvas_ = nullptr;  // not owned
  PointF position_;
  PointF buffer_size_{0, 0};
  BufferFactory factory_;
  std::unique_ptr<Canvas> buffer_;
  bool paints_direct_ = false;
  bool copied_since_paint_ = false;  // a `CopyRegion` came after the last paint
  bool flushed_since_paint_ = false;  // and moved pixels (or dirtied its target) before it
  std::optional<PendingCopy> pending_copy_;  // a move not made yet
  RectF stale_ = RectF::EmptyValue();
};

}  // namespace Pexlor::UI
