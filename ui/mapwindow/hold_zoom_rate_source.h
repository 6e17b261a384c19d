// `HoldZoomRateSource`: what the map window reads from the slide bar while one of its zoom
// buttons is held. The window finds the element named "SLIDEBAR" that answers type id 7006
// and implements this interface, and reads `HoldZoomRate` on every 25 ms hold-zoom tick:
// the scale is multiplied by rate / 10 + 1 per tick (-0.5 while plus is held gives 0.95,
// +0.5 while minus is held gives 1.05).
#pragma once

namespace Pexlor::UI {

class HoldZoomRateSource {
 public:
  virtual ~HoldZoomRateSource() = default;
  // The hold-zoom rate: 0 at first, -0.5 after plus was pressed, +0.5 after minus.
  virtual double HoldZoomRate() const = 0;
};

}  // namespace Pexlor::UI
