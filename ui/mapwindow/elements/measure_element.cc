/*
 * Draws the line being measured over the map and keeps its lengths up to date. points_ is a flat
 * list of x, y pairs in map coordinates, and while measuring its last pair is the moving point
 * that follows the mouse. The editing methods change that list, set geometry_dirty_ and invalidate
 * the area; Paint then rebuilds shape_ from the list and draws it. rect_ remembers the area last
 * painted, so that an invalidation also covers where the line used to be.
 */
#include "ui/mapwindow/elements/measure_element.h"

#include <memory>

#include "geodata/spatial_reference.h"
#include "ui/mapwindow/elements/element_registry.h"

namespace Pexlor::UI {

namespace {

constexpr Colour kMeasureBlue = 0xFFFF0000u;
constexpr Colour kMeasureWhite = 0xFFFFFFFFu;
constexpr int32_t kMeasureLineShapeCode = 3;  // general type 50

void set_measure_marker(SimpleMarkerSymbol& marker, Colour colour, double size) {
  marker.SetType(kMarkerCircle);
  marker.SetOutline(false);
  marker.Color = colour;
  marker.Size = size;
  marker.SetDirty();
}

// The fields are written directly, so SetDirty has to follow to tell the symbol that they changed.
void set_measure_line(SimpleLineSymbol& line, Colour colour, double width) {
  line.Type = kPenSolid;
  line.Join = kJoinRound;
  line.Color = colour;
  line.Width = width;
  line.SetDirty();
}

}  // namespace

MeasureElement::MeasureElement(DisplayTransform* transform, double outer_line_width, double inner_line_width,
                               double outer_marker_size, double inner_marker_size)
    : transform_(transform), geographic_(GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic()) {
  set_measure_marker(inner_marker_, kMeasureBlue, inner_marker_size);
  set_measure_marker(outer_marker_, kMeasureWhite, outer_marker_size);
  set_measure_line(inner_line_, kMeasureBlue, inner_line_width);
  set_measure_line(outer_line_, kMeasureWhite, outer_line_width);
  // The same handler listens to both events, and the destructor has to remove both subscriptions.
  if (transform_ != nullptr) {
    event_subscribe(transform_->extent_changed, make_member_delegate(this, &MeasureElement::OnTransformChanged));
    event_subscribe(transform_->rotation_changed, make_member_delegate(this, &MeasureElement::OnTransformChanged));
  }
}

MeasureElement::~MeasureElement() {
  if (transform_ != nullptr) {
    event_unsubscribe(transform_->extent_changed, make_member_delegate(this, &MeasureElement::OnTransformChanged));
    event_unsubscribe(transform_->rotation_changed,
                      make_member_delegate(this, &MeasureElement::OnTransformChanged));
  }
}

void* MeasureElement::QueryType(int32_t id) {
  return id == element_ids::kMeasureElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

RectF MeasureElement::DeviceBounds() const {
  RectF r = RectF::EmptyValue();
  // The early return leaves the rectangle empty, without the margin, so that Erase can recognise
  // that there is nothing to clear.
  if (points_.empty() || transform_ == nullptr) return r;
  for (size_t i = 0; i + 1 < points_.size(); i += 2) {
    PointF p;
    transform_->MapToDevice(&points_[i], 1, &p);
    ExtendRectByPoint(r, p.x, p.y);
  }
  // The margin makes room for the line width and the markers, which reach beyond the points
  // themselves.
  r.x0 -= bounds_margin_;
  r.y0 -= bounds_margin_;
  r.x1 += bounds_margin_;
  r.y1 += bounds_margin_;
  return r;
}

RectF MeasureElement::GetRect() {
  RectF r = DeviceBounds();
  RectF::Union(r, rect_);
  return r;
}

void MeasureElement::RefreshArea() {
  needs_repaint_ = 1;
  RectF r = DeviceBounds();
  RectF::Union(r, rect_);
  RaiseInvalidate(&r, false);
}

void MeasureElement::UpdateLengths() {
  // Without a transformation there is no spatial reference or unit to measure in, so both lengths
  // are zero.
  if (transform_ == nullptr) {
    total_ = last_ = 0;
    return;
  }
  const LineLengths l = measure_line_lengths(points_.data(), point_count(), transform_->spatial_reference,
                                             transform_->units, geographic_, &geographic_points_);
  total_ = l.total;
  last_ = l.last;
}

void MeasureElement::RebuildShape() {
  const int32_t n = static_cast<int32_t>(point_count());
  // With no points, or when the shape cannot be created, an empty shape replaces the old one, so
  // no stale line is left to draw.
  if (n == 0 || !shape_.create(kMeasureLineShapeCode, n, 1, 0)) {
    shape_ = sunvex::shp_t();
    return;
  }
  shape_.set_points(points_.data());
  shape_.refresh();
  shape_.update_extent();
}

void MeasureElement::Erase(DrawContext* dc) {
  RectF r = DeviceBounds();
  RectF::Union(r, rect_);
  if (dc != nullptr && dc->canvas != nullptr && !r.IsEmpty()) dc->canvas->Clear(0x00FFFFFFu, &r);
  erase_first_ = 0;
  needs_repaint_ = 1;
}

void MeasureElement::Paint(DrawContext* dc, uint32_t) {
  // Erasing comes before the test for an empty list, so that a line just cleared is still wiped
  // from the canvas. It also comes before needs_repaint_ is reset, because Erase sets that mark.
  if (erase_first_) Erase(dc);
  needs_repaint_ = 0;
  if (points_.empty()) return;
  if (geometry_dirty_) RebuildShape();
  rect_ = DeviceBounds();
  geometry_dirty_ = 0;
  if (dc == nullptr || dc->canvas == nullptr || dc->transformation == nullptr) return;
  // Both white symbols go under both blue ones. If the white markers were drawn after the blue
  // line, they would cover it at every point.
  outer_line_.Draw(*dc, shape_);
  outer_marker_.Draw(*dc, shape_);
  inner_line_.Draw(*dc, shape_);
  inner_marker_.Draw(*dc, shape_);
}

bool MeasureElement::OnMouseMove(const PointF* p, uint32_t, bool, bool) {
  if (points_.empty() || transform_ == nullptr) return true;
  double xy[2];
  transform_->DeviceToMap(1, xy, p);
  // Overwrites the last pair, the moving point; the points already fixed stay as they are.
  points_[points_.size() - 2] = xy[0];
  points_[points_.size() - 1] = xy[1];
  geometry_dirty_ = 1;
  UpdateLengths();
  RefreshArea();
  return true;
}

// The new point takes the place of the moving point and is followed by a copy of itself as the new
// moving point. From an empty list, adding (10, 20) gives 10, 20, 10, 20; adding (30, 40) then
// gives 10, 20, 30, 40, 30, 40.
void MeasureElement::AddPoint(double x, double y) {
  if (!points_.empty()) points_.resize(points_.size() - 2);
  points_.insert(points_.end(), {x, y, x, y});
  geometry_dirty_ = 1;
  RefreshArea();
  UpdateLengths();
}

// Removes the last fixed point but keeps the moving one: 10, 20, 30, 40, 50, 60 becomes 10, 20,
// 50, 60. When the only fixed point goes, the moving point is dropped too, since it would have
// nothing to connect to.
void MeasureElement::RemoveLastPoint() {
  if (points_.empty()) return;
  const double mx = points_[points_.size() - 2], my = points_[points_.size() - 1];
  points_.resize(points_.size() - 2);
  if (!points_.empty()) points_.resize(points_.size() - 2);
  if (!points_.empty()) points_.insert(points_.end(), {mx, my});
  erase_first_ = 1;
  geometry_dirty_ = 1;
  RefreshArea();
  UpdateLengths();
}

void MeasureElement::Clear() {
  points_.clear();
  erase_first_ = 1;
  geometry_dirty_ = 1;
  needs_repaint_ = 1;
  if (transform_ == nullptr) return;
  // With no points left, the area to repaint comes from rect_, where the line was last painted.
  RefreshArea();
  UpdateLengths();
}

void MeasureElement::RemoveMovingPoint() {
  if (!points_.empty()) points_.resize(points_.size() - 2);
  geometry_dirty_ = 1;
  RefreshArea();
}

// Adds a single pair, without the extra copy that AddPoint makes, and does not start a line: an
// empty list stays empty.
void MeasureElement::AppendPoint(double x, double y) {
  if (points_.empty()) return;
  points_.insert(points_.end(), {x, y});
  geometry_dirty_ = 1;
  RefreshArea();
}

// The points are in map coordinates, so panning, zooming or turning the view changes neither the
// shape nor the lengths, just the place on the screen.
void MeasureElement::OnTransformChanged(DisplayTransform*) { RefreshArea(); }

void register_measure_element_maker(ElementRegistry& registry) {
  registry.Register(u"MEASUREELEMENT", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (a.transform == nullptr) return nullptr;
    // The outer line is 2.0 wide and the inner 1.0, which leaves a white edge of 0.5 on each side
    // of the blue.
    return std::make_unique<MeasureElement>(a.transform, 2.0, 1.0, 3.0, 2.0);
  });
}

}  // namespace Pexlor::UI
