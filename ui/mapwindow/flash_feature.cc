#include "ui/mapwindow/flash_feature.h"

#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "core/variant.h"
#include "draw/display_transform.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"

namespace Pexlor::UI {

namespace {

// The feature's shape in the view's reference, or false.
bool read_shape(FeatureLayer* layer, DisplayTransform* view, int64_t id, sunvex::shp_t& shape) {
  if (!read_feature_shape(*layer, id, shape)) return false;
  GeoDatabase::FeatureClass* fc = layer->GetFeatureClass();
  GeoDatabase::SpatialReference::TransformShape(view->spatial_reference, fc->Geo().spatial_reference, shape);
  return true;
}

}  // namespace

bool flash_feature(platform::WindowSystem& system, platform::WindowId window, FeatureLayer* layer,
                   DisplayTransform* view, int64_t feature_id, Canvas* image) {
  if (layer == nullptr || view == nullptr || !system.is_window(window)) return false;
  sunvex::shp_t shape;
  if (!read_shape(layer, view, feature_id, shape)) return false;
  const int32_t kind = shape.general_type();
  if (kind < 50 || kind > 53) return false;

  // The covered pixels: the shape drawn aliased-enough in white on black, then thresholded.
  const platform::DcRect client = system.client_rect(window);
  const int32_t w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0) return false;
  platform::MemorySurface mask(w, h, platform::PixelLayout::Rgb32());
  {
    SoftDeviceContext dc(mask);
    GdiCanvas canvas(dc);
    canvas.BeginDraw();
    const RectF all{0, 0, static_cast<float>(w), static_cast<float>(h)};
    canvas.Clear(0xFF000000u, &all);
    Pen pen;
    pen.colour = 0xFFFFFFFFu;
    pen.width = static_cast<float>(kFlashLineWidth);
    Pen none(true);
    Brush white;
    white.colour = 0xFFFFFFFFu;
    PointF* points = nullptr;
    int32_t* counts = nullptr;
    int32_t parts = 0;
    view->ShapeToDevice(shape, &points, &counts, &parts);
    int32_t at = 0;
    // A polygon is filled as a whole, so that its holes stay uncovered.
    if (kind == 51 && parts > 0) canvas.DrawPolyPolygon(&none, &white, points, counts, parts);
    for (int32_t p = 0; p < parts && kind != 51; ++p) {
      const int32_t n = counts[p];
      if (kind == 50) {
        canvas.DrawPolyline(&pen, points + at, n);
      } else {
        const float r = kFlashMarkerSize / 2.0f;
        for (int32_t i = 0; i < n; ++i) {
          const PointF c{std::trunc(points[at + i].x), std::trunc(points[at + i].y)};
          canvas.DrawEllipse(&none, &white, c.x - r, c.y - r, c.x + r, c.y + r);
        }
      }
      at += n;
    }
    view->ReleaseShapeBuffers();
    canvas.EndDraw();
  }
  std::vector<std::pair<int32_t, int32_t>> spans;  // (row, x) of every covered pixel
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = mask.display_row(y);
    for (int32_t x = 0; x < w; ++x)
      if (row[4 * x + 1] >= 128) spans.emplace_back(y, x);
  }
  if (spans.empty()) return false;

  if (image != nullptr) {
    system.direct_draw(window, client, [&](platform::MemorySurface& surface) {
      SoftDeviceContext dc(surface);
      GdiCanvas canvas(dc);
      canvas.BeginDraw();
      canvas.DrawCanvas(image, PointF{0, 0}, RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, false);
      canvas.EndDraw();
    });
  }
  const uint32_t pause = kind == 52 ? kFlashPointPauseMs : kFlashPauseMs;
  for (int pass = 0; pass < 2; ++pass) {
    system.direct_draw(window, client, [&](platform::MemorySurface& surface) {
      if (surface.width() < w || surface.height() < h || surface.layout().bits_per_pixel != 32) return;
      for (const auto& [y, x] : spans) {
        uint8_t* px = surface.display_row(y) + 4 * x;
        px[0] ^= 0xFF;
        px[1] ^= 0xFF;
        px[2] ^= 0xFF;
      }
    });
    system.sleep_ms(pause);
  }
  return true;
}

}  // namespace Pexlor::UI
