// `MeasureElement` (type id 7015, element "MEASUREELEMENT"): the line the user measures over
// the map, and its two lengths: the total of the clicked segments and the segment from the
// last clicked point to the pointer (ui/mapwindow/measure_text.h says how they are measured).
//
// Points are map coordinates of the view's display transformation. While the line is not
// empty its last point follows the pointer (the moving point); the first click gives two
// equal points. The map window feeds it: `AddPoint` for a click, `OnMouseMove` for the
// pointer in measure mode, `RemoveLastPoint` for Backspace and Delete, `Clear` for the info
// panel's clear button, `RemoveMovingPoint` when measuring ends (the clicked points stay
// drawn) and `AppendPoint` when it starts again (the line goes on from its last point).
//
// Drawing: a white line 2 mm wide under a blue one 1 mm wide, white dots of 3 mm under blue
// dots of 2 mm at every point (the constructor's four sizes). The element's rectangle is the
// points' device bounds grown by 10 pixels; every change invalidates the union of the
// bounds of the last paint and the new ones, without erasing, so the old and the new line
// are both repainted. A change of the view's extent or rotation does the same.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/canvas.h"
#include "core/shape.h"
#include "draw/display_transform.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/mapwindow/measure_text.h"

namespace Pexlor::UI {

class ElementRegistry;

class MeasureElement : public PrintableElement {
 public:
  // Sizes in millimetres; the window passes (2.0, 1.0, 3.0, 2.0).
  MeasureElement(DisplayTransform* transform, double outer_line_width, double inner_line_width,
                 double outer_marker_size, double inner_marker_size);
  ~MeasureElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kMeasureElement; }

  // --- element operations ---
  RectF GetRect() override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;

  // --- what the map window calls (map coordinates) ---
  void AddPoint(double x, double y);
  void RemoveLastPoint();
  void Clear();
  void RemoveMovingPoint();
  void AppendPoint(double x, double y);

  // The lengths: in metres when the map has a spatial reference or a units code, else in
  // map units.
  double total_length() const { return total_; }
  double last_length() const { return last_; }
  // The points as (x, y) pairs, the moving point last.
  const std::vector<double>& points() const { return points_; }
  size_t point_count() const { return points_.size() / 2; }
  // The points' device bounds grown by the margin; empty without points.
  RectF DeviceBounds() const;
  bool geometry_dirty() const { return geometry_dirty_ != 0; }
  const sunvex::shp_t& shape() const { return shape_; }

 private:
  void UpdateLengths();
  void RebuildShape();
  void RefreshArea();
  void OnTransformChanged(DisplayTransform* transform);

  RectF rect_ = RectF::EmptyValue();
  uint8_t needs_repaint_ = 0;
  DisplayTransform* transform_;
  std::vector<double> points_;
  sunvex::shp_t shape_;
  uint8_t geometry_dirty_ = 0;
  double total_ = 0;
  uint8_t erase_first_ = 0;
  double last_ = 0;
  SimpleMarkerSymbol inner_marker_;
  SimpleMarkerSymbol outer_marker_;
  SimpleLineSymbol inner_line_;
  SimpleLineSymbol outer_line_;
  float bounds_margin_ = 10.0f;
  const GeoDatabase::SpatialReference* geographic_;
  std::vector<double> geographic_points_;  // reprojection scratch
};

// Registers the maker of "MEASUREELEMENT" (only with a display transformation).
void register_measure_element_maker(ElementRegistry& registry);

}  // namespace Pexlor::UI
