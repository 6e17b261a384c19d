// Format: doc/file-format.md, section 20 'The binary project'.
// `FeatureLayer` (5001): the vector layer. It binds a feature class of the map database or
// of a shapefile folder to an ordered list of renderers and draws the features inside the
// visible extent; identify asks it for the features at a point, the highlight pass draws
// its selected features, and it formats a feature's display text.
//
// Interfaces: 5001, 5019, 5000 and 1002 answer the layer; 5010 its `LabelBinding` part and
// 5020 its `Identifiable` part.
//
// Stored form (core/archive.h), one chunk of version 2 (version 1 ends after the margin):
//   MapLayer chunk | string DisplayField | dataset reference chunk (map/dataset_ref.h)
//   | u8 identifiable | u8 own reference scale | f64 reference scale (only when the byte
//   before is 1) | string WhereClause | vluint7 renderer count | per renderer: u8 kind
//   (1 shape, 2 label) and its chunk | vluint7 field display count | per entry: string
//   field name and the FieldDisplay chunk | f64 symbol margin (mm) | u8 margin
//   scale-dependent | u32 feature id count | the ids (i32 each)
// A renderer of another kind byte is skipped whole by its chunk length; counts are checked
// against the bytes left.
//
// Drawing (`DrawContent`, holding the layer's lock): the query asks for the visible extent
// grown by the symbol margin (at least 2 pixels), reprojected into the data's reference,
// with the layer's WHERE clause, the renderers' fields, a clip tolerance of half a pixel
// and the layer's feature ids when there are any. The drawing thread holds the canvas lock
// and lets go of it every 100 features so a painting thread gets the canvas; every tenth
// feature (the first included) it polls the progress and stops when asked to.
//
// Another coordinate system: when the data's reference and the view's are not the same
// system (`SpatialReference::IsSameAs`), the query's rectangle is the view's area
// reprojected into the data's reference (`TransformArea`), the clip tolerance is converted
// into the data's units, and the cursor hands every shape back in the view's reference,
// so drawing, labels, highlights and identify all work in the view's coordinates. A view
// beyond the data's reach draws nothing; a layer whose extent cannot be reprojected into
// the view's reference at all (no transformation between the two) fails with "its
// coordinate system cannot be reprojected into the map's", kept by the map as the layer's
// error. Layers in the map's own reference pay nothing for this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bbox.h"
#include "core/str.h"
#include "geodata/domain.h"
#include "map/identifiable.h"
#include "map/label_context.h"
#include "map/layer_selection.h"
#include "map/map_layer.h"
#include "map/renderer.h"

namespace Pexlor::GeoDatabase {
class Cursor;
class FeatureClass;
}  // namespace Pexlor::GeoDatabase

class FeatureLayer final : public DatasetLayer, public LabelBinding, public Identifiable {
 public:
  using FeatureClass = Pexlor::GeoDatabase::FeatureClass;
  using Cursor = Pexlor::GeoDatabase::Cursor;
  using FieldDisplay = Pexlor::GeoDatabase::FieldDisplay;

  FeatureLayer() = default;
  ~FeatureLayer() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kFeatureLayer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  void DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) override;
  // Always shapes and labels.
  uint32_t DrawPasses() override { return kDrawPassShapes | kDrawPassLabels; }
  // A feature class and at least one renderer.
  bool IsValid() override;
  // The feature class's extent, reprojected to `target` when both references exist and
  // differ; empty when the layer is not valid, the extent is not finite or it cannot be
  // reprojected.
  sunvex::bbox_t GetExtent(Pexlor::GeoDatabase::SpatialReference* target) override;
  Pexlor::GeoDatabase::SpatialReference* GetSpatialReference() override;

  void BindLabelContext(LabelContext* context, int32_t index) override;
  void layer_identify(double x, double y, DisplayTransform& transform, double tolerance, int32_t caller,
                      bool polygon_pass) override;

  // Draws the selected features with `symbol` (points with a line symbol as circles of
  // three times the line's width).
  void DrawHighlight(DrawContext& ctx, Symbol& symbol, DrawProgress* progress);

  sunvex::str_t GetDisplayField();
  void SetDisplayField(const sunvex::str_t& field);
  FeatureClass* GetFeatureClass();
  // Not owned (the workspace keeps it); null unbinds the layer.
  void SetFeatureClass(FeatureClass* feature_class);
  sunvex::str_t GetWhereClause();
  void SetWhereClause(const sunvex::str_t& clause);
  // Appends the renderer and takes it.
  void AddRenderer(std::unique_ptr<Renderer> renderer);
  int32_t RendererCount();
  // Under the layer's lock, one at a time; null past the end.
  Renderer* RendererAt(int32_t index);
  bool GetIdentifiable();
  void SetIdentifiable(bool identifiable);
  // While set, the layer draws and identifies at its own reference scale.
  void SetOwnReferenceScale(bool own, double scale);
  void SetSymbolMargin(double mm, bool scale_dependent);
  double SymbolMargin() const { return symbol_margin_; }
  // When not empty only these features are drawn.
  void SetFeatureIds(const std::set<int64_t>& ids);
  // The selection shared with the other map copies (not owned; null: none).
  void SetSelection(LayerSelection* selection);
  LayerSelection* GetSelection();

  // Null without a feature class or when it has no such field; otherwise the display
  // settings stored for the field, made (visible, no format) on first use.
  FieldDisplay* GetFieldFormat(const sunvex::str_t& field);
  // The display text of the cursor's current row (see FormatFieldValue in the .cc).
  sunvex::str_t FormatFieldValue(Cursor& cursor);
  // The display text of the feature with that object id, or the empty text. When the read
  // ended on an engine error (a damaged page) and `error` is given, it receives the engine's
  // text (the empty text returned then is no name).
  sunvex::str_t GetFeatureLabel(int64_t object_id, std::string* error = nullptr);
  // The display texts of several features read through one cursor over their ids, in the
  // order of `object_ids`: the texts GetFeatureLabel gives one by one (an id the class
  // does not hold gets the empty text). When that cursor's walk ended on an engine error (a
  // damaged page) and `error` is given, it receives the engine's text; `unread` (when given)
  // then marks the places whose text could not be read at all (their empty text is no name).
  std::vector<sunvex::str_t> GetFeatureLabels(const std::vector<int64_t>& object_ids, std::string* error = nullptr,
                                              std::vector<bool>* unread = nullptr);

  // The label context and index the map bound (for the label renderers).
  LabelContext* BoundLabelContext() const { return label_context_; }
  int32_t LabelIndex() const { return label_index_; }

 private:
  // What FormatFieldValue looks up for a cursor's rows, looked up once for all of them:
  // the display field's column, its own domain's format, the subtype column (when the
  // class has subtypes) and the layer's display format of the field.
  struct LabelFormat {
    int32_t value_index = -1;
    NumberFormat* field_format = nullptr;
    int32_t subtype_index = -1;
    bool subtype_field = false;
    NumberFormat* display_format = nullptr;
  };
  LabelFormat ResolveLabelFormat(Cursor& cursor);
  // The display text of the cursor's current row through a resolved format.
  sunvex::str_t FormatLabel(Cursor& cursor, const LabelFormat& format);

  // One row of a drawing.
  void DrawFeature(Cursor& cursor, bool& keep_going);

  LabelContext* label_context_ = nullptr;
  int32_t label_index_ = 0;
  sunvex::str_t display_field_;
  FeatureClass* feature_class_ = nullptr;
  bool identifiable_ = true;
  bool own_reference_scale_ = false;
  double reference_scale_ = 0;
  std::vector<std::unique_ptr<Renderer>> renderers_;
  sunvex::str_t where_clause_;
  LayerSelection* selection_ = nullptr;
  double symbol_margin_ = 5.0;
  bool margin_scale_dependent_ = false;
  std::set<int64_t> feature_ids_;
  std::map<sunvex::str_t, std::unique_ptr<FieldDisplay>> field_formats_;
  // Valid only during `DrawContent`.
  DrawContext* draw_ctx_ = nullptr;
  int32_t draw_counter_ = 0;
  DrawProgress* draw_progress_ = nullptr;
  uint32_t draw_flags_ = 0;
};

// Widens `rect` on every side by the largest identify radius of the symbols of the layer's
// shape renderers' legend classes.
void widen_by_identify_radius(FeatureLayer& layer, const DisplayTransform& transform, sunvex::bbox_t& rect);

// Reads the shape of feature `id` of the layer's feature class, in the data's coordinates:
// false when the layer has no feature class or shape field, no such feature exists, its
// value is no shape, or reading fails. When the read ended on an engine error (a damaged
// page) and `error` is given, it receives the engine's text: the shape is there but cannot
// be read, which the caller tells.
bool read_feature_shape(FeatureLayer& layer, int64_t id, sunvex::shp_t& shape, std::string* error = nullptr);
bool read_feature_shape(Pexlor::GeoDatabase::FeatureClass& fc, int64_t id, sunvex::shp_t& shape,
                        std::string* error = nullptr);
