/*
 * Blinks a feature by working out which client pixels it covers and then inverting just those on
 * the window, twice. `read_shape` fetches the geometry, `flash_sizes` gets circle and pen sizes
 * from the symbol the layer's assigner picks, and the shape is painted into an off-screen mask
 * whose bright pixels become a list of positions. Both passes run over that one list, which is why
 * the second undoes the first. Nothing reaches the window until the list is known to hold
 * something, so every early return leaves the picture alone.
 */
#include "ui/mapwindow/flash_feature.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "core/variant.h"
#include "draw/display_transform.h"
#include "draw/gdi_canvas.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/soft_device_context.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "map/renderer.h"
#include "map/symbol_assigner.h"
#include "map/feature_layer.h"

namespace Pexlor::UI {

namespace {

// The feature's shape in the view's reference, or false.
bool read_shape(FeatureLayer* layer, DisplayTransform* view, int64_t id, sunvex::shp_t& shape, std::string* error) {
  if (!read_feature_shape(*layer, id, shape, error)) return false;
  GeoDatabase::FeatureClass* fc = layer->GetFeatureClass();
  // The view's reference is the target and the feature class's the source; the shape is changed in
  // place, ready for `ShapeToDevice`.
  GeoDatabase::SpatialReference::TransformShape(view->spatial_reference, fc->Geo().spatial_reference, shape);
  return true;
}

// The largest device size of the markers (or the widths of the lines) in `symbol`: itself,
// or the layers of a stack; 0 when none.
float largest_symbol_size(Symbol* symbol, int32_t type, const DisplayTransform& view) {
  if (symbol == nullptr) return 0;
  std::vector<Symbol*> parts;
  // One level of a stack is opened. Parts that are not of the requested type are skipped below, so
  // the same symbol can be asked for its markers and then for its lines.
  if (auto* stack = query_type<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol)) {
    for (int32_t i = 0; i < stack->Count(); ++i) parts.push_back(stack->Child(i));
  } else {
    parts.push_back(symbol);
  }
  float largest = 0;
  for (Symbol* part : parts) {
    if (part == nullptr) continue;
    double mm = 0;
    if (type == type_ids::kMarkerSymbol) {
      auto* marker = query_type<MarkerSymbol>(part, type_ids::kMarkerSymbol);
      if (marker == nullptr) continue;
      mm = marker->Size;
    } else {
      auto* line = query_type<LineSymbol>(part, type_ids::kLineSymbol);
      if (line == nullptr) continue;
      mm = line->Width;
    }
    const float px = symbol_size_to_device(part->ScaleDependent, mm, &view);
    // An infinite size would win the maximum and give a circle or pen without bounds. Layers of 4
    // and 9 pixels give 9; negative sizes never beat the starting 0.
    if (std::isfinite(px)) largest = std::max(largest, px);
  }
  return largest;
}

// The feature's symbol as its layer's first shape renderer assigns it, or null. The layer
// belongs to the user-interface thread's map copy, whose assigners only this thread uses.
Symbol* feature_symbol(FeatureLayer& layer, int64_t id) {
  ShapeRenderer* renderer = nullptr;
  // The condition on `renderer` ends the search at the first match; renderers of other kinds leave
  // it null and are passed over.
  for (int32_t i = 0; i < layer.RendererCount() && renderer == nullptr; ++i)
    renderer = query_type<ShapeRenderer>(layer.RendererAt(i), map_type_ids::kShapeRenderer);
  SymbolAssigner* assigner = renderer != nullptr ? renderer->GetAssigner() : nullptr;
  GeoDatabase::FeatureClass* fc = layer.GetFeatureClass();
  if (assigner == nullptr || fc == nullptr) return nullptr;
  try {
    FieldSet fields;
    // The assigner names the fields it needs to choose a symbol, and the query below fetches just
    // these and the object id, for this one feature.
    assigner->PrepareFields(fields);
    GeoDatabase::QueryFilter filter;
    filter.ObjectIds.insert(id);
    filter.SubFields.insert(fc->OIDFieldName());
    for (const sunvex::str_t& f : fields) filter.SubFields.insert(f);
    GeoDatabase::CursorRef cursor(fc, fc->OpenCursor(&filter));
    if (!cursor || !cursor->Reset() || !cursor->MoveNext()) return nullptr;
    // The assigner reads the cursor's current row, hence the `MoveNext` before it. The caller uses
    // the returned pointer after the cursor has gone, so it must stay valid without it.
    return assigner->SymbolFor(*cursor.get());
  } catch (const std::exception&) {
    // A failed query costs only the symbol: null leads to the default sizes and the flash still
    // takes place.
    return nullptr;
  }
}

}  // namespace

FlashSizes flash_sizes(FeatureLayer& layer, const DisplayTransform& view, int64_t feature_id) {
  FlashSizes sizes;
  Symbol* symbol = feature_symbol(layer, feature_id);
  const float marker = largest_symbol_size(symbol, type_ids::kMarkerSymbol, view);
  const float line = largest_symbol_size(symbol, type_ids::kLineSymbol, view);
  if (marker > 0) sizes.marker = marker;
  // A pen of 7.8 pixels becomes 7 + 2 = 9, and one of 0.4 still gets 2. A size of 0 means nothing
  // was found and keeps the default.
  if (line > 0) sizes.line = std::trunc(line) + 2;
  return sizes;
}

bool flash_feature(platform::WindowSystem& system, platform::WindowId window, FeatureLayer* layer,
                   DisplayTransform* view, int64_t feature_id, Canvas* image, std::string* error) {
  if (layer == nullptr || view == nullptr || !system.is_window(window)) return false;
  sunvex::shp_t shape;
  if (!read_shape(layer, view, feature_id, shape, error)) return false;
  const int32_t kind = shape.general_type();
  // 50 is stroked as a line and 51 filled as a polygon; 52 and 53 are both drawn as circles, but
  // only 52 gets the longer pause.
  if (kind < 50 || kind > 53) return false;
  const FlashSizes sizes = flash_sizes(*layer, *view, feature_id);

  // The covered pixels: the shape drawn aliased-enough in white on black, then thresholded.
  const platform::DcRect client = system.client_rect(window);
  const int32_t w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0) return false;
  // The mask has the client area's size, so its coordinates serve unchanged on the window. The
  // scan below relies on its 4 bytes per pixel.
  platform::MemorySurface mask(w, h, platform::PixelLayout::Rgb32());
  {
    SoftDeviceContext dc(mask);
    GdiCanvas canvas(dc);
    canvas.BeginDraw();
    const RectF all{0, 0, static_cast<float>(w), static_cast<float>(h)};
    canvas.Clear(0xFF000000u, &all);
    Pen pen;
    pen.colour = 0xFFFFFFFFu;
    pen.width = sizes.line;
    Pen none(true);
    Brush white;
    white.colour = 0xFFFFFFFFu;
    PointF* points = nullptr;
    int32_t* counts = nullptr;
    int32_t parts = 0;
    // The view owns both arrays until `ReleaseShapeBuffers`, so all drawing from them comes before
    // that call. The points of all parts lie one after another: with counts of 4 and 3, the second
    // part starts at index 4, which `at` keeps track of.
    view->ShapeToDevice(shape, &points, &counts, &parts);
    int32_t at = 0;
    // A polygon is filled as a whole, so that its holes stay uncovered.
    if (kind == 51 && parts > 0) canvas.DrawPolyPolygon(&none, &white, points, counts, parts);
    for (int32_t p = 0; p < parts && kind != 51; ++p) {
      const int32_t n = counts[p];
      if (kind == 50) {
        canvas.DrawPolyline(&pen, points + at, n);
      } else {
        const float r = sizes.marker / 2.0f;
        for (int32_t i = 0; i < n; ++i) {
          // Centres are cut to whole pixels: a point at (20.7, 31.2) with size 10 covers x from 15
          // to 25 and y from 26 to 36.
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
    // White on black leaves the colour channels equal, so testing one of them is enough.
    for (int32_t x = 0; x < w; ++x)
      if (row[4 * x + 1] >= 128) spans.emplace_back(y, x);
  }
  if (spans.empty()) return false;

  // The clean picture has to go up before the first inversion; shown between the passes, it would
  // make the second one leave the feature inverted.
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
      // The positions are used below without further checks, so the surface must be at least as
      // large as the mask and have 4 bytes per pixel.
      if (surface.width() < w || surface.height() < h || surface.layout().bits_per_pixel != 32) return;
      for (const auto& [y, x] : spans) {
        uint8_t* px = surface.display_row(y) + 4 * x;
        // A channel of 0x30 becomes 0xCF in the first pass and 0x30 again in the second. The
        // fourth byte is left alone.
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
