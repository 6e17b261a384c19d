// `OverviewElement` (type id 7009, element "OVERVIEW"): the small map in the bottom right
// corner of the map window. It shows its own copy of the map at seven times the main view's
// scale around the main view's centre, drawn by a `BackgroundRenderer` on a thread of its
// own, and outlines the area the main view shows. The user
// - drags the outline to pan the main map (`PanBegin`, `PanMove`, `PanEnd` with points in
//   the main view's device coordinates; the map window hands them to the map view's pan);
// - clicks outside the outline to centre the main view there at the same scale, or drags a
//   rectangle from outside it to zoom the main view to it with the main view's aspect ratio
//   (the element sets the main transformation and raises `MapRefreshRequested`);
// - resizes it by its left edge, top edge or top left corner, between the button box plus
//   the frame inset and the maximum size; it grows and shrinks about its bottom right corner;
// - collapses it into its toggle button and expands it again, with a 200 ms size animation.
// It asks for the cursor that fits the part under the pointer through six events.
//
// Parts, in list order (later ones on top; hit tests take the point truncated to integers
// and include all four edges): 0 body (the element rectangle, not pressable), 1 map image
// (inset + 1 from the edges), 2 left edge and 3 top edge (inset wide), 4 toggle (the button
// box in the bottom right corner), 5 corner (top left, hidden while collapsed). Looks as the
// other elements: normal (0), pressed (1), hover (2), 600 ms crossfades on 25 ms ticks.
//
// Redrawing: a change of the main view asks for a new picture only when it rotated, left
// the picture, became smaller than a tenth or larger than half of it, after a resize or a
// change of the overview's layers, or after a zoom from the overview; while a frame drag
// runs the main view's changes are ignored (a snapshot of its transformation serves the
// drag). While collapsed no picture is asked for: the first one after expanding is.
//
// Threads: everything runs on the user-interface thread except the renderer's `done` event,
// raised on the renderer's thread: its handler only marks the element for repaint and posts
// the invalidation to the user-interface thread through the poster the window gives
// (`SetPoster`, before the first paint). Destruction stops and joins the renderer before it
// withdraws its subscriptions and frees the rest. The main transformation and the map copy
// must outlive the element.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "map/background_renderer.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"

class MapObject;
class MapLayer;

namespace Pexlor::UI {

struct OverviewPart {
  int32_t anim_start = 0;  // ms since the base tick; both 0 when settled
  int32_t anim_end = 0;
  uint8_t pressed = 0;
  int32_t state = 0;  // 0 normal, 1 pressed, 2 hover
  int32_t prev_state = 0;
  RectF rect = RectF::EmptyValue();
  uint8_t pressable = 0;
  uint8_t visible = 1;

  bool Animating() const { return anim_end != anim_start; }
  bool Hit(float x, float y) const { return x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1; }
};

// What the map window hands the overview.
struct OverviewRecord {
  double expanded_width = 210, expanded_height = 150;
  double max_width = 360, max_height = 270;
  double button_width = 17, button_height = 17;  // also the collapsed size
  double inset_x = 3, inset_y = 3;
  uint8_t fades = 1;
  uint8_t collapsed = 1;
  const Bitmap* expanded_picture = nullptr;   // the toggle while expanded (PNG 237)
  const Bitmap* collapsed_picture = nullptr;  // the toggle while collapsed (PNG 236)
  // Index of "overview_resize" in the window's tooltip texts; "overview_button" follows it.
  uint32_t tooltip_base = 0;
};

class OverviewElement : public PrintableElement {
 public:
  using CursorEvent = event_t<Pexlor::delegate_t>;
  using PanEvent = event_t<Pexlor::delegate1_t<const PointF*>>;
  using Poster = std::function<void(std::function<void()>)>;

  enum PartIndex : size_t { kBody = 0, kMapImage = 1, kLeftEdge = 2, kTopEdge = 3, kToggle = 4, kCorner = 5 };
  static constexpr int32_t kFadeMs = 600;
  static constexpr int32_t kSizeAnimationMs = 200;
  // The overview shows the map at this many times the main view's scale.
  static constexpr double kScaleFactor = 7;

  // `map`: the overview's own copy of the map (not owned); `main`: the main view's
  // transformation (not owned). Without either the element shows no picture.
  OverviewElement(const OverviewRecord& record, MapObject* map, DisplayTransform* main, const StyleSheet& styles);
  ~OverviewElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kOverviewElement; }

  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override;
  void Layout(DrawContext*) override { LayoutParts(); }
  // The rectangle's size truncated.
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_.load() != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  void OnTick() override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return OnMouseDown(p, buttons); }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override;

  // Decides whether the overview map must be drawn again for the main view's transformation.
  void OnViewChanged(DisplayTransform* main);
  // Set by the map window while it copies the layers' visibility to the overview map.
  void SetSuspended(bool on) { suspended_ = on; }
  bool suspended() const { return suspended_ != 0; }
  // How the renderer's thread reaches the user-interface thread (the window's post).
  void SetPoster(Poster poster);

  CursorEvent CursorResizeCorner;
  CursorEvent CursorNormal;
  CursorEvent CursorOverFrame;
  CursorEvent CursorOverMap;
  CursorEvent CursorResizeWidth;
  CursorEvent CursorResizeHeight;
  CursorEvent MapRefreshRequested;
  PanEvent PanBegin;
  PanEvent PanMove;
  PanEvent PanEnd;

  // What the host and tests read.
  const std::vector<OverviewPart>& parts() const { return parts_; }
  bool collapsed() const { return collapsed_ != 0; }
  bool size_animating() const { return size_animating_ != 0; }
  float current_width() const { return cur_w_; }
  float current_height() const { return cur_h_; }
  float expanded_width() const { return exp_w_; }
  float expanded_height() const { return exp_h_; }
  RectF map_frame() const { return map_frame_; }
  RectF map_image() const { return map_image_; }
  RectF toggle_picture_rect() const { return toggle_picture_; }
  RectF extent_rect() const { return extent_rect_; }
  bool keep_framing() const { return keep_framing_ != 0; }
  bool private_in_use() const { return private_in_use_ != 0; }
  // The drag polygon (five points, closed) in overview device coordinates, as last computed.
  const std::array<PointF, 5>& drag_polygon() const { return drag_overview_; }
  BackgroundRenderer* renderer() { return renderer_.get(); }
  // How many drawings the element asked the renderer for.
  int32_t requests() const { return requests_; }

 private:
  void LayoutParts();
  void TintPictures(const StyleSheet& styles);
  int32_t Now() const;
  bool AnyAnimating() const;
  void SetPartState(size_t i, int32_t from, int32_t to);
  void SettlePart(size_t i);
  void Invalidate();
  void ChooseCursor(size_t part, const PointF& p);
  int32_t HitPart(const PointF& p) const;  // -1: none
  bool EdgePressed() const;
  // A point of the overview (relative to the map image's top left corner) in the main view's
  // device coordinates, through the private transformation while it is in use.
  PointF OverviewToMain(PointF q) const;
  DisplayTransform* MainOrPrivate() const;
  void ComputeDragPolygon(bool final_polygon);
  void ApplyDrag();
  void Toggle();
  void DrawPart(Canvas& canvas, size_t i, int32_t state, uint8_t alpha);
  void DrawMapPicture(Canvas& canvas);
  const Bitmap& TogglePicture(int32_t state) const;
  void OnLayerVisibility(MapLayer* layer, bool visible);
  void OnRendererProgress(BackgroundRenderer* renderer);
  void OnRendererDone(BackgroundRenderer* renderer);
  void SubscribeLayers(MapObject* map);
  // The rectangle the element takes at the current size (anchored at its bottom right).
  RectF RectAtCurrentSize() const;

  std::shared_ptr<std::atomic<bool>> alive_;
  RectF rect_;
  float exp_w_, exp_h_, max_w_, max_h_, box_w_, box_h_, inset_x_, inset_y_;
  float cur_w_, cur_h_;
  uint8_t collapsed_;
  uint8_t size_animating_ = 0;
  float anim_from_w_ = 0, anim_from_h_ = 0, anim_to_w_ = 0, anim_to_h_ = 0;
  uint8_t fades_;
  std::atomic<uint8_t> needs_repaint_{1};
  uint32_t base_tick_;
  std::vector<OverviewPart> parts_;
  size_t toggle_index_ = kToggle;
  size_t corner_index_ = kCorner;
  RectF map_frame_ = RectF::EmptyValue();
  RectF map_image_ = RectF::EmptyValue();
  RectF toggle_picture_ = RectF::EmptyValue();
  // Expanded picture and collapsed picture, each normal, hover, pressed.
  std::array<Bitmap, 3> expanded_pictures_;
  std::array<Bitmap, 3> collapsed_pictures_;
  Pen body_pen_;
  Brush body_brush_;
  Brush toggle_brush_;
  Brush white_brush_;
  Pen extent_pen_;
  Pen drag_pen_;
  DisplayTransform* main_;
  MapObject* map_;
  std::unique_ptr<DisplayTransform> private_;
  uint8_t private_in_use_ = 0;
  PointF press_{0, 0};
  PointF current_{0, 0};
  uint8_t keep_framing_ = 0;
  std::array<PointF, 5> drag_overview_{};
  std::array<double, 10> drag_map_{};
  std::array<PointF, 5> drag_main_{};
  RectF extent_rect_ = RectF::EmptyValue();
  uint8_t first_render_pending_ = 1;
  uint8_t release_pending_ = 0;
  uint8_t resize_ended_ = 0;
  uint8_t layers_changed_ = 0;
  uint8_t suspended_ = 0;
  // A drawing that could not be asked for while collapsed, or the first one after expanding.
  uint8_t view_change_due_ = 0;
  uint32_t tooltip_base_;
  int32_t requests_ = 0;
  std::vector<MapLayer*> layers_;
  std::mutex poster_lock_;
  Poster poster_;
  // Last: stopped and joined first when the element goes.
  std::unique_ptr<BackgroundRenderer> renderer_;
};

}  // namespace Pexlor::UI
