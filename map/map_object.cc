/*
 * Holds one map's layer tree, symbols and settings, and runs storing, drawing and identifying over
 * that tree. The map's lock is recursive, so methods that take it can call one another. Drawing
 * runs its passes in a fixed order: label binding comes before the layers and label drawing after
 * them. Identify listens to each layer's found event and gathers hits through member state that is
 * set only for that call. An exception from a layer in either goes to KeepError, which records it
 * as a fault or a plain text so that the next layer still runs.
 */
#include "map/map_object.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/delegate.h"
#include "core/gis_exception.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/symbol_archive.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"

using sunvex::str_t;

// The highlight symbol is made here and is not part of the stored form, so a map that is read or
// cloned has it from this constructor. The subscription lets the first dataset layer added give
// the map its spatial reference.
MapObject::MapObject() {
  auto highlight = std::make_unique<SimpleLineSymbol>();
  highlight->Color = kHighlightColour;
  highlight->Width = 1.0;
  highlight_ = std::move(highlight);
  event_subscribe(layers_.layer_added, make_member_delegate(this, &MapObject::OnLayerAdded));
}

MapObject::~MapObject() {
  event_unsubscribe(layers_.layer_added, make_member_delegate(this, &MapObject::OnLayerAdded));
}

// ---- accessors

str_t MapObject::GetName() {
  platform::CriticalSectionLock hold(lock_);
  return name_;
}

void MapObject::SetName(const str_t& name) {
  platform::CriticalSectionLock hold(lock_);
  name_ = name;
}

MapObject::SpatialReference* MapObject::GetSpatialReference() {
  platform::CriticalSectionLock hold(lock_);
  return reference_;
}

// Changes the pointer alone: the units stay as they are, unlike when the reference is taken from
// an added layer.
void MapObject::SetSpatialReference(SpatialReference* reference) {
  platform::CriticalSectionLock hold(lock_);
  reference_ = reference;
}

int32_t MapObject::GetMapUnits() {
  platform::CriticalSectionLock hold(lock_);
  return units_;
}

void MapObject::SetMapUnits(int32_t units) {
  platform::CriticalSectionLock hold(lock_);
  units_ = units;
}

double MapObject::GetReferenceScale() {
  platform::CriticalSectionLock hold(lock_);
  return reference_scale_;
}

void MapObject::SetReferenceScale(double scale) {
  platform::CriticalSectionLock hold(lock_);
  reference_scale_ = scale;
}

// The replaced symbol is deleted under the lock, which ends the life of any pointer
// GetBackgroundSymbol returned earlier. A caller that uses such a pointer while another thread may
// set the symbol has to hold Lock().
void MapObject::SetBackgroundSymbol(std::unique_ptr<Symbol> symbol) {
  platform::CriticalSectionLock hold(lock_);
  if (symbol.get() != background_.get()) background_ = std::move(symbol);
}

Symbol* MapObject::GetBackgroundSymbol() {
  platform::CriticalSectionLock hold(lock_);
  return background_.get();
}

void MapObject::SetFrameSymbol(std::unique_ptr<Symbol> symbol) {
  platform::CriticalSectionLock hold(lock_);
  if (symbol.get() != frame_.get()) frame_ = std::move(symbol);
}

Symbol* MapObject::GetFrameSymbol() {
  platform::CriticalSectionLock hold(lock_);
  return frame_.get();
}

Symbol* MapObject::GetHighlightSymbol() {
  platform::CriticalSectionLock hold(lock_);
  return highlight_.get();
}

// ---- stored form

void MapObject::Write(Archive& archive) {
  platform::CriticalSectionLock hold(lock_);
  // The version tells Read whether a frame symbol follows the properties. Fields carry no names in
  // the stream, so their order here and in Read must stay the same.
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  archive_write_string(archive, name_);
  layers_.Write(archive);
  archive_write_u8(archive, reference_ != nullptr ? 1 : 0);
  if (reference_ != nullptr) reference_->Write(archive);
  // Stored as one byte, so only units from 0 to 255 come back unchanged.
  archive_write_u8(archive, static_cast<uint8_t>(units_));
  write_symbol_ref(background_.get(), archive);
  archive_write_bool(archive, stored_flag1_);
  archive_write_bool(archive, stored_flag2_);
  archive_write_double(archive, stored_number1_);
  archive_write_double(archive, stored_number2_);
  archive_write_double(archive, reference_scale_);
  properties_.Write(archive);
  write_symbol_ref(frame_.get(), archive);
  end_chunk_write(chunk);
}

void MapObject::Read(Archive& archive) {
  platform::CriticalSectionLock hold(lock_);
  const ChunkMarker chunk = begin_chunk_read(archive);
  name_ = archive_read_string(archive);
  layers_.Read(archive);
  // Any byte other than 1 means that no reference chunk follows, and reference_ is left as it was.
  if (archive_read_u8(archive) == 1) reference_ = Pexlor::GeoDatabase::read_spatial_reference(archive);
  units_ = archive_read_u8(archive);
  background_ = read_symbol(archive);
  stored_flag1_ = archive_read_bool(archive);
  stored_flag2_ = archive_read_bool(archive);
  stored_number1_ = archive_read_double(archive);
  stored_number2_ = archive_read_double(archive);
  reference_scale_ = archive_read_finite(archive);
  properties_.Read(archive);
  // A version 1 chunk has no frame, so a frame the map already held is dropped here and not
  // carried over.
  frame_.reset();
  if (chunk.version >= 2) frame_ = read_symbol(archive);
  end_chunk_read(chunk);
}

// Only what Write stores reaches the copy: the kept errors and faults stay with the original, and
// the copy starts with none.
std::unique_ptr<MapObject> clone_map_object(MapObject& map) {
  MemoryArchive archive;
  map.Write(archive);
  archive.Seek(0, 0);
  auto copy = std::make_unique<MapObject>();
  copy->Read(archive);
  return copy;
}

// ---- the spatial reference of the first dataset layer

void MapObject::OnLayerAdded(LayerCollection*, MapLayer* layer) {
  platform::CriticalSectionLock hold(lock_);
  // A reference already present is not replaced, and once a dataset layer has been met
  // awaiting_reference_ is false and later layers are ignored.
  if (reference_ != nullptr || !awaiting_reference_ || layer == nullptr) return;
  TakeReferenceFrom(layer);
}

// Searches depth-first for a dataset layer and takes its reference. The first one found settles
// the matter even when its reference is null: the map stops waiting and true ends the search in
// the enclosing groups too. A group without dataset layers gives false, and the map goes on
// waiting for the next layer added.
bool MapObject::TakeReferenceFrom(MapLayer* layer) {
  if (auto* dataset = query_type<DatasetLayer>(layer, map_type_ids::kDatasetLayer)) {
    awaiting_reference_ = false;
    reference_ = dataset->GetSpatialReference();
    // The units follow the kind of reference, 11 for a geographic one and 9 for any other; a null
    // reference leaves them alone.
    if (reference_ != nullptr) units_ = reference_->IsGeographic() ? 11 : 9;
    return true;
  }
  if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) {
    platform::CriticalSectionLock hold(group->Lock());
    LayerCollection& children = group->GetLayers();
    for (int32_t i = 0; i < children.Count(); ++i)
      if (TakeReferenceFrom(children.At(i))) return true;
  }
  return false;
}

// ---- queries over the tree

sunvex::bbox_t MapObject::GetFullExtent() {
  platform::CriticalSectionLock hold(lock_);
  sunvex::bbox_t extent;
  // Starting from the empty box, the union holds nothing but the layers' own extents, and a map
  // without dataset layers returns the empty box.
  extent.clear();
  std::vector<MapLayer*> all;
  collect_layers(all, layers_, true);
  for (MapLayer* layer : all) {
    auto* dataset = query_type<DatasetLayer>(layer, map_type_ids::kDatasetLayer);
    if (dataset == nullptr) continue;
    extent.expand(dataset->GetExtent(reference_));
  }
  return extent;
}

MapLayer* MapObject::FindLayerByProperty(const str_t& name, const qzd::qzd_variant_t& value) {
  platform::CriticalSectionLock hold(lock_);
  std::vector<MapLayer*> all;
  collect_layers(all, layers_, true);
  for (MapLayer* layer : all) {
    // The property set is guarded by the layer's lock. It is taken after the map's, the same order
    // as in drawing; the reverse order in another thread could deadlock.
    platform::CriticalSectionLock layer_hold(layer->Lock());
    const PropertySet& properties = layer->Properties();
    if (properties.Has(name) && properties.Get(name) == value) return layer;
  }
  return nullptr;
}

// ---- drawing

void MapObject::BindLabelLayers(MapLayer* layer, int32_t& counter) {
  if (layer == nullptr) return;
  // The counter is passed by reference through the recursion, so the numbers run on across groups:
  // a label layer followed by a group holding two more get 0, 1 and 2. A layer that takes a
  // binding is not searched for children.
  if (auto* binding = query_type<LabelBinding>(layer, map_type_ids::kLabelBinding)) {
    binding->BindLabelContext(&labels_, counter++);
    return;
  }
  if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) {
    platform::CriticalSectionLock hold(group->Lock());
    LayerCollection& children = group->GetLayers();
    for (int32_t i = 0; i < children.Count(); ++i) BindLabelLayers(children.At(i), counter);
  }
}

void MapObject::DrawFrameSymbol(Symbol& symbol, DrawContext& ctx) {
  if (ctx.transformation == nullptr) return;
  const RectF frame = ctx.transformation->frame_rect;
  const RectF r = frame.x0 <= frame.x1 && frame.y0 <= frame.y1 ? frame : ctx.transformation->device_rect;
  // The fifth point repeats the first to close the ring. A rectangle from (0, 0) to (256, 128)
  // gives x values of -0.5 and 256.5 and y values of -0.5 and 128.5.
  const PointF ring[5] = {{r.x0 - 0.5f, r.y1 + 0.5f},
                          {r.x1 + 0.5f, r.y1 + 0.5f},
                          {r.x1 + 0.5f, r.y0 - 0.5f},
                          {r.x0 - 0.5f, r.y0 - 0.5f},
                          {r.x0 - 0.5f, r.y1 + 0.5f}};
  const int32_t counts[1] = {5};
  symbol.SetupDraw(ctx);
  symbol.DrawDevice(ctx, ring, counts, 1);
}

// All the tests come before the first drawing call, so a false answer leaves the pixels as they
// were and the caller can still clear the canvas and draw the background in the ordinary pass.
bool MapObject::DrawCoveringBackground(DrawContext& ctx) {
  platform::CriticalSectionLock hold(lock_);
  if (ctx.transformation == nullptr || ctx.canvas == nullptr) return false;
  const Bitmap* bitmap = ctx.canvas->GetBitmap();
  if (bitmap == nullptr) return false;
  // The bitmap's height can be negative, so its magnitude is compared.
  const float w = static_cast<float>(bitmap->width), h = static_cast<float>(std::abs(bitmap->height));
  // The margin passed as out is how far the drawing reaches beyond the rectangle: 0 for Clear, 0.5
  // for the ring of DrawFrameSymbol. On a canvas 256 pixels wide, a frame from 0 to 255.5 covers
  // the width with the margin, while one from 0 to 255 reaches only 255.5 and does not.
  const auto covers = [w, h](const RectF& r, float out) {
    return r.x0 - out <= 0 && r.y0 - out <= 0 && r.x1 + out >= w && r.y1 + out >= h;
  };
  ctx.transformation->reference_scale = reference_scale_;
  struct Held {
    Canvas* canvas;
    ~Held() { canvas->Unlock(); }
  } held{ctx.canvas};
  ctx.canvas->Lock();
  if (background_ == nullptr) {
    const RectF device = ctx.transformation->device_rect;
    if (!covers(device, 0)) return false;
    ctx.canvas->Clear(0xFFFFFFFF, &device);
    return true;
  }
  // A solid fill of an opaque colour over the frame ring (half a pixel beyond every pixel it
  // covers) writes each covered pixel with that colour, whatever was there before.
  auto* fill = query_type<SimpleFillSymbol>(background_.get(), type_ids::kSimpleFillSymbol);
  if (fill == nullptr) return false;
  fill->SetupDraw(ctx);
  const Brush& brush = fill->PreparedBrush();
  // A brush that is not solid, an alpha below 255 or a hatch could let the canvas's old content
  // show, so each of them rules the shortcut out.
  if (brush.style != kBrushSolid || colour_alpha(brush.colour) != 255 || fill->Hatch() != nullptr) return false;
  const RectF frame = ctx.transformation->frame_rect;
  if (!covers(frame.x0 <= frame.x1 && frame.y0 <= frame.y1 ? frame : ctx.transformation->device_rect, 0.5f))
    return false;
  DrawFrameSymbol(*fill, ctx);
  return true;
}

void MapObject::Draw(uint32_t flags, DrawContext& ctx, DrawProgress* progress) {
  platform::CriticalSectionLock hold(lock_);
  if (ctx.transformation == nullptr || ctx.canvas == nullptr) return;
  // The transformation belongs to the caller, so this map's reference scale is written into it
  // before any symbol or layer draws.
  ctx.transformation->reference_scale = reference_scale_;
  if (flags & kDrawBackground) {
    // Under the canvas lock, as the layers draw: the map view copies a tile that is still
    // drawing under that lock.
    struct Held {
      Canvas* canvas;
      ~Held() { canvas->Unlock(); }
    } held{ctx.canvas};
    ctx.canvas->Lock();
    if (background_ != nullptr) {
      DrawFrameSymbol(*background_, ctx);
    } else {
      const RectF device = ctx.transformation->device_rect;
      ctx.canvas->Clear(0xFFFFFFFF, &device);
    }
  }
  // This flag is the same bit as kDrawPassLabels, so a drawing that rebinds the labels also calls
  // the layers that take part in the label pass. The context is emptied and the label layers
  // numbered afresh before any layer draws.
  if (flags & kDrawLabelReset) {
    labels_.Reset();
    int32_t counter = 0;
    for (int32_t i = 0; i < layers_.Count(); ++i) BindLabelLayers(layers_.At(i), counter);
    labels_.Bind(&ctx);
  }
  for (int32_t i = 0; i < layers_.Count(); ++i) {
    MapLayer* layer = layers_.At(i);
    // With flags 0x24, for example, a layer whose passes are 3 is skipped, because the two values
    // share no bit.
    if ((layer->DrawPasses() & flags) == 0) continue;
    try {
      layer->Draw(flags, &ctx, progress);
    } catch (...) {
      KeepError(layer);
    }
  }
  if (flags & kDrawHighlight) {
    std::vector<MapLayer*> all;
    // The highlight pass calls feature layers at every depth directly, whereas the loop above
    // calls the top-level layers only.
    collect_layers(all, layers_, true);
    for (MapLayer* layer : all) {
      auto* feature = query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer);
      if (feature == nullptr) continue;
      try {
        feature->DrawHighlight(ctx, *highlight_, progress);
      } catch (...) {
        KeepError(layer);
      }
    }
  }
  // Labels come after the layers and the highlight so that neither covers them; only the frame is
  // drawn later.
  if (flags & kDrawLabels) {
    labels_.Draw(ctx, progress);
    labels_.Reset();
  }
  if ((flags & kDrawFrame) && frame_ != nullptr) DrawFrameSymbol(*frame_, ctx);
}

// ---- identify

std::vector<double> identify_tolerances(const DisplayTransform& transform) {
  std::vector<double> out;
  for (const double mm : {0.5, 1.0}) {
    // 0.03937 is the number of inches in a millimetre. At 96 dpi, 0.5 mm is about 1.89 pixels and
    // 1 mm about 3.78; with a resolution of 10 map units per pixel the tolerances are about 18.9
    // and 37.8.
    const float pixels = static_cast<float>(mm * transform.dpi * 0.03937);
    out.push_back(static_cast<double>(pixels) * transform.resolution);
  }
  return out;
}

namespace {

// Visibility and scale are tested before the type, so a group that fails either test takes its
// whole subtree out of the search. The test for an identifiable layer comes before the one for a
// group, so a layer that is both is listed itself and its children are not.
void collect_identifiable(std::vector<MapLayer*>& out, LayerCollection& layers, double scale) {
  for (int32_t i = 0; i < layers.Count(); ++i) {
    MapLayer* layer = layers.At(i);
    if (!layer->GetVisible() || !layer->IsVisibleAtScale(scale)) continue;
    if (layer->QueryType(map_type_ids::kIdentifiable) != nullptr) {
      out.push_back(layer);
    } else if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) {
      platform::CriticalSectionLock hold(group->Lock());
      collect_identifiable(out, group->GetLayers(), scale);
    }
  }
}

}  // namespace

std::vector<MapLayer*> MapObject::IdentifiableLayers(DisplayTransform& transform) {
  platform::CriticalSectionLock hold(lock_);
  std::vector<MapLayer*> out;
  collect_identifiable(out, layers_, transform.scale);
  return out;
}

// Runs inside layer_identify, through the found event, while Identify holds the map's lock. The
// rank is the layer's position in the depth-first list of the whole tree, hidden layers included,
// and not its index among the layers searched. It is written into the hit before the hit is copied
// to the results.
void MapObject::OnIdentifyHit(IdentifyHit* hit) {
  if (identify_results_ == nullptr || hit == nullptr) return;
  // A feature found again (in the second pass) keeps its first record.
  if (!identify_seen_.emplace(hit->layer, hit->feature_id).second) return;
  const auto rank = std::find(identify_ranks_.begin(), identify_ranks_.end(), static_cast<MapLayer*>(hit->layer));
  hit->layer_rank = static_cast<int32_t>(rank - identify_ranks_.begin());
  identify_results_->push_back(*hit);
}

// Sets up the collecting state, asks the layers, sorts the hits and clears the state again.
// Earlier contents of results are lost. After a failure the results still hold what the other
// layers found, and any hits the failing layer raised before it threw.
bool MapObject::Identify(std::vector<IdentifyHit>& results, double x, double y, DisplayTransform& transform) {
  platform::CriticalSectionLock hold(lock_);
  const std::vector<MapLayer*> layers = IdentifiableLayers(transform);
  identify_results_ = &results;
  results.clear();
  identify_ranks_.clear();
  identify_seen_.clear();
  collect_layers(identify_ranks_, layers_, true);
  const std::vector<double> tolerances = identify_tolerances(transform);
  bool all_answered = true;
  std::vector<bool> failed(layers.size(), false);  // a layer that failed is not asked again
  // The order of the passes matters: a feature found in both keeps its record from the polygon
  // pass, since the second one is dropped as already seen.
  for (const bool polygon_pass : {true, false}) {
    for (size_t j = 0; j < layers.size(); ++j) {
      MapLayer* layer = layers[j];
      if (failed[j]) continue;
      if (auto* feature = query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer);
          feature != nullptr && !feature->GetIdentifiable())
        continue;
      auto* identifiable = query_type<Identifiable>(layer, map_type_ids::kIdentifiable);
      if (identifiable == nullptr) continue;
      // The subscription lasts for this one call. Exceptions from the layer are caught below, so
      // the unsubscribe after them is still reached.
      event_subscribe(identifiable->found, make_member_delegate(this, &MapObject::OnIdentifyHit));
      try {
        // The wider tolerance, the last in the list, decides what is found; the sort afterwards
        // uses both.
        identifiable->layer_identify(x, y, transform, tolerances.back(), static_cast<int32_t>(j), polygon_pass);
      } catch (...) {
        KeepError(layer);
        all_answered = false;
        failed[j] = true;
      }
      event_unsubscribe(identifiable->found, make_member_delegate(this, &MapObject::OnIdentifyHit));
    }
  }
  if (!results.empty()) sort_identify_hits(results, tolerances);
  for (IdentifyHit& hit : results) {
    hit.x = x;
    hit.y = y;
  }
  identify_results_ = nullptr;
  identify_ranks_.clear();
  identify_seen_.clear();
  return all_answered;
}

// ---- errors

void MapObject::KeepError(MapLayer* layer) {
  // Has to be called from a catch block: the bare throw raises the current exception again to sort
  // it by type, and with none in flight it would end the program. LayerReadError is caught before
  // GisException, its base class, because otherwise a damaged table would be kept as text and not
  // as a fault.
  std::string text;
  try {
    throw;
  } catch (const LayerReadError& e) {
    NoteFault(LayerFault{LayerFault::Kind::kDamaged, layer->GetName(), e.table, e.engine_text});
    return;
  } catch (const Pexlor::GisException& e) {
    text = e.message.narrow();
  } catch (const Pexlor::UserMessageException& e) {
    text = e.message.narrow();
  } catch (const char* e) {
    text = e != nullptr ? e : "unknown error";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  text = std::string(layer->GetName().narrow()) + ": " + text;
  // A layer that fails in every drawing fails alike each time: its text is kept once.
  if (std::find(errors_.begin(), errors_.end(), text) == errors_.end()) errors_.push_back(std::move(text));
}

// The fault list has a lock of its own, released before the map's lock is taken, so Faults can
// answer while a drawing holds the map. A fault counts as known by its kind and layer name alone:
// a second damaged table in the same layer adds no entry to the list, though its differing text
// still joins the errors.
void MapObject::NoteFault(const LayerFault& fault) {
  {
    std::lock_guard hold(faults_lock_);
    bool known = false;
    for (const LayerFault& f : faults_) known = known || (f.kind == fault.kind && f.layer == fault.layer);
    if (!known) faults_.push_back(fault);
  }
  platform::CriticalSectionLock hold(lock_);  // re-entered from `KeepError`
  std::string text = fault.Text();
  // This check is separate from the one on the faults: after TakeErrors has emptied the list, a
  // fault already known puts its text there again.
  if (std::find(errors_.begin(), errors_.end(), text) == errors_.end()) errors_.push_back(std::move(text));
}

std::vector<LayerFault> MapObject::Faults() const {
  std::lock_guard hold(faults_lock_);
  return faults_;
}

std::vector<std::string> MapObject::TakeErrors() {
  platform::CriticalSectionLock hold(lock_);
  // Hands the texts over and leaves an empty list in one step under the lock, so a text added by
  // another thread is neither lost nor returned twice.
  return std::exchange(errors_, {});
}
