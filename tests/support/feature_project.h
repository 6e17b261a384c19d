// Map projects over real feature classes for the tests and benchmarks: one map whose feature
// layer draws a table of a map database (referenced as the document's own database) with a
// solid fill per feature class or per value of a field, and an outline. Needs the map
// library.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/canvas.h"
#include "core/str.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "geodata/db_workspace.h"
#include "geodata/geodatabase.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"

namespace testsupport {

// An opaque colour from red, green and blue (red in the low byte).
constexpr Colour rgb(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | static_cast<Colour>(b) << 16 | static_cast<Colour>(g) << 8 | r;
}

// A distinct opaque colour for each index below 4096 (never white or black).
inline Colour index_colour(uint32_t i) {
  return rgb(static_cast<uint8_t>(40 + (i % 16) * 13), static_cast<uint8_t>(40 + ((i / 16) % 16) * 13),
             static_cast<uint8_t>(60 + ((i / 256) % 16) * 11));
}

struct FeatureStyle {
  Colour fill = rgb(230, 220, 180);
  Colour outline = rgb(60, 60, 60);
  double outline_mm = 0.26;
  // When not empty: the fill of each value of `field` (strings), `fill` for the others.
  sunvex::str_t field;
  std::vector<std::pair<sunvex::str_t, Colour>> values;
};

inline SymbolPtr fill_symbol(Colour fill, Colour outline, double outline_mm) {
  auto symbol = std::make_unique<SimpleFillSymbol>();
  symbol->Color = fill;
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Color = outline;
  line->Width = outline_mm;
  symbol->SetOutline(std::move(line));
  return symbol;
}

// A feature layer over `fc` with one shape renderer in `style`.
inline std::unique_ptr<FeatureLayer> styled_feature_layer(Pexlor::GeoDatabase::FeatureClass* fc,
                                                          const FeatureStyle& style, const sunvex::str_t& display_field) {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetName(fc->Name());
  layer->SetFeatureClass(fc);
  layer->SetDisplayField(display_field);
  auto renderer = std::make_unique<ShapeRenderer>();
  renderer->ShapeField = fc->ShapeFieldName();
  if (style.field.empty()) {
    auto simple = std::make_unique<SimpleSymbolAssigner>();
    simple->SetSymbol(fill_symbol(style.fill, style.outline, style.outline_mm));
    renderer->SetAssigner(std::move(simple));
  } else {
    auto unique = std::make_unique<UniqueValueSymbolAssigner<sunvex::str_t>>();
    unique->FieldName = style.field;
    unique->SetDefaultSymbol(fill_symbol(style.fill, style.outline, style.outline_mm));
    for (const auto& [value, colour] : style.values)
      unique->AddEntry(value, value, fill_symbol(colour, style.outline, style.outline_mm));
    renderer->SetAssigner(std::move(unique));
  }
  layer->AddRenderer(std::move(renderer));
  return layer;
}

// The BinaryProject bytes of one map named "Map" over the table `table` of the database
// `ws`, written while `ws` is the document's workspace (so the reference is the
// document's own database); null when the table is not a feature class.
inline std::vector<uint8_t> feature_project(Pexlor::GeoDatabase::DbWorkspace* ws, const sunvex::str_t& table,
                                            const FeatureStyle& style, const sunvex::str_t& display_field) {
  using namespace Pexlor::GeoDatabase;
  auto* fc = query_type<FeatureClass>(ws->OpenDataset(table, 2), geo_type_ids::kFeatureClass);
  if (fc == nullptr) return {};
  DbWorkspace* previous = DbWorkspace::CurrentMap();
  DbWorkspace::SetCurrentMap(ws);
  MapObject map;
  map.SetName(sunvex::str_t(u"Map"));
  map.GetLayers().Add(styled_feature_layer(fc, style, display_field));
  MemoryArchive archive;
  map.Write(archive);
  DbWorkspace::SetCurrentMap(previous);
  return {archive.bytes().begin(), archive.bytes().end()};
}

}  // namespace testsupport
