/*
 * Shows a map's layers and their legend classes as a tree of rows with small symbol icons, and
 * animates the opening and closing of a row. SetMap builds the rows and subscribes to the display,
 * whose scale changes then update the rows in place. A toggle first copies the back buffer into
 * snapshot_ and afterwards draws the new state into the back buffer. After StartAnimation,
 * repeated PaintAnimationFrame calls compose the window from moving strips of the two pictures
 * until one returns false.
 */
#include "ui/toolkit/legend_panel.h"

#include <algorithm>
#include <cmath>

#include "core/variant.h"
#include "draw/agg_canvas.h"
#include "draw/multi_layer_symbol.h"
#include "map/group_layer.h"
#include "map/legend_classes.h"
#include "map/renderer.h"

namespace Pexlor::UI {

SampleKind sample_kind(Symbol* symbol) {
  if (symbol == nullptr) return SampleKind::kNone;
  Symbol* kind = symbol;
  if (auto* multi = symbol_as<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol); multi != nullptr && multi->Count() > 0)
    kind = multi->Child(0);
  if (kind == nullptr) return SampleKind::kNone;
  if (kind->QueryType(type_ids::kMarkerSymbol) != nullptr) return SampleKind::kMarker;
  if (kind->QueryType(type_ids::kLineSymbol) != nullptr) return SampleKind::kLine;
  if (kind->QueryType(type_ids::kFillSymbol) != nullptr) return SampleKind::kFill;
  return SampleKind::kNone;
}

// AddRendererClasses calls this with the same layer's lock already held, so the lock must allow a
// second entry by one thread.
bool is_pushpin_layer(MapLayer* layer) {
  platform::CriticalSectionLock hold(layer->Lock());
  return layer->Properties().HasExtType(qzd::qzd_variant_t().set_string(sunvex::str_t(u"BOOKMARKS")));
}

// Null when the symbol has no known kind or a side is not positive. The integer divisions put the
// sample on whole pixels: 16 by 16 gives a marker at (8, 8), a line from (3, 8) to (12, 8) or a
// rectangle from (3, 4) to (12, 12).
std::unique_ptr<Bitmap> RenderSymbolIcon(Symbol* symbol, int32_t w, int32_t h) {
  const SampleKind kind = sample_kind(symbol);
  if (kind == SampleKind::kNone || w <= 0 || h <= 0) return nullptr;
  PointF points[5];
  int32_t count = 0;
  switch (kind) {
    case SampleKind::kMarker:
      points[0] = {static_cast<float>(w / 2), static_cast<float>(h / 2)};
      count = 1;
      break;
    case SampleKind::kLine:
      points[0] = {static_cast<float>(w / 5), static_cast<float>(h / 2)};
      points[1] = {static_cast<float>(4 * w / 5), static_cast<float>(h / 2)};
      count = 2;
      break;
    case SampleKind::kFill: {
      const float x0 = static_cast<float>(w / 5), x1 = static_cast<float>(4 * w / 5);
      const float y0 = static_cast<float>(h / 4), y1 = static_cast<float>(3 * h / 4);
      points[0] = {x0, y0};
      points[1] = {x1, y0};
      points[2] = {x1, y1};
      points[3] = {x0, y1};
      points[4] = {x0, y0};
      count = 5;
      break;
    }
    case SampleKind::kNone:
      return nullptr;
  }
  // Rows top-down, cleared to white with alpha 0.
  BitmapCanvas canvas(static_cast<float>(w), static_cast<float>(h), false);
  canvas.Clear(0x00ffffff, nullptr);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  DisplayTransform transform(RectF{0, 0, fw, fh}, 0, 96, 1.0);
  transform.FitExtent(sunvex::finite_bbox(0, 0, fw, fh));
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &transform;
  canvas.BeginDraw();
  symbol->SetupDraw(ctx);
  symbol->DrawDevice(ctx, points, &count, 1);
  canvas.EndDraw();
  // The symbol was prepared for this icon's transform: the map's next drawing prepares it
  // again whatever its own scale.
  symbol->SetDirty();
  return std::make_unique<Bitmap>(*canvas.GetBitmap());
}

LegendPanel::LegendPanel(PointF position, const StyleSheet& style, Canvas* window_canvas, PointF size,
                         BufferFactory factory)
    : WidgetHost(position, size, std::move(factory)),
      base_size_(style.GetSize(u"BaseSize")),
      style_(style),
      tree_(new TreeList(TreeListLook::FromSheet(style), RectF::EmptyValue())),
      border_(pen_border(style.GetPen(u"PenBase"))) {
  SetCanvas(window_canvas);
  AddChild(tree_, {0, 0, -1, -1}, kAnchorLeft | kAnchorTop, kAnchorRight | kAnchorBottom);
  event_subscribe(tree_->check_toggled, make_member_delegate(this, &LegendPanel::OnCheckToggled));
  event_subscribe(tree_->expand_toggling, make_member_delegate(this, &LegendPanel::OnExpandToggling));
  event_subscribe(tree_->expand_toggled, make_member_delegate(this, &LegendPanel::OnExpandToggled));
  event_subscribe(tree_->copy_region_requested,
                  make_member_delegate(static_cast<WidgetHost*>(this), &WidgetHost::CopyRegion));
  base_pen_ = style.GetPen(u"PenBase");
  base_brush_ = style.GetBrush(u"BrushBase");
  sel_pen_ = style.GetPen(u"PenSel");
  sel_brush_ = style.GetBrush(u"BrushSel");
}

// The subscription holds a delegate to this panel, so it is removed before the panel goes; a
// display that lives longer would otherwise call a dead object.
LegendPanel::~LegendPanel() {
  DetachDisplay();
  snapshot_.reset();
}

void* LegendPanel::QueryType(int32_t id) {
  return id == widget_ids::kLegendPanel || id == widget_ids::kWidgetHost || id == widget_ids::kWidget ? this : nullptr;
}
int32_t LegendPanel::TypeId() const { return widget_ids::kLegendPanel; }

void LegendPanel::DetachDisplay() {
  if (display_ == nullptr) return;
  event_unsubscribe(display_->extent_changed, make_member_delegate(this, &LegendPanel::OnScaleChanged));
  display_ = nullptr;
}

void LegendPanel::SetMap(MapObject* map, DisplayTransform* display) {
  // A pending animation belongs to the rows that go now.
  animating_ = 0;
  tree_->root()->ClearChildren();
  // The rows are new: the cached height and an earlier display's subscription go.
  tree_->InvalidateContentHeight();
  DetachDisplay();
  map_ = map;
  // Set before AddLayers, which tests the layers against scale_; without a display the tests use
  // 0.
  scale_ = display != nullptr ? display->scale : 0;
  if (map != nullptr) {
    platform::CriticalSectionLock hold(map->Lock());
    AddLayers(map->GetLayers(), tree_->root());
  }
  tree_->AddDirtyRect(GetRect());
  tree_->SetScrollPos(tree_->GetScrollPos());
  content_height_before_ = tree_->GetContentHeight();
  InvalidateRect(GetHostRect(), 0);
  if (map == nullptr || display == nullptr) return;
  display_ = display;
  event_subscribe(display_->extent_changed, make_member_delegate(this, &LegendPanel::OnScaleChanged));
}

void LegendPanel::AddLayers(LayerCollection& layers, LegendNode* parent) {
  // The last layer is drawn on top: it comes first.
  for (int32_t i = layers.Count() - 1; i >= 0; --i) {
    MapLayer* layer = layers.At(i);
    auto node = std::make_unique<LayerLegendNode>(layer);
    node->checked = layer->GetVisible() ? 1 : 0;
    node->enabled = layer->IsVisibleAtScale(scale_) ? 1 : 0;
    node->expanded = layer->GetExpanded() ? 1 : 0;
    if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) {
      // The group's row joins the tree first, because its sublayers need the address AddChild
      // returns as their parent; node is empty after the move.
      LegendNode* added = parent->AddChild(std::move(node));
      platform::CriticalSectionLock hold(group->Lock());
      AddLayers(group->GetLayers(), added);
      continue;
    }
    if (auto* feature = query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer))
      AddRendererClasses(feature, node.get());
    parent->AddChild(std::move(node));
  }
}

// Takes the classes of the first shape renderer and stops there even when its assigner offers
// none. Outside the pushpin layer, a single class puts its icon on the layer row, several become
// child rows, and zero add nothing.
void LegendPanel::AddRendererClasses(FeatureLayer* layer, LegendNode* node) {
  platform::CriticalSectionLock hold(layer->Lock());
  LegendClasses* classes = nullptr;
  for (int32_t i = 0; i < layer->RendererCount(); ++i) {
    Renderer* renderer = layer->RendererAt(i);
    if (renderer == nullptr || renderer->QueryType(map_type_ids::kShapeRenderer) == nullptr) continue;
    classes = query_type<LegendClasses>(renderer->GetAssigner(), map_type_ids::kLegendClasses);
    break;
  }
  if (classes == nullptr) return;
  const int32_t s = clamp_to_int(tree_->GetRowSize(node, 0).y);
  const int32_t count = classes->ClassCount();
  // Index 8 needs nine classes, so with exactly eight the choice falls back to class 0.
  if (is_pushpin_layer(layer)) {
    // The pushpin layer shows one pin: class 8 where its assigner has that many classes.
    Symbol* symbol = classes->ClassSymbol(count > 8 ? 8 : 0);
    const std::unique_ptr<Bitmap> icon = RenderSymbolIcon(symbol, s, s);
    node->SetIcon(icon.get());
    return;
  }
  if (count == 1) {
    const std::unique_ptr<Bitmap> icon = RenderSymbolIcon(classes->ClassSymbol(0), s, s);
    node->SetIcon(icon.get());
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto row = std::make_unique<LegendNode>(false, classes->ClassLabel(i));
    const std::unique_ptr<Bitmap> icon = RenderSymbolIcon(classes->ClassSymbol(i), s, s);
    row->SetIcon(icon.get());
    node->AddChild(std::move(row));
  }
}

// An extent change that keeps the scale, such as a pan, returns at once. Groups refresh just their
// enabled state; feature and raster layers also take over their visibility. Unchanged rows are not
// marked for redrawing.
void LegendPanel::OnScaleChanged(DisplayTransform* display) {
  if (display == nullptr || display->scale == scale_) return;
  scale_ = display->scale;
  // Every layer row by its own layer: a layer added to the map since `SetMap` has no row
  // and cannot put the walk out of step.
  for (LegendTreeIterator it(tree_->root(), true); it.current() != nullptr; it.Next()) {
    auto* node = query_type<LayerLegendNode>(it.current(), map_type_ids::kLayerLegendNode);
    if (node == nullptr) continue;
    MapLayer* layer = node->GetLayer();
    const bool group = layer->QueryType(map_type_ids::kGroupLayer) != nullptr;
    const bool data = layer->QueryType(map_type_ids::kFeatureLayer) != nullptr ||
                      layer->QueryType(map_type_ids::kRasterLayer) != nullptr;
    if (!group && !data) continue;
    bool changed_row = false;
    const uint8_t enabled = layer->IsVisibleAtScale(scale_) ? 1 : 0;
    if (enabled != node->enabled) {
      node->enabled = enabled;
      changed_row = true;
    }
    if (data) {
      const uint8_t checked = layer->GetVisible() ? 1 : 0;
      if (checked != node->checked) {
        node->checked = checked;
        changed_row = true;
      }
    }
    if (!changed_row) continue;
    const RectF row = tree_->GetNodeRect(node);
    if (!row.IsEmpty()) tree_->AddDirtyRect(tree_->HostToLocalRect(row));
  }
  InvalidateRect(GetHostRect(), 0);
}

void LegendPanel::OnCheckToggled(LegendNode* node) {
  auto* layer_node = query_type<LayerLegendNode>(node, map_type_ids::kLayerLegendNode);
  if (layer_node == nullptr) return;
  MapLayer* layer = layer_node->GetLayer();
  layer->SetVisible(!layer->GetVisible());
  node->checked = layer->GetVisible() ? 1 : 0;
  event_raise(changed);
}

// Keeps the picture while the panel still fits in it. The extra fifth lets the panel grow a little
// without a new canvas: 300 by 500 gives 360 by 600. Without a back buffer snapshot_ stays null,
// and PaintAnimationFrame then ends the animation.
void LegendPanel::EnsureSnapshot() {
  const PointF size = GetSize();
  if (snapshot_ != nullptr && (size.x > snapshot_size_.x || size.y > snapshot_size_.y)) snapshot_.reset();
  if (snapshot_ != nullptr) return;
  Canvas* buffer = EnsureBackBuffer();
  if (buffer == nullptr) return;
  const auto grown = [](float v) {
    return static_cast<float>(static_cast<int64_t>(std::min(std::max(1.0f, v) * 1.2, 1e9)));
  };
  snapshot_size_ = {grown(size.x), grown(size.y)};
  snapshot_.reset(buffer->CreateCompatible(snapshot_size_.x, snapshot_size_.y));
  if (snapshot_ != nullptr) snapshot_->Clear(0, nullptr);
}

// Runs before the tree changes the node: expanded still holds the old state, so its opposite is
// where the row is heading, and the back buffer still has the old picture, which is kept in
// snapshot_.
void LegendPanel::OnExpandToggling(LegendNode* node) {
  EnsureSnapshot();
  expanding_ = node->expanded ? 0 : 1;
  node_rect_ = tree_->GetNodeRect(node);
  const float s = static_cast<float>(tree_->GetScrollPos());
  // The scroll taken off here is added again as scroll_before_ in PaintAnimationFrame.
  node_rect_ = {node_rect_.x0, node_rect_.y0 - s, node_rect_.x1, node_rect_.y1 - s};
  scroll_before_ = tree_->GetScrollPos();
  Canvas* buffer = EnsureBackBuffer();
  if (snapshot_ != nullptr && buffer != nullptr) snapshot_->DrawCanvas(buffer, PointF{0, 0}, GetRect(), false);
}

void LegendPanel::OnExpandToggled(LegendNode* node) {
  scroll_after_ = tree_->GetScrollPos();
  double sum = 0;
  for (LegendTreeIterator it(node, false); it.current() != nullptr; it.Next())
    sum += tree_->GetRowSize(it.current(), 0).y;
  subtree_height_ = clamp_to_int(sum + 0.5);
  // From here the back buffer holds the picture after the toggle and snapshot_ the one before it;
  // the frames need both.
  RenderDirty(GetHostRect());
  animating_ = 1;
}

bool LegendPanel::HasPendingAnimation() { return animating_ != 0; }

void LegendPanel::StartAnimation() {
  frame_ = 0;
  frames_ = kFrames;
}

// Draws one frame and returns true, or ends the animation and returns false: after frames_ frames,
// or when a canvas it needs is missing. StartAnimation must have reset frame_ first.
bool LegendPanel::PaintAnimationFrame(Canvas* window) {
  if (!animating_) return false;
  if (frame_ >= frames_) {
    animating_ = 0;
    return false;
  }
  Canvas* buffer = EnsureBackBuffer();
  if (window == nullptr || buffer == nullptr || snapshot_ == nullptr) {
    animating_ = 0;
    return false;
  }
  const int32_t k = frame_ + 1;
  const RectF r = GetHostRect();
  const float bf = static_cast<float>(border_);
  const int32_t x0 = clamp_to_int(r.x0 + bf), y0 = clamp_to_int(r.y0 + bf), x1 = clamp_to_int(r.x1 - bf), y1 = clamp_to_int(r.y1 - bf);
  // The toggled row's bottom before the toggle (w), the bottom of its subtree (c) and the
  // row's bottom in the new picture (b), all within the view.
  const double yn = static_cast<double>(node_rect_.y1) + scroll_before_;
  const int32_t w = clamp_to_int(std::min<double>(y1, yn));
  const int32_t c = clamp_to_int(std::min<double>(y1, yn + subtree_height_));
  // A toggle can change the scroll position: from 40 to 10, a row with w = 100 moves down to b =
  // 130.
  const int32_t b = w + scroll_before_ - scroll_after_;
  // f is 1 where the subtree is shut and 0 where it is fully open. Opening in 4 frames with w = b
  // = 100 and c = 160, f runs 0.75, 0.5, 0.25, 0 and e2 runs 115, 130, 145, 160; closing gives f
  // from 0.25 to 1 and e2 145, 130, 115, 100.
  const double f = expanding_ ? static_cast<double>(frames_ - k) / frames_ : static_cast<double>(k) / frames_;
  const int32_t e1 = clamp_to_int(w + (b - w) * f);
  const int32_t e2 = clamp_to_int(c + (b - c) * f);
  // a is the picture with the row closed and other the one with it open, whichever of them is
  // older.
  Canvas* a = expanding_ ? snapshot_.get() : buffer;
  Canvas* other = expanding_ ? buffer : snapshot_.get();
  // With a scroll bar the strips stop where the track of DrawAnimationScrollBar starts, base_size_
  // + 1 left of the inner right edge.
  const float right = static_cast<float>(x1 - 1 - (tree_->HasScrollBar() ? base_size_ : 0));
  const PointF at = position();
  // Copies a strip of source to the window. The panel's position is added to the destination
  // alone, since source_y counts within the picture. A strip that reaches y1 in the window or in
  // the source loses its last pixel line, and one without height is skipped.
  const auto band = [&](int32_t top, int32_t bottom, Canvas* source, int32_t source_y) {
    int32_t h = bottom - top;
    if (bottom == y1 || source_y + h == y1) --h;
    if (h <= 0) return;
    const RectF dst{static_cast<float>(x0) + at.x, static_cast<float>(top) + at.y, right + at.x,
                    static_cast<float>(top + h) + at.y};
    window->DrawCanvas(source, PointF{bf, static_cast<float>(source_y)}, dst, true);
  };
  // When closing changes the scroll position, b - e1 shrinks to 0 and the rows above glide to
  // their new place; without a scroll change it is 0 throughout.
  band(y0, e1, a, border_ + b - e1);
  // Takes the last e2 - e1 lines above c, so the child rows slide out from under the toggled row:
  // with e1 = 100, e2 = 115 and c = 160 the source is 145 to 160.
  band(e1, e2, other, c - (e2 - e1));
  band(e2, y1, a, b);
  // frame_ is still one less than k here, so the first frame shows the old height: 200 to 260 in 4
  // frames gives 200, 215, 230, 245. The 64-bit type keeps the product from overflowing.
  const int64_t before = content_height_before_;
  const int64_t now = tree_->GetContentHeight();
  DrawAnimationScrollBar(window, static_cast<int32_t>(before + (now - before) * frame_ / frames_));
  ++frame_;
  if (frame_ >= frames_) content_height_before_ = tree_->GetContentHeight();
  return true;
}

void LegendPanel::DrawAnimationScrollBar(Canvas* window, int32_t content) {
  const PointF at = position();
  const RectF r = GetHostRect();
  const float bf = static_cast<float>(border_);
  const float h = r.y1 - r.y0;
  const float scroll = static_cast<float>(tree_->GetScrollPos());
  const Pen none(true);
  const RectF track{r.x1 - bf - static_cast<float>(base_size_ + 1) + at.x, r.y0 + bf + at.y, r.x1 - bf + at.x,
                    r.y1 - bf + at.y};
  // The gradient runs over the whole content, not the view: scrolled by 40, it starts 40 above the
  // panel's top, so the shading moves with the rows.
  const float top = r.y0 - scroll + at.y;
  const PointF from{r.x0 + at.x, top}, to{r.x1 + at.x, top + std::max(h, static_cast<float>(content))};
  window->DrawGradientRect(&none, &base_brush_, track, &from, &to);
  const int64_t length = clamp_to_int(static_cast<double>(h) - 2.0 * border_);
  if (!(h < static_cast<float>(content)) || content <= 0 || length <= 0) return;
  // The same thumb as the tree's own bar draws.
  const ScrollView::ThumbSpan span =
      ScrollView::ThumbAlong(length, content, static_cast<double>(h), tree_->GetScrollPos(), tree_->bar_width());
  RectF thumb{r.x1 - bf - static_cast<float>(tree_->bar_width()) + at.x, r.y0 + bf + at.y, r.x1 - bf + at.x, 0};
  thumb.y0 += static_cast<float>(span.top);
  // At the end of the scroll range the thumb takes the track's bottom edge itself, so rounding in
  // top and length leaves no gap.
  thumb.y1 = span.at_end ? r.y1 - bf + at.y : thumb.y0 + static_cast<float>(span.length);
  window->DrawRect(&sel_pen_, &sel_brush_, thumb);
}

}  // namespace Pexlor::UI
