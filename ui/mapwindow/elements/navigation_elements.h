// The makers of the map window's navigation elements, by element name:
//
// | name            | class               | made from (`ElementMakeArgs`)                      | tooltip keys from `tooltip_base` |
// |-----------------|---------------------|----------------------------------------------------|----------------------------------|
// | "COORDSELEMENT" | `CoordsElement`     | the overlay context's transformation               | none |
// | "SCALEBAR"      | `ScaleBarElement`   | that transformation, 20, 7, 40, 20, 120            | none |
// | "NORTHARROW"    | `NorthArrowElement` | fades, PNG 243, the overlay context, the styles    | "northarrow_tooltip" |
// | "SLIDEBAR"      | `SlideBarElement`   | the styles; (10, "UpperPanelHeight" + 12), 48 wide, the three picture heights + 17 high; PNG 230, 231, 260; fades | "slidebar_plus", "slidebar_fullmap", "slidebar_minus" |
// | "OVERVIEW"      | `OverviewElement`   | 210 x 150, at most 360 x 270, 17 x 17 box, inset 3, fades, collapsed; PNG 237, 236; the overview map copy, the view's transformation, the styles, the poster | "overview_resize", "overview_button" |
//
// Each maker makes nothing before a map is open (or without what its element needs: a
// transformation; the overview also its map copy). Pictures come from the program's
// resources: a missing one throws Pexlor::UserMessageException ("Can't load resource").
#pragma once

#include "ui/mapwindow/elements/element_registry.h"

class DisplayTransform;
class MapObject;

namespace Pexlor::UI {

// Registers the five makers (replacing earlier ones of those names).
void register_navigation_elements(ElementRegistry& registry);

// The slide bar's top: 12 below the upper panel, whose height is the skin size
// "UpperPanelHeight".
double slide_bar_top();

// The world button's zoom (`MapWnd::ZoomFullExtent` before it renders again): the map's full
// extent fitted into the view's transformation, rotation kept. False, the view unchanged,
// without a map or a transformation, or when the map has no usable extent.
bool fit_full_extent(MapObject* map, DisplayTransform* view);

}  // namespace Pexlor::UI
