#include "ui/mapwindow/identify_results.h"

#include <cmath>
#include <limits>

#include "draw/display_transform.h"
#include "map/map_object.h"

namespace Pexlor::UI {

IdentifyResults::IdentifyResults() { Forget(); }

void IdentifyResults::Forget() {
  hits_.clear();
  // NaN never compares near anything, so the next query always runs.
  last_x_ = std::numeric_limits<double>::quiet_NaN();
  last_y_ = std::numeric_limits<double>::quiet_NaN();
}

bool IdentifyResults::QueryAt(double x, double y, DisplayTransform& view, MapObject& map) {
  if (std::fabs(x - last_x_) < kSamePoint && std::fabs(y - last_y_) < kSamePoint) return !hits_.empty();
  last_x_ = x;
  last_y_ = y;
  hits_.clear();
  ++queries_;
  // Symbol sizes follow the map's reference scale while identifying, as they do when drawing.
  const double saved = view.reference_scale;
  view.reference_scale = map.GetReferenceScale();
  map.Identify(hits_, x, y, view);
  view.reference_scale = saved;
  return !hits_.empty();
}

}  // namespace Pexlor::UI
