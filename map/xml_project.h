// The XML map project: a map written as text by its author, read (never written) into map
// objects. The document loader reads it from the last project entry of a map database
// that has no "BinaryProject" entry, and builds every map copy from the one parsed text.
//
// Structure (element names compared exactly; other elements, comments and text skipped;
// value forms as in map/xml_values.h, symbols as in map/xml_symbols.h):
//
//   Tavrun                              the root; any other root name reads nothing
//     Map  Name MapUnits (int) ReferenceScale (num)        only the first "Map" is read
//       CoordSys  Proj4String                              the map's spatial reference
//       Layers    layer elements, in order
//       Background  its first child element: a fill symbol (any other kind is dropped)
//
//   GroupLayer    Visible (flag, true) Name; layer elements directly inside, in order
//   FeatureLayer  Visible (flag, true) Name MinimumScale MaximumScale (num) DisplayField;
//                 FeatureClass Name (opened as a feature class: the layer is dropped when
//                 it does not open); Renderers; Filter WhereClause
//   RasterLayer   Visible (flag, true) Name MinimumScale MaximumScale (num);
//                 RasterDataset Name (the first tier: the layer is dropped when it does not
//                 open as a raster dataset); Pyramid holding PyramidTier elements, each
//                 adding the first RasterDataset it holds as the next tier (one that does
//                 not open adds nothing); RasterRGBRenderer (opacity 255)
//
//   Renderers / GroupRenderer: ShapeRenderer, LabelRenderer (only for a layer with a
//   feature class) and GroupRenderer (its renderers go to the same layer), in order
//   ShapeRenderer  MinimumScale MaximumScale (num) ShapeField (empty: the feature class's
//                  shape field); the first child that reads as an assigner
//   LabelRenderer  as ShapeRenderer, and LabelField; LabelingOptions: LineLabelOrientation
//                  LabelPriority (int) PolygonAllowLabelOutside (flag, false)
//                  DuplicateStrategy (int) PointLabelLocation ("%d,...", nine integers)
//
//   SimpleSymbolAssigner       Label Description; its first child element is the symbol
//   UniqueValueSymbolAssigner  UseDefaultSymbol (flag, false); Fields/Field Name; from the
//                              first ValueEntry on, every sibling element is an entry:
//                              Label, a child Value with a typed Value, and the element
//                              after it as the symbol; Default Label and its first child
//   ClassBreaksSymbolAssigner  Field MinimumValue (num) MinimumValueIncluded (flag, true)
//                              UseDefaultSymbol (flag, false); Break Label Description
//                              MaximumValue (num) MaximumValueIncluded (flag, true) with
//                              its first child as the symbol (a break without a symbol is
//                              left out); Default
//
// Typed values: "type::text" with type n (null), i16, i or i32, i64 (integers), f (float),
// d (double), s or o (string); any other type, and a text without "::", is the whole text
// as a string. The unique-value assigner's key type follows the value field's type in the
// layer's feature class: Short i16, Integer i32, Float and Double double, String string;
// other types (or no such field) make the element yield no assigner.
//
// Bounds: the text is at most `kMaxXmlProjectBytes`, parsed only when it nests at most 256
// elements deep and holds at most 2^20 nodes (core/xml_text.h); group layers and group
// renderers nest at most `kMaxLayerNesting` deep (deeper ones are dropped). Every failure
// is silent: what does not read is left out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/variant.h"
#include "map/layer_collection.h"
#include "map/map_object.h"
#include "map/symbol_assigner.h"

class FeatureLayer;
class Renderer;
class TiXmlElement;
namespace Pexlor::GeoDatabase {
class FeatureClass;
class Table;
class Workspace;
}  // namespace Pexlor::GeoDatabase

inline constexpr size_t kMaxXmlProjectBytes = size_t{32} << 20;

// Builds `count` maps from the project text (UTF-8, not terminated: it ends at its end or
// its first zero byte) over the workspace (may be null: no dataset opens) into `maps`
// (appended). False, adding nothing, when the text is too large, does not parse, or has no
// `Tavrun` root with a "Map" element.
bool read_xml_project(std::span<const uint8_t> text, Pexlor::GeoDatabase::Workspace* workspace, int32_t count,
                      std::vector<std::unique_ptr<MapObject>>& maps);

// Fills an empty map from a "Map" element; the layers left out are noted as the map's
// faults (`MapObject::NoteFault`).
void read_project_map(const TiXmlElement& map_element, Pexlor::GeoDatabase::Workspace* workspace, MapObject& map);

// Reads the layer elements among `parent`'s children into `layers`; `depth` counts the
// group layers around them. A layer whose dataset does not open is left out; when `faults`
// is given, it is added there (kind `kNotOpened`: the layer, its dataset and why).
void read_project_layers(const TiXmlElement& parent, Pexlor::GeoDatabase::Workspace* workspace,
                         LayerCollection& layers, int depth = 0, std::vector<LayerFault>* faults = nullptr);
std::unique_ptr<MapLayer> read_group_layer(const TiXmlElement& element, Pexlor::GeoDatabase::Workspace* workspace,
                                           int depth = 0, std::vector<LayerFault>* faults = nullptr);
// Null when the "FeatureClass" it names does not open from the workspace as a feature class
// (told in `faults` when given).
std::unique_ptr<MapLayer> read_feature_layer(const TiXmlElement& element, Pexlor::GeoDatabase::Workspace* workspace,
                                             std::vector<LayerFault>* faults = nullptr);

// Null when the "RasterDataset" it names does not open from the workspace as a raster dataset
// (told in `faults` when given).
std::unique_ptr<MapLayer> read_raster_layer(const TiXmlElement& element, Pexlor::GeoDatabase::Workspace* workspace,
                                            std::vector<LayerFault>* faults = nullptr);

// Appends the renderers of a "Renderers" or "GroupRenderer" element to the layer; `depth`
// counts the group renderers around them.
void read_project_renderers(FeatureLayer& layer, const TiXmlElement& element, int depth = 0);
// The scales, shape field and assigner shared by both renderer kinds.
void read_renderer_common(const TiXmlElement& element, Pexlor::GeoDatabase::FeatureClass* feature_class,
                          Renderer& renderer);

// The assigner of an assigner element, given the feature class of its layer (for the
// unique-value key type; may be null), or null.
std::unique_ptr<SymbolAssigner> read_simple_assigner_xml(const TiXmlElement& element);
std::unique_ptr<SymbolAssigner> read_unique_value_assigner_xml(const TiXmlElement& element,
                                                               const Pexlor::GeoDatabase::Table* feature_class);
std::unique_ptr<SymbolAssigner> read_class_breaks_assigner_xml(const TiXmlElement& element);
// The first child of a renderer element that is a known assigner element and reads as one.
std::unique_ptr<SymbolAssigner> read_renderer_assigner(const TiXmlElement& renderer,
                                                       const Pexlor::GeoDatabase::Table* feature_class);

// A typed value text as a variant (a null text reads as the empty string).
qzd::qzd_variant_t parse_typed_value(const char* text);
