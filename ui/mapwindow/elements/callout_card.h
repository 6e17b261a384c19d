// `CalloutCard`: the feature's card inside an identify callout, as the callout sees it: an
// HTML view that takes pointer input in its own coordinates, is resized to whole pixels,
// draws into a canvas that has a device surface, scrolls, and says when a link is entered,
// left or clicked and when its picture changed. The map window makes one per callout through
// a `CalloutCardFactory`; the program's factory puts the feature card of the layer's template
// in an HTML panel, tests give fakes. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/canvas.h"
#include "core/str.h"

class FeatureLayer;
class MapObject;

namespace Pexlor::UI {

class CalloutCard {
 public:
  virtual ~CalloutCard() = default;
  // Builds the card of feature `id` of `layer` on `map` and shows it.
  virtual void Load(FeatureLayer* layer, MapObject* map, int64_t feature_id) = 0;
  // Pointer input, in the card's own pixels.
  virtual void MouseDown(PointF p) = 0;
  virtual void MouseMove(PointF p) = 0;
  virtual void MouseUp(PointF p) = 0;
  virtual void Resize(int32_t width, int32_t height) = 0;
  // Draws the card with its top left at (x, y); a canvas without a device surface gets
  // nothing.
  virtual void Draw(Canvas* canvas, int32_t x, int32_t y) = 0;
  // Moves the content with the pointer: a positive dy shows what lies above.
  virtual void ScrollBy(int32_t dx, int32_t dy) = 0;
  // The scroll bars' thumb border and fill (red in the low byte) and their width.
  virtual void SetScrollBarLook(uint32_t thumb_border, uint32_t thumb_fill, int32_t width) = 0;

  std::function<void(const sunvex::str_t& url)> navigated;
  std::function<void()> link_entered;
  std::function<void()> link_left;
  std::function<void()> refreshed;
};

using CalloutCardFactory = std::function<std::unique_ptr<CalloutCard>()>;

}  // namespace Pexlor::UI
