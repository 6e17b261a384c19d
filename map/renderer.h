// Format: doc/file-format.md, section 20 'The binary project'.
// Renderers: how a feature layer shows each row of its query.
//
//   Renderer (5007, abstract)   shape field, scale range, the owned symbol assigner
//   +- ShapeRenderer (5008)     draws the row's shape with the assigner's symbol
//   +- LabelRenderer (5009)     hands the row's label text, shape and text symbol to the
//                               map's label context, which places labels after the layers
//
// The layer calls, per drawing: `PrepareFields` while it builds its query, `StartDraw` when
// the first row stands in the cursor (it decides whether the renderer is active for this
// drawing: its scale range, its assigner, its fields), then `Render` for every row while
// the renderer is active: shape renderers in the shape pass, label renderers in the label
// pass. Nothing here reports an error: a missing field, assigner or label context, a row
// without a shape, a symbol of the wrong kind or an empty text only mean nothing is drawn.
//
// Scales are denominators: `MaximumScale` is the smallest at which the renderer draws and
// `MinimumScale` the largest, both inclusive; 0 is no limit.
//
// Stored forms (core/archive.h; every block a version-1 chunk, readers skip what they do
// not read):
//   Renderer (the whole ShapeRenderer)  string ShapeField | f64 MaximumScale
//                                       | f64 MinimumScale | u8 assigner kind | assigner
//                                       (map/assigner_kind.h; nothing for kind 0)
//   LabelRenderer  chunk: Renderer chunk | string LabelField | u8 DuplicateStrategy
//                  | u8 LineLabelOrientation | 9 x u32 PointLabelLocation
//                  | u8 PolygonAllowLabelOutside (1 = true) | u8 polygon along axis
//                  | u32 LabelPriority | string reserved text
// A shape renderer of field "S" without assigner and scale limits:
//   01 18000000 | 01 5300 | 00x8 | 00x8 | 00                              (24 bytes)
//
// A renderer belongs to one map copy and to the thread that draws it; it takes no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive.h"
#include "core/canvas.h"
#include "core/number_format.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "map/labeling_options.h"
#include "map/map_type_ids.h"
#include "map/symbol_assigner.h"

class FeatureLayer;
class LabelContext;

namespace Pexlor::GeoDatabase {
class Cursor;
class QueryFilter;
}  // namespace Pexlor::GeoDatabase

// The kind byte before each renderer in a feature layer's stored form.
inline constexpr uint8_t kRendererKindShape = 1;
inline constexpr uint8_t kRendererKindLabel = 2;

class Renderer : public Pexlor::System::StreamSerialize {
 public:
  using Cursor = Pexlor::GeoDatabase::Cursor;

  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer() override = default;

  // Answers 5007 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kRenderer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Adds `ShapeField` and the assigner's fields to the filter's fields.
  virtual void PrepareFields(Pexlor::GeoDatabase::QueryFilter& filter);
  // Called by `StartDraw` in every case, after the renderer decided whether it is active.
  virtual void Begin(DrawContext& ctx, Cursor& cursor);
  // Shows the cursor's current row.
  virtual void Render(Cursor& cursor, DrawContext& ctx) = 0;

  // With the cursor on the first row of a drawing: active when the context's scale is in
  // range, there is an assigner and the cursor has `ShapeField`; then `Begin`.
  void StartDraw(Cursor& cursor, DrawContext& ctx);
  bool IsActive() const { return active_; }
  // Whether the scale lies in [MaximumScale, MinimumScale] (0 meaning no limit).
  bool InScaleRange(double scale) const;

  SymbolAssigner* GetAssigner() const { return assigner_.get(); }
  void SetAssigner(std::unique_ptr<SymbolAssigner> assigner) { assigner_ = std::move(assigner); }

  sunvex::str_t ShapeField;
  double MaximumScale = 0;
  double MinimumScale = 0;

 protected:
  Renderer() = default;
  // The Renderer chunk alone (the label renderer nests it in its own).
  void WriteBase(Archive& archive);
  void ReadBase(Archive& archive);
  int32_t ShapeFieldIndex() const { return shape_field_index_; }
  void SetActive(bool active) { active_ = active; }

 private:
  std::unique_ptr<SymbolAssigner> assigner_;
  int32_t shape_field_index_ = -1;
  bool active_ = false;
};

class ShapeRenderer final : public Renderer {
 public:
  ShapeRenderer() = default;

  // Answers 5008, 5007 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kShapeRenderer; }

  // The assigner's symbol draws the row's shape (a text symbol of a field assigner turned
  // by the display rotation first).
  void Render(Cursor& cursor, DrawContext& ctx) override;
  // For a point or multipoint row: hands the device box of the symbol at each point to the
  // label context as an obstacle (the label pass runs this whether or not the shapes are
  // drawn in the same drawing, so labels placed apart from the tiles avoid them too).
  void MarkLabelObstacles(Cursor& cursor, DrawContext& ctx, LabelContext& labels);
};

class LabelRenderer final : public Renderer {
 public:
  // `layer` (not owned, may be null) gives the field formats and the feature class.
  explicit LabelRenderer(FeatureLayer* layer);

  // Answers 5009, 5007 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kLabelRenderer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // `ShapeField`, the assigner's fields, then `LabelField`.
  void PrepareFields(Pexlor::GeoDatabase::QueryFilter& filter) override;
  // Inactive without `LabelField` in the cursor or without a label context; looks up the
  // value formatter once: the field's domain, the subtype's domain of the field, the
  // layer's display format of the field.
  void Begin(DrawContext& ctx, Cursor& cursor) override;
  // Hands the row's text, shape and text symbol to the label context.
  void Render(Cursor& cursor, DrawContext& ctx) override;

  // Set by the layer before each drawing from its label binding.
  void SetLabelContext(LabelContext* context, int32_t layer_index) {
    labels_ = context;
    layer_label_index_ = layer_index;
  }
  LabelContext* GetLabelContext() const { return labels_; }
  int32_t LayerLabelIndex() const { return layer_label_index_; }
  const NumberFormat* ValueFormatter() const { return formatter_; }

  sunvex::str_t LabelField;
  LabelingOptions Options;
  // Written and read back with the renderer; nothing else uses it.
  sunvex::str_t ReservedText;

 private:
  LabelContext* labels_ = nullptr;
  int32_t layer_label_index_ = 0;
  int32_t label_field_index_ = -1;
  FeatureLayer* layer_;
  const NumberFormat* formatter_ = nullptr;  // not owned; kept once found
};

// Writes the kind byte (1 shape, 2 label) and the renderer's chunk.
void write_renderer(Renderer& renderer, Archive& archive);
// A new renderer of the kind byte for `layer`, or null for any other kind.
std::unique_ptr<Renderer> create_renderer(uint8_t kind, FeatureLayer* layer);
