// `ClipScope`: narrows a canvas's clip rectangle for the length of one drawing and puts the
// previous one back afterwards. Widget painters and the map window's elements open one
// around what they draw and draw nothing when it is empty:
//
//   ClipScope clip(canvas, rect);
//   if (clip.empty()) return;
//   ... draw ...
//
// On opening the scope keeps the canvas's current clip rectangle. When `rect` does not
// overlap it (`rects_overlap`: both valid, with a positive-area overlap) the scope is empty
// and the clip is left alone; otherwise the clip becomes the intersection of the two.
// Closing (`Close`, or the destructor) resets the canvas's clip and sets the kept rectangle
// again. Clip polygons set before the scope do not survive it.
#pragma once

#include "core/canvas.h"

class ClipScope {
 public:
  // A null canvas gives an empty scope that touches nothing.
  ClipScope(Canvas* canvas, const RectF& rect);
  ~ClipScope() { Close(); }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

  bool empty() const { return empty_; }
  // The clip while the scope is open: the intersection, or the kept rectangle when empty.
  const RectF& clip() const { return clip_; }
  // Restores the kept clip now; later calls do nothing.
  void Close();

 private:
  Canvas* canvas_;
  RectF kept_;
  RectF clip_;
  bool empty_ = true;
};
