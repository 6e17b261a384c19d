/*
 * Draws a small navigation map and turns mouse input on it into pans, zooms, resizes and
 * collapses. Mouse handlers and ticks change part states, the current size and a set of pending
 * flags; Paint then moves rect_ to the current size, lays the parts out again and draws them.
 * OnViewChanged is where those flags are weighed and a new picture is asked for, so code that
 * needs a redraw of the map sets a flag and lets it, or the next Paint, follow up. Points travel
 * from overview device coordinates through map coordinates to main view device coordinates, using
 * the main transformation or, during a frame drag, a snapshot of it.
 */
#include "ui/mapwindow/elements/overview_element.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "map/group_layer.h"
#include "map/map_layer.h"
#include "map/map_object.h"
#include "platform/tick.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

// Picture slots per state: normal, hover, pressed.
size_t overview_picture_slot(int32_t state) { return state == 1 ? 2 : state == 2 ? 1 : 0; }

float overview_sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

}  // namespace

OverviewElement::OverviewElement(const OverviewRecord& record, MapObject* map, DisplayTransform* main,
                                 const StyleSheet& styles)
    : alive_(std::make_shared<std::atomic<bool>>(true)),
      exp_w_(static_cast<float>(record.expanded_width)),
      exp_h_(static_cast<float>(record.expanded_height)),
      max_w_(static_cast<float>(record.max_width)),
      max_h_(static_cast<float>(record.max_height)),
      box_w_(static_cast<float>(record.button_width)),
      box_h_(static_cast<float>(record.button_height)),
      inset_x_(static_cast<float>(record.inset_x)),
      inset_y_(static_cast<float>(record.inset_y)),
      cur_w_(record.collapsed ? box_w_ : exp_w_),
      cur_h_(record.collapsed ? box_h_ : exp_h_),
      collapsed_(record.collapsed ? 1 : 0),
      fades_(record.fades),
      base_tick_(platform::tick_count()),
      main_(main),
      map_(map),
      tooltip_base_(record.tooltip_base) {
  rect_ = RectF{0, 0, cur_w_, cur_h_};
  // The three slots of a set start as the same picture; TintPictures then gives each its own look.
  for (size_t k = 0; k < 3; ++k) {
    if (record.expanded_picture != nullptr) expanded_pictures_[k] = *record.expanded_picture;
    if (record.collapsed_picture != nullptr) collapsed_pictures_[k] = *record.collapsed_picture;
  }
  TintPictures(styles);
  body_pen_ = Pen::Solid(styles.GetColor(str_t(u"Border")));
  body_brush_ = Brush::Solid(styles.GetColor(str_t(u"ControlBkg")));
  toggle_brush_ = Brush::Solid(0xFFFFFFFFu);
  white_brush_ = Brush::Solid(0xFFFFFFFFu);
  extent_pen_ = Pen::Solid(styles.GetColor(str_t(u"PictureBlack")));
  drag_pen_ = Pen::Solid(styles.GetColor(str_t(u"PicturePressedBlack")));
  // The layout must come after the pictures are filled in, since it centres the toggle by picture
  // size, and before the renderer is built, since that takes map_image_.
  LayoutParts();
  if (main_ != nullptr) {
    // This second transformation is allocated once here and refilled at the start of each frame
    // drag, so a press allocates nothing.
    private_ = std::make_unique<DisplayTransform>(main_->device_rect, main_->units, main_->dpi, main_->scale);
    if (map_ != nullptr) {
      renderer_ = std::make_unique<BackgroundRenderer>(map_, *main_, map_image_);
      event_subscribe(renderer_->progress, make_member_delegate(this, &OverviewElement::OnRendererProgress));
      event_subscribe(renderer_->done, make_member_delegate(this, &OverviewElement::OnRendererDone));
    }
    // The three kinds of change share one handler, which compares the transformations itself
    // instead of being told what changed.
    for (DisplayTransform::changed_event* e : {&main_->extent_changed, &main_->device_rect_changed, &main_->rotation_changed})
      event_subscribe(*e, make_member_delegate(this, &OverviewElement::OnViewChanged));
  }
  SubscribeLayers(map_);
}

OverviewElement::~OverviewElement() {
  // Closures already posted hold their own reference to this flag, so one that runs after the
  // element has gone reads false and does not touch it.
  alive_->store(false);
  // The renderer's thread is stopped and joined before anything it reaches goes; its
  // events go with it.
  renderer_.reset();
  if (main_ != nullptr)
    for (DisplayTransform::changed_event* e : {&main_->extent_changed, &main_->device_rect_changed, &main_->rotation_changed})
      event_unsubscribe(*e, make_member_delegate(this, &OverviewElement::OnViewChanged));
  // Uses the list SubscribeLayers filled, so the layers must still exist at this point.
  for (MapLayer* layer : layers_)
    event_unsubscribe(layer->visibility_changed, make_member_delegate(this, &OverviewElement::OnLayerVisibility));
}

void* OverviewElement::QueryType(int32_t id) {
  return id == element_ids::kOverviewElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

void OverviewElement::SetPoster(Poster poster) {
  // OnRendererDone reads poster_ on the renderer's thread, so both sides take this lock.
  std::lock_guard<std::mutex> hold(poster_lock_);
  poster_ = std::move(poster);
}

// Every layer of the overview map, groups and their children included.
void OverviewElement::SubscribeLayers(MapObject* map) {
  if (map == nullptr) return;
  // A list of collections still to visit replaces recursion, so the depth of nested groups does
  // not use up the stack.
  std::vector<LayerCollection*> pending{&map->GetLayers()};
  while (!pending.empty()) {
    LayerCollection* list = pending.back();
    pending.pop_back();
    for (int32_t i = 0; i < list->Count(); ++i) {
      MapLayer* layer = list->At(i);
      if (layer == nullptr) continue;
      event_subscribe(layer->visibility_changed, make_member_delegate(this, &OverviewElement::OnLayerVisibility));
      // Remembered so that the destructor can withdraw exactly these subscriptions without walking
      // the map again.
      layers_.push_back(layer);
      if (auto* group = static_cast<GroupLayer*>(layer->QueryType(map_type_ids::kGroupLayer)))
        pending.push_back(&group->GetLayers());
    }
  }
}

// Only leaves a mark. The next OnViewChanged that gets past its guards asks for a new picture
// because of it, or records one as due while collapsed.
void OverviewElement::OnLayerVisibility(MapLayer*, bool) { layers_changed_ = 1; }

void OverviewElement::OnRendererProgress(BackgroundRenderer*) { Invalidate(); }

// On the renderer's thread: mark, and have the user-interface thread invalidate.
void OverviewElement::OnRendererDone(BackgroundRenderer*) {
  needs_repaint_.store(1);
  // Held across the call as well, so SetPoster cannot replace the poster while it runs. The poster
  // must therefore not call SetPoster itself.
  std::lock_guard<std::mutex> hold(poster_lock_);
  if (!poster_) return;
  // The closure takes a copy of the shared flag because it may run after the element, and alive_
  // with it, is destroyed; a captured this alone could not tell.
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  poster_([this, alive] {
    if (alive->load()) RaiseInvalidate(&rect_, false);
  });
}

void OverviewElement::TintPictures(const StyleSheet& styles) {
  const Colour black = styles.GetColor(str_t(u"PictureBlack"));
  const Colour white = styles.GetColor(str_t(u"PictureWhite"));
  const Colour hover_black = styles.GetColor(str_t(u"PictureHoverBlack"));
  const Colour hover_white = styles.GetColor(str_t(u"PictureHoverWhite"));
  const Colour pressed_black = styles.GetColor(str_t(u"PicturePressedBlack"));
  // Slots are normal, hover, pressed. The pressed look shares its white with hover and differs
  // from it in the black alone.
  for (std::array<Bitmap, 3>* set : {&expanded_pictures_, &collapsed_pictures_}) {
    sunvex::tint_bitmap32(&(*set)[0], black, white);
    sunvex::tint_bitmap32(&(*set)[1], hover_black, hover_white);
    sunvex::tint_bitmap32(&(*set)[2], pressed_black, hover_white);
  }
}

// State numbers and slot numbers differ: state 1 (pressed) reads slot 2 and state 2 (hover) reads
// slot 1.
const Bitmap& OverviewElement::TogglePicture(int32_t state) const {
  return (collapsed_ ? collapsed_pictures_ : expanded_pictures_)[overview_picture_slot(state)];
}

int32_t OverviewElement::Now() const { return static_cast<int32_t>(platform::tick_count() - base_tick_); }

// Passing its end time does not stop a part from counting here; it counts until SettlePart zeroes
// both of its times.
bool OverviewElement::AnyAnimating() const {
  return std::any_of(parts_.begin(), parts_.end(), [](const OverviewPart& p) { return p.Animating(); });
}

void OverviewElement::Invalidate() {
  needs_repaint_.store(1);
  RaiseInvalidate(&rect_, false);
}

// The right and bottom edges stay fixed. With those at 800 and 600 and a current size of 210 by
// 150 the result is (590, 450, 800, 600).
RectF OverviewElement::RectAtCurrentSize() const { return RectF{rect_.x1 - cur_w_, rect_.y1 - cur_h_, rect_.x1, rect_.y1}; }

// Leaves the current size alone: if the given rectangle has another size, the next Paint returns
// to the current size, anchored at the new bottom right corner.
void OverviewElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  LayoutParts();
}

void OverviewElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

void OverviewElement::LayoutParts() {
  const float x0 = rect_.x0, y0 = rect_.y0, x1 = rect_.x1, y1 = rect_.y1;
  const Bitmap& pic = TogglePicture(0);
  // A bitmap's height may be negative, so its absolute value is used for the layout.
  const float pw = static_cast<float>(pic.width), ph = static_cast<float>(std::abs(pic.height));
  const float tx = (x1 - box_w_) + (box_w_ - pw) * 0.5f, ty = (y1 - box_h_) + (box_h_ - ph) * 0.5f;
  toggle_picture_ = RectF{tx, ty, tx + pw, ty + ph};
  // For a rectangle (0, 0, 210, 150) with insets of 3 the frame is (3, 3, 207, 147) and the image
  // (4, 4, 206, 146), which leaves one unit for the frame's line.
  map_frame_ = RectF{x0 + inset_x_, y0 + inset_y_, x1 - inset_x_, y1 - inset_y_};
  map_image_ = RectF{map_frame_.x0 + 1, map_frame_.y0 + 1, map_frame_.x1 - 1, map_frame_.y1 - 1};
  const RectF rects[6] = {
      rect_,
      map_image_,
      {x0, y0, x0 + inset_x_, y1},
      {x0, y0, x1, y0 + inset_y_},
      {x1 - box_w_, y1 - box_h_, x1, y1},
      {x0 + 1, y0 + 1, x0 + inset_x_ + 1, y0 + inset_y_ + 1},
  };
  // The parts are created on the first layout; later layouts replace only the rectangles, so
  // pressed flags, looks and running animations survive a resize.
  if (parts_.empty()) {
    for (size_t i = 0; i < 6; ++i) {
      OverviewPart part;
      part.pressable = i == kBody ? 0 : 1;
      part.visible = i == kCorner && collapsed_ ? 0 : 1;
      parts_.push_back(part);
    }
    toggle_index_ = kToggle;
    corner_index_ = kCorner;
  }
  for (size_t i = 0; i < 6; ++i) parts_[i].rect = rects[i];
  // Tooltip areas do not follow the parts by themselves, so they are withdrawn and registered
  // again at the new rectangles. The corner gets one only while it is visible.
  RaiseTooltipRemove(tooltip_base_ + 1);
  RaiseTooltipAdd(parts_[toggle_index_].rect, tooltip_base_ + 1);
  RaiseTooltipRemove(tooltip_base_);
  if (parts_[corner_index_].visible) RaiseTooltipAdd(parts_[corner_index_].rect, tooltip_base_);
}

void OverviewElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
  needs_repaint_.store(1);
}

// While the user drags the frame the main view pans underneath, so points are measured against the
// snapshot taken at the press; otherwise the scale of reference would shift with every move.
DisplayTransform* OverviewElement::MainOrPrivate() const { return private_in_use_ ? private_.get() : main_; }

PointF OverviewElement::OverviewToMain(PointF q) const {
  PointF out{0, 0};
  DisplayTransform* target = MainOrPrivate();
  // Without a renderer or a target the answer is (0, 0), which looks like a real point, so a
  // caller that cares has to test for them first.
  if (renderer_ == nullptr || target == nullptr) return out;
  double m[2] = {0, 0};
  renderer_->ReadTransform([&](const DisplayTransform& t) { t.DeviceToMap(1, m, &q); });
  target->MapToDevice(m, 1, &out);
  return out;
}

// The view change: see the file comment for when a new picture is asked for.
void OverviewElement::OnViewChanged(DisplayTransform*) {
  // Returning here clears none of the pending flags, so a reason for a new picture outlasts a
  // suspension or a frame drag.
  if (suspended_ || private_in_use_ || renderer_ == nullptr || main_ == nullptr) return;
  bool rotated = false;
  double renderer_rotation = 0;
  renderer_->ReadTransform([&](const DisplayTransform& t) { renderer_rotation = t.rotation; });
  if (main_->rotation != renderer_rotation) {
    renderer_->SetRotation(main_->rotation);
    rotated = true;
  }
  // While collapsed map_image_ is derived from the button-sized rectangle, so the renderer keeps
  // its former size.
  if (!collapsed_) renderer_->SetSize(map_image_);
  const RectF& d = main_->device_rect;
  const PointF corners[5] = {{d.x0, d.y0}, {d.x1, d.y0}, {d.x1, d.y1}, {d.x0, d.y1}, {d.x0, d.y0}};
  double xy[10];
  // The main view's corners go to map coordinates and then into the picture's, so the test below
  // also holds for a rotated map. One corner beyond the picture is enough to count as outside.
  main_->DeviceToMap(5, xy, corners);
  bool outside = false;
  double ow = 0, oh = 0;
  renderer_->ReadTransform([&](const DisplayTransform& t) {
    PointF p[5];
    t.MapToDevice(xy, 5, p);
    const RectF& r = t.device_rect;
    for (const PointF& q : p) outside = outside || q.x < r.x0 || q.x > r.x1 || q.y < r.y0 || q.y > r.y1;
    ow = t.visible_extent.xmax - t.visible_extent.xmin;
    oh = t.visible_extent.ymax - t.visible_extent.ymin;
  });
  const double ew = main_->visible_extent.xmax - main_->visible_extent.xmin;
  const double eh = main_->visible_extent.ymax - main_->visible_extent.ymin;
  // Both axes must fit. If the picture spans 7000 map units across, the main view may span from
  // 700 to 3500 before a new picture is needed.
  const bool sized = ow / 10 <= ew && ew <= ow * 0.5 && oh / 10 <= eh && eh <= oh * 0.5;
  // A release forces a new picture only after a rectangle zoom: a frame drag or a click leaves
  // keep_framing_ set, and then just the other conditions decide.
  const bool skip = !rotated && !first_render_pending_ && !outside && (!release_pending_ || keep_framing_) && sized &&
                    !resize_ended_ && !layers_changed_ && !view_change_due_;
  if (!skip) {
    if (collapsed_) {
      view_change_due_ = 1;  // asked for once the overview shows again
    } else {
      const sunvex::bbox_t& e = main_->visible_extent;
      // With the main view at scale 10000 the picture is asked for at 70000, centred on the middle
      // of the main view's extent.
      renderer_->Request(main_->scale * kScaleFactor, (e.xmin + e.xmax) * 0.5, (e.ymin + e.ymax) * 0.5);
      ++requests_;
      view_change_due_ = 0;
    }
  }
  // Needed even when no picture was asked for, since the outline of the main view has moved over
  // the existing one.
  if (!collapsed_) Invalidate();
  // These reasons are used up by this pass. While collapsed nothing is lost, because
  // view_change_due_ now stands for them.
  release_pending_ = 0;
  resize_ended_ = 0;
  layers_changed_ = 0;
}

// The rectangle follows the current size first, so that a picture asked for here has the
// size it is shown at.
void OverviewElement::Paint(DrawContext* dc, uint32_t) {
  // Resizing and the size animation change only cur_w_ and cur_h_; this is where the rectangle and
  // the parts catch up with them.
  if (cur_w_ != rect_.x1 - rect_.x0 || cur_h_ != rect_.y1 - rect_.y0) {
    rect_ = RectAtCurrentSize();
    LayoutParts();
    if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
    // During the size animation the ticks already invalidate, so a further request is left out.
    if (!size_animating_) Invalidate();
  }
  if (first_render_pending_) {
    // The flag must still be set during this call, because it is what keeps OnViewChanged from
    // skipping the first picture.
    OnViewChanged(main_);
    first_render_pending_ = 0;
  }
  // Cleared before drawing rather than after, so that a mark the renderer's thread sets while the
  // parts are being drawn remains for the next paint.
  needs_repaint_.store(0);
  // Waits for the size animation to end, so the renderer is given the final size once and not one
  // for every step.
  if (view_change_due_ && !collapsed_ && !size_animating_) OnViewChanged(main_);
  if (dc == nullptr || dc->canvas == nullptr) return;
  Canvas& canvas = *dc->canvas;
  const int32_t now = Now();
  for (size_t i = 0; i < parts_.size(); ++i) {
    const OverviewPart& part = parts_[i];
    int32_t progress = 255;
    if (part.Animating()) {
      const int32_t t = std::min(now, part.anim_end);
      // For a fade from 1000 to 1600 at time 1300 this gives 300 * 255 / 600 = 127, so the old
      // look is drawn at alpha 128 over the new one.
      progress = std::clamp((t - part.anim_start) * 255 / (part.anim_end - part.anim_start), 0, 255);
    }
    DrawPart(canvas, i, part.state, 255);
    // Only a pressed or hover look fades out. Coming from normal, the new look appears at once at
    // full strength.
    if (fades_ && part.prev_state != part.state && part.Animating() && (part.prev_state == 1 || part.prev_state == 2))
      DrawPart(canvas, i, part.prev_state, static_cast<uint8_t>(255 - progress));
  }
}

// Only the body and the toggle draw anything here. The map image is drawn with the body, and the
// edges and the corner serve as hit areas.
void OverviewElement::DrawPart(Canvas& canvas, size_t i, int32_t state, uint8_t alpha) {
  if (!parts_[i].visible) return;
  if (i == kBody) {
    canvas.DrawRect(&body_pen_, &body_brush_, rect_);
    if (!collapsed_) DrawMapPicture(canvas);
  } else if (i == toggle_index_) {
    // The box is opaque, so a partly transparent pass leaves it out; otherwise it would cover the
    // new picture drawn just before.
    if (alpha == 255) canvas.DrawRect(&body_pen_, &toggle_brush_, parts_[i].rect);
    const Bitmap& pic = TogglePicture(state);
    if (pic.pixels != nullptr) canvas.DrawBitmap(&pic, toggle_picture_, false, alpha);
  }
}

bool OverviewElement::EdgePressed() const {
  return parts_[kCorner].pressed || parts_[kLeftEdge].pressed || parts_[kTopEdge].pressed;
}

void OverviewElement::DrawMapPicture(Canvas& canvas) {
  canvas.DrawRect(&body_pen_, &white_brush_, map_frame_);
  if (renderer_ == nullptr || main_ == nullptr) return;
  renderer_->Paint(canvas, map_image_);
  // During a frame drag the outline stays where it was at the press, while the drag polygon shows
  // the new place.
  if (!private_in_use_) {
    RectF r = RectF::EmptyValue();
    renderer_->ReadTransform([&](const DisplayTransform& t) { r = t.MapRectToDevice(main_->visible_extent); });
    // The renderer's coordinates start at the picture's top left corner, so the outline is shifted
    // to where the picture lies in the window.
    extent_rect_ = RectF{r.x0 + map_image_.x0, r.y0 + map_image_.y0, r.x1 + map_image_.x0, r.y1 + map_image_.y0};
  }
  const RectF previous_clip = canvas.GetClipRect();
  // The outline and the drag polygon can reach beyond the picture; the clip keeps them off the
  // frame and is put back afterwards for the parts still to be drawn.
  canvas.SetClipRect(map_image_);
  if (!EdgePressed()) canvas.DrawRect(&extent_pen_, nullptr, extent_rect_);
  if (parts_[kMapImage].pressed) {
    ComputeDragPolygon(false);
    canvas.DrawPolyline(&drag_pen_, drag_overview_.data(), 5);
  }
  canvas.SetClipRect(previous_clip);
}

// P (press) and C (current), relative to the map image, in the main view's device
// coordinates; a frame keeps the main view's size, a new rectangle takes its aspect ratio.
void OverviewElement::ComputeDragPolygon(bool final_polygon) {
  DisplayTransform* target = MainOrPrivate();
  if (renderer_ == nullptr || target == nullptr) return;
  const PointF origin{map_image_.x0, map_image_.y0};
  const PointF p = OverviewToMain(PointF{press_.x - origin.x, press_.y - origin.y});
  const PointF c = OverviewToMain(PointF{current_.x - origin.x, current_.y - origin.y});
  const RectF& d = target->device_rect;
  const float w = d.x1 - d.x0, h = d.y1 - d.y0;
  RectF box;
  if (keep_framing_) {
    // A press inside the frame moves it by the pointer's travel: in an 800 by 600 view, from (400,
    // 300) to (500, 300) gives (100, 0, 900, 600). Otherwise, and for the final polygon, the frame
    // is centred on the pointer, which is how a click recentres the view.
    if (!final_polygon && p.x > d.x0 && p.x < d.x1 && p.y > d.y0 && p.y < d.y1)
      box = RectF{d.x0 + c.x - p.x, d.y0 + c.y - p.y, d.x1 + c.x - p.x, d.y1 + c.y - p.y};
    else
      box = RectF{c.x - w * 0.5f, c.y - h * 0.5f, c.x + w * 0.5f, c.y + h * 0.5f};
  } else {
    float dx = c.x - p.x, dy = c.y - p.y;
    if (w > 0 && h > 0) {
      // The longer travel leads and the other is derived from it, keeping its own direction. In an
      // 800 by 600 view a travel of (100, 30) becomes (100, 75), and (40, -90) becomes (120, -90).
      if (std::fabs(std::trunc(dx)) < std::fabs(std::trunc(dy)))
        dx = overview_sign(dx) * std::fabs(std::trunc(dy * w / h));
      else
        dy = overview_sign(dy) * std::fabs(std::trunc(dx * h / w));
    }
    box = RectF{p.x, p.y, p.x + dx, p.y + dy};
  }
  const float xmin = std::min(box.x0, box.x1), xmax = std::max(box.x0, box.x1);
  const float ymin = std::min(box.y0, box.y1), ymax = std::max(box.y0, box.y1);
  // Points 0 and 2 must stay opposite corners: ApplyDrag takes the centre and the width from them.
  // Sorting the edges first makes this hold for a drag in any direction.
  drag_main_ = {PointF{xmin, ymin}, PointF{xmin, ymax}, PointF{xmax, ymax}, PointF{xmax, ymin}, PointF{xmin, ymin}};
  // Going through map coordinates lets the polygon appear correctly in the overview even though
  // the two views differ in scale.
  target->DeviceToMap(5, drag_map_.data(), drag_main_.data());
  renderer_->ReadTransform([&](const DisplayTransform& t) { t.MapToDevice(drag_map_.data(), 5, drag_overview_.data()); });
  for (PointF& q : drag_overview_) {
    q.x += origin.x;
    q.y += origin.y;
  }
}

// A click centres the main view at the same scale; a rectangle zooms it there.
void OverviewElement::ApplyDrag() {
  if (main_ == nullptr || renderer_ == nullptr) return;
  // A release at the exact press point is a click. Marking it as a frame keeps the main view's
  // size and scale, and keeps the release from forcing a new picture.
  if (current_.x == press_.x && current_.y == press_.y) keep_framing_ = 1;
  // Has to run before the main transformation is changed below, since it converts the drag points
  // with it.
  ComputeDragPolygon(true);
  // Elements 0 and 1 are the first corner, 4 and 5 the opposite one, so this is the middle of the
  // polygon.
  const double cx = (drag_map_[0] + drag_map_[4]) * 0.5, cy = (drag_map_[1] + drag_map_[5]) * 0.5;
  const float w = main_->device_rect.x1 - main_->device_rect.x0;
  double scale = main_->scale;
  // The scale shrinks with the rectangle's share of the view: 200 wide in a view 800 wide at scale
  // 10000 gives 2500.
  if (!keep_framing_ && w > 0)
    scale = std::fabs(std::trunc(drag_main_[0].x - drag_main_[2].x)) * main_->scale / w;
  main_->SetCentreAndScale(cx, cy, scale);
  Invalidate();
  event_raise(MapRefreshRequested);
}

int32_t OverviewElement::HitPart(const PointF& p) const {
  const float x = std::trunc(p.x), y = std::trunc(p.y);
  // Walks from the last part to the first, so the topmost wins: in an expanded overview at the
  // origin with insets of 3, (2, 2) lies in the body, both edges and the corner, and the corner is
  // returned.
  for (size_t k = parts_.size(); k-- > 0;)
    if (parts_[k].visible && parts_[k].Hit(x, y)) return static_cast<int32_t>(k);
  return -1;
}

void OverviewElement::ChooseCursor(size_t part, const PointF& p) {
  if (part == kCorner) {
    event_raise(CursorResizeCorner);
  } else if (part == kToggle) {
    event_raise(CursorNormal);
  } else if (part == kLeftEdge) {
    event_raise(CursorResizeWidth);
  } else if (part == kTopEdge) {
    event_raise(CursorResizeHeight);
  } else if (p.x >= map_image_.x0 && p.x <= map_image_.x1 && p.y >= map_image_.y0 && p.y <= map_image_.y1 &&
             MainOrPrivate() != nullptr) {
    const PointF q = OverviewToMain(PointF{p.x - map_image_.x0, p.y - map_image_.y0});
    const RectF& d = MainOrPrivate()->device_rect;
    if (q.x >= d.x0 && q.x <= d.x1 && q.y >= d.y0 && q.y <= d.y1)
      event_raise(CursorOverFrame);
    else
      event_raise(CursorOverMap);
  } else if (!EdgePressed()) {
    event_raise(CursorNormal);
  }
}

void OverviewElement::SetPartState(size_t i, int32_t from, int32_t to) {
  // The body's times drive the size animation, so a change of look must not overwrite them.
  if (i == kBody && size_animating_) return;
  OverviewPart& part = parts_[i];
  part.anim_start = Now();
  // Without fades start and end are equal, so the part never counts as animating and simply shows
  // its new state.
  part.anim_end = fades_ ? part.anim_start + kFadeMs : part.anim_start;
  part.prev_state = from;
  part.state = to;
  if (fades_) {
    if (!AnyAnimating()) RaiseAnimationStop();
    if (AnyAnimating()) RaiseAnimationStart();
  }
  Invalidate();
}

// Ends a fade at its final look, and stops the ticks if no other part is still animating.
void OverviewElement::SettlePart(size_t i) {
  OverviewPart& part = parts_[i];
  part.prev_state = part.state;
  part.anim_start = part.anim_end = 0;
  if (fades_ && !AnyAnimating()) RaiseAnimationStop();
}

bool OverviewElement::OnMouseDown(const PointF* pp, uint32_t) {
  const PointF p = *pp;
  // A second press while a part is held (another button) changes nothing of the drag.
  for (const OverviewPart& part : parts_)
    if (part.pressed) return true;
  // Setting both points makes a release without any move count as a click in ApplyDrag.
  press_ = current_ = p;
  const int32_t hit = HitPart(p);
  if (hit < 0) {
    keep_framing_ = private_in_use_ = 0;
    return false;
  }
  // While the size animates a press is swallowed and starts nothing.
  if (size_animating_) return true;
  const size_t i = static_cast<size_t>(hit);
  // A press on the map image inside the main view's outline starts a frame drag: the main
  // view's transformation is kept for the drag.
  keep_framing_ = private_in_use_ = 0;
  if (i == kMapImage && main_ != nullptr && renderer_ != nullptr) {
    const PointF q =
        OverviewToMain(PointF{std::trunc(p.x) - map_image_.x0, std::trunc(p.y) - map_image_.y0});
    const RectF& d = main_->device_rect;
    // The right and bottom edges do not count as inside, unlike in the cursor test, which includes
    // all four.
    if (q.x >= d.x0 && q.x < d.x1 && q.y >= d.y0 && q.y < d.y1) {
      keep_framing_ = 1;
      private_->SetDpi(main_->dpi);
      private_->units = main_->units;
      private_->spatial_reference = main_->spatial_reference;
      private_->SetRotation(main_->rotation);
      private_->SetDeviceRect(main_->device_rect, 0);
      private_->SetCentreAndScale(main_->centre[0], main_->centre[1], main_->scale);
      // Set once the snapshot is complete and before PanBegin is raised, so view changes caused by
      // the pan are ignored from its start.
      private_in_use_ = 1;
      event_raise(PanBegin, &q);
    }
  }
  OverviewPart& part = parts_[i];
  if (part.pressable) {
    part.pressed = 1;
    part.state = 1;
    Invalidate();
    // The capture lets moves and the release reach the element when the pointer leaves it;
    // OnMouseUp gives it back.
    RaiseCapture();
    ChooseCursor(i, p);
  }
  return true;
}

bool OverviewElement::OnMouseMove(const PointF* pp, uint32_t, bool, bool) {
  const PointF p = *pp;
  int32_t pressed = -1;
  for (size_t i = 0; i < parts_.size() && pressed < 0; ++i)
    if (parts_[i].pressed) pressed = static_cast<int32_t>(i);
  if (pressed == kCorner || pressed == kLeftEdge || pressed == kTopEdge) {
    if (size_animating_) return true;
    // Press minus pointer, because moving left or up makes the overview larger.
    float dx = std::trunc(press_.x) - std::trunc(p.x), dy = std::trunc(press_.y) - std::trunc(p.y);
    if (pressed == kLeftEdge) dy = 0;
    if (pressed == kTopEdge) dx = 0;
    // Measured from the expanded size, which stays fixed until the release, so moves do not add
    // up. From 210 with a maximum of 360, 90 to the left gives 300 and 200 gives 360; far to the
    // right stops at 17 + 3 = 20.
    cur_w_ = std::max(std::min(exp_w_ + dx, max_w_), box_w_ + inset_x_);
    cur_h_ = std::max(std::min(exp_h_ + dy, max_h_), box_h_ + inset_y_);
    Invalidate();
    return true;
  }
  if (pressed == kMapImage) {
    if (size_animating_) return true;
    current_ = p;
    if (keep_framing_) {
      // The point is mirrored about the press, since moving the frame to the right means dragging
      // the map to the left: pressed at 100 and now at 110, the pan receives the point for 90.
      const PointF q = OverviewToMain(
          PointF{2 * press_.x - p.x - map_image_.x0, 2 * press_.y - p.y - map_image_.y0});
      event_raise(PanMove, &q);
    }
    Invalidate();
    return true;
  }
  const float x = std::trunc(p.x), y = std::trunc(p.y);
  if (pressed >= 0) {
    const size_t i = static_cast<size_t>(pressed);
    // Only the toggle can be held at this point. It looks pressed while the pointer is over it and
    // fades to the hover look outside, where a release does nothing.
    if (parts_[i].Hit(x, y)) {
      if (parts_[i].state != 1) {
        SettlePart(i);
        parts_[i].state = 1;
        Invalidate();
      }
    } else if (parts_[i].state != 2) {
      SettlePart(i);
      SetPartState(i, 1, 2);
    }
    return true;
  }
  // Goes from the bottom part upwards, so where parts overlap the last cursor event raised is the
  // one for the topmost part.
  for (size_t i = 0; i < parts_.size(); ++i) {
    OverviewPart& part = parts_[i];
    if (part.visible && part.Hit(x, y)) {
      ChooseCursor(i, p);
      // The body has no hover look (and its timing serves the size animation).
      if (part.pressable && part.state != 2) SetPartState(i, part.state, 2);
    } else if (part.pressable && part.state != 0) {
      SetPartState(i, 2, 0);
    }
  }
  return true;
}

bool OverviewElement::OnMouseUp(const PointF* pp, uint32_t) {
  const PointF p = *pp;
  size_t i = parts_.size();
  for (size_t k = 0; k < parts_.size(); ++k)
    if (parts_[k].pressed) {
      i = k;
      break;
    }
  if (i == parts_.size()) return false;
  // Ends a running fade first, so that the fade to normal starts from the look the part has now.
  SettlePart(i);
  SetPartState(i, parts_[i].state, 0);
  parts_[i].pressed = 0;
  if (i == kCorner || i == kLeftEdge || i == kTopEdge) {
    // The dragged size becomes the base for the next resize and the size that expanding returns
    // to.
    exp_w_ = cur_w_;
    exp_h_ = cur_h_;
    resize_ended_ = 1;
    // The picture takes the new size once the rectangle has followed it (at the next paint).
    if (cur_w_ == rect_.x1 - rect_.x0 && cur_h_ == rect_.y1 - rect_.y0)
      OnViewChanged(main_);
    else
      view_change_due_ = 1;
  } else if (i == kToggle) {
    if (parts_[i].Hit(std::trunc(p.x), std::trunc(p.y))) Toggle();
  } else if (i == kMapImage) {
    current_ = p;
    if (keep_framing_) {
      // Must be computed while the snapshot is still in use, so that the last pan point is
      // measured like those before it.
      const PointF q = OverviewToMain(
          PointF{2 * press_.x - p.x - map_image_.x0, 2 * press_.y - p.y - map_image_.y0});
      event_raise(PanEnd, &q);
      // Cleared before the call below, which returns at once as long as the snapshot is in use.
      private_in_use_ = 0;
      release_pending_ = 1;
      OnViewChanged(main_);
      Invalidate();
    } else {
      // Set ahead of ApplyDrag, so that an OnViewChanged caused by its change of the main view
      // already sees the release.
      release_pending_ = 1;
      ApplyDrag();
    }
  }
  RaiseRelease();
  return true;
}

// Collapses or expands over 200 ms (at once with fades off).
void OverviewElement::Toggle() {
  // Flipped first, because the target size, the corner's visibility and the toggle picture all
  // depend on the new state.
  collapsed_ = collapsed_ ? 0 : 1;
  anim_from_w_ = cur_w_;
  anim_from_h_ = cur_h_;
  anim_to_w_ = collapsed_ ? box_w_ : exp_w_;
  anim_to_h_ = collapsed_ ? box_h_ : exp_h_;
  parts_[corner_index_].visible = collapsed_ ? 0 : 1;
  if (!fades_) {
    cur_w_ = anim_to_w_;
    cur_h_ = anim_to_h_;
    size_animating_ = 0;
    // The rectangle still has the old size here, so the picture is left to the next Paint, which
    // lays out first.
    if (!collapsed_) view_change_due_ = 1;
    Invalidate();
    return;
  }
  if (!size_animating_) {
    // The body has no fade of its own, so its times are free to carry the size animation.
    SettlePart(kBody);
    parts_[kBody].anim_start = Now();
    parts_[kBody].anim_end = parts_[kBody].anim_start + kSizeAnimationMs;
  }
  if (!AnyAnimating()) RaiseAnimationStop();
  if (AnyAnimating()) RaiseAnimationStart();
  Invalidate();
  size_animating_ = 1;
}

void OverviewElement::OnTick() {
  bool any = false;
  const int32_t now = Now();
  for (size_t i = 0; i < parts_.size(); ++i) {
    OverviewPart& part = parts_[i];
    if (!part.Animating()) continue;
    any = true;
    if (i == kBody && size_animating_) {
      const int32_t t = std::min(now, part.anim_end);
      const float f = static_cast<float>(t - part.anim_start) / static_cast<float>(part.anim_end - part.anim_start);
      // Linear in time: collapsing from 210 to 17, after 50 of 200 ms the width is 210 - 193 *
      // 0.25 = 161.75. Paint then moves the rectangle to it.
      cur_w_ = anim_from_w_ + (anim_to_w_ - anim_from_w_) * f;
      cur_h_ = anim_from_h_ + (anim_to_h_ - anim_from_h_) * f;
      if (t >= part.anim_end) {
        // The body's times stay set for now; with this flag cleared, a later tick takes the branch
        // below and settles it.
        size_animating_ = 0;
        if (!collapsed_) view_change_due_ = 1;  // the picture for the new size
      }
    } else if (part.anim_end < now) {
      SettlePart(i);
    }
    needs_repaint_.store(1);
    // Covers the rectangle shown now as well as the one the next Paint will take, so a shrinking
    // overview also refreshes the strip it gives up.
    RectF area = rect_;
    RectF::Union(area, RectAtCurrentSize());
    RaiseInvalidate(&area, false);
  }
  if (!any) RaiseAnimationStop();
}

bool OverviewElement::OnMouseLeave() {
  for (size_t i = 0; i < parts_.size(); ++i) {
    OverviewPart& part = parts_[i];
    // A held part keeps its look, since under the capture its drag goes on outside the element.
    if (i == kBody || !part.pressable || part.pressed || part.state == 0) continue;
    SettlePart(i);
    SetPartState(i, part.state, 0);
  }
  return false;
}

}  // namespace Pexlor::UI
