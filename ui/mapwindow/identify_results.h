// `IdentifyResults`: the map window's features under the last identify click, best first
// (`MapObject::Identify`'s order). A click within 0.00001 map units of the last one on both
// axes keeps the list without asking the map again; anything that can change what lies
// under a point (a refresh of the map, a layer shown or hidden, a pushpin written, another
// document) forgets the point, so the next click always asks again. The left panel reads the
// hits through `Count` and `Get`. User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "map/identify_hit.h"

class DisplayTransform;
class MapObject;

namespace Pexlor::UI {

class IdentifyResults {
 public:
  static constexpr double kSamePoint = 0.00001;

  IdentifyResults();
  virtual ~IdentifyResults() = default;
  virtual int32_t Count() const { return static_cast<int32_t>(hits_.size()); }
  // The hit at `index`, which must be below `Count()`.
  virtual const IdentifyHit& Get(int32_t index) const { return hits_[static_cast<size_t>(index)]; }

  // Fills the list with the features at (x, y) in the view's map units, identified with the
  // map's reference scale in place of the view's; true when there is a hit.
  bool QueryAt(double x, double y, DisplayTransform& view, MapObject& map);
  // Empties the list and forgets the last point.
  void Forget();

  const std::vector<IdentifyHit>& hits() const { return hits_; }
  // How many times the map was asked (for tests).
  uint32_t queries() const { return queries_; }

 private:
  std::vector<IdentifyHit> hits_;
  double last_x_;
  double last_y_;
  uint32_t queries_ = 0;
};

}  // namespace Pexlor::UI
