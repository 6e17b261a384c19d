#include "ui/mapwindow/elements/identify_callout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/picture_helpers.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "platform/sync.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

float trunc_f(float v) { return std::trunc(v); }
int32_t trunc_i(float v) { return static_cast<int32_t>(std::trunc(v)); }

bool points_equal(PointF a, PointF b) { return std::fabs(a.x - b.x) <= 0.001f && std::fabs(a.y - b.y) <= 0.001f; }

float area_of_overlap(const RectF& a, const RectF& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return -1;  // no overlap
  return trunc_f(w * h);
}

// Of four places for a w x h rectangle, each with its corner nearest the anchor (ax, ay)
// `dx`, `dy` pixels off it (above left, below left, above right, below right), the one
// showing most of itself in `view`; ties keep the earlier, and above left is taken when none
// shows at all.
RectF corner_place(float ax, float ay, float w, float h, float dx, float dy, const RectF& view) {
  RectF chosen{};
  float best = -1;
  for (int k = 0; k < 4; ++k) {
    const float sx = k < 2 ? -1.0f : 1.0f;
    const float sy = k % 2 == 0 ? -1.0f : 1.0f;
    const float x0 = sx * dx + ax - (sx < 0 ? w : 0);
    const float y0 = sy * dy + ay - (sy < 0 ? h : 0);
    const RectF r{x0, y0, x0 + w, y0 + h};
    const float score = area_of_overlap(r, view);
    if (k == 0 || score > best) {
      best = score;
      chosen = r;
    }
  }
  return chosen;
}

bool overlaps(const RectF& a, const RectF& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Of the places for a w x h rectangle inside `view` that overlap none of `clear` and do not
// cover the anchor (ax, ay), the one nearest `from` (the least move on both axes together;
// ties keep the earlier). The places tried line the rectangle up with `from`, the anchor's
// corners, the view's edges and the edges of each rectangle to keep clear. False when there
// is none.
bool clear_place(const RectF& from, float ax, float ay, float corner, const RectF& view,
                 const std::vector<RectF>& clear, RectF* out) {
  const float w = from.x1 - from.x0, h = from.y1 - from.y0;
  std::vector<float> xs{from.x0, ax + corner, ax - corner - w, view.x0, view.x1 - w};
  std::vector<float> ys{from.y0, ay + corner, ay - corner - h, view.y0, view.y1 - h};
  for (const RectF& c : clear) {
    xs.push_back(c.x1);
    xs.push_back(c.x0 - w);
    ys.push_back(c.y1);
    ys.push_back(c.y0 - h);
  }
  bool found = false;
  float best = 0;
  for (const float y0 : ys) {
    for (const float x0 : xs) {
      const RectF r{x0, y0, x0 + w, y0 + h};
      if (r.x0 < view.x0 || r.y0 < view.y0 || r.x1 > view.x1 || r.y1 > view.y1) continue;
      if (ax >= r.x0 && ax < r.x1 && ay >= r.y0 && ay < r.y1) continue;
      if (std::any_of(clear.begin(), clear.end(), [&](const RectF& c) { return overlaps(r, c); })) continue;
      const float move = std::fabs(x0 - from.x0) + std::fabs(y0 - from.y0);
      if (!found || move < best) {
        found = true;
        best = move;
        *out = r;
      }
    }
  }
  return found;
}

RectF normalised(RectF r) {
  if (r.x1 < r.x0) std::swap(r.x0, r.x1);
  if (r.y1 < r.y0) std::swap(r.y0, r.y1);
  return r;
}

}  // namespace

IdentifyCallout::IdentifyCallout(const CalloutInfo& info, DrawContext* dc, const StyleSheet& styles,
                                 std::unique_ptr<CalloutCard> card)
    : ButtonPanelElement(styles, dc, info.fades != 0), card_(std::move(card)) {
  anchor_ = info.clicked;
  clicked_ = info.clicked;
  caption_ = info.caption;
  feature_id_ = info.feature_id;
  rows_generation_ = info.rows_generation;
  map_ = info.map;
  layer_ = info.layer;
  max_w_ = info.maximum_width;
  max_h_ = info.maximum_height;
  tooltip_base_ = info.tooltip_base;
  edit_caption_ = info.edit_caption;
  delete_caption_ = info.delete_caption;
  add_caption_ = info.add_pushpin_caption;
  if (caption_.empty()) caption_ = str_t(u" ");
  pictures_ = {info.moar_picture, info.moar_checked_picture, info.list_picture, info.pin_picture,
               info.pin_checked_picture, info.close_picture};

  transform_ = dc != nullptr ? dc->transformation : nullptr;
  view_ = info.view;
  keep_clear_ = info.keep_clear;
  if (view_.x1 <= view_.x0 || view_.y1 <= view_.y0) view_ = transform_ != nullptr ? transform_->device_rect : RectF{};
  SnapAnchor();

  header_font_ = styles.GetFont(u"IdentifyCalloutHeaderFont");
  button_font_ = styles.GetFont(u"IdentifyCalloutButtonFont");
  SizeBottomButtons();

  if (card_) {
    card_->Load(layer_, map_, feature_id_);
    // The look of the card's scroll bars follows the callout's buttons.
    card_->SetScrollBarLook(button_black_ & 0xFFFFFFu, button_white_ & 0xFFFFFFu, styles.GetSize(u"ScrollBarWidth"));
  }

  if (layer_ != nullptr) {
    platform::CriticalSectionLock hold(layer_->Lock());
    pushpin_layer_ = layer_->Properties().HasExtType(qzd::qzd_variant_t().set_string(str_t(u"BOOKMARKS"))) ? 1 : 0;
  }

  FitCaption(caption_);

  Build();
  UpdateElementRect();

  if (transform_ != nullptr)
    event_subscribe(transform_->extent_changed, make_member_delegate(this, &IdentifyCallout::OnExtentChanged));
  if (card_) {
    card_->navigated = [this](const str_t& url) { event_raise(LinkClicked, this, url); };
    card_->link_entered = [this] { link_hover_ = 1; };
    card_->link_left = [this] { link_hover_ = 0; };
    card_->refreshed = [this] { Repaint(); };
  }

  ToggleExpanded(false);
  RecordAt(kResize).visible = 1;
  // Placed again at its expanded size, so that it opens wholly in the view.
  PlaceInView();
  UpdateElementRect();
}

IdentifyCallout::~IdentifyCallout() {
  if (transform_ != nullptr)
    event_unsubscribe(transform_->extent_changed, make_member_delegate(this, &IdentifyCallout::OnExtentChanged));
  if (card_) {
    card_->navigated = nullptr;
    card_->link_entered = nullptr;
    card_->link_left = nullptr;
    card_->refreshed = nullptr;
  }
  for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) RaiseTooltipRemove(static_cast<uint32_t>(tooltip_base_) + k);
}

void* IdentifyCallout::QueryType(int32_t id) {
  return id == element_ids::kIdentifyCallout || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

void IdentifyCallout::SnapAnchor() {
  if (layer_ == nullptr || transform_ == nullptr) return;
  GeoDatabase::FeatureClass* fc = nullptr;
  {
    platform::CriticalSectionLock hold(layer_->Lock());
    fc = layer_->GetFeatureClass();
  }
  if (fc == nullptr) return;
  std::string error;
  anchor_ = snap_to_feature(fc, feature_id_, *transform_, clicked_, &error);
  // A shape on a damaged page: the callout stands at the click, and the map keeps the fault
  // for the window to tell.
  if (!error.empty() && map_ != nullptr)
    map_->NoteFault(LayerFault{LayerFault::Kind::kFeatureUnreadable, layer_->GetName(), fc->Name(), error});
}

PointF IdentifyCallout::AnchorToDevice() const {
  if (transform_ == nullptr) return {};
  const double xy[2] = {anchor_.x, anchor_.y};
  PointF p;
  transform_->MapToDevice(xy, 1, &p);
  return p;
}

void IdentifyCallout::Build() {
  const float m = margin();
  content_w_ = std::max(5 * cell_w_ + caption_w_ + 7 * m, LeastBottomWidth());
  content_h_ = caption_h_ + 1;
  min_w_ = content_w_;
  min_h_ = 2 * m + bottom_h_ + 3 * content_h_;
  anchor_device_ = AnchorToDevice();
  const float ax = anchor_device_.x, ay = anchor_device_.y;
  const float w = std::min(trunc_f(content_w_ + 2 * m), static_cast<float>(max_w_));
  const float h = trunc_f(content_h_ + 2 * m);

  // Its corner nearest the anchor the callout's offset away on both axes (35 pixels at
  // first), at the place showing most of itself in the view.
  const RectF view = transform_ != nullptr ? transform_->device_rect : RectF{0, 0, 0, 0};
  callout_rect_ = corner_place(ax, ay, w, h, offset_x_, offset_y_, view);
  offset_x_ = callout_rect_.x0 - ax;
  offset_y_ = callout_rect_.y0 - ay;

  SkinElement body;
  body.name = u"callout";
  body.kind = kSkinNone;
  body.pressable = 1;
  body.rect = callout_rect_;
  AddRecord(std::move(body));
  const Bitmap none;
  const auto picture = [&](const Bitmap* p) -> const Bitmap& { return p != nullptr ? *p : none; };
  AddPictureButton(u"cross button", picture(pictures_.close));
  // The two toggles show their checked picture, in the pressed colours, while checked.
  const auto add_toggle = [&](const char16_t* name, const Bitmap* normal, const Bitmap* checked) {
    const int32_t i = AddPictureButton(name, picture(normal));
    SkinElement& e = RecordAt(i);
    if (checked != nullptr && checked->pixels != nullptr) {
      e.pictures[2] = *checked;
      sunvex::tint_bitmap32(&e.pictures[2], picture_pressed_black_, picture_pressed_white_);
    }
    e.pressable = 0;
    e.toggle = 1;
    e.checked = 0;
  };
  add_toggle(u"pin button", pictures_.pin, pictures_.pin_checked);
  add_toggle(u"moar button", pictures_.moar, pictures_.moar_checked);
  AddPictureButton(u"show me moar button", picture(pictures_.list));
  LayoutParts(true);
  BuildOutline();
}

void IdentifyCallout::PlaceInView() {
  const RectF& view = view_;
  const float vw = view.x1 - view.x0, vh = view.y1 - view.y0;
  if (vw <= 0 || vh <= 0) return;
  const float m = margin();
  // Larger than the view: the expanded size shrinks to it (not below the least size), and
  // that size is the one to return to.
  float w = callout_rect_.x1 - callout_rect_.x0, h = callout_rect_.y1 - callout_rect_.y0;
  if (w > vw || h > vh) {
    const float cw = std::max(min_w_, std::min(content_w_, trunc_f(vw - 2 * m)));
    const float ch = std::max(min_h_, std::min(content_h_, trunc_f(vh - 2 * m)));
    ResizeTo(trunc_i(cw), trunc_i(ch));
    if (RecordAt(kMoar).checked) {
      remembered_w_ = target_w_ = cw;
      remembered_h_ = target_h_ = ch;
    }
    w = callout_rect_.x1 - callout_rect_.x0;
    h = callout_rect_.y1 - callout_rect_.y0;
  }

  // Its corner nearest the anchor 35 pixels off on both axes, at the place showing most of
  // itself in the view.
  anchor_device_ = AnchorToDevice();
  const float ax = anchor_device_.x, ay = anchor_device_.y;
  RectF r = corner_place(ax, ay, w, h, 35, 35, view);
  // None fits: the rectangle is shifted into the view (its tail still points at the
  // anchor). Wider or higher than the view, its top left corner stays in it: the top row
  // of buttons can always be reached.
  const auto shift_into = [&](RectF& c) {
    const float dx = c.x1 > view.x1 ? view.x1 - c.x1 : 0;
    const float dy = c.y1 > view.y1 ? view.y1 - c.y1 : 0;
    c.x0 += dx, c.x1 += dx, c.y0 += dy, c.y1 += dy;
    const float ex = c.x0 < view.x0 ? view.x0 - c.x0 : 0;
    const float ey = c.y0 < view.y0 ? view.y0 - c.y0 : 0;
    c.x0 += ex, c.x1 += ex, c.y0 += ey, c.y1 += ey;
  };
  shift_into(r);
  // Shifted over its anchor, the body would hide what was clicked: it moves sideways, 30
  // pixels past the anchor, to the right when the view has room for it there, else to the
  // left when there is room there.
  if (ax >= r.x0 && ax < r.x1 && ay >= r.y0 && ay < r.y1) {
    if (ax + kAnchorClearance + w <= view.x1) {
      r.x0 = ax + kAnchorClearance;
    } else if (ax - kAnchorClearance - w >= view.x0) {
      r.x0 = ax - kAnchorClearance - w;
    }
    r.x1 = r.x0 + w;
  }
  // The map's controls lie above callouts: one that lies over this place would hide the
  // callout's buttons, so the callout moves clear of them where the view has room.
  if (std::any_of(keep_clear_.begin(), keep_clear_.end(), [&](const RectF& c) { return overlaps(r, c); })) {
    RectF clear;
    if (clear_place(r, ax, ay, 35, view, keep_clear_, &clear)) r = clear;
  }
  offset_x_ = r.x0 - ax;
  offset_y_ = r.y0 - ay;
  drag_dx_ = 0;
  drag_dy_ = 0;
  PlaceAtAnchor(0, 0);
}

void IdentifyCallout::UpdateTooltip(uint32_t k, const RectF& rect, bool shown) {
  const uint32_t id = static_cast<uint32_t>(tooltip_base_) + k;
  RaiseTooltipRemove(id);
  if (shown) RaiseTooltipAdd(rect, id);
}

void IdentifyCallout::LayoutParts(bool first) {
  const float m = margin();
  const float cw = cell_w_, ch = cell_h_;
  const RectF c = callout_rect_;
  const auto picture_size = [&](int32_t index) {
    const SkinElement& e = RecordAt(index);
    return PointF{static_cast<float>(e.pictures[0].width), static_cast<float>(e.pictures[0].height)};
  };
  const auto top_for = [&](float ph) { return c.y0 + m + (ch - ph) / 2; };

  // The picture buttons along the top.
  PointF size = picture_size(kCross);
  float r = c.x1 - m - (cw - size.x) / 2;
  float t = top_for(size.y);
  RecordAt(kCross).rect = RectF{r - size.x, t, r, t + size.y};
  size = picture_size(kMoar);
  float l = c.x0 + m + (cw - size.x) / 2;
  t = top_for(size.y);
  RecordAt(kMoar).rect = RectF{l, t, l + size.x, t + size.y};
  size = picture_size(kList);
  l = RecordAt(kMoar).rect.x1 + m + (cw - size.x) / 2;
  t = top_for(size.y);
  RecordAt(kList).rect = RectF{l, t, l + size.x, t + size.y};
  size = picture_size(kPin);
  size.x = std::max(size.x, static_cast<float>(RecordAt(kPin).pictures[2].width));
  l = RecordAt(kCross).rect.x0 - m - cw + (cw - size.x) / 2;
  t = top_for(size.y);
  RecordAt(kPin).rect = RectF{l, t, l + size.x, t + size.y};

  // The caption: centred on the body when that leaves the buttons free, else in the room
  // between them.
  const float width = c.x1 - c.x0;
  float x = width / 2 - 4 * cw - 5 * m < caption_w_ / 2
                ? RecordAt(kList).rect.x1 + m + (width - 5 * cw - 7 * m - caption_w_) / 2
                : (c.x0 + c.x1) / 2 - caption_w_ / 2;
  // Never over the buttons either side, whatever the body's width.
  x = std::floor(std::max(x, RecordAt(kList).rect.x1 + m));
  const float y = c.y0 + m;
  const float right = std::max(x, std::min({x + caption_w_ + 1, RecordAt(kCross).rect.x0 - m, RecordAt(kPin).rect.x0 - m}));
  if (first) {
    const int32_t i = SetLabel(caption_, u"caption", true, &header_font_, x, y, right - x);
    (void)i;  // kCaption
  } else {
    SetLabel(caption_, u"caption", false, &header_font_, x, y, right - x);
  }

  // The card's area between the top row and the bottom row.
  panel_rect_ = normalised(RectF{c.x0 + m, RecordAt(kMoar).rect.y1 + m, c.x1 - m, c.y1 - m});
  panel_rect_.y1 -= 2 * m + bottom_h_;
  if (card_) card_->Resize(trunc_i(panel_rect_.x1 - panel_rect_.x0), trunc_i(panel_rect_.y1 - panel_rect_.y0));
  if (first) {
    SkinElement html;
    html.name = u"html panel";
    html.kind = kPanelCustomArea;
    html.pressable = 1;
    html.rect = panel_rect_;
    AddRecord(std::move(html));
    SkinElement resize;
    resize.name = u"resize button";
    resize.kind = kSkinNone;
    resize.pressable = 1;
    resize.visible = 0;
    resize.rect = RectF{c.x1 - cw, c.y1 - cw, c.x1, c.y1};
    AddRecord(std::move(resize));
  } else {
    RecordAt(kHtml).rect = panel_rect_;
    RecordAt(kResize).rect = RectF{c.x1 - cw, c.y1 - cw, c.x1, c.y1};
  }
  UpdateTooltip(5, RecordAt(kResize).rect, target_h_ > start_h_);

  // The bottom row: edit and delete on the pushpin layer, add pushpin elsewhere; shown and
  // usable only while expanded.
  const float bx = c.x0 + m;
  const float by = c.y1 - m - bottom_h_;
  const bool shown = RecordAt(kMoar).checked != 0;
  const auto set_shown = [&](const char16_t* name) {
    const int32_t i = FindIndex(str_t(name));
    if (i < 0) return RectF::EmptyValue();
    RecordAt(i).visible = shown ? 1 : 0;
    RecordAt(i).enabled = shown ? 1 : 0;
    return RecordAt(i).rect;
  };
  if (pushpin_layer_) {
    const RectF edit{bx, by, bx + edit_w_, by + bottom_h_};
    SetTextButton(edit, u"edit button", first, edit_caption_, &button_font_, str_t());
    const float dx = set_shown(u"edit button").x1 + m;
    const RectF del{dx, by, dx + delete_w_, by + bottom_h_};
    SetTextButton(del, u"delete button", first, delete_caption_, &button_font_, str_t());
    set_shown(u"delete button");
  } else {
    const RectF add{bx, by, bx + add_w_, by + bottom_h_};
    SetTextButton(add, u"add pushpin button", first, add_caption_, &button_font_, str_t());
    set_shown(u"add pushpin button");
  }

  // Tooltips of the parts.
  UpdateTooltip(4, RecordAt(kCross).rect, true);
  UpdateTooltip(0, RecordAt(kMoar).rect, true);
  UpdateTooltip(1, RecordAt(kList).rect, true);
  UpdateTooltip(3, RecordAt(kPin).rect, true);
  if (pushpin_layer_) {
    UpdateTooltip(2, FindButton(u"edit button")->rect, true);
    UpdateTooltip(7, FindButton(u"delete button")->rect, true);
  }
}

void IdentifyCallout::BuildOutline() {
  const RectF& r = callout_rect_;
  const PointF corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  const float m = margin();
  const float ax = anchor_device_.x, ay = anchor_device_.y;
  const float ow = std::min(trunc_f(content_w_ + 2 * m), static_cast<float>(max_w_));
  const float oh = trunc_f(content_h_ + 2 * m);
  outline_.clear();
  if (ax >= r.x0 && ax < r.x1 && ay >= r.y0 && ay < r.y1) {
    for (const PointF& p : corners) outline_.push_back(p);
    outline_.push_back(corners[0]);
    return;
  }
  // The tail leaves the corner nearest the anchor (the earlier on a tie), from its vertical
  // edge when the anchor is farther from the probe 10 pixels along the horizontal edge.
  int v = 0;
  float nearest = std::hypot(corners[0].x - ax, corners[0].y - ay);
  for (int k = 1; k < 4; ++k) {
    const float d = std::hypot(corners[k].x - ax, corners[k].y - ay);
    if (d < nearest) {
      nearest = d;
      v = k;
    }
  }
  const PointF cv = corners[v];
  const float down = v <= 1 ? 1.0f : -1.0f;
  const float right = v == 0 || v == 3 ? 1.0f : -1.0f;
  const PointF pa{cv.x, cv.y + down * 10};
  const PointF pb{cv.x + right * 10, cv.y};
  const float to_pa = std::hypot(ax - pa.x, ay - pa.y);
  const float to_pb = std::hypot(ax - pb.x, ay - pb.y);
  int step;
  if (to_pb > to_pa) {
    outline_.push_back({cv.x, cv.y + down * trunc_f(oh / 10 * 3)});
    outline_.push_back(anchor_device_);
    outline_.push_back({cv.x, cv.y + down * trunc_f(oh / 10)});
    step = v == 0 || v == 2 ? 1 : -1;
  } else {
    outline_.push_back({cv.x + right * trunc_f(ow / 20 * 3), cv.y});
    outline_.push_back(anchor_device_);
    outline_.push_back({cv.x + right * trunc_f(ow / 20), cv.y});
    step = v == 0 || v == 2 ? -1 : 1;
  }
  for (int k = 0; k < 4; ++k) outline_.push_back(corners[((v + step * k) % 4 + 4) % 4]);
  outline_.push_back(outline_.front());
}

void IdentifyCallout::PlaceAtAnchor(int32_t dx, int32_t dy) {
  anchor_device_ = AnchorToDevice();
  const float m = margin();
  RectF& c = callout_rect_;
  c.x0 = offset_x_ + anchor_device_.x - static_cast<float>(dx);
  c.y0 = anchor_device_.y + offset_y_ - static_cast<float>(dy);
  c.x1 = c.x0 + std::min(static_cast<float>(max_w_), trunc_f(2 * m + content_w_));
  c.y1 = c.y0 + trunc_f(2 * m + content_h_);
  LayoutParts(false);
  RecordAt(kBody).rect = callout_rect_;
  BuildOutline();
}

void IdentifyCallout::Repaint() {
  SetRepaint();
  Invalidate();
}

void IdentifyCallout::MoveBy(int32_t dx, int32_t dy) {
  drag_dx_ = dx;
  drag_dy_ = dy;
  PlaceAtAnchor(dx, dy);
  // The old and the new place are both repainted.
  RectF::Union(rect_, callout_rect_);
  rect_.x1 += 1;
  rect_.y1 += 1;
  Repaint();
}

void IdentifyCallout::ResizeTo(int32_t w, int32_t h) {
  const float m = margin();
  content_w_ = static_cast<float>(w);
  content_h_ = static_cast<float>(h);
  RectF& c = callout_rect_;
  c.x1 = c.x0 + std::min(static_cast<float>(max_w_), trunc_f(static_cast<float>(w) + 2 * m));
  c.y1 = c.y0 + trunc_f(static_cast<float>(h) + 2 * m);
  RecordAt(kBody).rect = callout_rect_;
  offset_x_ = c.x0 - anchor_device_.x;
  offset_y_ = c.y0 - anchor_device_.y;
  LayoutParts(false);
  BuildOutline();
  RectF::Union(rect_, callout_rect_);
  rect_.x1 += 1;
  rect_.y1 += 1;
  Repaint();
}

void IdentifyCallout::UpdateElementRect() {
  RectF r = callout_rect_;
  r.x0 = std::min(r.x0, anchor_device_.x);
  r.y0 = std::min(r.y0, anchor_device_.y);
  r.x1 = std::max(r.x1, anchor_device_.x);
  r.y1 = std::max(r.y1, anchor_device_.y);
  rect_ = RectF{r.x0 - 2, r.y0 - 2, r.x1 + 2, r.y1 + 2};
}

void IdentifyCallout::OnViewChanged() {
  const PointF now = AnchorToDevice();
  const DisplayTransform* current = dc_ != nullptr ? dc_->transformation : nullptr;
  const bool dpi_changed = current != nullptr && transform_ != nullptr && current->dpi != transform_->dpi;
  if (!points_equal(now, anchor_device_) || dpi_changed) PlaceAtAnchor(0, 0);
  UpdateElementRect();
}

void IdentifyCallout::OnExtentChanged(DisplayTransform*) {
  SetRepaint();
  erase_pending_ = 1;
  Invalidate();
}

void IdentifyCallout::SetRect(const RectF*) { PlaceAtAnchor(0, 0); }

void IdentifyCallout::Layout(DrawContext*) { PlaceAtAnchor(0, 0); }

void IdentifyCallout::GetSize(int32_t* width, int32_t* height) {
  *width = trunc_i(rect_.x1 - rect_.x0);
  *height = trunc_i(rect_.y1 - rect_.y0);
}

void IdentifyCallout::FitCaption(const str_t& caption) {
  caption_ = caption.empty() ? str_t(u" ") : caption;
  // Shortened to the room beside the five button cells.
  float w = 0, h = 0;
  MeasureText(&header_font_, caption_, &w, &h);
  const float room = trunc_f(static_cast<float>(max_w_) - 5 * cell_w_ - 7 * margin());
  if (room < w) {
    caption_ = EllipsizeText(dc_, &header_font_, caption_, room);
    MeasureText(&header_font_, caption_, &w, &h);
  }
  caption_w_ = w + 1;
  caption_h_ = h + 1;
}

float IdentifyCallout::CollapsedWidth() const {
  return std::min(5 * cell_w_ + caption_w_ + 7 * margin(), static_cast<float>(max_w_));
}

void IdentifyCallout::SetCaption(const str_t& caption) {
  FitCaption(caption);
  // The body is never narrower than its caption strip needs, collapsed or expanded, nor
  // than its bottom row.
  const float need = std::max(CollapsedWidth(), LeastBottomWidth());
  min_w_ = need;
  if (remembered_h_ > 0) remembered_w_ = std::max(remembered_w_, need);
  if (busy()) {
    // Mid-change: the change ends at a size that fits the new caption.
    target_w_ = target_h_ > start_h_ ? std::max(target_w_, need) : CollapsedWidth();
    PlaceAtAnchor(0, 0);
    Repaint();
    return;
  }
  if (!RecordAt(kMoar).checked) {
    // Collapsed, the body is as wide as its caption strip.
    ResizeTo(trunc_i(CollapsedWidth()), trunc_i(caption_h_));
    return;
  }
  if (content_w_ < need) {
    ResizeTo(trunc_i(std::ceil(need)), trunc_i(content_h_));
    return;
  }
  PlaceAtAnchor(0, 0);
  Repaint();
}

void IdentifyCallout::SizeBottomButtons() {
  const float m = margin();
  // A text button shows its text within a margin of either edge: one more margin either
  // side leaves it room.
  const auto needed = [&](const str_t& text, float least) {
    float w = 0, h = 0;
    MeasureText(&button_font_, text, &w, &h);
    return std::max(least, std::ceil(w) + 4 * m);
  };
  edit_w_ = needed(edit_caption_, kEditWidth);
  delete_w_ = needed(delete_caption_, kDeleteWidth);
  add_w_ = needed(add_caption_, kAddWidth);
}

float IdentifyCallout::LeastBottomWidth() const {
  const float m = margin();
  // Room for "edit button" and "delete button" (155 with their least widths) whatever the
  // layer, and for "add pushpin button" on other layers.
  const float row = edit_w_ + delete_w_ + 3 * m;
  return pushpin_layer_ ? row : std::max(row, add_w_ + 2 * m);
}

void IdentifyCallout::SetButtonCaptions(const str_t& edit_caption, const str_t& delete_caption) {
  edit_caption_ = edit_caption;
  delete_caption_ = delete_caption;
  SizeBottomButtons();
  // Longer texts in the new language may need a wider body.
  const float least = LeastBottomWidth();
  min_w_ = std::max(min_w_, least);
  if (content_w_ < least) {
    if (remembered_w_ > 0) remembered_w_ = std::max(remembered_w_, least);
    ResizeTo(trunc_i(least), trunc_i(content_h_));
  }
  PlaceAtAnchor(0, 0);
  Repaint();
}

bool IdentifyCallout::DrawRecord(int32_t index, int32_t, uint8_t alpha) {
  if (index != kBody) return false;
  if (alpha != 255 || dc_ == nullptr || dc_->canvas == nullptr) return true;
  Canvas* canvas = dc_->canvas;
  if (!outline_.empty())
    canvas->DrawPolygon(&border_pen_, &background_brush_, outline_.data(), static_cast<int32_t>(outline_.size()));
  if (expanded_ && card_ && canvas->QueryType(type_ids::kDeviceSurface) != nullptr)
    card_->Draw(canvas, trunc_i(panel_rect_.x0), trunc_i(panel_rect_.y0));
  return true;
}

void IdentifyCallout::ToggleExpanded(bool animate) {
  const float m = margin();
  start_w_ = content_w_;
  start_h_ = content_h_;
  start_ox_ = offset_x_;
  start_oy_ = offset_y_;
  if (!expanded_) expanded_ = 1;  // the card shows while the body grows
  if (RecordAt(kMoar).checked) {
    target_w_ = CollapsedWidth();
    target_h_ = caption_h_;
  } else if (remembered_h_ == 0) {
    const float w = std::max(panel_rect_.x1 - panel_rect_.x0, caption_w_);
    target_h_ = content_h_ * 15;
    target_w_ = std::min(5 * cell_w_ + w + 7 * m, static_cast<float>(max_w_));
    remembered_w_ = target_w_;
    remembered_h_ = target_h_;
  } else {
    target_w_ = remembered_w_;
    target_h_ = remembered_h_;
  }
  UpdateTooltip(5, RecordAt(kResize).rect, target_h_ > start_h_);
  SettleButton(kBody);
  // Without fades the change shows at once (a fade that never ticks would leave the
  // callout busy for good).
  if (animate && this->animate()) {
    set_busy(true);
    // The change keeps its own clock: the body's fade only asks for the ticks, and a new
    // look of the body (the pointer leaving it while a window opens over the map) may
    // restart or end that fade; while busy the element keeps asking for ticks.
    change_start_ = Now();
    change_end_ = change_start_ + kToggleMs;
    SkinElement& body = RecordAt(kBody);
    SetButtonState(kBody, body.prev_state, body.state, kToggleMs);
    return;
  }
  SkinElement& moar = RecordAt(kMoar);
  moar.checked = moar.checked ? 0 : 1;
  ResizeTo(trunc_i(target_w_), trunc_i(target_h_));
  if (animate) {
    // The same end as an animation's.
    expanded_ = target_h_ > start_h_ ? 1 : 0;
    RecordAt(kResize).visible = expanded_;
  }
}

bool IdentifyCallout::OnRecordFadeTick(int32_t index, uint32_t elapsed) {
  if (index != kBody || !busy()) return false;
  StepSizeChange(elapsed);
  return true;
}

void IdentifyCallout::OnTick() {
  ButtonPanelElement::OnTick();
  // The body's fade may have ended before the change (a new look of the body settles it):
  // the change goes on to its end on its own clock.
  if (busy()) StepSizeChange(Now());
}

void IdentifyCallout::StepSizeChange(uint32_t elapsed) {
  if (!busy()) return;
  const uint32_t s = change_start_, e = change_end_;
  const uint32_t t = std::clamp(elapsed, s, e);
  int32_t w, h;
  if (t >= e || e == s) {
    w = trunc_i(target_w_);
    h = trunc_i(target_h_);
  } else {
    const float f = static_cast<float>(t - s) / static_cast<float>(e - s);
    w = trunc_i((target_w_ - start_w_) * f + start_w_);
    h = trunc_i((target_h_ - start_h_) * f + start_h_);
  }
  ResizeTo(w, h);
  if (t >= e) {
    set_busy(false);
    expanded_ = target_h_ > start_h_ ? 1 : 0;
    RecordAt(kResize).visible = expanded_;
    // Nothing left to tick for: the window may stop its animation clock.
    StopAnimationIfSettled();
  }
}

bool IdentifyCallout::BeforePress(const PointF* p, uint32_t) {
  if (expanded_ && panel_rect_.Contains(*p)) {
    if (card_) card_->MouseDown(PanelPoint(*p));
    RaiseCapture();
    panel_pressed_ = 1;
  }
  if (RecordAt(kPin).rect.Contains(*p)) {
    // The base toggles the pin next: a pinned callout lies one class above the others.
    if (RecordAt(kPin).checked)
      ++z_class;
    else
      --z_class;
  }
  if (RecordAt(kMoar).rect.Contains(*p)) ToggleExpanded(true);
  return false;
}

bool IdentifyCallout::OnRecordMove(int32_t index, const PointF* p, uint32_t, bool, bool) {
  const PointF press = last_press_point();
  switch (index) {
    case kHtml:
      if (!expanded_) return false;
      if (card_) card_->MouseMove(PanelPoint(*p));
      return true;
    case kBody:
      MoveBy(trunc_i(press.x - p->x), trunc_i(press.y - p->y));
      return true;
    case kResize: {
      float w = remembered_w_ + trunc_f(p->x - press.x);
      float h = remembered_h_ + trunc_f(p->y - press.y);
      w = std::max(std::min(w, static_cast<float>(max_w_)), min_w_);
      h = std::max(std::min(h, static_cast<float>(max_h_)), min_h_);
      target_w_ = w;
      target_h_ = h;
      ResizeTo(trunc_i(w), trunc_i(h));
      return true;
    }
    default:
      return false;
  }
}

bool IdentifyCallout::OnRecordReleased(const PointF* p, uint32_t) {
  if ((expanded_ && panel_rect_.Contains(*p)) || panel_pressed_) {
    if (card_) card_->MouseUp(PanelPoint(*p));
    panel_pressed_ = 0;
    return true;
  }
  if (RecordAt(kResize).pressed) {
    remembered_w_ = target_w_;
    remembered_h_ = target_h_;
    return true;
  }
  if (RecordAt(kCross).rect.Contains(*p)) {
    event_raise(CloseRequested, this);
    return true;
  }
  if (RecordAt(kList).rect.Contains(*p)) {
    event_raise(ShowListRequested, this, clicked_.x, clicked_.y);
    return true;
  }
  const auto shown_at = [&](const char16_t* name) {
    const SkinElement* e = FindButton(str_t(name));
    return e != nullptr && e->visible && e->rect.Contains(*p);
  };
  if (shown_at(u"edit button")) {
    uint8_t changed = 0;
    event_raise(EditPushpinRequested, this, feature_id_, &changed);
    if (changed) ReloadCard();
    return true;
  }
  if (shown_at(u"add pushpin button")) {
    event_raise(AddPushpinRequested, this, anchor_.x, anchor_.y);
    return true;
  }
  if (shown_at(u"delete button")) {
    event_raise(DeletePushpinRequested, this, feature_id_);
    event_raise(CloseRequested, this);
    return true;
  }
  if (RecordAt(kBody).rect.Contains(*p)) {
    // A body drag ends: the place it was dragged to becomes its offset from the anchor.
    offset_x_ -= static_cast<float>(drag_dx_);
    offset_y_ -= static_cast<float>(drag_dy_);
    MoveBy(0, 0);
    PlaceAtAnchor(0, 0);
    return true;
  }
  return false;
}

void IdentifyCallout::OnButtonClick(int32_t index) {
  if (index == kResize && RecordAt(kResize).visible) {
    event_raise(ResizeCursorWanted, this);
  } else if (link_hover_) {
    event_raise(HandCursorWanted, this);
  } else {
    event_raise(ArrowCursorWanted, this);
  }
}

void IdentifyCallout::ReloadCard() {
  // The card keeps its size: mid-animation the next frames resize it as before.
  if (card_) card_->Load(layer_, map_, feature_id_);
  Repaint();
}

bool IdentifyCallout::OnDoubleClick(const PointF* p, uint32_t) {
  // Only on the caption strip: between the list and pin buttons, above the card.
  if (p->x > RecordAt(kMoar).rect.x1 && p->x < RecordAt(kPin).rect.x0 && p->y < RecordAt(kHtml).rect.y0)
    event_raise(FlashRequested, this, feature_id_, layer_);
  return false;
}

bool IdentifyCallout::OnMouseWheel(const PointF*, int32_t delta, uint32_t, bool, bool) {
  if (card_) card_->ScrollBy(0, delta);
  return true;
}

}  // namespace Pexlor::UI
