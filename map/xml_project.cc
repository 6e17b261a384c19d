/*
 * Builds maps from the text of an XML project, opening the datasets it names in a workspace.
 * `read_xml_project` parses the text and calls `read_project_map`, which descends through layers
 * and groups to renderers, their symbol assigners and the symbols. A reader that returns null
 * tells its caller to leave that part out, so one bad element does not stop the rest. Layers
 * dropped because their dataset did not open are noted in a fault list that is passed down the
 * calls and handed to the map at the end. A depth count passed along the same way limits how far
 * groups may nest.
 */
#include "map/xml_project.h"

#include <tinyxml.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/wide_format.h"
#include "core/xml_text.h"
#include "draw/symbol.h"
#include "geodata/geodatabase.h"
#include "geodata/spatial_reference.h"
#include "map/class_breaks_assigner.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/raster_layer.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"
#include "map/xml_symbols.h"
#include "map/xml_values.h"

using Pexlor::GeoDatabase::FeatureClass;
using Pexlor::GeoDatabase::FieldDef;
using Pexlor::GeoDatabase::FieldType;
using Pexlor::GeoDatabase::RasterDataset;
using Pexlor::GeoDatabase::Table;
using Pexlor::GeoDatabase::Workspace;
using sunvex::str_t;

namespace {

bool named(const TiXmlElement& e, const char* name) { return std::strcmp(e.Value(), name) == 0; }

// The layer of one layer element, or null (unknown elements, dropped layers).
std::unique_ptr<MapLayer> read_layer_element(const TiXmlElement& e, Workspace* workspace, int depth,
                                             std::vector<LayerFault>* faults) {
  if (named(e, "GroupLayer")) return read_group_layer(e, workspace, depth, faults);
  if (named(e, "FeatureLayer")) return read_feature_layer(e, workspace, faults);
  if (named(e, "RasterLayer")) return read_raster_layer(e, workspace, faults);
  return nullptr;
}

// Tells that the layer element's dataset `name` did not open, and why.
void note_not_opened(std::vector<LayerFault>* faults, const TiXmlElement& layer, const str_t& name,
                     const Workspace* workspace, const char* why) {
  // Callers that do not want the faults pass null.
  if (faults == nullptr) return;
  LayerFault fault;
  fault.kind = LayerFault::Kind::kNotOpened;
  fault.layer = xml_text(layer, "Name");
  fault.table = name;
  // Without a workspace no dataset could have been opened, so that reason replaces the caller's
  // more specific one.
  fault.reason = workspace == nullptr ? "the map has no database" : why;
  faults->push_back(std::move(fault));
}

// The raster dataset a "RasterDataset" element names, or null.
RasterDataset* open_raster_element(const TiXmlElement& e, Workspace* workspace) {
  if (workspace == nullptr) return nullptr;
  return query_type<RasterDataset>(workspace->OpenDataset(xml_text(e, "Name"), 8),
                                   Pexlor::GeoDatabase::geo_type_ids::kRasterDataset);
}

// The default symbol and label of a unique-value or class-breaks element.
template <class Assigner>
void read_default(const TiXmlElement& e, Assigner& assigner) {
  // The flag counts as off when it is missing, and a "Default" element is then ignored even if it
  // is there.
  if (!xml_flag(e, "UseDefaultSymbol", false)) return;
  const TiXmlElement* d = e.FirstChildElement("Default");
  if (d == nullptr) return;
  if (std::unique_ptr<Symbol> symbol = read_project_symbol(d->FirstChildElement())) {
    assigner.SetDefaultSymbol(std::move(symbol));
  }
  // The label is taken even when no symbol could be read. A unique-value legend does not show it
  // then, since its default class exists only with a default symbol.
  assigner.DefaultLabel = xml_text(*d, "Label");
}

// The unique-value variant for the value field's type, or null.
std::unique_ptr<UniqueValueSymbolAssignerBase> unique_value_assigner_for(const Table* feature_class,
                                                                         const str_t& field_name) {
  // The variant follows the field's declared type, not the types written in the entries, because
  // `SymbolFor` matches only row values of the variant's own type. A missing table, an unknown
  // field or a field type not listed below gives null, and the whole assigner is then given up.
  const FieldDef* field = feature_class != nullptr ? feature_class->FieldByName(field_name) : nullptr;
  if (field == nullptr) return nullptr;
  switch (static_cast<FieldType>(field->Type)) {
    case FieldType::Short: return make_unique_value_assigner(1);
    case FieldType::Integer: return make_unique_value_assigner(2);
    case FieldType::Float:
    case FieldType::Double: return make_unique_value_assigner(5);
    case FieldType::String: return make_unique_value_assigner(6);
    default: return nullptr;
  }
}

// The nine "%d,%d,..." integers of a point label location into `out`: the numbers up to the
// first one missing replace the values held.
void read_point_label_location(const char* text, int32_t (&out)[9]) {
  if (text == nullptr) return;
  const char* p = text;
  for (int i = 0; i < 9; ++i) {
    if (i > 0) {
      // The comma must follow the number directly, while blanks are allowed after it. "1, 2,x"
      // sets the first two values to 1 and 2 and keeps the other seven; "1 ,2" sets only the
      // first.
      if (*p != ',') return;
      ++p;
    }
    const char* start = p;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return;
    while (*p >= '0' && *p <= '9') ++p;
    // The copy ends where the digits end, so the conversion sees this one number and not the rest
    // of the list.
    const int64_t v = xml_leading_integer(std::string(start, p).c_str());
    // Values outside 32 bits stop at the nearest limit: 3000000000 becomes 2147483647.
    out[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  }
}

}  // namespace

void read_renderer_common(const TiXmlElement& element, FeatureClass* feature_class, Renderer& renderer) {
  renderer.MinimumScale = xml_number(element, "MinimumScale");
  renderer.MaximumScale = xml_number(element, "MaximumScale");
  renderer.ShapeField = xml_text(element, "ShapeField");
  // A missing or empty attribute falls back to the feature class's own shape field.
  if (renderer.ShapeField.empty() && feature_class != nullptr) renderer.ShapeField = feature_class->ShapeFieldName();
  // When no assigner can be read, the renderer keeps whatever it was constructed with.
  if (std::unique_ptr<SymbolAssigner> assigner = read_renderer_assigner(element, feature_class)) {
    renderer.SetAssigner(std::move(assigner));
  }
}

void read_project_renderers(FeatureLayer& layer, const TiXmlElement& element, int depth) {
  FeatureClass* feature_class = layer.GetFeatureClass();
  for (const TiXmlElement* c = element.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (named(*c, "GroupRenderer")) {
      // Groups are flattened: their renderers join the same layer in document order, and nothing
      // of the group element itself is kept. A group nested past the limit is skipped with its
      // contents.
      if (depth < kMaxLayerNesting) read_project_renderers(layer, *c, depth + 1);
    } else if (named(*c, "ShapeRenderer") && feature_class != nullptr) {
      auto renderer = std::make_unique<ShapeRenderer>();
      read_renderer_common(*c, feature_class, *renderer);
      layer.AddRenderer(std::move(renderer));
    } else if (named(*c, "LabelRenderer") && feature_class != nullptr) {
      // The renderer is given the layer's address. `read_feature_layer` creates the layer on the
      // heap, so that address stays the same when the owning pointer is handed on.
      auto renderer = std::make_unique<LabelRenderer>(&layer);
      read_renderer_common(*c, feature_class, *renderer);
      renderer->LabelField = xml_text(*c, "LabelField");
      if (const TiXmlElement* o = c->FirstChildElement("LabelingOptions")) {
        LabelingOptions& options = renderer->Options;
        options.LineLabelOrientation = xml_integer(*o, "LineLabelOrientation");
        options.LabelPriority = xml_integer(*o, "LabelPriority");
        options.PolygonAllowLabelOutside = xml_flag(*o, "PolygonAllowLabelOutside", false) ? 1 : 0;
        options.DuplicateStrategy = xml_integer(*o, "DuplicateStrategy");
        read_point_label_location(o->Attribute("PointLabelLocation"), options.PointLabelLocation);
      }
      layer.AddRenderer(std::move(renderer));
    }
  }
}

std::unique_ptr<MapLayer> read_feature_layer(const TiXmlElement& element, Workspace* workspace,
                                             std::vector<LayerFault>* faults) {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetVisible(xml_flag(element, "Visible", true));
  layer->SetName(xml_text(element, "Name"));
  layer->SetMinimumScale(xml_number(element, "MinimumScale"));
  layer->SetMaximumScale(xml_number(element, "MaximumScale"));
  layer->SetDisplayField(xml_text(element, "DisplayField"));
  // A layer without this element is kept and simply has no feature class; only a named dataset
  // that fails to open drops the layer.
  if (const TiXmlElement* fc = element.FirstChildElement("FeatureClass")) {
    const str_t name = xml_text(*fc, "Name");
    Pexlor::GeoDatabase::Dataset* dataset = workspace != nullptr ? workspace->OpenDataset(name, 2) : nullptr;
    FeatureClass* feature_class =
        query_type<FeatureClass>(dataset, Pexlor::GeoDatabase::geo_type_ids::kFeatureClass);
    // Null has two causes, which the message tells apart: no dataset was opened, or one was opened
    // that is not a feature class.
    if (feature_class == nullptr) {
      note_not_opened(faults, element, name, workspace,
                      dataset == nullptr ? "the map's database holds no such table, or it does not open"
                                         : "the table holds no shapes");
      return nullptr;
    }
    // This must come before the renderers are read: `read_project_renderers` takes the feature
    // class from the layer and skips shape and label renderers when there is none.
    layer->SetFeatureClass(feature_class);
  }
  if (const TiXmlElement* renderers = element.FirstChildElement("Renderers")) {
    read_project_renderers(*layer, *renderers);
  }
  if (const TiXmlElement* filter = element.FirstChildElement("Filter")) {
    // The clause is set only when the attribute exists, so a bare "Filter" element leaves the
    // layer's own clause untouched instead of setting an empty one.
    if (filter->Attribute("WhereClause") != nullptr) layer->SetWhereClause(xml_text(*filter, "WhereClause"));
  }
  return layer;
}

std::unique_ptr<MapLayer> read_raster_layer(const TiXmlElement& element, Workspace* workspace,
                                            std::vector<LayerFault>* faults) {
  auto layer = std::make_unique<RasterLayer>();
  layer->SetVisible(xml_flag(element, "Visible", true));
  layer->SetName(xml_text(element, "Name"));
  layer->SetMinimumScale(xml_number(element, "MinimumScale"));
  layer->SetMaximumScale(xml_number(element, "MaximumScale"));
  if (const TiXmlElement* dataset = element.FirstChildElement("RasterDataset")) {
    RasterDataset* tier = open_raster_element(*dataset, workspace);
    if (tier == nullptr) {
      note_not_opened(faults, element, xml_text(*dataset, "Name"), workspace,
                      "the map's database holds no such raster, or it does not open");
      return nullptr;
    }
    // The main dataset is added first, so it comes before the pyramid tiers, which follow in
    // document order.
    layer->AddTier(tier);
  }
  if (const TiXmlElement* pyramid = element.FirstChildElement("Pyramid")) {
    for (const TiXmlElement* t = pyramid->FirstChildElement("PyramidTier"); t != nullptr;
         t = t->NextSiblingElement("PyramidTier")) {
      const TiXmlElement* dataset = t->FirstChildElement("RasterDataset");
      if (dataset != nullptr) layer->AddTier(open_raster_element(*dataset, workspace));
    }
  }
  // Only the presence of this element counts; nothing inside it is read.
  if (element.FirstChildElement("RasterRGBRenderer") != nullptr) {
    auto renderer = std::make_unique<RasterRGBRenderer>();
    renderer->SetOpacity(255);
    layer->SetRenderer(std::move(renderer));
  }
  return layer;
}

qzd::qzd_variant_t parse_typed_value(const char* text) {
  qzd::qzd_variant_t value;
  if (text == nullptr) return value.set_string(str_t());
  const std::string_view all(text);
  // The first "::" ends the type, and later ones belong to the value: "s::a::b" gives the string
  // "a::b". Text without a separator is a string as a whole.
  const size_t colons = all.find("::");
  if (colons == std::string_view::npos) return value.set_string(str_t(text));
  const std::string_view type = all.substr(0, colons);
  // This points into the original text, which ends in a null character as the readers below need;
  // a piece of the string view would not be bounded that way.
  const char* rest = text + colons + 2;
  // Only this prefix gives the empty variant; a null text gives an empty string instead.
  if (type == "n") return value;
  // This type wraps where i32 clamps: "i16::70000" gives 70000 - 65536 = 4464, but
  // "i32::3000000000" gives 2147483647.
  if (type == "i16") {
    // An integer cut to its low 16 bits.
    return value.set_int16(static_cast<int16_t>(static_cast<uint16_t>(xml_leading_integer(rest))));
  }
  if (type == "i" || type == "i32") {
    const int64_t v = xml_leading_integer(rest);
    return value.set_int32(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
  }
  if (type == "i64") return value.set_int64(xml_leading_integer(rest));
  if (type == "f") return value.set_float(static_cast<float>(sunvex::text_to_double(rest)));
  if (type == "d") return value.set_double(sunvex::text_to_double(rest));
  if (type == "s" || type == "o") return value.set_string(str_t(rest));
  // An unknown prefix is taken as part of the text, so "x::5" stays the string "x::5".
  return value.set_string(str_t(text));
}

std::unique_ptr<SymbolAssigner> read_simple_assigner_xml(const TiXmlElement& element) {
  auto assigner = std::make_unique<SimpleSymbolAssigner>();
  // The symbol is passed on even when none could be read, so this reader always returns an
  // assigner, unlike the unique-value one.
  assigner->SetSymbol(read_project_symbol(element.FirstChildElement()));
  assigner->Label = xml_text(element, "Label");
  assigner->Description = xml_text(element, "Description");
  return assigner;
}

std::unique_ptr<SymbolAssigner> read_unique_value_assigner_xml(const TiXmlElement& element,
                                                               const Table* feature_class) {
  str_t field_name;
  if (const TiXmlElement* fields = element.FirstChildElement("Fields")) {
    if (const TiXmlElement* field = fields->FirstChildElement("Field")) field_name = xml_text(*field, "Name");
  }
  std::unique_ptr<UniqueValueSymbolAssignerBase> assigner;
  // Only the start of the walk looks for a "ValueEntry"; after it each sibling is considered, and
  // those without a "Value" child are skipped.
  for (const TiXmlElement* entry = element.FirstChildElement("ValueEntry"); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    const TiXmlElement* value = entry->FirstChildElement("Value");
    if (value == nullptr) continue;
    const qzd::qzd_variant_t typed = parse_typed_value(value->Attribute("Value"));
    // The variant is created at the first entry that has a value, so an element without such
    // entries yields null, and `read_renderer_assigner` goes on to the next element.
    if (assigner == nullptr) {
      assigner = unique_value_assigner_for(feature_class, field_name);
      if (assigner == nullptr) return nullptr;
    }
    // The symbol is the element that follows "Value" inside the entry, not a child of it.
    std::unique_ptr<Symbol> symbol = read_project_symbol(value->NextSiblingElement());
    // `AddEntry` may still refuse the value. For a short field "7" arrives as a string and is read
    // as 7, and "i16::7" fits directly, but "i32::7" is not accepted and the entry is dropped.
    if (symbol != nullptr) assigner->AddEntry(typed, xml_text(*entry, "Label"), std::move(symbol));
  }
  if (assigner == nullptr) return nullptr;
  assigner->FieldName = field_name;
  read_default(element, *assigner);
  return assigner;
}

std::unique_ptr<SymbolAssigner> read_class_breaks_assigner_xml(const TiXmlElement& element) {
  auto assigner = std::make_unique<ClassBreaksSymbolAssigner>();
  assigner->FieldName = xml_text(element, "Field");
  assigner->MinimumValue = xml_number(element, "MinimumValue");
  assigner->MinimumIncluded = xml_flag(element, "MinimumValueIncluded", true);
  for (const TiXmlElement* b = element.FirstChildElement("Break"); b != nullptr; b = b->NextSiblingElement("Break")) {
    std::unique_ptr<Symbol> symbol = read_project_symbol(b->FirstChildElement());
    // A break without a readable symbol is left out entirely, so its maximum does not become a
    // limit.
    if (symbol == nullptr) continue;
    assigner->AddBreak(xml_number(*b, "MaximumValue"), xml_flag(*b, "MaximumValueIncluded", true),
                       xml_text(*b, "Label"), xml_text(*b, "Description"), std::move(symbol));
  }
  read_default(element, *assigner);
  return assigner;
}

std::unique_ptr<SymbolAssigner> read_renderer_assigner(const TiXmlElement& renderer, const Table* feature_class) {
  for (const TiXmlElement* c = renderer.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    std::unique_ptr<SymbolAssigner> assigner;
    if (named(*c, "SimpleSymbolAssigner")) assigner = read_simple_assigner_xml(*c);
    else if (named(*c, "UniqueValueSymbolAssigner")) assigner = read_unique_value_assigner_xml(*c, feature_class);
    else if (named(*c, "ClassBreaksSymbolAssigner")) assigner = read_class_breaks_assigner_xml(*c);
    // The first element that yields an assigner wins. One that fails does not end the search, so a
    // simple assigner after an unusable unique-value one still takes effect.
    if (assigner != nullptr) return assigner;
  }
  return nullptr;
}

std::unique_ptr<MapLayer> read_group_layer(const TiXmlElement& element, Workspace* workspace, int depth,
                                           std::vector<LayerFault>* faults) {
  // Reading a group recurses through `read_project_layers`, and this check ends the recursion.
  // Top-level groups have depth 0, so at most `kMaxLayerNesting` groups can lie inside one
  // another; a deeper one is dropped with its layers and no fault is noted.
  if (depth >= kMaxLayerNesting) return nullptr;
  auto group = std::make_unique<GroupLayer>();
  group->SetVisible(xml_flag(element, "Visible", true));
  group->SetName(xml_text(element, "Name"));
  read_project_layers(element, workspace, group->GetLayers(), depth + 1, faults);
  return group;
}

void read_project_layers(const TiXmlElement& parent, Workspace* workspace, LayerCollection& layers, int depth,
                         std::vector<LayerFault>* faults) {
  for (const TiXmlElement* c = parent.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    // A null layer is skipped, and the others keep their document order. Maps and groups both fill
    // their collections through this loop.
    if (std::unique_ptr<MapLayer> layer = read_layer_element(*c, workspace, depth, faults))
      layers.Add(std::move(layer));
  }
}

void read_project_map(const TiXmlElement& map_element, Workspace* workspace, MapObject& map) {
  map.SetName(xml_text(map_element, "Name"));
  map.SetMapUnits(xml_integer(map_element, "MapUnits"));
  map.SetReferenceScale(xml_number(map_element, "ReferenceScale"));
  if (const TiXmlElement* coord = map_element.FirstChildElement("CoordSys")) {
    map.SetSpatialReference(
        Pexlor::GeoDatabase::SpatialReferenceCache::Instance().Get(xml_text(*coord, "Proj4String")));
  }
  if (const TiXmlElement* layers = map_element.FirstChildElement("Layers")) {
    // Layers whose dataset does not open are left out, and told.
    std::vector<LayerFault> faults;
    // One list serves all nesting levels, so faults from layers deep inside groups reach the map
    // too.
    read_project_layers(*layers, workspace, map.GetLayers(), 0, &faults);
    for (const LayerFault& fault : faults) map.NoteFault(fault);
  }
  if (const TiXmlElement* background = map_element.FirstChildElement("Background")) {
    std::unique_ptr<Symbol> symbol = read_project_symbol(background->FirstChildElement());
    // Only a fill symbol can become the background; another kind is destroyed here, and the map
    // keeps the background it had.
    if (symbol != nullptr && symbol->QueryType(type_ids::kFillSymbol) != nullptr) {
      map.SetBackgroundSymbol(std::move(symbol));
    }
  }
}

bool read_xml_project(std::span<const uint8_t> text, Workspace* workspace, int32_t count,
                      std::vector<std::unique_ptr<MapObject>>& maps) {
  // The size is checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxXmlProjectBytes) return false;
  TiXmlDocument doc;
  const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
  if (sunvex::parse_xml_text(bytes, &doc) != sunvex::XmlTextStatus::kParsed) return false;
  const TiXmlElement* root = doc.RootElement();
  if (root == nullptr || !named(*root, "Tavrun")) return false;
  // Only the first "Map" element is read. The checks up to here come before `maps` is touched, so
  // it is unchanged when they return false.
  const TiXmlElement* map_element = root->FirstChildElement("Map");
  if (map_element == nullptr) return false;
  // Each pass reads the same element again, giving `count` separate maps with their own layers and
  // symbols, appended to what `maps` already holds. A count of zero or less adds nothing and still
  // returns true.
  for (int32_t i = 0; i < count; ++i) {
    auto map = std::make_unique<MapObject>();
    read_project_map(*map_element, workspace, *map);
    maps.push_back(std::move(map));
  }
  return true;
}
