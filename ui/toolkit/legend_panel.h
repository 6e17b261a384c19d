// `LegendPanel`: the legend page of the left panel, a widget host whose only child is a
// `TreeList` filling it. `SetMap` builds the tree from a map: one row per layer, the layer
// drawn on top first, group layers with their members nested below, and under a feature
// layer one row per legend class of its first shape renderer (or, for a single class, the
// class's symbol as the layer's own icon). A layer row's check box switches the layer's
// visibility (the map list mirrors it into every copy of the map) and raises `changed`; a
// layer outside its scale range is shown greyed, following the display's scale.
//
// Expanding or collapsing a row is animated over ten frames painted straight onto the
// window: before the toggle the panel keeps its picture (`snapshot`), after it repaints the
// back buffer, and each frame slides the rows below the toggled one between the two
// pictures in three bands (see `PaintAnimationFrame`). The window drives the frames: while
// `HasPendingAnimation` it calls `StartAnimation`, then `PaintAnimationFrame` every 20 ms
// until it answers false, then paints normally.
//
// Lifetimes: the panel listens to the layers' name changes (through the nodes) and to the
// display's extent changes; the map and the display must outlive the panel, or be let go
// first with `SetMap(nullptr, nullptr)`. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/bitmap.h"
#include "core/delegate.h"
#include "core/event.h"
#include "draw/display_transform.h"
#include "draw/symbol.h"
#include "map/feature_layer.h"
#include "map/layer_collection.h"
#include "map/legend_node.h"
#include "map/map_object.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/tree_list.h"
#include "ui/toolkit/widget_host.h"

namespace Pexlor::UI {

// Symbol kinds a legend swatch shows a sample of: that of the symbol, or of the first layer
// of a stack.
enum class SampleKind { kNone, kMarker, kLine, kFill };
SampleKind sample_kind(Symbol* symbol);
// Whether the layer is a pushpin layer ("EXTTYPE" the text "BOOKMARKS").
bool is_pushpin_layer(MapLayer* layer);

// A w x h 32-bit picture of `symbol` drawing its sample shape (a marker at the centre, a
// line across the middle three fifths, a fill over the middle of the box; a multi-layer
// symbol by the kind of its first layer) on a transparent white ground, rows top-down; null
// for another kind of symbol, a null symbol or an empty size. The symbol is prepared for
// 96 DPI at scale 1 and marked stale afterwards, so its next drawing prepares it again.
std::unique_ptr<Bitmap> RenderSymbolIcon(Symbol* symbol, int32_t w, int32_t h);

class LegendPanel : public WidgetHost {
 public:
  using changed_event = event_t<Pexlor::delegate_t>;

  // The number of frames of an expand or collapse animation.
  static constexpr int32_t kFrames = 10;

  // A panel of `size` at `position` in its window, drawn in the style's look, composing
  // onto `window_canvas` (may be null; `SetCanvas` sets it later). The back buffer and the
  // snapshot come from `factory` as for `WidgetHost`.
  LegendPanel(PointF position, const StyleSheet& style, Canvas* window_canvas, PointF size,
              BufferFactory factory = {});
  // Stops listening to the display; the tree goes with the children.
  ~LegendPanel() override;

  // Answers 6017, 6001 and 6000.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;

  // Rebuilds the tree from `map` (empty for null) at the display's scale and follows the
  // display's extent changes from now on (instead of an earlier display's); a pending
  // expand animation is dropped.
  void SetMap(MapObject* map, DisplayTransform* display);

  bool HasPendingAnimation() override;
  void StartAnimation() override;
  // One frame of the pending animation onto `window_canvas`; false when none is left.
  bool PaintAnimationFrame(Canvas* window_canvas) override;

  TreeList* tree() { return tree_; }
  MapObject* map() const { return map_; }
  double scale() const { return scale_; }
  int32_t frame() const { return frame_; }
  int32_t subtree_height() const { return subtree_height_; }
  Canvas* snapshot() { return snapshot_.get(); }
  const StyleSheet& style() const { return style_; }

  changed_event changed;

 private:
  void AddLayers(LayerCollection& layers, LegendNode* parent);
  void AddRendererClasses(FeatureLayer* layer, LegendNode* node);
  void OnScaleChanged(DisplayTransform* display);
  void OnCheckToggled(LegendNode* node);
  void OnExpandToggling(LegendNode* node);
  void OnExpandToggled(LegendNode* node);
  void DetachDisplay();
  void EnsureSnapshot();
  // The scroll bar of an animation frame, `content` high, onto the window canvas.
  void DrawAnimationScrollBar(Canvas* window, int32_t content);

  int32_t base_size_;
  const StyleSheet& style_;
  MapObject* map_ = nullptr;  // not owned
  DisplayTransform* display_ = nullptr;  // not owned; the one whose extent is followed
  TreeList* tree_;  // owned as the only child
  double scale_ = 0;
  std::unique_ptr<Canvas> snapshot_;
  PointF snapshot_size_{0, 0};
  uint8_t animating_ = 0;
  uint8_t expanding_ = 0;
  int32_t frame_ = 0;
  RectF node_rect_ = RectF::EmptyValue();
  int32_t subtree_height_ = 0;
  int32_t scroll_before_ = 0;
  int32_t scroll_after_ = 0;
  int32_t frames_ = 0;
  int32_t border_;
  Pen base_pen_;
  Brush base_brush_;
  Pen sel_pen_;
  Brush sel_brush_;
  int32_t content_height_before_ = 0;
};

}  // namespace Pexlor::UI
