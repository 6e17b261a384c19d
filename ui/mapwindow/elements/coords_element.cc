/*
 * Turns pointer moves into a line of coordinate text that is drawn later, on paint. OnMouseMove
 * stores the map point, rebuilds the text and raises an invalidate for the element's rectangle;
 * Paint then draws the stored text. Two flags link them: one reports that a repaint is due, the
 * other makes Paint wipe the previous line first.
 */
#include "ui/mapwindow/elements/coords_element.h"

#include <cmath>

namespace Pexlor::UI {

CoordsElement::CoordsElement(DisplayTransform* transform) : transform_(transform) {
  font_.size = 12.0f;
  font_.halo = 1.0f;
  font_.back_colour = 0xFFFFFFFFu;
}

// With the font size of 12 set in the constructor, the height is 12 + 10 = 22.
void CoordsElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = 300;
  *height = static_cast<int32_t>(font_.size) + 10;
}

void CoordsElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
  needs_repaint_ = 1;
  erase_pending_ = 0;
}

void CoordsElement::Paint(DrawContext* dc, uint32_t) {
  if (dc == nullptr || dc->canvas == nullptr) return;
  if (erase_pending_) Erase(dc);
  dc->canvas->DrawText(font_, text_.c_str(), text_.length(), PointF{rect_.x0 + inset_, rect_.y0 + inset_ * 0.5f}, 3);
  // Cleared last, because Erase above sets it again.
  needs_repaint_ = 0;
}

bool CoordsElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  if (transform_ == nullptr) return false;
  transform_->DeviceToMap(1, map_point_, p);
  needs_repaint_ = 1;
  erase_pending_ = 1;
  // Nothing for a pointer off the map, nor for a point beyond a pole (the view of a whole
  // geographic map shows the background above and below the earth).
  const RectF& map = transform_->device_rect;
  const bool over_map = p != nullptr && p->x >= map.x0 && p->x < map.x1 && p->y >= map.y0 && p->y < map.y1;
  // A latitude of 90 still shows and 90.5 blanks the line; outside degrees mode this limit does
  // not apply.
  const bool on_earth = !degrees_mode_ || (std::isfinite(map_point_[1]) && std::fabs(map_point_[1]) <= 90);
  if (!over_map || !on_earth) {
    text_ = sunvex::str_t();
  } else {
    text_ = degrees_mode_ ? coords_dms_text(map_point_[0], map_point_[1], letters_)
                          : coords_units_text(map_point_[0], map_point_[1], units_text_);
  }
  RaiseInvalidate(&rect_, false);
  return false;
}

}  // namespace Pexlor::UI
