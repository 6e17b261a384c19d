// Format: doc/file-format.md, section 20 'The binary project'.
// `MapObject`: one map of the document: its name, layer tree, spatial reference and units,
// reference scale, background, frame and highlight symbols, properties and the label
// context in which its labels are placed. The document loader builds several identical
// maps from one stored project, because drawing holds a map's lock and its label context
// for the whole drawing: each drawing thread has a copy of its own.
// Stored form (core/archive.h), one chunk of version 2 (version 1 is read too):
//   string name | LayerCollection chunk | u8 has reference (only 1 means present)
//   | SpatialReference chunk (when present) | u8 units | symbol reference: background
//   | u8 stored flag 1 | u8 stored flag 2 | f64 stored number 1 | f64 stored number 2
//   | f64 reference scale | PropertySet chunk | symbol reference: frame (version 2 on)
// An empty map named "M" with units 0 and no symbols:
//   02 41000000 | 01 4d00 | 02 05000000 00 | 00 | 00 | 05 08000000 00000000 | 00 00
//   | 00x8 | 00x8 | 00x8 | 01 05000000 00 | 05 08000000 00000000          (66 bytes)
// The two stored flags and numbers are kept and written back unchanged; nothing uses them.
//
// Drawing passes, in order, selected by flag bits: 0x20 background (the background symbol
// over the frame, else opaque white over the device rectangle), 2 label reset and binding,
// the layers (those whose passes share a bit with the flags), 8 highlight of selected
// features, 4 labels, 0x40 frame. 0xFFFF draws everything. A layer that fails while it
// draws (a damaged row, a cursor that cannot be opened) is skipped with its error kept
// (`TakeErrors`); the next layer is drawn. A layer whose table could not be read whole (a
// damaged page) draws what it could read and is kept as a fault (`Faults`) besides.
//
// Identify asks every identifiable layer that is visible at the view's scale in two
// passes (the first measures points inside areas by their distance to the boundary, the
// second counts them at distance 0) with a tolerance of 1 mm, keeps each feature's first
// hit and sorts the hits in identify order with the tolerances 0.5 mm and 1 mm. A layer
// that fails is skipped with its error kept.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/bbox.h"
#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/property_set.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "draw/symbol.h"
#include "map/identify_hit.h"
#include "map/label_context.h"
#include "map/layer_collection.h"
#include "platform/sync.h"

class DisplayTransform;
namespace Pexlor::GeoDatabase {
class SpatialReference;
}

inline constexpr uint32_t kDrawBackground = 0x20;
inline constexpr uint32_t kDrawLabelReset = 2;
inline constexpr uint32_t kDrawHighlight = 8;
inline constexpr uint32_t kDrawLabels = 4;
inline constexpr uint32_t kDrawFrame = 0x40;
inline constexpr uint32_t kDrawAll = 0xFFFF;

// The highlight symbol's colour: opaque cyan (red in the low byte).
inline constexpr Colour kHighlightColour = 0xFFFFFF00;

class MapObject final : public Pexlor::System::StreamSerialize {
 public:
  using SpatialReference = Pexlor::GeoDatabase::SpatialReference;

  MapObject();
  ~MapObject() override;
  MapObject(const MapObject&) = delete;
  MapObject& operator=(const MapObject&) = delete;

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  sunvex::str_t GetName();
  void SetName(const sunvex::str_t& name);
  // The top-level layers (the collection guards nothing itself; see LayerCollection).
  LayerCollection& GetLayers() { return layers_; }
  SpatialReference* GetSpatialReference();
  void SetSpatialReference(SpatialReference* reference);
  int32_t GetMapUnits();
  void SetMapUnits(int32_t units);
  double GetReferenceScale();
  void SetReferenceScale(double scale);
  // Takes the symbol; the previous one is deleted.
  void SetBackgroundSymbol(std::unique_ptr<Symbol> symbol);
  Symbol* GetBackgroundSymbol();
  void SetFrameSymbol(std::unique_ptr<Symbol> symbol);
  Symbol* GetFrameSymbol();
  Symbol* GetHighlightSymbol();
  PropertySet& Properties() { return properties_; }
  LabelContext& Labels() { return labels_; }
  platform::CriticalSection& Lock() { return lock_; }

  // The union of the extents of every dataset layer of the tree (visible or not) in the
  // map's reference; empty when there is none. In a latitude/longitude map reference
  // (`SpatialReference::WorldBox`) the extent a layer in another reference adds is cut to
  // that world, and is not reprojected at all when the layers in the map's own reference
  // already cover it (the union is then the same).
  sunvex::bbox_t GetFullExtent();
  // The first layer of the tree (pre-order) whose properties hold `name` with an equal
  // value of the same type, or null.
  MapLayer* FindLayerByProperty(const sunvex::str_t& name, const qzd::qzd_variant_t& value);

  // Draws the passes that `flags` selects, holding the map's lock throughout.
  void Draw(uint32_t flags, DrawContext& ctx, DrawProgress* progress);
  void DrawAll(DrawContext& ctx, DrawProgress* progress) { Draw(kDrawAll, ctx, progress); }
  // The symbol over the transform's frame rectangle when it is valid, else its device
  // rectangle, widened by half a pixel on every side, as one closed ring.
  void DrawFrameSymbol(Symbol& symbol, DrawContext& ctx);
  // Draws the background pass alone, holding the map's lock and then the canvas's, when it
  // sets every pixel of the canvas to one opaque colour whatever the canvas held (white
  // without a background symbol; a solid opaque simple fill otherwise), and answers true:
  // the canvas then needs no clearing first, and `Draw` without `kDrawBackground` draws the
  // rest. Draws nothing and answers false otherwise.
  bool DrawCoveringBackground(DrawContext& ctx);

  // Fills `results` with the features the identifiable layers find at the map point, in
  // identify order; false when a layer failed (its error is kept, the others answered).
  bool Identify(std::vector<IdentifyHit>& results, double x, double y, DisplayTransform& transform);
  // The errors of the layers that failed in `Draw` and `Identify` since the last call
  // ("layer name: message"; a layer fault as `LayerFault::Text`), oldest first, each text
  // once; the list is emptied.
  std::vector<std::string> TakeErrors();
  // Keeps a fault of one of the map's layers (once per kind and layer) and its text among
  // the errors (as any layer error: once until `TakeErrors`). The project loader notes the layers it left out; `Draw` and `Identify` note
  // a layer whose table could not be read whole.
  void NoteFault(const LayerFault& fault);
  // Every fault noted since the map was made, oldest first. Any thread; it does not wait for
  // a drawing.
  std::vector<LayerFault> Faults() const;
  // The identifiable layers (5020) that are visible at the transform's scale, searching
  // visible groups; a hidden or out-of-scale group hides its children.
  std::vector<MapLayer*> IdentifiableLayers(DisplayTransform& transform);
  // The layer that found the hits being collected, and the list they go to (during
  // `Identify` only).
  std::vector<IdentifyHit>* CurrentIdentifyResults() { return identify_results_; }

 private:
  void OnLayerAdded(LayerCollection* collection, MapLayer* layer);
  // True when a reference was taken or the map stopped awaiting one.
  bool TakeReferenceFrom(MapLayer* layer);
  void BindLabelLayers(MapLayer* layer, int32_t& counter);
  void OnIdentifyHit(IdentifyHit* hit);
  void KeepError(MapLayer* layer);

  sunvex::str_t name_;
  LayerCollection layers_;
  SpatialReference* reference_ = nullptr;  // shared, from the process-wide cache
  LabelContext labels_;
  int32_t units_ = 0;
  std::unique_ptr<Symbol> background_;
  bool stored_flag1_ = false;
  bool stored_flag2_ = false;
  double stored_number1_ = 0;
  double stored_number2_ = 0;
  double reference_scale_ = 0;
  platform::CriticalSection lock_;
  PropertySet properties_;
  std::unique_ptr<Symbol> highlight_;
  std::unique_ptr<Symbol> frame_;
  std::vector<IdentifyHit>* identify_results_ = nullptr;
  // Depth-first positions of the layers searched by the running identify.
  std::vector<MapLayer*> identify_ranks_;
  // The (layer, feature id) pairs already collected by the running identify.
  std::set<std::pair<const FeatureLayer*, int64_t>> identify_seen_;
  bool awaiting_reference_ = true;
  std::vector<std::string> errors_;
  mutable std::mutex faults_lock_;
  std::vector<LayerFault> faults_;
};

// A new map equal to `map`: written into a fresh archive and read back from it.
std::unique_ptr<MapObject> clone_map_object(MapObject& map);

// The identify tolerances in map units: 0.5 mm and 1.0 mm at the transform's DPI and
// resolution.
std::vector<double> identify_tolerances(const DisplayTransform& transform);
