// Format: doc/file-format.md, section 20 'The binary project'.
// The layer base classes: `MapLayer` (5000), what every layer of a map shares, and
// `DatasetLayer` (5019), the base of the layers bound to a dataset.
// Stored form of `MapLayer` (core/archive.h), one chunk of version 3:
//   f64 MaximumScale | f64 MinimumScale | string Name | u8 Visible (1 = true)
//   | PropertySet chunk (versions 2 and later) | u8 expanded (versions 3 and later, 1 = true)
// An empty visible layer named "G" is
//   03 1f000000 | 00x8 | 00x8 | 01 4700 | 01 | 01 05000000 00 | 00      (32 bytes)
//
// Scales are denominators: `MaximumScale` is the smallest at which the layer draws and
// `MinimumScale` the largest; 0 is no limit and the bounds themselves draw.
//
// Every accessor and `Draw` take the layer's recursive lock; the change events are raised
// with (layer, new value) while it is held, and only when the value changed. The visible
// flag is the exception: a render thread holds the layer's lock for a whole drawing, so
// the flag is an atomic read without that lock and set under a small lock of its own (the
// visibility event is raised under it, in the order of the changes); a legend toggle never
// waits for another copy's drawing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/bbox.h"
#include "core/canvas.h"
#include "core/delegate.h"
#include "core/draw_progress.h"
#include "core/event.h"
#include "core/gis_exception.h"
#include "core/property_set.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "map/map_type_ids.h"
#include "platform/sync.h"

namespace Pexlor::GeoDatabase {
class SpatialReference;
}

// What made a layer of a map unreadable, kept by the map (`MapObject::Faults`) for whoever
// shows it: the layer's dataset did not open when the project was read (the layer is left
// out), or a walk over its table ended on an engine error (a damaged page of the map file:
// the layer shows what could be read). Each cause is its own kind, told once per layer: a
// search whose full-text index is damaged (the map's, no layer's: `layer` empty, `table` the
// index), a feature whose row cannot be read (for a search hit's name, a zoom, flash or
// snap), whichever of its columns failed, and a search hit whose name alone cannot be read
// (the rest of its row reads).
struct LayerFault {
  enum class Kind : uint8_t { kNotOpened, kDamaged, kSearchIndex, kFeatureUnreadable, kNameUnreadable };
  Kind kind = Kind::kDamaged;
  sunvex::str_t layer;  // the layer's name
  sunvex::str_t table;  // the dataset's name
  std::string reason;   // the engine's text, or why the dataset did not open (English)

  // "layer "L": ..." naming the table and the reason, as the tools print it.
  std::string Text() const;
};

// Thrown by a layer whose walk over its table ended on an engine error, after it drew or
// answered what it could read; the map keeps it as the layer's fault.
class LayerReadError : public Pexlor::GisException {
 public:
  LayerReadError(const sunvex::str_t& table_name, const std::string& engine_text);
  sunvex::str_t table;
  std::string engine_text;
};

// Draw passes a layer takes part in (`MapLayer::DrawPasses`).
inline constexpr uint32_t kDrawPassShapes = 1;
inline constexpr uint32_t kDrawPassLabels = 2;

class MapLayer : public Pexlor::System::StreamSerialize {
 public:
  using scale_event = event_t<Pexlor::delegate2_t<MapLayer*, double>>;
  using name_event = event_t<Pexlor::delegate2_t<MapLayer*, const sunvex::str_t&>>;
  using visibility_event = event_t<Pexlor::delegate2_t<MapLayer*, bool>>;

  MapLayer(const MapLayer&) = delete;
  MapLayer& operator=(const MapLayer&) = delete;
  ~MapLayer() override = default;

  // Answers 5000 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kMapLayer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Draws the layer's content; called by `Draw` with the lock held.
  virtual void DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) = 0;
  // The passes the layer draws in: `kDrawPassShapes`, `kDrawPassLabels`.
  virtual uint32_t DrawPasses() = 0;
  // Whether the layer has what it needs to draw (its data source).
  virtual bool IsValid() = 0;

  sunvex::str_t GetName();
  void SetName(const sunvex::str_t& name);
  bool GetVisible();
  void SetVisible(bool visible);
  double GetMaximumScale();
  void SetMaximumScale(double scale);
  double GetMinimumScale();
  void SetMinimumScale(double scale);
  bool GetExpanded();
  void SetExpanded(bool expanded);
  // The layer's free properties; callers that share the layer with other threads hold
  // `Lock()` while they use the set.
  PropertySet& Properties() { return properties_; }

  // Inside [MaximumScale, MinimumScale], each bound 0 meaning none.
  bool IsVisibleAtScale(double scale);
  // Draws when there is a context, the layer is valid, shares a pass with `flags`, is
  // visible and is visible at the context's scale.
  void Draw(uint32_t flags, DrawContext* ctx, DrawProgress* progress);

  platform::CriticalSection& Lock() { return lock_; }

  // A dataset the stored layer names that did not open when it was read: the layer is left
  // out of the drawing, and the document loader tells it (it notes each as the map's fault).
  void NoteLeftOut(const sunvex::str_t& table, const std::string& reason);
  // The datasets noted so, as faults of this layer (kind `kNotOpened`).
  std::vector<LayerFault> LeftOut();

  scale_event maximum_scale_changed;
  scale_event minimum_scale_changed;
  name_event name_changed;
  visibility_event visibility_changed;

 protected:
  MapLayer() = default;

 private:
  double maximum_scale_ = 0;
  double minimum_scale_ = 0;
  sunvex::str_t name_;
  std::atomic<bool> visible_{true};
  platform::CriticalSection visibility_lock_;
  PropertySet properties_;
  bool expanded_ = false;
  platform::CriticalSection lock_;
  std::vector<std::pair<sunvex::str_t, std::string>> left_out_;  // under `lock_`
};

// A layer bound to a dataset (5019): adds no stored data.
class DatasetLayer : public MapLayer {
 public:
  // Answers 5019, 5000 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kDatasetLayer; }

  // The data's extent in the target reference (the data's own when it is null).
  virtual sunvex::bbox_t GetExtent(Pexlor::GeoDatabase::SpatialReference* target) = 0;
  // The data's coordinate system, or null.
  virtual Pexlor::GeoDatabase::SpatialReference* GetSpatialReference() = 0;

 protected:
  DatasetLayer() = default;
};
