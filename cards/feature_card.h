// Feature cards: the HTML page the identify callout shows for one feature.
//
// The card's template is the layer's "TEMPLATE" property when it is a non-empty text,
// otherwise the default card (`default_card_template`): the visible fields of the feature's
// table of the kinds String, Integer, Double, Short, Float, OID, Date and GUID, in table
// order, each a row of its alias and its value (links for web addresses and file paths,
// every other text HTML-escaped). The template runs through the script host; on success the
// output is loaded into the panel, on failure the panel keeps its document.
#pragma once

#include <cstdint>

#include "core/str.h"

class FeatureLayer;
class HtmlPanel;
class MapObject;

namespace Pexlor::Cards {

// The built-in default template (built once per process).
const sunvex::str_t& default_card_template();

// The template the card of `layer` uses.
sunvex::str_t card_template_of(FeatureLayer* layer);

// Builds the card of feature `object_id` of `layer` and loads it into `panel` (null: the
// card is built and dropped). True when the template ran.
bool build_feature_card(FeatureLayer* layer, HtmlPanel* panel, MapObject* map, int64_t object_id);

}  // namespace Pexlor::Cards
