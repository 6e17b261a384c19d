/*
 * Builds canvases over a window's back store and clears just the area that the copied picture does
 * not cover. Make works from the size remembered by its previous call, then records the new store,
 * against which Matches later tests whether the canvas can still be used.
 */
#include "ui/toolkit/store_canvas.h"

#include <algorithm>

#include "draw/agg_canvas.h"
#include "platform/surface.h"

namespace Pexlor::UI {

bool StoreCanvasSource::Matches(const platform::MemorySurface& store) const {
  return store_ == &store && bits_ == store.bits() && width_ == store.width() && height_ == store.height();
}

std::unique_ptr<Canvas> StoreCanvasSource::Make(platform::MemorySurface& store, Colour fresh) {
  auto canvas = std::make_unique<Dib32Canvas>(store);
  // The window layer copied the old store's picture into the new one where both reach.
  const float kept_w = static_cast<float>(std::min(width_, store.width()));
  const float kept_h = static_cast<float>(std::min(height_, store.height()));
  const float sw = static_cast<float>(store.width()), sh = static_cast<float>(store.height());
  // Growing from 100 x 80 to 150 x 120 clears {100, 0, 150, 120} and {0, 80, 100, 120}, without
  // overlap. After Forget the kept size is 0, so `right` alone covers the whole store.
  const RectF right{kept_w, 0, sw, sh}, below{0, kept_h, kept_w, sh};
  if (kept_w < sw) canvas->Clear(fresh, &right);
  if (kept_h < sh) canvas->Clear(fresh, &below);
  canvas->BeginDraw();
  store_ = &store;
  bits_ = store.bits();
  width_ = store.width();
  height_ = store.height();
  return canvas;
}

void StoreCanvasSource::Forget() {
  store_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
}

}  // namespace Pexlor::UI
