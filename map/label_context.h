// The label engine's context of one map: it collects the labels that the layers place
// during one drawing and draws them in the label pass. Until label placement exists it
// places nothing: binding, drawing and resetting only track the draw context, and
// `AddFeatureLabel` drops what it is given.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/shape.h"
#include "core/str.h"

class TextSymbol;
struct LabelingOptions;

class LabelContext {
 public:
  virtual ~LabelContext() = default;

  // Drops the placed labels and forgets the draw context.
  virtual void Reset() { bound_ = nullptr; }
  // Labels are placed for this draw context until the next `Reset`.
  virtual void Bind(DrawContext* ctx) { bound_ = ctx; }
  DrawContext* Bound() const { return bound_; }
  // Draws the placed labels.
  virtual void Draw(DrawContext& ctx, DrawProgress* progress) {
    (void)ctx;
    (void)progress;
  }
  // Takes the label of one feature: its text, its map shape, the text symbol as the label
  // renderer set it up for the draw context, the layer's label index and the renderer's
  // options (read through the pointer, which stays valid for the drawing).
  virtual void AddFeatureLabel(const sunvex::str_t& text, const sunvex::shp_t& shape, TextSymbol& symbol,
                               int32_t layer_index, const LabelingOptions* options) {
    (void)text;
    (void)shape;
    (void)symbol;
    (void)layer_index;
    (void)options;
  }

 private:
  DrawContext* bound_ = nullptr;
};

// The part of a layer that places labels (interface 5010): it receives the map's label
// context and its index among the label-capable layers of the map.
class LabelBinding {
 public:
  virtual void BindLabelContext(LabelContext* context, int32_t index) = 0;

 protected:
  ~LabelBinding() = default;
};
