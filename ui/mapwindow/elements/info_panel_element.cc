/*
 * Keeps a small bar with one line of text and two buttons centred over the map, and turns clicks
 * on the buttons into events. The constructor adds the first two records and runs Relayout, which
 * sizes the bar, places the cross and the clear button, and then fits the label between them.
 * Later changes set needs_relayout_, which DrawRecord checks before it draws a record. panel_rect_
 * is the bar's own place; rect_ normally equals it, but is widened for a time to cover both the
 * old and the new place when the bar moves or grows.
 */
#include "ui/mapwindow/elements/info_panel_element.h"

#include <cmath>
#include <memory>

#include "core/picture_helpers.h"
#include "ui/mapwindow/elements/element_registry.h"

namespace Pexlor::UI {

using sunvex::str_t;

InfoPanelElement::InfoPanelElement(const StyleSheet& styles, DrawContext* dc, const Bitmap& close_picture,
                                   uint32_t tooltip_base, double y, double width, double height)
    : ButtonPanelElement(styles, dc, true), tooltip_base_(tooltip_base) {
  text_font_.size = 12.0f;
  text_font_.halo = 0.0f;
  transform_ = dc != nullptr ? dc->transformation : nullptr;
  RectF device = transform_ != nullptr ? transform_->device_rect : RectF{0, 0, 0, 0};
  // In a view from 0 to 1000 a width of 300 gives x0 = 350. Without a transformation the device
  // rectangle is all zeros, so the bar is centred on x = 0.
  const float x0 = device.x0 + ((device.x1 - device.x0) - static_cast<float>(width)) * 0.5f;
  const float y0 = static_cast<float>(y);
  panel_rect_ = RectF{x0, y0, x0 + static_cast<float>(width), y0 + static_cast<float>(height)};
  rect_ = panel_rect_;
  text_font_ = styles.GetFont(u"TextFont");

  SkinElement background;
  background.name = u"bkg panel";
  background.kind = kSkinNone;
  background.pressable = 0;
  background.toggle = 0;
  background.is_static = 1;
  background.rect = RectF{rect_.x0, rect_.y0, rect_.x1 - 1, rect_.y1};
  // The background must be added first and the cross second: kBackground and kCross address them
  // by position, and Relayout takes a count of two to mean that the clear button and the label are
  // still to be added.
  AddRecord(std::move(background));
  AddPictureButton(u"cross button", close_picture);

  Relayout(dc);
  if (transform_ != nullptr)
    event_subscribe(transform_->device_rect_changed,
                    make_member_delegate(this, &InfoPanelElement::OnDeviceRectChanged));
}

InfoPanelElement::~InfoPanelElement() {
  // The transformation must outlive the panel, because its event list is reached through the
  // stored pointer here.
  if (transform_ != nullptr)
    event_unsubscribe(transform_->device_rect_changed,
                      make_member_delegate(this, &InfoPanelElement::OnDeviceRectChanged));
}

void* InfoPanelElement::QueryType(int32_t id) {
  return id == element_ids::kInfoPanelElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

void InfoPanelElement::GetSizeFor(DrawContext*, int32_t* width, int32_t* height) {
  *width = static_cast<int32_t>(rect_.x1 - rect_.x0);
  *height = static_cast<int32_t>(rect_.y1 - rect_.y0);
}

// The rectangle given here lasts until the next Relayout, which sets rect_ back to panel_rect_.
void InfoPanelElement::SetRect(const RectF* rect) {
  rect_ = *rect;
  needs_relayout_ = 1;
}

void InfoPanelElement::Relayout(DrawContext* dc) {
  // Wider, about the same centre, where the text and the caption need it (five-digit
  // lengths with their units in the longer languages); it never narrows while it lives, so
  // that it does not jump as the pointer moves.
  const float m = margin();
  float text_w = 0, clear_w = 0, h = 0;
  MeasureText(&text_font_, text_, &text_w, &h);
  MeasureText(&text_font_, clear_caption_, &clear_w, &h);
  const float cross_w = static_cast<float>(RecordAt(kCross).pictures[0].width);
  // The 7.5 margins are 1 left of the clear button, 2 inside it, 3 around the label and 1.5 right
  // of the cross. With margin 5, caption 30, text 250 and cross 15 the sum is 335.5, rounded up to
  // 336. LayoutTextLabel then finds 252.5 pixels of room for the 250 of text, so nothing is
  // shortened.
  float needed = std::ceil(7.5f * m + clear_w + text_w + cross_w + 3);
  // Never wider than the view; past that the text is shortened.
  if (transform_ != nullptr) needed = std::min(needed, std::floor(transform_->device_rect.x1 - transform_->device_rect.x0));
  const float width = panel_rect_.x1 - panel_rect_.x0;
  bool grew = false;
  if (needed > width) {
    // Growing from 350..650 to a width of 336 keeps the centre at 500 and gives 332..668. Rounding
    // x0 down keeps the left edge on a whole pixel.
    const float centre = (panel_rect_.x0 + panel_rect_.x1) * 0.5f;
    panel_rect_.x0 = std::floor(centre - needed * 0.5f);
    panel_rect_.x1 = panel_rect_.x0 + needed;
    grew = true;
  }
  const RectF before = rect_;
  rect_ = panel_rect_;
  SetRepaint();
  const bool first = RecordCount() == 2;
  if (!first) RecordAt(kBackground).rect = RectF{rect_.x0, rect_.y0, rect_.x1 - 1, rect_.y1};

  SkinElement& cross = RecordAt(kCross);
  RectF r;
  r.x1 = rect_.x1 - 1.5f * m;
  r.x0 = r.x1 - static_cast<float>(cross.pictures[0].width);
  r.y0 = rect_.y0 + 1.5f * m;
  r.y1 = r.y0 + static_cast<float>(cross.pictures[0].height);
  cross.rect = r;
  // The tooltip region is replaced just when the button has moved, so repeated layouts of an
  // unchanged bar raise no tooltip events. The old region is removed before the new one is added
  // under the same index.
  if (!(r == close_cache_)) {
    close_cache_ = r;
    RaiseTooltipRemove(tooltip_base_ + 1);
    RaiseTooltipAdd(close_cache_, tooltip_base_ + 1);
  }
  LayoutClearButton(first);
  LayoutTextLabel(dc != nullptr ? dc : dc_, first);
  if (grew) {
    // The wider place is painted as a whole.
    RectF::Union(rect_, before);
    // rect_ holds the union of the old and new places for this call, and goes back to the bar's
    // own place straight after.
    Invalidate();
    rect_ = panel_rect_;
  }
}

void InfoPanelElement::LayoutClearButton(bool first) {
  float w = 0, h = 0;
  MeasureText(&text_font_, clear_caption_, &w, &h);
  const float m = margin();
  const float height = rect_.y1 - rect_.y0;
  RectF r;
  r.x0 = rect_.x0 + m;
  // The button is the text height plus one margin, centred in the bar. In a bar 30 high with text
  // 14 high and margin 5 it runs from 5.5 to 24.5 below the top.
  r.y0 = rect_.y0 + (height - h - m) * 0.5f;
  r.x1 = r.x0 + w + 2 * m + 1;
  r.y1 = r.y0 + h + m;
  SetTextButton(r, u"clear button", first, clear_caption_, &text_font_, str_t());
  if (!(r == clear_cache_)) {
    clear_cache_ = r;
    RaiseTooltipRemove(tooltip_base_);
    RaiseTooltipAdd(clear_cache_, tooltip_base_);
  }
}

// Must run after the cross and the clear button are placed, since the room for the text is
// measured between their rectangles.
void InfoPanelElement::LayoutTextLabel(DrawContext* dc, bool first) {
  const float m = margin();
  const SkinElement* clear = FindButton(u"clear button");
  const float clear_x1 = clear != nullptr ? clear->rect.x1 : rect_.x0;
  // Of the three margins, two lie between the clear button and the text and one before the cross.
  const float room = RecordAt(kCross).rect.x0 - clear_x1 - 3 * m;
  // Just the shortened copy goes into the label; text_ stays whole, so Relayout goes on measuring
  // the full line.
  const str_t shown_text = EllipsizeText(dc, &text_font_, text_, room);
  float w = 0, h = 0;
  MeasureText(&text_font_, shown_text, &w, &h);
  const float height = rect_.y1 - rect_.y0;
  const float x = std::floor(clear_x1 + 2 * m);
  const float y = rect_.y0 + (height - h) * 0.5f;
  SetLabel(shown_text, u"text label", first, &text_font_, x, y, w + 1);
}

// Raises both tooltips again even when the cached rectangles are unchanged. The ones raised by the
// constructor's Relayout reach nobody, because no host can have subscribed to a panel still being
// built.
void InfoPanelElement::Layout(DrawContext* dc) {
  Relayout(dc);
  const SkinElement* clear = FindButton(u"clear button");
  RaiseTooltipRemove(tooltip_base_);
  if (clear != nullptr) RaiseTooltipAdd(clear->rect, tooltip_base_);
  RaiseTooltipRemove(tooltip_base_ + 1);
  RaiseTooltipAdd(RecordAt(kCross).rect, tooltip_base_ + 1);
}

void InfoPanelElement::Refresh() {
  StopAnimationIfSettled();
  SetRepaint();
  Invalidate();
}

// Returning true means the record is dealt with here, which is how a hidden panel draws nothing;
// false leaves the buttons and the label to the button panel.
bool InfoPanelElement::DrawRecord(int32_t index, int32_t, uint8_t alpha) {
  // A pending layout has to run before the record is looked up, because it moves the records and
  // may change the label's text.
  if (needs_relayout_) {
    needs_relayout_ = 0;
    Relayout(dc_);
  }
  const SkinElement& e = RecordAt(index);
  if (!e.visible || !shown_) return true;
  if (index != kBackground) return false;
  // The background is painted at full opacity and skipped in passes with a lower alpha, so it
  // takes no part in fading.
  if (alpha == 255 && dc_ != nullptr && dc_->canvas != nullptr)
    dc_->canvas->DrawRect(&border_pen_, &background_brush_, e.rect);
  return true;
}

bool InfoPanelElement::OnRecordReleased(const PointF* p, uint32_t) {
  if (RecordAt(kCross).rect.Contains(*p)) event_raise(CloseClicked);
  const SkinElement* clear = FindButton(u"clear button");
  if (clear != nullptr && clear->rect.Contains(*p)) event_raise(ClearClicked);
  return false;
}

// SetShown changes just the flag and leaves a pressed record pressed. OnMouseUp and OnMouseMove
// ask here whether a hidden panel still has a press to finish.
bool InfoPanelElement::AnyHeld() const {
  for (const SkinElement& e : records_)
    if (e.pressed) return true;
  return false;
}

// While hidden the panel is not there for the mouse: its buttons would otherwise catch
// clicks on the map at the top centre. A press held when it was hidden still ends here.
bool InfoPanelElement::OnMouseDown(const PointF* p, uint32_t buttons) {
  return shown_ && ButtonPanelElement::OnMouseDown(p, buttons);
}

bool InfoPanelElement::OnMouseUp(const PointF* p, uint32_t buttons) {
  if (!shown_ && !AnyHeld()) return false;
  return ButtonPanelElement::OnMouseUp(p, buttons);
}

bool InfoPanelElement::OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) {
  if (!shown_ && !AnyHeld()) return false;
  return ButtonPanelElement::OnMouseMove(p, buttons, ctrl, shift);
}

void InfoPanelElement::OnDeviceRectChanged(DisplayTransform* transform) {
  // rect_ may still be the union left by an earlier change, so it is first taken back to the bar's
  // own place while a repaint is pending.
  if (NeedsRepaint()) rect_ = panel_rect_;
  const RectF device = transform->device_rect;
  const float w = panel_rect_.x1 - panel_rect_.x0, h = panel_rect_.y1 - panel_rect_.y0;
  panel_rect_.x0 = device.x0 + ((device.x1 - device.x0) - w) * 0.5f;
  panel_rect_.y0 = rect_.y0;
  panel_rect_.x1 = panel_rect_.x0 + w;
  panel_rect_.y1 = panel_rect_.y0 + h;
  // When the view widens from 1000 to 1200, a bar 300 wide moves from 350..650 to 450..750, and
  // rect_ becomes 350..750 so that both places are repainted. The layout at the next paint narrows
  // it to the bar again.
  RectF::Union(rect_, panel_rect_);
  needs_relayout_ = 1;
  Invalidate();
}

void register_info_panel_maker(ElementRegistry& registry) {
  registry.Register(u"INFOPANEL", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (a.transform == nullptr || a.styles == nullptr) return nullptr;
    // The close cross: the row's picture (PNG 221); a panel without it still works.
    std::unique_ptr<Bitmap> cross = a.png_ids.empty() ? nullptr : sunvex::load_png_image(a.png_ids[0]);
    // Both bitmaps end with this function, so the panel must not keep a reference to the picture
    // it is given.
    const Bitmap none;
    return std::make_unique<InfoPanelElement>(*a.styles, a.overlay, cross ? *cross : none, a.first_tooltip(),
                                              a.height + 1, 300.0, 30.0);
  });
}

}  // namespace Pexlor::UI
