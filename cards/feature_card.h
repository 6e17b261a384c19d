// Feature cards: the HTML page the identify callout shows for one feature.
//
// The card's template is the layer's "TEMPLATE" property when it is a non-empty text,
// otherwise the default card (`default_card_template`): the visible fields of the feature's
// table of the kinds String, Integer, Double, Short, Float, OID, Date and GUID, in table
// order, each a row of its alias and its value (links for web addresses and file paths,
// every other text HTML-escaped). The template runs through the script host; on success the
// output is loaded into the panel. A template that fails to compile or run (a script stopped
// by its budget included) writes one line to the program's log (the layer, the line in the
// template's script and the message) and the panel says "no card for this feature" in the
// user's language.
#pragma once

#include <cstdint>

#include "core/str.h"

class FeatureLayer;
class HtmlPanel;
class MapObject;

namespace Pexlor::Cards {

// The built-in default template (built once per process).
const sunvex::str_t& default_card_template();

// "no card for this feature" in the current language, and the page the panel shows with it.
sunvex::str_t no_card_text();
sunvex::str_t no_card_page();

// The template the card of `layer` uses.
sunvex::str_t card_template_of(FeatureLayer* layer);

// Builds the card of feature `object_id` of `layer` and loads it into `panel` (null: the
// card is built and dropped). True when the template ran; false when it failed and the
// panel got the no-card page.
bool build_feature_card(FeatureLayer* layer, HtmlPanel* panel, MapObject* map, int64_t object_id);

}  // namespace Pexlor::Cards
