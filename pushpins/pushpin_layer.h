// The pushpin layer: a feature layer over the pushpin table, recognised everywhere by its
// property "EXTTYPE", the text "BOOKMARKS". Its display field is NAME; it has two
// renderers, in this order: a label renderer of NAME whose text symbols (by TYPE 0-9) are
// drawn in the pin's colour on an opaque white halo of 0.1 mm, and a shape renderer whose
// picture markers (by TYPE 0-9) are the ten pins, each 0.55 x the picture's width in
// millimetres (at the display's DPI) wide and moved right by 0.2 x that size. The layer's
// symbol margin is the last marker's size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/str.h"
#include "map/feature_layer.h"
#include "map/layer_collection.h"
#include "pushpins/pin_set.h"

namespace Pexlor::Pushpins {

inline constexpr char16_t kPushpinExtType[] = u"BOOKMARKS";

// The marker size (mm) of a picture `width` pixels wide at `dpi` (0: the pixel count).
double pushpin_marker_size(int32_t width, double dpi);

// The layer over `table` (may be null: bound later) named `name`.
std::unique_ptr<FeatureLayer> make_pushpin_layer(GeoDatabase::FeatureClass* table, const PinSet& pins, double dpi,
                                                 const sunvex::str_t& name);

// True for a feature layer whose "EXTTYPE" is the text "BOOKMARKS".
bool is_pushpin_layer(MapLayer* layer);
// The first pushpin layer of the collection, groups searched depth first; null when none.
FeatureLayer* find_pushpin_layer(const LayerCollection& layers);

// Names the layer `caption` and gives the pushpin table's columns their captions through
// `translate` (DESCRIPTIO, NAME, UP_DATE, CR_DATE, LAT and LON shown, LAT and LON with six
// decimals; every other column hidden).
void caption_pushpin_columns(FeatureLayer& layer, GeoDatabase::FeatureClass* table,
                             const std::function<sunvex::str_t(const char16_t*)>& translate);

}  // namespace Pexlor::Pushpins
