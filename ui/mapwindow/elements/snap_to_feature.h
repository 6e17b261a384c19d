// Where an identify callout's tail points: the clicked point moved onto the clicked feature
// as the user sees it. A point feature gives its point; a line the nearest point of its
// outline on the screen; a polygon the click when it lies inside (even-odd rule), else the
// nearest point of its boundary. Distances are device pixels of the view, so "nearest" is
// what looks nearest; the feature's points are reprojected from its feature class's
// reference into the view's first. A feature that is not found, cannot be read, or is a
// multipoint or multipatch leaves the click where it is. Points are map units of the view.
#pragma once

#include <cstdint>
#include <string>

#include "core/shape.h"

class DisplayTransform;

namespace Pexlor::GeoDatabase {
class FeatureClass;
}

namespace Pexlor::UI {

struct MapPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

// The anchor for feature `id` of `fc` clicked at `click`; the click without a feature class.
// When the shape could not be read (a damaged page) and `error` is given, that receives the
// engine's text (the click is answered then).
MapPoint snap_to_feature(GeoDatabase::FeatureClass* fc, int64_t id, const DisplayTransform& view, MapPoint click,
                         std::string* error = nullptr);

// The point of the shape's parts nearest to the click on the screen: each part's vertices and
// the segments of its open chain (a closing segment is reached only through its two end
// vertices). The click when the shape has no point that reaches the screen.
MapPoint nearest_screen_point_on_shape(GeoDatabase::FeatureClass* fc, const sunvex::shp_t& shape,
                                       const DisplayTransform& view, MapPoint click);

// Whether the click lies inside the polygon on the screen, by the even-odd rule over every
// ring (each closed back to its first vertex).
bool point_in_polygon_on_screen(GeoDatabase::FeatureClass* fc, const DisplayTransform& view,
                                const sunvex::shp_t& polygon, MapPoint click);

}  // namespace Pexlor::UI
