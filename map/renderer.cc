/*
 * Draws the rows of a layer's query, either as shapes painted with a symbol or as label texts
 * passed on to a label context. PrepareFields has to run before the query so that the cursor
 * carries the needed fields, and StartDraw before the first row, because it stores the field
 * indexes that the per-row methods rely on. Each row then goes from the cursor to the assigner,
 * which picks a symbol, and on to that symbol's Draw or to the label context. In storage, the
 * shared settings and the assigner form a base chunk, which the label form wraps in its own.
 */
#include "map/renderer.h"

#include "core/value_visitor.h"
#include "draw/display_transform.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "map/assigner_kind.h"
#include "map/feature_layer.h"
#include "map/label_context.h"

using Pexlor::GeoDatabase::Cursor;
using Pexlor::GeoDatabase::FeatureClass;
using Pexlor::GeoDatabase::QueryFilter;
using sunvex::str_t;

namespace {

// The row's shape at `index`, or null when the value is missing or not a shape.
const sunvex::shp_t* row_shape(Cursor& cursor, int32_t index) {
  // Callers pass the index as FieldIndex gave it, so a negative value stands for a field the
  // cursor does not have.
  if (index < 0) return nullptr;
  const qzd::qzd_variant_t* cell = cursor.ValueCell(index);
  if (cell == nullptr || cell->type() != qzd::variant_type::kShape) return nullptr;
  return &cell->Get<sunvex::shp_t>();
}

}  // namespace

// ---- Renderer

void* Renderer::QueryType(int32_t id) {
  if (id == map_type_ids::kRenderer || id == type_ids::kStreamSerialize) return this;
  return nullptr;
}

// The order must match ReadBase. The assigner's kind byte comes ahead of its data, which is why
// ReadBase takes that byte first and uses it to choose what read_symbol_assigner builds.
void Renderer::WriteBase(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, ShapeField);
  archive_write_double(archive, MaximumScale);
  archive_write_double(archive, MinimumScale);
  write_symbol_assigner(assigner_.get(), archive);
  end_chunk_write(chunk);
}

void Renderer::ReadBase(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  ShapeField = archive_read_string(archive);
  MaximumScale = archive_read_finite(archive);
  MinimumScale = archive_read_finite(archive);
  const uint8_t kind = archive_read_u8(archive);
  assigner_ = read_symbol_assigner(kind, archive);
  end_chunk_read(chunk);
}

void Renderer::Write(Archive& archive) { WriteBase(archive); }
void Renderer::Read(Archive& archive) { ReadBase(archive); }

// The assigner also drops its cached field indexes here, so this must run again before each new
// query. SubFields ignores case and holds no duplicates, so a field named by both is requested
// once.
void Renderer::PrepareFields(QueryFilter& filter) {
  filter.SubFields.insert(ShapeField);
  if (assigner_ != nullptr) assigner_->PrepareFields(filter.SubFields);
}

void Renderer::Begin(DrawContext&, Cursor&) {}

bool Renderer::InScaleRange(double scale) const {
  // MaximumScale 1000 with MinimumScale 50000 accepts 1000, 25000 and 50000, but not 999 or 50001.
  // A limit of 0 switches off its own side and leaves the other in force.
  return (MinimumScale == 0 || scale <= MinimumScale) && (MaximumScale == 0 || scale >= MaximumScale);
}

void Renderer::StartDraw(Cursor& cursor, DrawContext& ctx) {
  // Without a transformation the scale counts as 0, which a MaximumScale above 0 rejects.
  const double scale = ctx.transformation != nullptr ? ctx.transformation->scale : 0;
  active_ = InScaleRange(scale);
  // With no assigner there is no symbol for any row, so the field lookup and Begin are left out.
  if (assigner_ == nullptr) {
    active_ = false;
    return;
  }
  shape_field_index_ = cursor.FieldIndex(ShapeField);
  if (shape_field_index_ < 0) active_ = false;
  // Begin comes last so that an override finds the shape index and active state already set and
  // can still switch the renderer off.
  Begin(ctx, cursor);
}

// ---- ShapeRenderer

void* ShapeRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kShapeRenderer) return this;
  return Renderer::QueryType(id);
}

void ShapeRenderer::Render(Cursor& cursor, DrawContext& ctx) {
  SymbolAssigner* assigner = GetAssigner();
  if (assigner == nullptr) return;
  Symbol* symbol = assigner->SymbolFor(cursor);
  if (symbol == nullptr) return;
  const sunvex::shp_t* shape = row_shape(cursor, ShapeFieldIndex());
  if (shape == nullptr) return;
  auto* text = symbol_as<TextSymbol>(symbol, type_ids::kTextSymbol);
  // A field assigner reads a new symbol for each row, so the rotation is added once per symbol. On
  // a symbol kept for many rows it would build up: at a rotation of 30 the text would stand at 30,
  // then 60, then 90.
  if (text != nullptr && assigner->QueryType(map_type_ids::kFieldSymbolAssigner) != nullptr &&
      ctx.transformation != nullptr) {
    // The field assigner read this symbol for this row: turn it with the map.
    text->TextFont.angle += ctx.transformation->rotation;
    text->SetDirty();
  }
  symbol->Draw(ctx, *shape);
}

// Depends on the shape index stored by StartDraw, so that must have run for this cursor first. The
// active state is not consulted here.
void ShapeRenderer::MarkLabelObstacles(Cursor& cursor, DrawContext& ctx, LabelContext& labels) {
  if (ctx.transformation == nullptr) return;
  SymbolAssigner* assigner = GetAssigner();
  if (assigner == nullptr) return;
  const sunvex::shp_t* shape = row_shape(cursor, ShapeFieldIndex());
  if (shape == nullptr) return;
  const int32_t type = shape->general_type();
  if (type != sunvex::kShapePoint && type != sunvex::kShapeMultipoint) return;
  Symbol* symbol = assigner->SymbolFor(cursor);
  if (symbol == nullptr || symbol_as<TextSymbol>(symbol, type_ids::kTextSymbol) != nullptr) return;
  symbol->SetupDraw(ctx);
  const int32_t n = shape->num_points();
  for (int32_t i = 0; i < n; ++i) {
    const sunvex::xy_t p = shape->point(i);
    const double xy[2] = {p.x, p.y};
    PointF device[4];
    // Points are converted one at a time, so a multipoint of five gives up to five separate boxes,
    // and a point that fails to convert is skipped without losing the rest.
    if (ctx.transformation->ShapePointsToDevice(xy, 1, device, sunvex::kShapePoint) != 1) continue;
    const int32_t one = 1;
    // The box starts with no width or height, at the device point itself, before the symbol is
    // asked for its bounds.
    RectF bounds{device[0].x, device[0].y, device[0].x, device[0].y};
    symbol->GetDeviceBounds(device, &one, 1, ctx, bounds);
    labels.AddObstacle(bounds);
  }
}

// ---- LabelRenderer

LabelRenderer::LabelRenderer(FeatureLayer* layer) : layer_(layer) {}

void* LabelRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kLabelRenderer) return this;
  return Renderer::QueryType(id);
}

void LabelRenderer::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  WriteBase(archive);
  archive_write_string(archive, LabelField);
  archive_write_u8(archive, static_cast<uint8_t>(Options.DuplicateStrategy));
  archive_write_u8(archive, static_cast<uint8_t>(Options.LineLabelOrientation));
  for (const int32_t location : Options.PointLabelLocation) archive_write_u32(archive, static_cast<uint32_t>(location));
  // Any value other than 1 is stored as 0, and Read applies the same rule, so a 2 set in memory
  // comes back as 0.
  archive_write_u8(archive, Options.PolygonAllowLabelOutside == 1 ? 1 : 0);
  archive_write_u8(archive, static_cast<uint8_t>(Options.PolygonAlongAxis));
  archive_write_u32(archive, static_cast<uint32_t>(Options.LabelPriority));
  archive_write_string(archive, ReservedText);
  end_chunk_write(chunk);
}

void LabelRenderer::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  // ReadBase opens and closes its own chunk inside this one, so LabelField is read from just after
  // the base chunk even if that chunk has extra data at its end.
  ReadBase(archive);
  LabelField = archive_read_string(archive);
  Options.DuplicateStrategy = archive_read_u8(archive);
  Options.LineLabelOrientation = archive_read_u8(archive);
  for (int32_t& location : Options.PointLabelLocation) location = static_cast<int32_t>(archive_read_u32(archive));
  Options.PolygonAllowLabelOutside = archive_read_u8(archive) == 1 ? 1 : 0;
  Options.PolygonAlongAxis = archive_read_u8(archive);
  Options.LabelPriority = static_cast<int32_t>(archive_read_u32(archive));
  ReservedText = archive_read_string(archive);
  end_chunk_read(chunk);
}

void LabelRenderer::PrepareFields(QueryFilter& filter) {
  Renderer::PrepareFields(filter);
  filter.SubFields.insert(LabelField);
}

void LabelRenderer::Begin(DrawContext&, Cursor& cursor) {
  label_field_index_ = cursor.FieldIndex(LabelField);
  // Begin only switches the renderer off and never on, so a scale or shape field already rejected
  // by StartDraw stays rejected.
  if (label_field_index_ < 0 || labels_ == nullptr) SetActive(false);
  // A formatter found in an earlier drawing is kept; if none was found, the search runs again next
  // time. The return also protects the uses of layer_ below.
  if (formatter_ != nullptr || layer_ == nullptr) return;
  FeatureClass* fc = layer_->GetFeatureClass();
  if (fc != nullptr) {
    if (const auto* field = fc->FieldByName(LabelField); field != nullptr && field->Domain != nullptr)
      formatter_ = static_cast<NumberFormat*>(field->Domain->QueryType(type_ids::kNumberFormat));
    // Reached when the field has no domain or its domain offers no number format. The subtype code
    // is taken from the row the cursor stands on.
    if (formatter_ == nullptr && fc->HasSubtypes()) {
      const int32_t subtype_index = cursor.FieldIndex(fc->SubtypeFieldName());
      if (subtype_index >= 0) {
        Pexlor::NumericVisitor<int> code;
        cursor.ValueCell(subtype_index)->accept(code);
        if (auto* domain = fc->SubtypeFieldDomain(code.result, LabelField))
          formatter_ = static_cast<NumberFormat*>(domain->QueryType(type_ids::kNumberFormat));
      }
    }
  }
  // The layer's display format is the last choice, so a format from a domain wins over it.
  if (formatter_ == nullptr) {
    if (const FeatureLayer::FieldDisplay* display = layer_->GetFieldFormat(LabelField)) formatter_ = display->Format();
  }
}

void LabelRenderer::Render(Cursor& cursor, DrawContext& ctx) {
  SymbolAssigner* assigner = GetAssigner();
  if (assigner == nullptr || labels_ == nullptr || label_field_index_ < 0) return;
  auto* symbol = symbol_as<TextSymbol>(assigner->SymbolFor(cursor), type_ids::kTextSymbol);
  if (symbol == nullptr) return;
  const qzd::qzd_variant_t* value = cursor.ValueCell(label_field_index_);
  if (value == nullptr || value->empty()) return;
  str_t text;
  FeatureClass* fc = layer_ != nullptr ? layer_->GetFeatureClass() : nullptr;
  // When the label field is the subtype field itself, the label shows the subtype's name instead
  // of its code: a 2 whose subtype is named "Main road" gives "Main road".
  if (fc != nullptr && fc->HasSubtypes() && LabelField.equals(fc->SubtypeFieldName(), false)) {
    Pexlor::NumericVisitor<int> code;
    value->accept(code);
    text = fc->SubtypeName(code.result);
  }
  // Also catches a subtype code without a name, which is then labelled with the value itself.
  if (text.empty()) {
    if (formatter_ != nullptr) {
      text = formatter_->Format(*value);
    } else {
      Pexlor::ToStrVisitor plain;
      value->accept(plain);
      text = plain.Result();
    }
  }
  symbol->SetupDraw(ctx);
  const sunvex::shp_t* shape = row_shape(cursor, ShapeFieldIndex());
  if (!text.empty() && shape != nullptr) labels_->AddFeatureLabel(text, *shape, *symbol, layer_label_index_, &Options);
}

// ---- kinds

void write_renderer(Renderer& renderer, Archive& archive) {
  // Every renderer that does not answer as a label renderer is stored with the shape kind.
  const uint8_t kind = renderer.QueryType(map_type_ids::kLabelRenderer) != nullptr ? kRendererKindLabel : kRendererKindShape;
  archive_write_u8(archive, kind);
  renderer.Write(archive);
}

// The result holds only default settings. Its Read must start right after the kind byte, where
// write_renderer began the renderer's chunk.
std::unique_ptr<Renderer> create_renderer(uint8_t kind, FeatureLayer* layer) {
  if (kind == kRendererKindShape) return std::make_unique<ShapeRenderer>();
  if (kind == kRendererKindLabel) return std::make_unique<LabelRenderer>(layer);
  return nullptr;
}
