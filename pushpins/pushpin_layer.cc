/*
 * Builds the map layer that draws pushpins, finds it again among other layers and captions its
 * columns. Labels and markers are both chosen by the row's TYPE, so the number stored there must
 * be the index of the symbol in the PinSet. The property set while building is the one mark by
 * which the lookup functions tell this layer from other feature layers; its name plays no part.
 * Captioning is a separate step that works on the column formats the layer already has.
 */
#include "pushpins/pushpin_layer.h"

#include <string>
#include <utility>

#include "core/number_format.h"
#include "draw/marker_symbols.h"
#include "draw/text_symbol.h"
#include "geodata/geodatabase.h"
#include "map/map_list.h"
#include "map/map_type_ids.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"

namespace Pexlor::Pushpins {

namespace {

using sunvex::str_t;

// Holds for a single digit, 0 to 9; a k of 10 would give ':'.
str_t decimal(int32_t k) { return str_t(std::u16string_view(std::u16string(1, static_cast<char16_t>(u'0' + k)))); }

}  // namespace

double pushpin_marker_size(int32_t width, double dpi) {
  // `dpi * 0.03937` is pixels per millimetre: 28 pixels at 96 dpi are about 7.41 mm, so the marker
  // gets about 4.07 mm; without a DPI the pixel count stands in and gives 15.4.
  const double mm = (dpi > 0 && width != 0) ? width / (dpi * 0.03937) : static_cast<double>(width);
  return 0.55 * mm;
}

std::unique_ptr<FeatureLayer> make_pushpin_layer(GeoDatabase::FeatureClass* table, const PinSet& pins, double dpi,
                                                 const str_t& name) {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetFeatureClass(table);
  layer->SetName(name);
  layer->SetDisplayField(str_t(u"NAME"));

  auto labels = std::make_unique<LabelRenderer>(layer.get());
  labels->LabelField = str_t(u"NAME");
  labels->ShapeField = str_t(u"Shape");
  auto label_symbols = std::make_unique<UniqueValueSymbolAssigner<int32_t>>();
  label_symbols->FieldName = str_t(u"TYPE");
  for (int32_t k = 0; k < kPinCount; ++k) {
    auto text = std::make_unique<TextSymbol>();
    // Both vectors of `pins` must hold an entry for each of the kPinCount symbols, as the index is
    // not checked.
    text->TextFont.colour = pins.colours[static_cast<size_t>(k)];
    text->TextFont.back_colour = 0xFFFFFFFFu;
    text->HaloSize = 0.1;
    label_symbols->AddEntry(k, decimal(k), std::move(text));
  }
  labels->SetAssigner(std::move(label_symbols));
  layer->AddRenderer(std::move(labels));

  {
    qzd::qzd_variant_t ext;
    ext.set_string(str_t(kPushpinExtType));
    // is_pushpin_layer reads the property under the same lock.
    platform::CriticalSectionLock hold(layer->Lock());
    layer->Properties().Set(u"EXTTYPE", ext);
  }

  auto shapes = std::make_unique<ShapeRenderer>();
  shapes->ShapeField = str_t(u"Shape");
  auto markers = std::make_unique<UniqueValueSymbolAssigner<int32_t>>();
  markers->FieldName = str_t(u"TYPE");
  double last_size = 0;
  for (int32_t k = 0; k < kPinCount; ++k) {
    const Bitmap& picture = *pins.pictures[static_cast<size_t>(k)];
    auto marker = std::make_unique<PictureMarkerSymbol>();
    // The marker gets its own copy of the picture, so the layer does not depend on how long `pins`
    // lives.
    marker->SetBitmap(std::make_unique<Bitmap>(picture));
    marker->Size = pushpin_marker_size(picture.width, dpi);
    marker->OffsetX = 0.2 * marker->Size;
    last_size = marker->Size;
    markers->AddEntry(k, decimal(k), std::move(marker));
  }
  shapes->SetAssigner(std::move(markers));
  layer->AddRenderer(std::move(shapes));
  layer->SetSymbolMargin(last_size, false);
  return layer;
}

bool is_pushpin_layer(MapLayer* layer) {
  auto* feature = query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer);
  if (feature == nullptr) return false;
  qzd::qzd_variant_t ext;
  ext.set_string(str_t(kPushpinExtType));
  platform::CriticalSectionLock hold(feature->Lock());
  return feature->Properties().HasExtType(ext);
}

FeatureLayer* find_pushpin_layer(const LayerCollection& layers) {
  std::vector<MapLayer*> features;
  collect_feature_layers(features, layers);
  for (MapLayer* layer : features) {
    if (is_pushpin_layer(layer)) return query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer);
  }
  return nullptr;
}

void caption_pushpin_columns(FeatureLayer& layer, GeoDatabase::FeatureClass* table,
                             const std::function<str_t(const char16_t*)>& translate) {
  if (table == nullptr) return;
  struct Caption {
    const char16_t* column;
    const char16_t* key;
    bool decimals;
  };
  static constexpr Caption kCaptions[] = {
      {u"DESCRIPTIO", u"bookmark_wnd_descr", false}, {u"NAME", u"bookmark_wnd_name", false},
      {u"UP_DATE", u"bookmark_update_date", false},  {u"CR_DATE", u"bookmark_creation_date", false},
      {u"LAT", u"bookmark_lat", true},               {u"LON", u"bookmark_lon", true},
  };
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    const str_t column = table->Field(i)->Name;
    GeoDatabase::FieldDisplay* display = layer.GetFieldFormat(column);
    if (display == nullptr) continue;
    const Caption* match = nullptr;
    for (const Caption& c : kCaptions) {
      if (column.equals(c.column, false)) {
        match = &c;
        break;
      }
    }
    // A column without an entry in kCaptions is hidden, so one added to the pushpin table stays
    // out of view until it gets a caption there.
    if (match == nullptr) {
      display->SetVisible(false);
      continue;
    }
    display->SetAlias(translate(match->key));
    display->SetVisible(true);
    if (match->decimals) {
      auto* format = new DecimalFormat();
      format->rounding_digits = 6;
      display->SetFormat(format);
    }
  }
}

}  // namespace Pexlor::Pushpins
