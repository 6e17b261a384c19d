// `stretch_view_image`: shows part of a view image stretched into another rectangle, as the
// map window's zoom previews and its resize show the last complete map image while the new
// one renders.
//
// With wD, hD the destination's size and wR, hR the source part's size:
// - enlarged (wD > wR, or `zoom_out` set): the source part's whole-pixel box (x0 = trunc(R.x0),
//   y0 = trunc(R.y0), x1 = trunc(R.x1 + 1), y1 = trunc(R.y1 + 1)) is copied out and drawn
//   scaled by wD / wR and hD / hR, centred on the destination's centre;
// - reduced (otherwise): with m = wR / the source image's width, the whole source image is
//   drawn into the rectangle of wD / m x hD / m centred in the destination (m, taken from
//   the widths, serves both directions).
// Both draw with alpha 255 (bilinear filtering). Nothing is drawn for an empty part, an
// empty destination or a source without pixels.
#pragma once

#include "core/canvas.h"
#include "core/point_rect.h"

namespace Pexlor::UI {

void stretch_view_image(bool zoom_out, const RectF& dest, const RectF& source, Canvas* from, Canvas* to);

}  // namespace Pexlor::UI
