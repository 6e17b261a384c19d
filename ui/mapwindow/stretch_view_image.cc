#include "ui/mapwindow/stretch_view_image.h"

#include <cmath>
#include <memory>

#include "draw/agg_canvas.h"

namespace Pexlor::UI {

namespace {

// The largest copied-out part the enlarged case makes (pixels a side): far beyond any
// window, small enough that a wild rectangle never asks for a huge canvas.
constexpr int64_t kStretchPartLimit = 1 << 15;

}  // namespace

void stretch_view_image(bool zoom_out, const RectF& d, const RectF& r, Canvas* from, Canvas* to) {
  if (!from || !to) return;
  const double wd = static_cast<double>(d.x1) - d.x0, hd = static_cast<double>(d.y1) - d.y0;
  const double wr = static_cast<double>(r.x1) - r.x0, hr = static_cast<double>(r.y1) - r.y0;
  if (!(wd > 0 && hd > 0 && wr > 0 && hr > 0)) return;
  const Bitmap* image = from->GetBitmap();
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return;
  const double cx = (static_cast<double>(d.x0) + d.x1) / 2, cy = (static_cast<double>(d.y0) + d.y1) / 2;
  if (wd > wr || zoom_out) {
    const double bx0 = std::trunc(r.x0), by0 = std::trunc(r.y0);
    const double bx1 = std::trunc(static_cast<double>(r.x1) + 1), by1 = std::trunc(static_cast<double>(r.y1) + 1);
    const double w = bx1 - bx0, h = by1 - by0;
    if (!(w > 0 && h > 0 && w <= kStretchPartLimit && h <= kStretchPartLimit)) return;
    std::unique_ptr<Canvas> part(create_canvas(false, static_cast<float>(w), static_cast<float>(h), false));
    if (!part) return;
    part->DrawCanvas(from, PointF{static_cast<float>(bx0), static_cast<float>(by0)},
                     RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, false);
    const double tw = wd / wr * w, th = hd / hr * h;
    const RectF target{static_cast<float>(cx - tw / 2), static_cast<float>(cy - th / 2),
                       static_cast<float>(cx + tw / 2), static_cast<float>(cy + th / 2)};
    to->DrawBitmap(part->GetBitmap(), target, false, 255);
    return;
  }
  const double m = wr / image->width;
  const double x0 = d.x0 + (1 - 1 / m) * wd / 2, y0 = d.y0 + (1 - 1 / m) * hd / 2;
  const RectF target{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + wd / m),
                     static_cast<float>(y0 + hd / m)};
  to->DrawBitmap(image, target, false, 255);
}

}  // namespace Pexlor::UI
