/*
 * Lays out, draws and animates a title strip and its buttons, all held in one vector whose record
 * 0 is the strip itself. LayoutAll finds the strip's rectangle, PlaceButton then takes the buttons
 * in order and eats into shared left and right bounds, and LayoutTitle fits the title into what is
 * left. A new title, visibility or size only sets a flag, and the next Paint lays out again. Mouse
 * handlers change looks through SettleButton and SetButtonState, OnTick ends finished fades, and
 * clicks leave as events carrying the button's name.
 */
#include "ui/mapwindow/elements/upper_panel_element.h"

#include <algorithm>
#include <cmath>

#include "platform/tick.h"
#include "ui/mapwindow/elements/button_panel_element.h"
#include "ui/mapwindow/elements/element_registry.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

constexpr int32_t kFadeMs = 600;

// Each of blue, green and red v becomes a + (b - a) v / 255 (in floating point, truncated
// toward zero), with a and b the matching channel of the dark and the light colour; alpha
// is kept. Black takes the dark colour, white the light one.
void recolour(Bitmap& bmp, Colour dark, Colour light) {
  // Other formats and empty bitmaps stay as they are, since the loop below assumes four bytes per
  // pixel.
  if (bmp.pixels == nullptr || bmp.format != kBitmap32) return;
  // Colour channels: red in the low byte; pixel bytes: blue, green, red, alpha.
  const double a[3] = {static_cast<double>((dark >> 16) & 0xff), static_cast<double>((dark >> 8) & 0xff),
                       static_cast<double>(dark & 0xff)};
  const double b[3] = {static_cast<double>((light >> 16) & 0xff), static_cast<double>((light >> 8) & 0xff),
                       static_cast<double>(light & 0xff)};
  const size_t stride = bmp.Stride();
  for (int32_t y = 0; y < bmp.height; ++y) {
    uint8_t* row = bmp.pixels + stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < bmp.width; ++x) {
      uint8_t* px = row + 4 * static_cast<size_t>(x);
      for (int c = 0; c < 3; ++c) {
        // For a channel running from 40 to 240, a grey of 128 gives 40 + 200 * 128 / 255 = 140.4,
        // stored as 140. The light value may be the smaller one, as the difference can be
        // negative.
        const double v = a[c] + (b[c] - a[c]) * px[c] / 255.0;
        px[c] = static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
      }
    }
  }
}

}  // namespace

// Keeps `dc` without owning it: later layouts and text measuring use it until LayoutAll is given
// another. The layout at the end creates the strip record, so buttons can be added right away.
UpperPanelElement::UpperPanelElement(DrawContext* dc, const StyleSheet& styles, bool fades, const str_t& title,
                                     double left_x, double height)
    : dc_(dc),
      left_x_(static_cast<float>(left_x)),
      height_(static_cast<float>(height)),
      fades_(fades ? 1 : 0),
      base_tick_(platform::tick_count()),
      title_(title) {
  title_font_.size = 12.0f;
  title_font_.halo = 0;
  bar_pen_ = styles.GetPen(u"PenNormal");
  bar_brush_ = styles.GetBrush(u"BrushNormal");
  title_font_ = styles.GetFont(u"UpperPanelFont");
  LayoutAll(dc);
}

// Unsubscribes from the transformation, which would otherwise go on calling a destroyed panel. A
// transformation still attached must therefore be alive here.
UpperPanelElement::~UpperPanelElement() { SetDisplayTransform(nullptr); }

void* UpperPanelElement::QueryType(int32_t id) {
  return id == element_ids::kUpperPanelElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

int32_t UpperPanelElement::Now() const { return static_cast<int32_t>(platform::tick_count() - base_tick_); }

bool UpperPanelElement::AnyAnimating() const {
  for (const UpperPanelButton& r : records_)
    if (r.Animating()) return true;
  return false;
}

// Skips the strip and returns the first match. The pointer leads into the vector, so the next
// AddButton may invalidate it.
const UpperPanelButton* UpperPanelElement::FindButton(const str_t& name) const {
  for (size_t i = 1; i < records_.size(); ++i)
    if (records_[i].name == name) return &records_[i];
  return nullptr;
}

void UpperPanelElement::SetTitle(const str_t& title) {
  title_ = title;
  needs_layout_ = 1;
  needs_repaint_ = 1;
}

// Drops the old subscription before taking the new one, so setting the same transformation twice
// leaves one subscription. Null only detaches.
void UpperPanelElement::SetDisplayTransform(DisplayTransform* transform) {
  if (transform_ != nullptr)
    event_unsubscribe(transform_->device_rect_changed,
                      make_member_delegate(this, &UpperPanelElement::OnDeviceRectChanged));
  transform_ = transform;
  if (transform_ != nullptr)
    event_subscribe(transform_->device_rect_changed,
                    make_member_delegate(this, &UpperPanelElement::OnDeviceRectChanged));
}

void UpperPanelElement::OnDeviceRectChanged(DisplayTransform*) {
  needs_layout_ = 1;
  needs_repaint_ = 1;
  RaiseInvalidate(false);
}

void UpperPanelElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

// Left edge and height are stored on their own because LayoutAll rebuilds the rectangle from them;
// with a transformation present, the top and right edges come from its device rectangle.
void UpperPanelElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  left_x_ = rect->x0;
  height_ = rect->y1 - rect->y0;
  needs_layout_ = 1;
}

void UpperPanelElement::Erase(DrawContext* dc) {
  DrawContext* c = dc != nullptr ? dc : dc_;
  if (c != nullptr && c->canvas != nullptr) c->canvas->Clear(0x00ffffffu, &rect_);
  needs_repaint_ = 1;
}

void UpperPanelElement::AddButton(const UpperButtonInfo& info) {
  UpperPanelButton r;
  r.pictures[0] = info.picture;
  r.pictures[1] = info.picture;
  r.pictures[2] = info.picture;
  recolour(r.pictures[0], info.normal_dark, info.normal_light);
  // Pictures are indexed by look here, so hover goes to 2 and pressed to 1.
  recolour(r.pictures[2], info.hover_dark, info.hover_light);
  recolour(r.pictures[1], info.pressed_dark, info.pressed_light);
  r.pressable = 1;
  r.shown = info.shown;
  r.right_aligned = info.right_aligned;
  r.margin = info.margin;
  r.tooltip_id = info.tooltip_id;
  r.name = info.name;
  r.rect = RectF{0, 0, static_cast<float>(info.width), static_cast<float>(info.height)};
  if (records_.empty()) LayoutAll(dc_);  // the strip is record 0
  records_.push_back(std::move(r));
  // Takes the next slot from the bounds the last layout left, which works because the new record
  // is last in order.
  PlaceButton(records_.size() - 1);
  needs_layout_ = 1;  // the free space for the title changed
}

void UpperPanelElement::SetButtonVisible(const str_t& name, bool shown) {
  for (size_t i = 1; i < records_.size(); ++i)
    if (records_[i].name == name) records_[i].shown = shown ? 1 : 0;
  needs_layout_ = 1;
}

bool UpperPanelElement::IsButtonVisible(const str_t& name) const {
  const UpperPanelButton* b = FindButton(name);
  return b != nullptr && b->shown;
}

// Gives the button the next slot on its side and moves that side's bound past it, so a layout must
// reset the bounds and then call this once per button, in order. With the right bound at 990, a
// button 30 wide with margin 4 spans 960 to 990 and leaves 956. A hidden button gets a rectangle
// too but leaves the bound alone, so the next one on its side lands in the same slot.
void UpperPanelElement::PlaceButton(size_t i) {
  UpperPanelButton& r = records_[i];
  const float w = r.rect.x1 - r.rect.x0, h = r.rect.y1 - r.rect.y0;
  r.rect.y0 = rect_.y0 + ((rect_.y1 - rect_.y0) - h) * 0.5f;
  r.rect.y1 = r.rect.y0 + h;
  if (r.right_aligned) {
    r.rect.x1 = std::floor(right_bound_);
    r.rect.x0 = r.rect.x1 - w;
    if (r.shown) right_bound_ -= w + static_cast<float>(r.margin);
  } else {
    r.rect.x0 = std::floor(left_bound_);
    r.rect.x1 = r.rect.x0 + w;
    if (r.shown) left_bound_ += w + static_cast<float>(r.margin);
  }
  // Removing first avoids a second entry for a moved button and clears the tooltip of one that was
  // hidden.
  RaiseTooltipRemove(static_cast<uint32_t>(r.tooltip_id));
  if (r.shown) RaiseTooltipAdd(r.rect, static_cast<uint32_t>(r.tooltip_id));
}

void UpperPanelElement::LayoutAll(DrawContext* dc) {
  if (dc != nullptr) dc_ = dc;
  needs_layout_ = 0;
  // The context's own transformation wins over the subscribed one; with neither, the previous
  // rectangle stays the base.
  DisplayTransform* t = dc_ != nullptr && dc_->transformation != nullptr ? dc_->transformation : transform_;
  if (t != nullptr) rect_ = t->device_rect;
  // While the left panel is hidden, a strip with a transformation starts at the left edge of the
  // device rectangle instead.
  if (!left_hidden_) rect_.x0 = left_x_;
  rect_.y1 = rect_.y0 + height_;
  left_bound_ = rect_.x0 + side_margin_;
  right_bound_ = rect_.x1 - side_margin_;
  if (records_.empty()) {
    UpperPanelButton strip;
    strip.rect = rect_;
    strip.shown = 1;
    records_.push_back(std::move(strip));
  } else {
    records_[0].rect = rect_;
  }
  for (size_t i = 1; i < records_.size(); ++i) PlaceButton(i);
  LayoutTitle();
}

void UpperPanelElement::LayoutTitle() {
  float tw = 0, th = 0;
  Canvas* canvas = dc_ != nullptr ? dc_->canvas : nullptr;
  auto measure = [&](const str_t& s) {
    tw = th = 0;
    if (canvas != nullptr)
      canvas->MeasureText(title_font_, s.c_str(), static_cast<int32_t>(s.length()), &tw, &th, nullptr);
  };
  measure(title_);
  display_title_ = title_;
  const float available = std::trunc(right_bound_ - left_bound_);
  if (available < tw) {
    display_title_ = EllipsizeText(dc_, &title_font_, title_, available);
    measure(display_title_);
  }
  const float x0 = rect_.x0, x1 = rect_.x1, y0 = rect_.y0, y1 = rect_.y1;
  // On a strip from 0 to 1000 with a left bound of 200, a title 400 wide passes (500 - 200 - 10 =
  // 290 against 200) and starts at 300. One 700 wide fails (290 against 350); with the right bound
  // at 950 it starts at 200 + 10 + (750 - 20 - 700) / 2 = 225.
  if ((x1 - x0) / 2 - left_bound_ - 10 >= tw / 2)
    title_pos_.x = (x0 + x1) / 2 - tw / 2;
  else
    title_pos_.x = left_bound_ + 10 + ((right_bound_ - left_bound_) - 20 - tw) / 2;
  title_pos_.y = y0 + ((y1 - y0) - th) / 2;
}

void UpperPanelElement::Paint(DrawContext* dc, uint32_t flags) {
  if (dc == nullptr || dc->canvas == nullptr) return;
  if (needs_layout_) LayoutAll(dc);
  needs_repaint_ = 0;
  Canvas& c = *dc->canvas;
  const int32_t now = Now();
  // Record 0 is drawn first, so the bar and the title lie under the buttons.
  for (size_t i = 0; i < records_.size(); ++i) {
    const UpperPanelButton& r = records_[i];
    if (!r.shown) continue;
    int32_t progress = 255;
    if (r.Animating()) {
      const int32_t elapsed = std::min(now, r.anim_end);
      progress = std::clamp((elapsed - r.anim_start) * 255 / (r.anim_end - r.anim_start), 0, 255);
    }
    if (i == 0) {
      c.DrawRect(&bar_pen_, &bar_brush_, r.rect);
      c.DrawText(title_font_, display_title_.c_str(), static_cast<int32_t>(display_title_.length()), title_pos_, 3);
      continue;
    }
    const Bitmap& pic = r.pictures[static_cast<size_t>(std::clamp(r.state, 0, 2))];
    if (pic.pixels != nullptr) c.DrawBitmap(&pic, r.rect, false, 255);
    // Halfway through, 300 * 255 / 600 = 127, so the old picture is drawn at alpha 128 over the
    // new one. A fade from the normal look has no overlay and shows the new picture in full at
    // once.
    if (fades_ && r.Animating() && r.prev_state != r.state && (r.prev_state == 1 || r.prev_state == 2)) {
      const Bitmap& old = r.pictures[static_cast<size_t>(r.prev_state)];
      if (old.pixels != nullptr) c.DrawBitmap(&old, r.rect, false, static_cast<uint8_t>(255 - progress));
    }
  }
}

// Record 0 is ignored, as the strip has no looks. With fades, OnTick flags the repaints while the
// times differ; without them the flag has to be set here.
void UpperPanelElement::SetButtonState(size_t i, int32_t from, int32_t to) {
  if (i == 0) return;
  UpperPanelButton& r = records_[i];
  r.anim_start = Now();
  // Without fades the change shows at once and nothing is left animating.
  r.anim_end = fades_ ? r.anim_start + kFadeMs : r.anim_start;
  r.prev_state = from;
  r.state = to;
  if (fades_) {
    if (!AnyAnimating()) RaiseAnimationStop();
    if (AnyAnimating()) RaiseAnimationStart();
  } else {
    needs_repaint_ = 1;
  }
  RaiseInvalidate(false);
}

void UpperPanelElement::SettleButton(size_t i) {
  if (i == 0) return;
  UpperPanelButton& r = records_[i];
  if (r.Animating()) {
    r.prev_state = r.state;
    r.anim_start = r.anim_end = 0;
  }
  // All buttons share the host's ticks, so one that settles may stop them only when no other is
  // still fading.
  if (fades_ && !AnyAnimating()) RaiseAnimationStop();
}

void UpperPanelElement::OnTick() {
  bool any = false;
  const int32_t now = Now();
  for (size_t i = 1; i < records_.size(); ++i) {
    if (!records_[i].Animating()) continue;
    any = true;
    // SettleButton stops the ticks itself after the last fade; the repaint flagged below then
    // draws the button without its old picture.
    if (records_[i].anim_end < now) SettleButton(i);
    needs_repaint_ = 1;
    RaiseInvalidate(false);
  }
  if (!any && !AnyAnimating()) RaiseAnimationStop();
}

bool UpperPanelElement::OnMouseDown(const PointF* p, uint32_t buttons) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  // Runs from the last record to the first, because the strip at 0 also covers the buttons and
  // would take their presses.
  for (size_t k = records_.size(); k-- > 0;) {
    UpperPanelButton& r = records_[k];
    if (!r.shown || !r.Hit(x, y)) continue;
    if (k == 0) {
      event_raise(bar_pressed, this);
      return true;
    }
    r.pressed = 1;
    r.state = 1;
    needs_repaint_ = 1;
    RaiseInvalidate(false);
    RaiseCapture();
    return true;
  }
  return false;
}

bool UpperPanelElement::OnMouseUp(const PointF* p, uint32_t buttons) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!records_[i].pressed || !records_[i].shown) continue;
    RaiseRelease();
    SettleButton(i);
    SetButtonState(i, records_[i].state, 0);
    records_[i].pressed = 0;
    if (records_[i].Hit(x, y)) {
      const str_t name = records_[i].name;  // a handler may add records
      // Set before the event, so a handler reads the new left_panel_hidden(); the strip's left
      // edge moves at the next layout.
      if (name == u"PANEL_HIDE_BUTTON") left_hidden_ = 1;
      if (name == u"PANEL_SHOW_BUTTON") left_hidden_ = 0;
      event_raise(button_clicked, this, name);
    }
    return true;
  }
  return false;
}

// A double click on a button is taken without raising anything; only the bar reports it.
bool UpperPanelElement::OnDoubleClick(const PointF* p, uint32_t buttons) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  for (size_t k = records_.size(); k-- > 0;) {
    if (!records_[k].Hit(x, y)) continue;
    if (k == 0) event_raise(bar_double_clicked, this);
    return true;
  }
  return false;
}

bool UpperPanelElement::OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) {
  const float x = std::trunc(p->x), y = std::trunc(p->y);
  bool any_pressed = false;
  // While one button is held the others ignore the pointer, so all records are checked before any
  // look changes.
  for (const UpperPanelButton& r : records_) any_pressed = any_pressed || r.pressed != 0;
  for (size_t i = 1; i < records_.size(); ++i) {
    UpperPanelButton& r = records_[i];
    const bool inside = r.Hit(x, y);
    if (any_pressed) {
      if (!r.pressed) continue;
      if (inside) {
        if (r.state != 1) {
          SettleButton(i);
          records_[i].state = 1;
          needs_repaint_ = 1;
          RaiseInvalidate(false);
        }
      } else if (r.state != 2) {
        SettleButton(i);
        SetButtonState(i, 1, 2);
      }
    } else if (inside && r.shown) {
      // A hidden button sits under a shown one (a swapped pair): only the shown one hovers.
      if (r.state != 2) SetButtonState(i, r.state, 2);
    } else if (!inside && r.pressable && r.state != 0) {
      SettleButton(i);
      SetButtonState(i, 2, 0);
    }
  }
  return true;
}

bool UpperPanelElement::OnMouseLeave() {
  for (size_t i = 1; i < records_.size(); ++i) {
    UpperPanelButton& r = records_[i];
    // A held button keeps its look until OnMouseUp resets it.
    if (!r.pressable || r.pressed || r.state == 0) continue;
    SettleButton(i);
    SetButtonState(i, records_[i].state, 0);
  }
  return true;
}

void register_upper_panel_element(ElementRegistry& registry) {
  registry.Register(str_t(u"UPPERPANEL"), [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    // Without a style sheet no panel is made and the caller gets null.
    if (a.styles == nullptr) return nullptr;
    return std::make_unique<UpperPanelElement>(a.overlay, *a.styles, a.fades, a.title, -1.0, a.height);
  });
}

namespace {
// The panel joins the map window when the program starts.
[[maybe_unused]] const bool kUpperPanelRegistered = (register_upper_panel_element(element_registry()), true);
}  // namespace

}  // namespace Pexlor::UI
