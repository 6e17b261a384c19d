/*
 * Saves, narrows and restores a canvas's clip; a null canvas_ means nothing is left to restore.
 */
#include "draw/clip_scope.h"

#include "core/picture_helpers.h"

ClipScope::ClipScope(Canvas* canvas, const RectF& rect) : canvas_(canvas) {
  if (canvas_ == nullptr) return;
  kept_ = canvas_->GetClipRect();
  clip_ = kept_;
  // An empty scope keeps canvas_ set, so Close still resets the canvas's clip.
  if (!sunvex::rects_overlap(rect, kept_)) return;
  RectF::Intersect(clip_, rect);
  empty_ = false;
  canvas_->SetClipRect(clip_);
}

void ClipScope::Close() {
  if (canvas_ == nullptr) return;
  canvas_->ResetClip();
  canvas_->SetClipRect(kept_);
  canvas_ = nullptr;
}
