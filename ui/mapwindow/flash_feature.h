// `flash_feature`: blinks one feature of a layer on the map window, as the identify click
// and a double-clicked search hit do. The feature's shape, reprojected into the view's
// reference and converted to device pixels, is drawn twice in exclusive-or over the
// window's picture (every covered pixel's colour channels inverted), each drawing shown at
// once (`WindowSystem::direct_draw`) and followed by a pause: 300 ms for a point, 200 ms
// for other shapes. The second drawing restores every pixel, so the picture afterwards is
// the one before.
//
// A point or multipoint is a circle of 10 pixels across per point; a polygon is filled (its
// holes left out); a
// polyline is drawn with a pen 10 pixels wide. Covered pixels are those the aliased shape
// covers by at least half. A missing feature class, a feature that is not found and a value
// that is not a shape draw nothing. When `image` is given it is shown over the whole client
// area first (the map's picture without any earlier flash).
//
// User-interface thread only; blocks the thread for the two pauses.
#pragma once

#include <cstdint>
#include <string>

#include "core/canvas.h"
#include "platform/window.h"

class DisplayTransform;
class FeatureLayer;

namespace Pexlor::UI {

inline constexpr uint32_t kFlashPointPauseMs = 300;
inline constexpr uint32_t kFlashPauseMs = 200;
inline constexpr int32_t kFlashMarkerSize = 10;
inline constexpr int32_t kFlashLineWidth = 10;

// The size of a point's flash circle and the width of a line's flash pen, in pixels: the
// largest marker (line) of the feature's symbol as the layer's first shape renderer assigns
// it, the line's width rounded down plus 2; 10 each where no such symbol is found.
struct FlashSizes {
  float marker = static_cast<float>(kFlashMarkerSize);
  float line = static_cast<float>(kFlashLineWidth);
};
FlashSizes flash_sizes(FeatureLayer& layer, const DisplayTransform& view, int64_t feature_id);

// Returns true when the feature was drawn (twice). When its shape could not be read (a
// damaged page) and `error` is given, that receives the engine's text for the caller to tell.
bool flash_feature(platform::WindowSystem& system, platform::WindowId window, FeatureLayer* layer,
                   DisplayTransform* view, int64_t feature_id, Canvas* image = nullptr, std::string* error = nullptr);

}  // namespace Pexlor::UI
