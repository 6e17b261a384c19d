/*
 * Draws, highlights, identifies and labels the features of one dataset, and stores the settings
 * this takes. Drawing and identifying share a path: the view's rectangle is widened by the
 * symbols' reach, reprojected into the data's reference and put into a filter with the fields the
 * renderers need, and the rows then come one by one from a cursor. The layer's methods call one
 * another while they hold its lock, so the lock has to be one that its thread can take again.
 * Small scope objects put back what a drawing changes in the caller's transform. A read error is
 * thrown after the rows that could be read were handled, so their results stay.
 */
#include "map/feature_layer.h"

#include <algorithm>
#include <cmath>

#include "core/gis_exception.h"
#include "core/value_visitor.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/shape_geometry.h"
#include "geodata/spatial_reference.h"
#include "map/dataset_ref.h"
#include "map/legend_classes.h"

using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::FeatureClass;
using Pexlor::GeoDatabase::QueryFilter;
using Pexlor::GeoDatabase::SpatialFilter;
using Pexlor::GeoDatabase::SpatialReference;
using sunvex::str_t;

namespace {

namespace geo_ids = Pexlor::GeoDatabase::geo_type_ids;

// The view's reference (the transform keeps it as an opaque pointer).
SpatialReference* view_reference(const DisplayTransform& t) { return t.spatial_reference; }

// Holds the canvas lock for a drawing loop; the loop hands the canvas over with `Yield`.
class CanvasHold {
 public:
  // A null canvas is allowed; the hold then does nothing.
  explicit CanvasHold(Canvas* canvas) : canvas_(canvas) {
    if (canvas_ != nullptr) canvas_->Lock();
  }
  ~CanvasHold() {
    if (canvas_ != nullptr) canvas_->Unlock();
  }
  CanvasHold(const CanvasHold&) = delete;
  CanvasHold& operator=(const CanvasHold&) = delete;
  // Between the two calls a thread waiting for the canvas can get in, for example to show the part
  // drawn so far. Without this the picture would stay locked for the whole loop.
  void Yield() {
    if (canvas_ == nullptr) return;
    canvas_->Unlock();
    canvas_->Lock();
  }

 private:
  Canvas* canvas_;
};

// Puts the layer's own reference scale into the transform and the view's back at the end.
class ReferenceScaleScope {
 public:
  ReferenceScaleScope(DisplayTransform& t, bool own, double scale) : t_(t), saved_(t.reference_scale), own_(own) {
    if (own_) t_.reference_scale = scale;
  }
  // The transform belongs to the caller and serves other layers too. Restoring it in the
  // destructor covers the early returns and the exceptions of the methods that use this scope.
  ~ReferenceScaleScope() {
    if (own_) t_.reference_scale = saved_;
  }
  ReferenceScaleScope(const ReferenceScaleScope&) = delete;
  ReferenceScaleScope& operator=(const ReferenceScaleScope&) = delete;

 private:
  DisplayTransform& t_;
  double saved_;
  bool own_;
};

// Restores the transform's frame rectangle at the end of a drawing.
class FrameScope {
 public:
  explicit FrameScope(DisplayTransform& t) : t_(t), saved_(t.frame_rect) {}
  ~FrameScope() { t_.frame_rect = saved_; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  DisplayTransform& t_;
  RectF saved_;
};

// Whether shapes of the data's reference must be reprojected for the view: both references
// are known and they are not the same system (by their parameters, not their objects).
bool must_reproject(const SpatialReference* data, const SpatialReference* view) {
  // When either reference is unknown the answer is false, and the coordinates are used as they
  // are.
  return data != nullptr && view != nullptr && !SpatialReference::IsSameAs(data, view);
}

// Where a view rectangle lies in the data's reference.
enum class Reach {
  kInside,   // `box` now holds the rectangle's box in the data's reference
  kBeyond,   // no point of the rectangle lies within the data's reach: nothing to draw
};

// Reprojects `box` from the view's reference into the data's (`TransformArea`). When no
// point of it can be reprojected, the layer's own extent decides: when that cannot be
// reprojected into the view either, the layer cannot be shown in this map at all, which is
// an error (thrown); otherwise the view only lies beyond the data's reach.
Reach view_box_in_data(sunvex::bbox_t& box, FeatureClass& fc, SpatialReference* data, SpatialReference* view) {
  // The target reference comes before the source: here the box goes into the data's reference,
  // while the check below takes the layer's extent into the view's.
  if (SpatialReference::TransformArea(box, data, view)) return Reach::kInside;
  sunvex::bbox_t own = fc.Extent();
  // A layer without a finite extent proves nothing about its reference, so it counts as beyond
  // reach and does not throw.
  if (own.kind == sunvex::kBoxFinite && !SpatialReference::TransformArea(own, view, data))
    throw Pexlor::GisException(u"its coordinate system cannot be reprojected into the map's");
  return Reach::kBeyond;
}

bool is_shape_renderer(Renderer* r) { return r->QueryType(map_type_ids::kShapeRenderer) != nullptr; }
bool is_label_renderer(Renderer* r) { return r->QueryType(map_type_ids::kLabelRenderer) != nullptr; }

// The shape is not copied: the pointer leads into the cursor's cell, so callers finish with it
// before they move to the next row. A negative index, as for a field the cursor lacks, gives null.
const sunvex::shp_t* cell_shape(Pexlor::GeoDatabase::Cursor& cursor, int32_t index) {
  if (index < 0) return nullptr;
  const qzd::qzd_variant_t* cell = cursor.ValueCell(index);
  if (cell == nullptr || cell->type() != qzd::variant_type::kShape) return nullptr;
  return &cell->Get<sunvex::shp_t>();
}

// The object id of a row: a 32- or 64-bit integer; any other value fails as the variant
// does ("qzd_variant_t::Get() Invalid variant type").
int64_t cell_object_id(const qzd::qzd_variant_t& cell) {
  if (cell.type() == qzd::variant_type::kInt32) return cell.Get<int32_t>();
  return cell.Get<int64_t>();
}

bool is_polygon_shape(const sunvex::shp_t& shape) { return shape.general_type() == sunvex::kShapePolygon; }

str_t plain_text(const qzd::qzd_variant_t& value) {
  Pexlor::ToStrVisitor visitor;
  value.accept(visitor);
  return visitor.Result();
}

int32_t subtype_code(const qzd::qzd_variant_t& value) {
  Pexlor::NumericVisitor<int> visitor;
  value.accept(visitor);
  return visitor.result;
}

}  // namespace

// ---- identify radius

void symbol_identify_radius(const DisplayTransform& transform, Symbol* symbol, double& maximum) {
  // `maximum` is only raised, so a caller starts it at 0 and may pass it through several symbols
  // to get the largest radius. A symbol made of layers counts with its widest child.
  if (symbol == nullptr) return;
  if (auto* multi = symbol_as<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol)) {
    for (int32_t i = 0; i < multi->Count(); ++i) symbol_identify_radius(transform, multi->Child(i), maximum);
    return;
  }
  double size_mm = 0;
  if (auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol)) {
    size_mm = marker->Size;
  } else if (auto* line = symbol_as<LineSymbol>(symbol, type_ids::kLineSymbol)) {
    size_mm = line->Width;
  } else if (auto* fill = symbol_as<FillSymbol>(symbol, type_ids::kFillSymbol)) {
    // A fill reaches beyond its shape only by its outline, so the outline's half width is the
    // radius.
    symbol_identify_radius(transform, fill->Outline(), maximum);
    return;
  } else {
    return;
  }
  // The result is in map units: a marker 16 pixels wide reaches 8 pixels from its centre, which at
  // 2.5 units a pixel is 20 units.
  const float half = symbol_size_to_device(symbol->ScaleDependent, size_mm, &transform) / 2.0f;
  const double radius = static_cast<double>(half) * transform.resolution;
  maximum = std::max(maximum, radius);
}

// Which symbol a feature has is known only once its row is read, so the rectangle grows by the
// largest radius of any legend class. It may therefore let in too many features; `layer_identify`
// then tests each with its own symbol. The transform must already hold the layer's reference
// scale. Renderers whose assigner has no legend classes add nothing.
void widen_by_identify_radius(FeatureLayer& layer, const DisplayTransform& transform, sunvex::bbox_t& rect) {
  double radius = 0;
  for (int32_t i = 0;; ++i) {
    Renderer* renderer = layer.RendererAt(i);
    if (renderer == nullptr) break;
    if (!is_shape_renderer(renderer)) continue;
    auto* classes = query_type<LegendClasses>(renderer->GetAssigner(), map_type_ids::kLegendClasses);
    if (classes == nullptr) continue;
    for (int32_t c = 0; c < classes->ClassCount(); ++c) symbol_identify_radius(transform, classes->ClassSymbol(c), radius);
  }
  rect.xmin -= radius;
  rect.ymin -= radius;
  rect.xmax += radius;
  rect.ymax += radius;
}

// ---- the layer

FeatureLayer::~FeatureLayer() = default;

// The casts matter: a base class may lie at another address inside the layer, and the caller turns
// the untyped pointer straight into the type it asked for.
void* FeatureLayer::QueryType(int32_t id) {
  if (id == map_type_ids::kFeatureLayer) return this;
  if (id == map_type_ids::kLabelBinding) return static_cast<LabelBinding*>(this);
  if (id == map_type_ids::kIdentifiable) return static_cast<Identifiable*>(this);
  return DatasetLayer::QueryType(id);
}

// Both a dataset and at least one renderer are needed, so a layer whose table did not open stays
// in the map without drawing.
bool FeatureLayer::IsValid() {
  platform::CriticalSectionLock hold(Lock());
  return feature_class_ != nullptr && !renderers_.empty();
}

// With a null `target` the extent comes back in the data's own reference.
sunvex::bbox_t FeatureLayer::GetExtent(SpatialReference* target) {
  platform::CriticalSectionLock hold(Lock());
  sunvex::bbox_t box;
  if (!IsValid()) return box;
  box = feature_class_->Extent();
  if (box.kind != sunvex::kBoxFinite) {
    box.clear();
    return box;
  }
  SpatialReference* own = feature_class_->Geo().spatial_reference;
  // An extent that cannot be reprojected is none, rather than one in the wrong units.
  if (must_reproject(own, target) && !SpatialReference::TransformExtent(box, target, own)) box.clear();
  return box;
}

SpatialReference* FeatureLayer::GetSpatialReference() {
  platform::CriticalSectionLock hold(Lock());
  return IsValid() ? feature_class_->Geo().spatial_reference : nullptr;
}

// The context is kept as a plain pointer and reaches the label renderers at the next
// `DrawContent`, so it has to live until that drawing is over.
void FeatureLayer::BindLabelContext(LabelContext* context, int32_t index) {
  platform::CriticalSectionLock hold(Lock());
  label_context_ = context;
  label_index_ = index;
}

// ---- accessors

str_t FeatureLayer::GetDisplayField() {
  platform::CriticalSectionLock hold(Lock());
  return display_field_;
}

void FeatureLayer::SetDisplayField(const str_t& field) {
  platform::CriticalSectionLock hold(Lock());
  display_field_ = field;
}

FeatureClass* FeatureLayer::GetFeatureClass() {
  platform::CriticalSectionLock hold(Lock());
  return feature_class_;
}

void FeatureLayer::SetFeatureClass(FeatureClass* feature_class) {
  platform::CriticalSectionLock hold(Lock());
  feature_class_ = feature_class;
}

str_t FeatureLayer::GetWhereClause() {
  platform::CriticalSectionLock hold(Lock());
  return where_clause_;
}

void FeatureLayer::SetWhereClause(const str_t& clause) {
  platform::CriticalSectionLock hold(Lock());
  where_clause_ = clause;
}

// The layer takes ownership. The order of adding is the order in which renderers handle a feature,
// and the order in which identify asks them for its symbol. Null is ignored.
void FeatureLayer::AddRenderer(std::unique_ptr<Renderer> renderer) {
  if (renderer == nullptr) return;
  platform::CriticalSectionLock hold(Lock());
  renderers_.push_back(std::move(renderer));
}

int32_t FeatureLayer::RendererCount() {
  platform::CriticalSectionLock hold(Lock());
  return static_cast<int32_t>(renderers_.size());
}

// An index past the end gives null, which is how `widen_by_identify_radius` ends its loop. The
// layer still owns the renderer, and the lock is released on return.
Renderer* FeatureLayer::RendererAt(int32_t index) {
  platform::CriticalSectionLock hold(Lock());
  if (index < 0 || static_cast<size_t>(index) >= renderers_.size()) return nullptr;
  return renderers_[static_cast<size_t>(index)].get();
}

bool FeatureLayer::GetIdentifiable() {
  platform::CriticalSectionLock hold(Lock());
  return identifiable_;
}

void FeatureLayer::SetIdentifiable(bool identifiable) {
  platform::CriticalSectionLock hold(Lock());
  identifiable_ = identifiable;
}

// With `own` false the scale has no effect and is not stored; after a save and a load it is 0.
void FeatureLayer::SetOwnReferenceScale(bool own, double scale) {
  platform::CriticalSectionLock hold(Lock());
  own_reference_scale_ = own;
  reference_scale_ = scale;
}

// Tells a drawing how far symbols reach from their features. Too small a margin loses the symbols
// of features that lie just outside the view but reach into it.
void FeatureLayer::SetSymbolMargin(double mm, bool scale_dependent) {
  platform::CriticalSectionLock hold(Lock());
  symbol_margin_ = mm;
  margin_scale_dependent_ = scale_dependent;
}

// An empty set sets no limit: the layer then draws the features its other conditions let through.
void FeatureLayer::SetFeatureIds(const std::set<int64_t>& ids) {
  platform::CriticalSectionLock hold(Lock());
  feature_ids_ = ids;
}

void FeatureLayer::SetSelection(LayerSelection* selection) {
  platform::CriticalSectionLock hold(Lock());
  selection_ = selection;
}

LayerSelection* FeatureLayer::GetSelection() {
  platform::CriticalSectionLock hold(Lock());
  return selection_;
}

// ---- stored form

void FeatureLayer::Write(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  MapLayer::Write(archive);
  archive_write_string(archive, display_field_);
  write_dataset_ref(archive, feature_class_);
  archive_write_bool(archive, identifiable_);
  archive_write_bool(archive, own_reference_scale_);
  if (own_reference_scale_) archive_write_double(archive, reference_scale_);
  archive_write_string(archive, where_clause_);
  archive_write_vluint7(archive, static_cast<uint32_t>(renderers_.size()));
  for (const auto& renderer : renderers_) write_renderer(*renderer, archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(field_formats_.size()));
  for (const auto& [name, display] : field_formats_) {
    archive_write_string(archive, name);
    display->Write(archive);
  }
  archive_write_double(archive, symbol_margin_);
  archive_write_bool(archive, margin_scale_dependent_);
  archive_write_u32(archive, static_cast<uint32_t>(feature_ids_.size()));
  for (const int64_t id : feature_ids_) archive_write_i32(archive, static_cast<int32_t>(id));
  end_chunk_write(chunk);
}

// The renderers, field formats and feature ids are cleared before they are filled, so reading into
// a layer that is already set up replaces them. A dataset that does not open does not stop the
// read: the remaining settings are still loaded.
void FeatureLayer::Read(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_read(archive);
  MapLayer::Read(archive);
  display_field_ = archive_read_string(archive);
  DatasetRefMiss miss;
  Pexlor::GeoDatabase::Dataset* dataset = read_dataset_ref_chunk(archive, &miss);
  feature_class_ = query_type<FeatureClass>(dataset, geo_ids::kFeatureClass);
  // A table that did not open, or that holds no shapes, leaves the layer out: told as the
  // project loader tells it.
  if (miss.missed) NoteLeftOut(miss.name, miss.reason);
  else if (dataset != nullptr && feature_class_ == nullptr) NoteLeftOut(dataset->Name(), "the table holds no shapes");
  identifiable_ = archive_read_bool(archive);
  own_reference_scale_ = archive_read_bool(archive);
  reference_scale_ = own_reference_scale_ ? archive_read_finite(archive) : 0;
  where_clause_ = archive_read_string(archive);
  renderers_.clear();
  // Each renderer holds at least its kind byte and a 5-byte chunk header.
  const uint32_t renderer_count = archive_read_count(archive, 6);
  for (uint32_t i = 0; i < renderer_count; ++i) {
    const uint8_t kind = archive_read_u8(archive);
    std::unique_ptr<Renderer> renderer = create_renderer(kind, this);
    if (renderer == nullptr) {
      end_chunk_read(begin_chunk_read(archive));  // an unknown kind: skipped whole
      continue;
    }
    renderer->Read(archive);
    renderers_.push_back(std::move(renderer));
  }
  field_formats_.clear();
  // Each entry holds at least a name's count byte and a 5-byte chunk header.
  const uint32_t format_count = archive_read_count(archive, 6);
  for (uint32_t i = 0; i < format_count; ++i) {
    const str_t name = archive_read_string(archive);
    auto display = std::make_unique<FieldDisplay>();
    display->Read(archive);
    field_formats_[name] = std::move(display);
  }
  symbol_margin_ = archive_read_finite(archive);
  margin_scale_dependent_ = archive_read_bool(archive);
  feature_ids_.clear();
  // An older chunk has no ids and leaves the set empty, which means no limit.
  if (chunk.version >= 2) {
    const uint32_t n = archive_read_u32(archive);
    // The product is formed in 64 bits: in 32 bits a count of 0x40000000 times 4 would wrap to 0
    // and pass the test.
    if (uint64_t{n} * 4 > archive.Remaining()) archive_fail("feature id count beyond the archive", archive.Tell());
    for (uint32_t i = 0; i < n; ++i) feature_ids_.insert(archive_read_i32(archive));
  }
  end_chunk_read(chunk);
}

// ---- drawing

void FeatureLayer::DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) {
  // The lock is held for the whole drawing, so a setter called from another thread waits until it
  // ends.
  platform::CriticalSectionLock hold(Lock());
  if (!IsValid() || ctx.transformation == nullptr) return;
  DisplayTransform& t = *ctx.transformation;
  // Has to come before the margin is worked out, since symbol sizes are converted with the
  // transform's reference scale.
  ReferenceScaleScope reference_scale(t, own_reference_scale_, reference_scale_);
  if ((flags & (kDrawPassShapes | kDrawPassLabels)) == 0) return;

  // The visible extent plus the symbol margin, at least 2 pixels.
  sunvex::bbox_t extent = t.visible_extent;
  FrameScope frame(t);
  // One margin is used in two units: 12 pixels at 2 map units a pixel widen the queried extent by
  // 24 units and the frame rectangle by 12 pixels on each side.
  const double margin = std::max(static_cast<double>(symbol_size_to_device(margin_scale_dependent_, symbol_margin_, &t)), 2.0);
  const double grow = margin * t.resolution;
  extent.xmin -= grow;
  extent.ymin -= grow;
  extent.xmax += grow;
  extent.ymax += grow;
  const auto m = static_cast<float>(margin);
  t.frame_rect = {t.device_rect.x0 - m, t.device_rect.y0 - m, t.device_rect.x1 + m, t.device_rect.y1 + m};
  // The query goes to the data in its own reference; the cursor hands the shapes back in
  // the view's. Clipping thins rings at half a device pixel, measured in the data's units.
  SpatialReference* data_reference = feature_class_->Geo().spatial_reference;
  SpatialReference* view = view_reference(t);
  double precision = t.resolution * 0.5;
  if (must_reproject(data_reference, view)) {
    // `view_box_in_data` overwrites `extent`, so the view's own box is kept to compare the sizes.
    const sunvex::bbox_t view_box = extent;
    if (view_box_in_data(extent, *feature_class_, data_reference, view) == Reach::kBeyond) return;
    const double rx = (extent.xmax - extent.xmin) / (view_box.xmax - view_box.xmin);
    const double ry = (extent.ymax - extent.ymin) / (view_box.ymax - view_box.ymin);
    // Suppose a box 1000 units wide becomes 0.01 wide in the data's units, and likewise in height:
    // the ratio is 0.00001, and a precision of 1 becomes 0.00001. The smaller ratio is taken so
    // that the thinning is not too coarse along either axis. A ratio that is zero or not finite,
    // as from a flat box, gives precision 0.
    const double ratio = std::min(rx, ry);
    precision = std::isfinite(ratio) && ratio > 0 ? precision * ratio : 0;
  }

  SpatialFilter filter(str_t(), extent, view, where_clause_, precision, 1);
  // Only the fields this pass reads: a pass of shapes alone reads no label texts.
  bool prepared = false;
  for (const auto& renderer : renderers_) {
    if (auto* label = query_type<LabelRenderer>(renderer.get(), map_type_ids::kLabelRenderer)) {
      // Set before the test of the flags, so label renderers get the present context even in a
      // pass that draws no labels.
      label->SetLabelContext(label_context_, label_index_);
      if ((flags & kDrawPassLabels) == 0) continue;
    }
    renderer->PrepareFields(filter);
    prepared = true;
  }
  // Happens when the pass draws shapes alone and the layer has label renderers only. The filter
  // then asks for their fields after all, rather than for no renderer's.
  if (!prepared) {
    for (const auto& renderer : renderers_) renderer->PrepareFields(filter);
  }
  filter.SetGeometryField(feature_class_->ShapeFieldName());
  // Left alone when the set is empty, so that the query is not limited by id.
  if (!feature_ids_.empty()) filter.ObjectIds = feature_ids_;

  // These members carry the arguments to `DrawFeature`. The counter has to start at 0, because
  // that value marks the row on which the renderers are started.
  draw_flags_ = flags;
  draw_ctx_ = &ctx;
  draw_progress_ = progress;
  draw_counter_ = 0;
  std::string read_error;
  {
    // The block ends the cursor and the canvas hold before the assigners are flushed, which is why
    // the error text is copied out of the cursor.
    CanvasHold canvas(ctx.canvas);
    CursorRef cursor(feature_class_, feature_class_->OpenCursor(&filter));
    if (cursor && cursor->Reset()) {
      bool keep_going = true;
      while (keep_going && cursor->MoveNext()) {
        DrawFeature(*cursor.get(), keep_going);
        // The counter has already moved on, so the canvas is handed over after rows 1, 101, 201
        // and so on: the first feature can be shown at once.
        if (draw_counter_ % 100 == 1) canvas.Yield();
      }
    }
    if (cursor) read_error = cursor->Error();
  }
  // Also reached when the drawing was stopped or the read failed, so the assigners are flushed for
  // the rows that did get through.
  for (const auto& renderer : renderers_) {
    if (SymbolAssigner* assigner = renderer->GetAssigner()) assigner->Flush(ctx, progress);
  }
  draw_ctx_ = nullptr;
  draw_progress_ = nullptr;
  // What could be read is drawn; a table that could not be read whole is told.
  if (!read_error.empty()) throw LayerReadError(feature_class_->Name(), read_error);
}

void FeatureLayer::DrawFeature(Cursor& cursor, bool& keep_going) {
  // Asked before rows 0, 10, 20 and so on. A stop leaves the row undrawn and ends the loop in
  // `DrawContent` without an error.
  if (draw_progress_ != nullptr && draw_counter_ % 10 == 0 && !draw_progress_->Poll()) {
    keep_going = false;
    return;
  }
  // The renderers start on the first row, with the cursor standing on it; a query without rows
  // does not start them.
  if (draw_counter_ == 0) {
    for (const auto& renderer : renderers_) renderer->StartDraw(cursor, *draw_ctx_);
  }
  for (const auto& renderer : renderers_) {
    if (!renderer->IsActive()) continue;
    // In a pass with both flags a shape renderer draws the feature here and marks its obstacles
    // below. In a pass of labels alone it only marks, which is why `DrawContent` prepares its
    // fields for that pass too.
    if ((draw_flags_ & kDrawPassShapes) && is_shape_renderer(renderer.get())) renderer->Render(cursor, *draw_ctx_);
    else if ((draw_flags_ & kDrawPassLabels) && is_label_renderer(renderer.get())) renderer->Render(cursor, *draw_ctx_);
    // Point symbols keep the labels off them, drawn in this drawing or in the tiles beside it.
    if ((draw_flags_ & kDrawPassLabels) && label_context_ != nullptr && is_shape_renderer(renderer.get()))
      query_type<ShapeRenderer>(renderer.get(), map_type_ids::kShapeRenderer)
          ->MarkLabelObstacles(cursor, *draw_ctx_, *label_context_);
  }
  ++draw_counter_;
}

// Draws the selected features over again with one symbol, looked up by id: the where clause and
// the layer's own set of ids play no part. A layer that is not identifiable shows no highlight.
void FeatureLayer::DrawHighlight(DrawContext& ctx, Symbol& symbol, DrawProgress* progress) {
  LayerSelection* selection = GetSelection();
  if (selection == nullptr) return;
  platform::CriticalSectionLock hold(Lock());
  // The test for an empty selection is needed because an empty set of ids would not limit the
  // query, and the whole layer would be highlighted.
  if (!IsValid() || !identifiable_ || ctx.transformation == nullptr || selection->Empty()) return;
  DisplayTransform& t = *ctx.transformation;
  QueryFilter filter;
  filter.SubFields.insert(feature_class_->ShapeFieldName());
  filter.SpatialReference = view_reference(t);
  copy_selection_ids(filter.ObjectIds, *selection);
  CursorRef cursor(feature_class_, feature_class_->OpenCursor(&filter));
  if (!cursor) return;
  CanvasHold canvas(ctx.canvas);
  const int32_t shape_index = cursor->FieldIndex(feature_class_->ShapeFieldName());

  FrameScope frame(t);
  symbol.SetupDraw(ctx);
  const RectF d = t.device_rect;
  // The device rectangle as a closed ring, the first corner repeated. The symbol's bounds for it
  // show how far the symbol reaches past the edges, and that becomes the frame rectangle, so
  // highlights that start just outside are not cut off.
  const PointF outline[5] = {{d.x0, d.y0}, {d.x1, d.y0}, {d.x1, d.y1}, {d.x0, d.y1}, {d.x0, d.y0}};
  const int32_t counts[1] = {5};
  RectF bounds = d;
  symbol.GetDeviceBounds(outline, counts, 1, ctx, bounds);
  t.frame_rect = bounds;

  // Points highlighted by a line symbol: circles of three times the line's width.
  std::unique_ptr<SimpleMarkerSymbol> circle;
  auto* line = symbol_as<LineSymbol>(&symbol, type_ids::kLineSymbol);
  if (line != nullptr) {
    circle = std::make_unique<SimpleMarkerSymbol>();
    circle->SetType(kMarkerCircle);
    circle->SetOutline(false);
    circle->Color = line->Color;
    circle->Size = 3 * line->Width;
  }
  if (!cursor->Reset()) {
    if (!cursor->Error().empty()) throw LayerReadError(feature_class_->Name(), cursor->Error());
    return;
  }
  for (int64_t row = 0; cursor->MoveNext(); ++row) {
    // A stop leaves the loop but still reaches the check for a read error below.
    if (row % 10 == 0 && progress != nullptr && !progress->Poll()) break;
    if (const sunvex::shp_t* shape = cell_shape(*cursor.get(), shape_index)) {
      if (symbol.CanDraw(*shape)) {
        symbol.Draw(ctx, *shape);
      } else if (circle != nullptr) {
        circle->SetupDraw(ctx);
        circle->Draw(ctx, *shape);
      }
    }
    // Hands the canvas over after every hundredth row.
    if (row % 100 == 99) canvas.Yield();
  }
  if (!cursor->Error().empty()) throw LayerReadError(feature_class_->Name(), cursor->Error());
}

// ---- identify

void FeatureLayer::layer_identify(double x, double y, DisplayTransform& transform, double tolerance, int32_t caller,
                                  bool /*polygon_pass*/) {
  // Raises one hit for each feature near the point, measured from the symbol's edge and not only
  // from the shape. The query finds candidates by a widened box, and the loop then decides by
  // exact distance.
  platform::CriticalSectionLock hold(Lock());
  if (!IsValid()) return;
  // Comes before the widening so that the symbols are measured at the size they are drawn with.
  ReferenceScaleScope reference_scale(transform, own_reference_scale_, reference_scale_);
  sunvex::bbox_t box = sunvex::finite_bbox(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
  widen_by_identify_radius(*this, transform, box);
  SpatialReference* data_reference = feature_class_->Geo().spatial_reference;
  SpatialReference* view = view_reference(transform);
  if (must_reproject(data_reference, view) &&
      view_box_in_data(box, *feature_class_, data_reference, view) == Reach::kBeyond)
    return;

  // The precision is 0 where a drawing passes half a pixel, because distances are measured to
  // these shapes.
  SpatialFilter filter(str_t(), box, view, where_clause_, 0, 0);
  filter.SubFields.insert(feature_class_->OIDFieldName());
  filter.SubFields.insert(feature_class_->ShapeFieldName());
  if (!display_field_.empty()) filter.SubFields.insert(display_field_);
  std::vector<Renderer*> shape_renderers;
  for (const auto& renderer : renderers_) {
    // Label renderers are left out: a feature is found by its shape and symbol, not by its text.
    if (!is_shape_renderer(renderer.get())) continue;
    shape_renderers.push_back(renderer.get());
    renderer->PrepareFields(filter);
  }
  filter.SetGeometryField(feature_class_->ShapeFieldName());

  CursorRef cursor(feature_class_, feature_class_->OpenCursor(&filter));
  if (!cursor) return;
  if (!cursor->Reset()) {
    if (!cursor->Error().empty()) throw LayerReadError(feature_class_->Name(), cursor->Error());
    return;
  }
  const int32_t id_index = cursor->FieldIndex(feature_class_->OIDFieldName());
  const int32_t shape_index = cursor->FieldIndex(feature_class_->ShapeFieldName());
  const str_t name = GetName();
  // Taken before the first row is read and given to the hits along with their ids.
  const uint64_t rows_generation = feature_class_->RowsGeneration();
  // Resolved once, as the column indexes and formats stay the same for the rows of one cursor.
  const LabelFormat format = ResolveLabelFormat(*cursor.get());
  while (cursor->MoveNext()) {
    const sunvex::shp_t* shape = cell_shape(*cursor.get(), shape_index);
    if (shape == nullptr) continue;
    Symbol* symbol = nullptr;
    for (Renderer* renderer : shape_renderers) {
      // The first renderer that gives a symbol decides, in the layer's order. A feature for which
      // none does has nothing on the map to click on, so it is passed over.
      if (SymbolAssigner* assigner = renderer->GetAssigner()) symbol = assigner->SymbolFor(*cursor.get());
      if (symbol != nullptr) break;
    }
    if (symbol == nullptr) continue;
    double r = 0;
    symbol_identify_radius(transform, symbol, r);
    sunvex::xy_t nearest{};
    double d = Pexlor::GeoDatabase::nearest_point_on_shape(*shape, {x, y}, &nearest);
    if (std::isnan(d)) continue;
    // With tolerance 5 and radius 2, a distance of 6 is a hit, being 4 from the symbol's edge.
    // When the symbol is larger than the tolerance the point has to lie within it: with tolerance
    // 2 and radius 10, a distance of 9 is a hit and 11 is not, though it is only 1 from the edge.
    if (!(d - r <= tolerance && (r <= tolerance || d <= r))) continue;
    // An area that holds the point is at distance 0, and one that does not never is: its
    // outline's width lets a click on the border find it but does not bring it nearer, so
    // the area under the pointer comes before its neighbours.
    double distance = std::max(0.0, d - r);
    // The small threshold lets a rounding remainder count as 0.
    if (is_polygon_shape(*shape)) distance = std::fabs(d) < 0.00001 ? 0.0 : d;
    // Tested only once a feature matches, so a table without an id column fails when there is a
    // hit to report, not on an empty spot.
    if (id_index < 0) throw Pexlor::GisException(u"qzd_variant_t::Get() Invalid variant type");
    IdentifyHit hit;
    hit.feature_id = cell_object_id(*cursor.get()->ValueCell(id_index));
    hit.rows_generation = rows_generation;
    hit.label = FormatLabel(*cursor.get(), format);
    hit.layer = this;
    hit.layer_name = name;
    hit.layer_order = caller;
    hit.distance = distance;
    // Hits go out one by one in row order, not sorted by distance, while the layer's lock is held
    // and the cursor is open.
    raise_identify_hit(hit);
  }
  // The hits found are kept; a table that could not be read whole is told, not answered
  // with fewer hits in silence.
  if (!cursor->Error().empty()) throw LayerReadError(feature_class_->Name(), cursor->Error());
}

// ---- field display

FeatureLayer::FieldDisplay* FeatureLayer::GetFieldFormat(const str_t& field) {
  // Makes the entry on first request, so asking for a format also adds one to what `Write` stores.
  // It is filed under the definition's own name, not the text the caller passed. The layer owns
  // it, and `Read` discards it. An unknown field or a missing dataset gives null.
  platform::CriticalSectionLock hold(Lock());
  if (feature_class_ == nullptr) return nullptr;
  const Pexlor::GeoDatabase::FieldDef* def = feature_class_->FieldByName(field);
  if (def == nullptr) return nullptr;
  std::unique_ptr<FieldDisplay>& slot = field_formats_[def->Name];
  if (slot == nullptr) slot = std::make_unique<FieldDisplay>();
  return slot.get();
}

// The display field's value in the current row, by the first that applies: the field's
// own format in the feature class (its domain); the subtype's name when the field is the
// subtype field; the field's domain for the row's subtype; the layer's display format of
// the field; the value's plain text.
str_t FeatureLayer::FormatFieldValue(Cursor& cursor) {
  // Resolves the format anew for one row; loops over many rows resolve it once and call
  // `FormatLabel` themselves.
  platform::CriticalSectionLock hold(Lock());
  return FormatLabel(cursor, ResolveLabelFormat(cursor));
}

// The result holds column indexes of this cursor, so it must not be used with a cursor over other
// columns. A `value_index` below 0 means no label, as when no display field is set.
FeatureLayer::LabelFormat FeatureLayer::ResolveLabelFormat(Cursor& cursor) {
  platform::CriticalSectionLock hold(Lock());
  LabelFormat format;
  if (feature_class_ == nullptr || display_field_.empty()) return format;
  format.value_index = cursor.FieldIndex(display_field_);
  if (format.value_index < 0) return format;
  const Pexlor::GeoDatabase::FieldDef* def = feature_class_->FieldByName(display_field_);
  if (def != nullptr && def->Domain != nullptr)
    format.field_format = static_cast<NumberFormat*>(def->Domain->QueryType(type_ids::kNumberFormat));
  if (feature_class_->HasSubtypes()) {
    format.subtype_index = cursor.FieldIndex(feature_class_->SubtypeFieldName());
    format.subtype_field = display_field_.equals(feature_class_->SubtypeFieldName(), false);
  }
  // `GetFieldFormat` makes a missing entry, so resolving can add one for the display field.
  if (FieldDisplay* display = GetFieldFormat(display_field_); display != nullptr) format.display_format = display->Format();
  return format;
}

str_t FeatureLayer::FormatLabel(Cursor& cursor, const LabelFormat& format) {
  if (format.value_index < 0) return str_t();
  const qzd::qzd_variant_t* value = cursor.ValueCell(format.value_index);
  if (value == nullptr) return str_t();
  if (format.field_format != nullptr) return format.field_format->Format(*value);
  // A step that yields nothing passes on to the next: a code without a name goes on to the domain,
  // and a domain without a number format goes on to the layer's display format. A cursor without
  // the subtype column skips both.
  if (format.subtype_index >= 0) {
    const int32_t code = subtype_code(*cursor.ValueCell(format.subtype_index));
    if (format.subtype_field) {
      str_t name = feature_class_->SubtypeName(code);
      if (!name.empty()) return name;
    }
    if (auto* domain = feature_class_->SubtypeFieldDomain(code, display_field_)) {
      if (auto* number = static_cast<NumberFormat*>(domain->QueryType(type_ids::kNumberFormat)))
        return number->Format(*value);
    }
  }
  if (format.display_format != nullptr) return format.display_format->Format(*value);
  return plain_text(*value);
}

// An empty text can mean no dataset, no such row or a failed read. `*error` is written only in the
// last case, so the caller passes it in empty to tell them apart.
str_t FeatureLayer::GetFeatureLabel(int64_t object_id, std::string* error) {
  platform::CriticalSectionLock hold(Lock());
  if (feature_class_ == nullptr) return str_t();
  QueryFilter filter;
  filter.ObjectIds.insert(object_id);
  filter.SubFields.insert(feature_class_->OIDFieldName());
  filter.SubFields.insert(display_field_);
  CursorRef cursor(feature_class_, feature_class_->OpenCursor(&filter));
  if (!cursor) return str_t();
  if (!cursor->Reset() || !cursor->MoveNext()) {
    // No such row, or a read that ended on the engine's error: the caller tells the latter.
    if (error != nullptr && !cursor->Error().empty()) *error = cursor->Error();
    return str_t();
  }
  return FormatFieldValue(*cursor.get());
}

// The labels stand at the same places as their ids, repeated ids included. One query serves the
// whole list, and ids it did not deliver are then asked for singly. `unread` marks the places
// whose read failed, which an empty label alone would not show.
std::vector<str_t> FeatureLayer::GetFeatureLabels(const std::vector<int64_t>& object_ids, std::string* error,
                                                  std::vector<bool>* unread) {
  platform::CriticalSectionLock hold(Lock());
  std::vector<str_t> labels(object_ids.size());
  if (unread != nullptr) unread->assign(object_ids.size(), false);
  if (feature_class_ == nullptr || object_ids.empty()) return labels;
  if (object_ids.size() == 1) {
    std::string why;
    labels[0] = GetFeatureLabel(object_ids[0], &why);
    if (!why.empty()) {
      if (error != nullptr) *error = why;
      if (unread != nullptr) (*unread)[0] = true;
    }
    return labels;
  }
  QueryFilter filter;
  filter.ObjectIds.insert(object_ids.begin(), object_ids.end());
  filter.SubFields.insert(feature_class_->OIDFieldName());
  filter.SubFields.insert(display_field_);
  // The rows come by id; each row's text goes to every place that asked for its id.
  std::vector<size_t> order(object_ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted rather than ids, so that a text finds its way back: ids 7, 3, 7 give the
  // order 1, 0, 2, and the row with id 7 fills places 0 and 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return object_ids[a] < object_ids[b]; });
  std::vector<bool> found(object_ids.size(), false);
  CursorRef cursor(feature_class_, feature_class_->OpenCursor(&filter));
  if (cursor && cursor->Reset()) {
    const int32_t oid = cursor->FieldIndex(feature_class_->OIDFieldName());
    const LabelFormat format = ResolveLabelFormat(*cursor.get());
    // Without an id column the rows cannot be matched to the request, so none is read here and the
    // ids are asked for singly below.
    while (oid >= 0 && cursor->MoveNext()) {
      const qzd::qzd_variant_t* v = cursor->ValueCell(oid);
      if (v == nullptr) continue;
      int64_t id = 0;
      if (v->type() == qzd::variant_type::kInt64) id = v->Get<int64_t>();
      else if (v->type() == qzd::variant_type::kInt32) id = v->Get<int32_t>();
      else continue;
      // The search gives the first place with this id; the loop below walks on through its
      // repeats, which the sort has put side by side.
      auto at = std::lower_bound(order.begin(), order.end(), id,
                                 [&](size_t i, int64_t key) { return object_ids[i] < key; });
      if (at == order.end() || object_ids[*at] != id) continue;
      const str_t label = FormatLabel(*cursor.get(), format);
      for (; at != order.end() && object_ids[*at] == id; ++at) {
        labels[*at] = label;
        found[*at] = true;
      }
    }
    if (error != nullptr && !cursor->Error().empty()) *error = cursor->Error();
  }
  // A feature the shared cursor did not hand out is asked for alone, as ever.
  for (size_t i = 0; i < object_ids.size(); ++i) {
    if (found[i]) continue;
    std::string why;
    labels[i] = GetFeatureLabel(object_ids[i], &why);
    if (why.empty()) continue;
    // The first reason is kept. If the shared read failed, its reason stays even when the single
    // requests then succeed; `unread` tells which labels are really missing.
    if (error != nullptr && error->empty()) *error = why;
    if (unread != nullptr) (*unread)[i] = true;
  }
  return labels;
}

// The layer's lock is held only while the feature class is fetched, not during the read.
bool read_feature_shape(FeatureLayer& layer, int64_t id, sunvex::shp_t& shape, std::string* error) {
  FeatureClass* fc = layer.GetFeatureClass();
  return fc != nullptr && read_feature_shape(*fc, id, shape, error);
}

// Reports failure by its result and lets none of the three kinds of exception caught below escape.
// False with `*error` untouched means that there is no shape to read: no shape field, no such row,
// or a value of another type. `shape` is assigned only on success.
bool read_feature_shape(FeatureClass& feature_class, int64_t id, sunvex::shp_t& shape, std::string* error) {
  FeatureClass* fc = &feature_class;
  if (fc->ShapeFieldName().empty()) return false;
  try {
    QueryFilter filter;
    filter.ObjectIds.insert(id);
    filter.SubFields.insert(fc->ShapeFieldName());
    CursorRef cursor(fc, fc->OpenCursor(&filter));
    if (!cursor) return false;
    if (!cursor->Reset() || !cursor->MoveNext()) {
      if (error != nullptr && !cursor->Error().empty()) *error = cursor->Error();
      return false;
    }
    const int32_t index = cursor->FieldIndex(fc->ShapeFieldName());
    if (index < 0) return false;
    qzd::qzd_variant_t value;
    cursor->GetValue(index, value);
    if (value.type() != qzd::variant_type::kShape) return false;
    // Copied out, because the value and the cursor end with this block.
    shape = value.Get<sunvex::shp_t>();
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  } catch (const char* e) {
    // The engine's own errors (a damaged page met while the value was read).
    if (error != nullptr) *error = e != nullptr ? e : "the engine failed";
    return false;
  } catch (const Pexlor::GisException& e) {
    if (error != nullptr) *error = e.message.narrow();
    return false;
  }
}
