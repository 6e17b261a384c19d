/*
 * Holds the state every map layer shares (name, scale range, visibility, expansion, properties),
 * stores and restores it, and decides whether a layer draws at all. One lock guards most of that
 * state and is held through a whole draw, while visibility is an atomic with a lock of its own.
 * Setters raise their change event only when the value really changes. Tables that could not be
 * opened are noted as they fail and later turned into fault records, which are worded here for
 * display.
 */
#include "map/map_layer.h"

#include "draw/display_transform.h"
#include "draw/symbol_archive.h"

using sunvex::str_t;

// A search index fault concerns the whole map, so it returns before the layer and table are put
// into words.
std::string LayerFault::Text() const {
  if (kind == Kind::kSearchIndex) return "the search index of the map is damaged: the results may be incomplete: " + reason;
  const std::string named = "layer \"" + std::string(layer.narrow()) + "\" (table \"" + table.narrow() + "\")";
  if (kind == Kind::kNotOpened) return named + " is left out: " + reason;
  if (kind == Kind::kFeatureUnreadable) return named + ": the map file is damaged: a feature cannot be read: " + reason;
  if (kind == Kind::kNameUnreadable) return named + ": the map file is damaged: a name cannot be read: " + reason;
  return named + ": the map file is damaged: " + reason;
}

LayerReadError::LayerReadError(const str_t& table_name, const std::string& text)
    : GisException(str_t(("table \"" + std::string(table_name.narrow()) + "\": " + text).c_str())),
      table(table_name),
      engine_text(text) {}

void MapLayer::NoteLeftOut(const str_t& table, const std::string& reason) {
  platform::CriticalSectionLock hold(lock_);
  left_out_.emplace_back(table, reason);
}

// Each fault takes the layer's name at the time of this call, so a rename after the failure shows
// in the report.
std::vector<LayerFault> MapLayer::LeftOut() {
  platform::CriticalSectionLock hold(lock_);
  std::vector<LayerFault> faults;
  for (const auto& [table, reason] : left_out_) faults.push_back(LayerFault{LayerFault::Kind::kNotOpened, name_, table, reason});
  return faults;
}

void* MapLayer::QueryType(int32_t id) {
  if (id == map_type_ids::kMapLayer || id == type_ids::kStreamSerialize) return this;
  return nullptr;
}

// The field order must match Read; a field added at the end needs a higher version than 3 and a
// matching test there.
void MapLayer::Write(Archive& archive) {
  platform::CriticalSectionLock hold(lock_);
  const ChunkMarker chunk = begin_chunk_write(3, archive);
  archive_write_double(archive, maximum_scale_);
  archive_write_double(archive, minimum_scale_);
  archive_write_string(archive, name_);
  archive_write_bool(archive, visible_.load());
  properties_.Write(archive);
  archive_write_bool(archive, expanded_);
  end_chunk_write(chunk);
}

// Fields missing from older chunks keep their present values: version 1 ends after visibility,
// version 2 adds the properties, version 3 the expanded flag.
void MapLayer::Read(Archive& archive) {
  platform::CriticalSectionLock hold(lock_);
  const ChunkMarker chunk = begin_chunk_read(archive);
  maximum_scale_ = archive_read_finite(archive);
  minimum_scale_ = archive_read_finite(archive);
  name_ = archive_read_string(archive);
  visible_.store(archive_read_bool(archive));
  if (chunk.version > 1) properties_.Read(archive);
  if (chunk.version > 2) expanded_ = archive_read_bool(archive);
  end_chunk_read(chunk);
}

str_t MapLayer::GetName() {
  platform::CriticalSectionLock hold(lock_);
  return name_;
}

void MapLayer::SetName(const str_t& name) {
  platform::CriticalSectionLock hold(lock_);
  if (name_.view() == name.view()) return;
  name_ = name;
  event_raise(name_changed, this, name_);
}

bool MapLayer::GetVisible() { return visible_.load(); }

// Taking visibility_lock_ rather than lock_ lets visibility change while a long Draw holds lock_.
// The exchange yields the old value, so setting the same value again raises no event.
void MapLayer::SetVisible(bool visible) {
  platform::CriticalSectionLock hold(visibility_lock_);
  if (visible_.exchange(visible) == visible) return;
  event_raise(visibility_changed, this, visible);
}

double MapLayer::GetMaximumScale() {
  platform::CriticalSectionLock hold(lock_);
  return maximum_scale_;
}

void MapLayer::SetMaximumScale(double scale) {
  platform::CriticalSectionLock hold(lock_);
  if (maximum_scale_ == scale) return;
  maximum_scale_ = scale;
  event_raise(maximum_scale_changed, this, scale);
}

double MapLayer::GetMinimumScale() {
  platform::CriticalSectionLock hold(lock_);
  return minimum_scale_;
}

void MapLayer::SetMinimumScale(double scale) {
  platform::CriticalSectionLock hold(lock_);
  if (minimum_scale_ == scale) return;
  minimum_scale_ = scale;
  event_raise(minimum_scale_changed, this, scale);
}

bool MapLayer::GetExpanded() {
  platform::CriticalSectionLock hold(lock_);
  return expanded_;
}

void MapLayer::SetExpanded(bool expanded) {
  platform::CriticalSectionLock hold(lock_);
  expanded_ = expanded;
}

// Both bounds are inclusive and 0 turns a bound off. With minimum 50000 and maximum 1000, 25000
// passes, 60000 fails the first test and 500 the second.
bool MapLayer::IsVisibleAtScale(double scale) {
  platform::CriticalSectionLock hold(lock_);
  if (minimum_scale_ != 0 && scale > minimum_scale_) return false;
  if (maximum_scale_ != 0 && scale < maximum_scale_) return false;
  return true;
}

// lock_ must be re-entrant, because IsVisibleAtScale takes it again on this thread.
void MapLayer::Draw(uint32_t flags, DrawContext* ctx, DrawProgress* progress) {
  platform::CriticalSectionLock hold(lock_);
  if (ctx == nullptr || ctx->transformation == nullptr) return;
  if (!IsValid() || (DrawPasses() & flags) == 0 || !visible_.load()) return;
  if (!IsVisibleAtScale(ctx->transformation->scale)) return;
  DrawContent(flags, *ctx, progress);
}

void* DatasetLayer::QueryType(int32_t id) {
  if (id == map_type_ids::kDatasetLayer) return this;
  return MapLayer::QueryType(id);
}
