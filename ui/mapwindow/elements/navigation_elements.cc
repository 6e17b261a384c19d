/*
 * Fills an element registry with makers: functions without captures that turn an `ElementMakeArgs`
 * into a finished element, or into null when something it needs is absent. Each maker tests its
 * inputs first, then loads pictures or fills a record, then constructs, so a refused request loads
 * nothing. The caller owns the returned element. Beside the makers stand two helpers: one places
 * the slide bar, the other fits the whole map into a view.
 */
#include "ui/mapwindow/elements/navigation_elements.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/picture_helpers.h"
#include "core/wide_format.h"
#include "map/map_object.h"
#include "ui/mapwindow/elements/coords_element.h"
#include "ui/mapwindow/elements/north_arrow_element.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/elements/scale_bar_element.h"
#include "ui/mapwindow/elements/slide_bar_element.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace navigation_detail {

// Picture resources.
constexpr uint32_t kNorthArrowPicture = 243;
constexpr uint32_t kPlusPicture = 230;
constexpr uint32_t kMinusPicture = 231;
constexpr uint32_t kWorldPicture = 260;
constexpr uint32_t kOverviewCollapsedPicture = 236;
constexpr uint32_t kOverviewExpandedPicture = 237;

// Falls back to the view's transformation when the overlay context is null or has none. The result
// can still be null, so callers test it.
DisplayTransform* overlay_transform(const ElementMakeArgs& a) {
  if (a.overlay != nullptr && a.overlay->transformation != nullptr) return a.overlay->transformation;
  return a.transform;
}

// The empty sheet is static because a reference is returned: it has to outlive the call.
const StyleSheet& styles_of(const ElementMakeArgs& a) {
  static const StyleSheet empty;
  return a.styles != nullptr ? *a.styles : empty;
}

}  // namespace navigation_detail

double slide_bar_top() {
  return skin_size(u"UpperPanelHeight") + 12;
}

// The differences are tested for finiteness as well as for sign, which refuses NaN, infinite sides
// and a width that overflows. The strict comparisons refuse a flat extent, such as that of a
// single point. The view is touched only after all tests pass.
bool fit_full_extent(MapObject* map, DisplayTransform* view) {
  if (map == nullptr || view == nullptr) return false;
  const sunvex::bbox_t extent = map->GetFullExtent();
  const bool usable = extent.kind == sunvex::kBoxFinite && std::isfinite(extent.xmax - extent.xmin) &&
                      std::isfinite(extent.ymax - extent.ymin) && extent.xmax > extent.xmin &&
                      extent.ymax > extent.ymin && !view->device_rect.IsEmpty();
  if (!usable) return false;
  view->FitExtent(extent);
  return true;
}

void register_navigation_elements(ElementRegistry& registry) {
  using namespace navigation_detail;
  registry.Register(u"COORDSELEMENT", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    DisplayTransform* t = overlay_transform(a);
    if (!a.map_open || t == nullptr) return nullptr;
    return std::make_unique<CoordsElement>(t);
  });
  registry.Register(u"SCALEBAR", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    DisplayTransform* t = overlay_transform(a);
    if (!a.map_open || t == nullptr) return nullptr;
    return std::make_unique<ScaleBarElement>(t, 20, 7, 40, 20, 120);
  });
  // Unlike the two makers above there is no fallback to the view's transformation, because the
  // element takes the overlay context itself.
  registry.Register(u"NORTHARROW", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (!a.map_open || a.overlay == nullptr || a.overlay->transformation == nullptr) return nullptr;
    const std::unique_ptr<Bitmap> picture = sunvex::load_png_image(kNorthArrowPicture);
    // The element copies the bitmap, so the loaded one may be freed when the maker returns.
    return std::make_unique<NorthArrowElement>(a.fades, *picture, a.overlay, styles_of(a), a.first_tooltip());
  });
  registry.Register(u"SLIDEBAR", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (!a.map_open) return nullptr;
    SlideBarRecord r;
    r.plus = *sunvex::load_png_image(kPlusPicture);
    r.minus = *sunvex::load_png_image(kMinusPicture);
    r.world = *sunvex::load_png_image(kWorldPicture);
    r.x = 10;
    r.y = slide_bar_top();
    r.width = 48;
    // Three pictures 20 high would give 20 + 20 + 20 + 17 = 77.
    r.height = static_cast<double>(r.plus.height) + r.world.height + r.minus.height + 17;
    r.fades = a.fades ? 1 : 0;
    r.tooltip_base = a.first_tooltip();
    return std::make_unique<SlideBarElement>(styles_of(a), r);
  });
  registry.Register(u"OVERVIEW", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (!a.map_open || a.transform == nullptr || a.map_copy == nullptr) return nullptr;
    const std::unique_ptr<Bitmap> expanded = sunvex::load_png_image(kOverviewExpandedPicture);
    const std::unique_ptr<Bitmap> collapsed = sunvex::load_png_image(kOverviewCollapsedPicture);
    OverviewRecord r;
    r.fades = a.fades ? 1 : 0;
    r.collapsed = 1;
    // The record only borrows the two bitmaps: they are freed when the maker returns, so these
    // pointers are good only until then.
    r.expanded_picture = expanded.get();
    r.collapsed_picture = collapsed.get();
    r.tooltip_base = a.first_tooltip();
    auto overview = std::make_unique<OverviewElement>(r, a.map_copy, a.transform, styles_of(a));
    if (a.post) overview->SetPoster(a.post);
    return overview;
  });
}

}  // namespace Pexlor::UI
