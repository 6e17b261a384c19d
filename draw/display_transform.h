// `DisplayTransform`: the map-to-device transformation of one drawing surface. Map
// coordinates are doubles in the map's units; device coordinates are floats in pixels with
// y growing downwards. It carries the device rectangle, the map centre, the scale and the
// resolution (map units per device unit, from the scale, the DPI and the map units), the
// rotation in degrees (positive turns the map clockwise on the device), the units code, the
// reference scale at which symbol sizes are true and an optional tilted perspective.
//
// Forward matrix F (map offset -> device offset), with k = 1 / resolution and t the rotation:
//   [ k cos t   k sin t ]
//   [ k sin t  -k cos t ]      (a scaled rotation followed by the flip of the y axis)
// The inverse matrix is the exact inverse of F. Single points and rectangles converted to
// the device are clamped to +-500000; shape conversion and `DeviceToMap` are not clamped.
//
// Tilted view: the plane is seen from 20 degrees (sine 0.3420, cosine 0.9397, kept as the
// integers 3420 and 9397 in ten-thousandths), with h2 = trunc(2 x device height) as the
// eye distance. A device offset (u, v) from the device centre, with u clamped to [-h2, h2],
// v to [-2 h2, h2] and Y = -v, becomes
//   A = trunc(Y 3420 / 10000), B = trunc(Y 9397 / 10000)   (B + 1 when h2 + B = 0)
//   K = trunc(h2 10000 / (h2 + B))
//   u' = round(trunc(u) K / 10000),  v' = -round(K A / 10000)
// where round(q / 10000) adds 5000 to a positive q, subtracts 5000 from q <= 0 and divides
// truncating towards zero; all of it in integers. The inverse recovers Y from Y' through
// D = trunc(3420 h2 - 9397 Y'), Yr = trunc(trunc(Y') 3420 h2 / D), X0 = trunc(9397 Yr / 3420),
// R = sign(Y') floor(sqrt(X0^2 + Yr^2)); v = -R, and u = round(trunc(u') M / 10000) with
// M = trunc((X0 + h2) 10000 / h2), except that u' is kept when h2 is 0 or |R| or |u'| is
// beyond 4 h2. A point at or above the horizon (D <= 0) has no inverse: its offsets are
// kept as they are. The device centre stays where it is; points further up draw closer to
// the centre line. The conversions read the `tilted` field itself.
//
// No lock: each render thread draws through a transform of its own.
#pragma once

#include <cstdint>

#include "core/bbox.h"
#include "core/delegate.h"
#include "core/event.h"
#include "core/point_rect.h"
#include "core/shape.h"

namespace Pexlor::GeoDatabase {
class SpatialReference;
}

// `metres` expressed in the units of a units code (0 unknown and any other code: unchanged;
// 1 inches, 2 points, 3 feet, 4 yards, 5 miles, 6 nautical miles, 7 millimetres,
// 8 centimetres, 9 metres, 10 kilometres, 11 decimal degrees, 12 decimetres).
double metres_to_units(int32_t code, double metres);

// The central angle in radians between two points given as latitude and longitude in
// radians (the spherical law of cosines); equal points give 0.
double spherical_distance(double lat1, double lon1, double lat2, double lon2);
// The great-circle distance in metres between two points given in degrees, at
// 111194.8742964 metres per degree of arc.
double spherical_distance_deg(double lat1, double lon1, double lat2, double lon2);

class DisplayTransform {
 public:
  using changed_event = event_t<Pexlor::delegate1_t<DisplayTransform*>>;

  DisplayTransform(const RectF& device, int32_t units, double dpi, double scale);
  DisplayTransform(const DisplayTransform&) = delete;
  DisplayTransform& operator=(const DisplayTransform&) = delete;
  virtual ~DisplayTransform() = default;

  virtual bool IsTilted() const { return tilted; }
  virtual void SetTilted(bool on) { tilted = on; }

  // True when the units code is set and the reference scale is not 0.
  bool HasReferenceScale() const { return units != 0 && reference_scale != 0; }
  // One inch in map units (units 0 counts as centimetres).
  double InchInMapUnits() const;

  // resolution = one inch in map units x scale / DPI; then the matrices.
  void UpdateResolution();
  // The forward and inverse matrices from resolution and rotation; then the visible extent.
  void UpdateMatrices();
  // The map box covered by the device rectangle.
  void UpdateVisibleExtent();

  // Stores a changed rotation and recomputes; always raises `rotation_changed`.
  void SetRotation(double degrees);
  void SetDpi(double value);
  // Moves the map centre; a positive scale that differs is taken too. Raises `extent_changed`.
  void SetCentreAndScale(double x, double y, double new_scale);
  // Shows the whole extent in the device rectangle (rotation kept); nothing for an extent
  // that is not finite or has no width or height, or for an empty device rectangle.
  void FitExtent(const sunvex::bbox_t& extent);
  // Mode 0: the new device rectangle shows more or less of the map at the same resolution
  // and centre. Mode 1 keeps what is shown: the scale follows the shorter side (signed
  // widths and heights: from the empty value (0, 0, -1, -1) the scale is multiplied by
  // -1 / the new side), and from a rectangle whose shorter side is 0 the previous visible
  // extent is fitted again; where neither applies it acts as mode 0. Other modes change
  // nothing. Always raises `device_rect_changed`.
  void SetDeviceRect(const RectF& rect, int32_t mode);
  // The owner's whole window rectangle, kept for it; the transformation does not use it.
  void SetFrameRect(const RectF& rect) { frame_rect = rect; }

  // `xy` holds n (x, y) map pairs; device points are clamped to +-500000.
  void MapToDevice(const double* xy, int32_t n, PointF* out) const;
  // Writes n (x, y) map pairs; not clamped.
  void DeviceToMap(int32_t n, double* out_xy, const PointF* in) const;
  RectF MapRectToDevice(const sunvex::bbox_t& box) const;

  // The device points of a whole shape (not clamped), consecutive duplicates dropped, in two
  // scratch arrays of the calling thread taken at this transform's next nesting level:
  // `*points` gets the points of all parts one after another, `*counts` each part's count
  // and `*parts` the part total (points and multipoints are one part). Polyline parts keep
  // at least 2 points, polygon rings 4. The caller hands the level back with
  // `ReleaseShapeBuffers` when it has finished with both arrays.
  void ShapeToDevice(const sunvex::shp_t& shape, PointF** points, int32_t** counts, int32_t* parts);
  void ReleaseShapeBuffers();
  // One part: the number of device points written to `out` (room for max(n, 4) points).
  int32_t ShapePointsToDevice(const double* xy, int32_t n, PointF* out, int32_t general_type) const;

  changed_event device_rect_changed;
  changed_event dpi_changed;
  changed_event rotation_changed;
  changed_event reference_changed;
  changed_event extent_changed;

  sunvex::bbox_t visible_extent;
  RectF device_rect;
  double reference_scale = 0;
  double scale = 1;
  double resolution = 1;
  double dpi = 96;
  int32_t units = 0;
  double rotation = 0;
  // The map's coordinate system (shared, from the geodata layer's cache; not owned).
  Pexlor::GeoDatabase::SpatialReference* spatial_reference = nullptr;
  double inverse[4] = {0, 0, 0, 0};
  double forward[4] = {0, 0, 0, 0};
  double centre[2] = {0, 0};
  float device_centre[2] = {0, 0};
  bool tilted = false;
  RectF frame_rect;
  int32_t points_key = kPointsKeyBase;
  int32_t parts_key = kPartsKeyBase;

  static constexpr int32_t kPointsKeyBase = 10000;
  static constexpr int32_t kPartsKeyBase = 20000;
};
