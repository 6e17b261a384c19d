/*
 * Keeps a marker picture at a geographic position on a map that can move beneath it. SetPosition
 * stores the newest point, ApplyPosition turns it into map coordinates and marks the old place for
 * erasing, and Paint clears that place before drawing at the new one. A view change takes the same
 * erase-then-draw path without altering the map position. One lock guards the position, rectangle
 * and flags, and events are raised after it is released.
 */
#include "ui/mapwindow/elements/gps_element.h"

#include <utility>

#include "geodata/spatial_reference.h"

namespace Pexlor::UI {

// A null picture becomes an empty bitmap, so picture_ can be dereferenced without a check. The
// transformation is not owned and must outlive the marker, whose destructor unsubscribes from it.
GpsElement::GpsElement(std::unique_ptr<Bitmap> picture, DisplayTransform* transform, PostFunction post)
    : picture_(picture ? std::move(picture) : std::make_unique<Bitmap>()),
      transform_(transform),
      post_(std::move(post)) {
  if (transform_ != nullptr) {
    event_subscribe(transform_->extent_changed, make_member_delegate(this, &GpsElement::OnViewChanged));
    event_subscribe(transform_->rotation_changed, make_member_delegate(this, &GpsElement::OnViewChanged));
  }
}

GpsElement::~GpsElement() {
  *alive_ = false;
  if (transform_ != nullptr) {
    event_unsubscribe(transform_->extent_changed, make_member_delegate(this, &GpsElement::OnViewChanged));
    event_unsubscribe(transform_->rotation_changed, make_member_delegate(this, &GpsElement::OnViewChanged));
  }
}

void* GpsElement::QueryType(int32_t id) {
  return id == element_ids::kGpsElement || id == element_ids::kMapElement || id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

RectF GpsElement::GetRect() {
  platform::CriticalSectionLock guard(lock_);
  return marker_rect_;
}

bool GpsElement::NeedsRepaint() {
  platform::CriticalSectionLock guard(lock_);
  return needs_repaint_;
}

// Halving is done in integers but the full size is kept: a picture 33 wide at device x 100 spans
// 84 to 117.
RectF GpsElement::RectAt(double x, double y) const {
  if (transform_ == nullptr) return RectF::EmptyValue();
  const double xy[2] = {x, y};
  PointF p{0, 0};
  transform_->MapToDevice(xy, 1, &p);
  const float x0 = p.x - static_cast<float>(picture_->width / 2);
  const float y0 = p.y - static_cast<float>(picture_->height / 2);
  return RectF{x0, y0, x0 + static_cast<float>(picture_->width), y0 + static_cast<float>(picture_->height)};
}

RectF GpsElement::MarkerRectAtPosition() {
  platform::CriticalSectionLock guard(lock_);
  return has_position_ ? RectAt(x_, y_) : RectF::EmptyValue();
}

// Hide and Paint call this with the lock already held, so the lock must be re-entrant.
void GpsElement::Erase(DrawContext* dc) {
  platform::CriticalSectionLock guard(lock_);
  if (dc != nullptr && dc->canvas != nullptr && !marker_rect_.IsEmpty()) dc->canvas->Clear(0x00FFFFFFu, &marker_rect_);
  needs_repaint_ = true;
  erase_pending_ = false;
}

void GpsElement::Hide(DrawContext* dc) {
  platform::CriticalSectionLock guard(lock_);
  Erase(dc);
  // A task still queued then finds nothing new in ApplyPosition and cannot show the marker again.
  has_new_ = false;
  visible = 0;
}

void GpsElement::Paint(DrawContext* dc, uint32_t) {
  platform::CriticalSectionLock guard(lock_);
  // Must come before marker_rect_ is recomputed, since the rectangle still names the old place,
  // and before the flag is cleared, since Erase sets it.
  if (erase_pending_) Erase(dc);
  needs_repaint_ = false;
  if (!has_position_) return;
  marker_rect_ = RectAt(x_, y_);
  if (dc != nullptr && dc->canvas != nullptr && picture_->pixels != nullptr && !marker_rect_.IsEmpty())
    dc->canvas->DrawBitmap(picture_.get(), marker_rect_, false, 255);
}

void GpsElement::SetPosition(double longitude, double latitude) {
  {
    platform::CriticalSectionLock guard(lock_);
    new_longitude_ = longitude;
    new_latitude_ = latitude;
    // A later position overwrites one not yet taken, so after two quick calls the first task
    // applies the newest and the second returns early.
    has_new_ = true;
  }
  if (!post_) {
    ApplyPosition();
    return;
  }
  post_([this, alive = alive_] {
    if (*alive) ApplyPosition();
  });
}

void GpsElement::ApplyPosition() {
  RectF area;
  {
    platform::CriticalSectionLock guard(lock_);
    if (!has_new_) return;  // an earlier task took it already
    has_new_ = false;
    double x = new_longitude_, y = new_latitude_;
    // Without a spatial reference of the view, or when PROJ cannot reproject the point,
    // the degrees are used as they are.
    if (transform_ != nullptr && transform_->spatial_reference != nullptr) {
      GeoDatabase::SpatialReference::TransformPoint(
          transform_->spatial_reference, GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic(), &x, &y);
    }
    x_ = x;
    y_ = y;
    needs_repaint_ = true;
    has_position_ = true;
    erase_pending_ = true;
    // Grows the rectangle in place. Old 100 to 132 and new 110 to 142 give 100 to 142, and further
    // positions before a paint widen it again.
    RectF::Union(marker_rect_, RectAt(x_, y_));
    area = marker_rect_;
  }
  visible = 1;
  RaiseInvalidate(&area, false);
}

// Reads both coordinates under one lock, so they belong to the same position; on false the outputs
// are left untouched.
bool GpsElement::GetMapPosition(double* x, double* y) {
  platform::CriticalSectionLock guard(lock_);
  if (!has_position_) return false;
  *x = x_;
  *y = y_;
  return true;
}

bool GpsElement::has_position() {
  platform::CriticalSectionLock guard(lock_);
  return has_position_;
}

void GpsElement::OnViewChanged(DisplayTransform*) {
  RectF area;
  {
    platform::CriticalSectionLock guard(lock_);
    needs_repaint_ = true;
    erase_pending_ = true;
    // This is still the place drawn before the view changed; Paint works out the new one from the
    // map coordinates.
    area = marker_rect_;
  }
  RaiseInvalidate(&area, false);
}

}  // namespace Pexlor::UI
