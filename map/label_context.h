// The label context of one map: the layers' label renderers hand it the labels of one
// drawing, and its label engine (map/label_engine.h) places and draws them in the label
// pass. The operations are virtual so that tests can stand in for the engine.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/shape.h"
#include "core/str.h"
#include "map/label_engine.h"

class TextSymbol;
struct LabelingOptions;

class LabelContext {
 public:
  virtual ~LabelContext() = default;

  // Drops the labels of the last drawing and forgets the draw context.
  virtual void Reset() {
    bound_ = nullptr;
    engine_.Reset();
  }
  // Labels are placed for this draw context until the next `Reset`.
  virtual void Bind(DrawContext* ctx) {
    bound_ = ctx;
    engine_.SetDrawContext(ctx);
  }
  DrawContext* Bound() const { return bound_; }
  // Places and draws the labels.
  virtual void Draw(DrawContext& ctx, DrawProgress* progress) { engine_.DrawLabels(&ctx, progress); }
  // Takes the label of one feature: its text, its map shape, the text symbol as the label
  // renderer set it up for the draw context, the layer's label index and the renderer's
  // options (read through the pointer, which stays valid for the drawing).
  virtual void AddFeatureLabel(const sunvex::str_t& text, const sunvex::shp_t& shape, TextSymbol& symbol,
                               int32_t layer_index, const LabelingOptions* options) {
    engine_.AddFeatureLabel(text, shape, &symbol, layer_index, options);
  }
  // A drawn point symbol's device box, which labels keep clear of.
  virtual void AddObstacle(const RectF& box) { engine_.AddObstacle(box); }
  LabelEngine& Engine() { return engine_; }

 private:
  DrawContext* bound_ = nullptr;
  LabelEngine engine_;
};

// The part of a layer that places labels (interface 5010): it receives the map's label
// context and its index among the label-capable layers of the map.
class LabelBinding {
 public:
  virtual void BindLabelContext(LabelContext* context, int32_t index) = 0;

 protected:
  ~LabelBinding() = default;
};
