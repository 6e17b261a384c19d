// The label engine's context of one map: it collects the labels that the layers place
// during one drawing and draws them in the label pass. Until label placement exists it
// places nothing: binding, drawing and resetting only track the draw context.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/draw_progress.h"

class LabelContext {
 public:
  // Drops the placed labels and forgets the draw context.
  void Reset() { bound_ = nullptr; }
  // Labels are placed for this draw context until the next `Reset`.
  void Bind(DrawContext* ctx) { bound_ = ctx; }
  DrawContext* Bound() const { return bound_; }
  // Draws the placed labels.
  void Draw(DrawContext& ctx, DrawProgress* progress) {
    (void)ctx;
    (void)progress;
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
