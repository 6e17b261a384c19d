/*
 * Keeps a list of records (text buttons, picture buttons, labels, custom areas), draws them and
 * turns pointer events into changes of their look. A pointer handler usually settles a record's
 * running fade with SettleButton and then starts the next one with SetButtonState, which stamps
 * its start and end time. OnTick ends the fades whose time has passed, and Paint reads the same
 * times to blend the old look over the new. Records are addressed by index, and overridable hooks
 * run between the steps, so the code fetches a record again after calling one.
 */
#include "ui/mapwindow/elements/button_panel_element.h"

#include <cmath>
#include <utility>

#include "core/picture_helpers.h"
#include "platform/tick.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {


}  // namespace

// Without a context nothing can be measured, so the text comes back uncut.
str_t EllipsizeText(DrawContext* dc, const Font* font, const str_t& text, float max_width) {
  if (dc == nullptr) return text;
  return sunvex::fit_text_ellipsis(*dc, font, text, max_width);
}

// The picture colours have to be read before the first AddPictureButton, which tints them into the
// bitmaps for good.
ButtonPanelElement::ButtonPanelElement(const StyleSheet& styles, DrawContext* dc, bool animate)
    : dc_(dc), animate_(animate ? 1 : 0), base_tick_(platform::tick_count()) {
  border_pen_.colour = styles.GetColor(u"Border");
  background_brush_.colour = styles.GetColor(u"ControlBkg");
  button_black_ = styles.GetColor(u"ButtonBlack");
  button_white_ = styles.GetColor(u"ButtonWhite");
  button_hover_black_ = styles.GetColor(u"ButtonHoverBlack");
  button_hover_white_ = styles.GetColor(u"ButtonHoverWhite");
  button_pressed_black_ = styles.GetColor(u"ButtonPressedBlack");
  button_pressed_white_ = styles.GetColor(u"ButtonPressedWhite");
  text_brush_normal_ = styles.GetBrush(u"TextButtonNormalBrush");
  text_brush_hover_ = styles.GetBrush(u"TextButtonHoverBrush");
  text_brush_pressed_ = styles.GetBrush(u"TextButtonPressedBrush");
  picture_black_ = styles.GetColor(u"PictureBlack");
  picture_white_ = styles.GetColor(u"PictureWhite");
  picture_hover_black_ = styles.GetColor(u"PictureHoverBlack");
  picture_hover_white_ = styles.GetColor(u"PictureHoverWhite");
  picture_pressed_black_ = styles.GetColor(u"PicturePressedBlack");
  // The map window's sheet keeps the pressed-state white under the hover key as well.
  picture_pressed_white_ = styles.GetColor(u"PictureHoverWhite");
}

ButtonPanelElement::~ButtonPanelElement() = default;

void* ButtonPanelElement::QueryType(int32_t id) {
  return id == element_ids::kButtonPanelElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

// Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
uint32_t ButtonPanelElement::Now() const { return platform::tick_count() - base_tick_; }

bool ButtonPanelElement::AnyFading() const {
  // A busy element runs a change of its own on the ticks: it keeps them until it ends.
  if (busy_) return true;
  for (const SkinElement& r : records_)
    if (r.InTransition()) return true;
  return false;
}

// Do not keep the pointer across AddRecord, whose push_back may move the records; keep the index
// instead.
SkinElement* ButtonPanelElement::FindButton(const str_t& name) {
  const int32_t i = FindIndex(name);
  return i < 0 ? nullptr : &records_[static_cast<size_t>(i)];
}

// With duplicate names the first record wins.
int32_t ButtonPanelElement::FindIndex(const str_t& name) const {
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

// The name is not checked for duplicates. The position in the list also decides the order of
// drawing and, in reverse, who gets a press first.
int32_t ButtonPanelElement::AddRecord(SkinElement record) {
  records_.push_back(std::move(record));
  return static_cast<int32_t>(records_.size() - 1);
}

void ButtonPanelElement::MeasureText(const Font* font, const str_t& text, float* width, float* height) {
  *width = 0;
  *height = 0;
  // The sizes are already 0 here, so callers can compute with them even without a font or canvas.
  if (font == nullptr || dc_ == nullptr || dc_->canvas == nullptr) return;
  dc_->canvas->MeasureText(*font, text.c_str(), static_cast<int32_t>(text.length()), width, height, nullptr);
}

// With `create` a record is added; otherwise the one with this name gets the new rect and caption
// and keeps its font, group and state. Returns the record's index, or -1 when there is none to
// update.
int32_t ButtonPanelElement::SetTextButton(const RectF& rect, const str_t& name, bool create, const str_t& caption,
                                          const Font* font, const str_t& group) {
  const str_t text = EllipsizeText(dc_, font, caption, (rect.x1 - rect.x0) - 2 * margin_);
  float tw, th;
  MeasureText(font, text, &tw, &th);
  RectF r;
  r.x0 = std::floor(rect.x0 + 0.5f);
  r.y0 = std::floor(rect.y0 + 0.5f);
  // The width is added to the already rounded left edge, so the size does not depend on how that
  // edge was rounded: 10.6 to 20.4 becomes 11 to 21, where rounding 20.4 alone would give 20.
  r.x1 = std::floor((rect.x1 - rect.x0) + r.x0 + 0.5f);
  r.y1 = std::floor((rect.y1 - rect.y0) + r.y0 + 0.5f);
  RectF text_rect;
  // Half of the free space goes before the text: in a button from 0 to 100, a text 40 wide starts
  // at 30.
  text_rect.x0 = std::floor(r.x0 + ((r.x1 - r.x0) - tw) * 0.5f + 0.5f);
  text_rect.y0 = std::floor(r.y0 + ((r.y1 - r.y0) - th) * 0.5f + 0.5f);
  text_rect.x1 = std::floor(r.x0 + tw + 0.5f);
  text_rect.y1 = std::floor(r.y0 + th + 0.5f);
  if (create) {
    SkinElement e;
    e.kind = kPanelTextButton;
    e.rect = r;
    e.text_rect = text_rect;
    e.name = name;
    e.caption = text;
    e.font = font;
    e.group = group;
    e.pressable = 1;
    e.checked = 0;
    e.toggle = 0;
    return AddRecord(std::move(e));
  }
  const int32_t i = FindIndex(name);
  if (i < 0) return -1;
  SkinElement& e = RecordAt(i);
  e.rect = r;
  e.text_rect = text_rect;
  e.caption = text;
  return i;
}

// Sets no rect: placing the button is left to the caller, through the returned index or the name.
int32_t ButtonPanelElement::AddPictureButton(const str_t& name, const Bitmap& picture) {
  SkinElement e;
  e.name = name;
  e.kind = kPanelPictureButton;
  e.pressable = 1;
  e.checked = 0;
  e.toggle = 0;
  e.pictures[0] = picture;
  // Both copies are taken before any tinting; otherwise the normal look's colours would be tinted
  // a second time.
  e.pictures[1] = e.pictures[0];
  e.pictures[2] = e.pictures[0];
  sunvex::tint_bitmap32(&e.pictures[0], picture_black_, picture_white_);
  sunvex::tint_bitmap32(&e.pictures[1], picture_hover_black_, picture_hover_white_);
  sunvex::tint_bitmap32(&e.pictures[2], picture_pressed_black_, picture_pressed_white_);
  return AddRecord(std::move(e));
}

int32_t ButtonPanelElement::SetLabel(const str_t& text, const str_t& name, bool create, const Font* font, float x,
                                     float y, float max_width) {
  // Exactly -1 means no limit; any other width cuts the text to fit.
  const str_t shown = max_width == -1.0f ? text : EllipsizeText(dc_, font, text, max_width);
  float w, h;
  MeasureText(font, shown, &w, &h);
  const RectF r{x, y, x + w, y + h};
  if (create) {
    SkinElement e;
    e.kind = kPanelLabel;
    e.is_static = 1;
    e.pressable = 0;
    e.rect = r;
    e.text_rect = r;
    e.name = name;
    e.caption = shown;
    e.font = font;
    return AddRecord(std::move(e));
  }
  const int32_t i = FindIndex(name);
  if (i < 0) return -1;
  SkinElement& e = RecordAt(i);
  e.rect = r;
  e.text_rect = r;
  e.caption = shown;
  return i;
}

// `previous` is the look to fade out from. The caller chooses it, and it need not be the record's
// current state.
void ButtonPanelElement::SetButtonState(int32_t index, int32_t previous, int32_t next, uint32_t duration) {
  SkinElement& e = RecordAt(index);
  // Labels and other static records have no looks to change, except while the element is busy.
  if (e.is_static && !busy_) return;
  // Without animation a change shows at once: the record does not fade, so no tick is asked
  // for and none is left waiting.
  if (!animate_) duration = 0;
  e.anim_start = Now();
  e.anim_end = e.anim_start + duration;
  e.prev_state = previous;
  e.state = next;
  // A fade gets its repaints from OnTick; a change without one has to ask for its repaint here.
  if (animate_ && duration > 0)
    StartAnimationIfRunning();
  else
    needs_repaint_ = 1;
  Invalidate();
}

// Jumps a running fade to its final look. Called before a new change, so that the next fade does
// not start from a half-finished one.
void ButtonPanelElement::SettleButton(int32_t index) {
  SkinElement& e = RecordAt(index);
  if (e.InTransition()) {
    e.prev_state = e.state;
    e.anim_start = 0;
    e.anim_end = 0;
  }
  StopAnimationIfSettled();
}

// Raised for each new fade, also when others are already running.
void ButtonPanelElement::StartAnimationIfRunning() {
  if (AnyFading()) RaiseAnimationStart();
}

void ButtonPanelElement::StopAnimationIfSettled() {
  // While busy_ stays set, AnyFading is true and no stop is raised; a pass of OnTick moves the
  // records on instead, and may come back here through SettleButton.
  if (busy_) OnTick();
  if (animate_ && !AnyFading()) RaiseAnimationStop();
}

void ButtonPanelElement::OnTick() {
  for (int32_t i = 0; i < RecordCount(); ++i) {
    if (!RecordAt(i).InTransition()) continue;
    // Read once, so that the hook and the end test below work with the same time.
    const uint32_t t = Now();
    OnRecordFadeTick(i, t);
    // The hook may have settled or changed the record.
    if (RecordAt(i).InTransition() && t > RecordAt(i).anim_end) SettleButton(i);
    // Also asked for on the tick that settles the record, so that its final look gets painted.
    needs_repaint_ = 1;
    Invalidate();
  }
}

void ButtonPanelElement::Erase(DrawContext* dc) {
  DrawContext* c = dc != nullptr ? dc : dc_;
  // Clears to an alpha of 0, leaving the element's area transparent.
  if (c != nullptr && c->canvas != nullptr) c->canvas->Clear(0x00ffffffu, &rect_);
  needs_repaint_ = 1;
  erase_pending_ = 0;
}

void ButtonPanelElement::Paint(DrawContext* dc, uint32_t flags) {
  // Erase sets needs_repaint_, so it has to run before the flag is cleared; a repaint requested by
  // OnViewChanged comes after the clearing and is kept.
  if (erase_pending_) Erase(dc);
  needs_repaint_ = 0;
  OnViewChanged();
  for (int32_t i = 0; i < RecordCount(); ++i) {
    const SkinElement& e = RecordAt(i);
    const bool fading = e.InTransition();
    uint32_t a = 255;
    if (fading) {
      // A paint that comes after the end is held at the end, where the new look has fully arrived.
      const uint32_t t = std::min(Now(), e.anim_end);
      const uint32_t span = e.anim_end - e.anim_start;
      // For a fade from 1000 to 1200 painted at 1050 this is 50 * 255 / 200 = 63, so the old look
      // is drawn with alpha 192. The product is taken in 64 bits so that it cannot overflow.
      a = t <= e.anim_start ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(t - e.anim_start) * 255) / span);
    }
    const bool old_look_over = animate_ && fading && e.prev_state != e.state;
    const int32_t state = e.state, previous = e.prev_state;
    // The new look is drawn opaque and the old one over it with falling alpha. The caption is held
    // back in the first pass, or the old look's fill would cover it; the second pass draws it on
    // top.
    caption_deferred_ = old_look_over;
    DrawButton(i, state, 255);
    caption_deferred_ = false;
    if (old_look_over) DrawButton(i, previous, static_cast<uint8_t>(255 - a));
  }
}

void ButtonPanelElement::DrawButton(int32_t index, int32_t state, uint8_t alpha) {
  const SkinElement& e = RecordAt(index);
  if (!e.visible) return;
  // A record that the DrawRecord hook reports as drawn skips the built-in looks.
  if (DrawRecord(index, state, alpha)) return;
  switch (e.kind) {
    case kPanelLabel:
      // Text only in the full-strength pass, so that a fainter pass does not draw it over itself.
      if (alpha == 255 && e.font != nullptr && dc_ != nullptr && dc_->canvas != nullptr)
        dc_->canvas->DrawText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()),
                              PointF{e.text_rect.x0, e.text_rect.y0}, 3);
      break;
    case kPanelTextButton:
      DrawTextButton(index, state, alpha);
      break;
    case kPanelPictureButton:
      // State comes before index here, unlike in DrawTextButton; both are int32_t, so the compiler
      // will not notice a swap.
      DrawPictureButton(state, index, alpha);
      break;
    default:
      break;
  }
}

void ButtonPanelElement::DrawTextButton(int32_t index, int32_t state, uint8_t alpha) {
  if (dc_ == nullptr || dc_->canvas == nullptr) return;
  const SkinElement& e = RecordAt(index);
  // A state other than normal or hover gets the pressed brush.
  scratch_brush_ = state == kSkinNormal ? text_brush_normal_ : state == kSkinHover ? text_brush_hover_ : text_brush_pressed_;
  scratch_brush_.colour = with_alpha(scratch_brush_.colour, alpha);
  scratch_brush_.colour2 = with_alpha(scratch_brush_.colour2, alpha);
  // The outline keeps its own alpha, so it does not fade with the fill.
  button_pen_.colour = border_pen_.colour;
  dc_->canvas->DrawRect(&button_pen_, &scratch_brush_, e.rect);
  if (e.font != nullptr && !e.caption.empty() && !caption_deferred_)
    dc_->canvas->DrawText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()),
                          PointF{e.text_rect.x0, e.text_rect.y0}, 3);
}

void ButtonPanelElement::DrawPictureButton(int32_t state, int32_t index, uint8_t alpha) {
  if (dc_ == nullptr || dc_->canvas == nullptr) return;
  const SkinElement& e = RecordAt(index);
  // A checked record shows the pressed picture whatever its state.
  const Bitmap& pic = e.checked || (state != kSkinNormal && state != kSkinHover) ? e.pictures[2]
                      : state == kSkinHover                                     ? e.pictures[1]
                                                                                : e.pictures[0];
  if (pic.pixels == nullptr) return;
  // Sized by the picture, not by the record's rect: the picture is not stretched to fill the
  // button.
  const RectF target{e.rect.x0, e.rect.y0, e.rect.x0 + static_cast<float>(pic.width),
                     e.rect.y0 + static_cast<float>(pic.height)};
  dc_->canvas->DrawBitmap(&pic, target, false, alpha);
}

bool ButtonPanelElement::OnMouseDown(const PointF* p, uint32_t buttons) {
  if (busy_) return false;
  last_press_ = *p;
  if (BeforePress(p, buttons)) return true;
  // Runs from the last record to the first: Paint draws later ones on top, so where records
  // overlap the topmost gets the press.
  for (int32_t i = RecordCount() - 1; i >= 0; --i) {
    SkinElement& e = RecordAt(i);
    if (!e.rect.Contains(*p) || !e.visible || !e.enabled) continue;
    if (e.pressable) {
      OnButtonClick(i);
      SkinElement& r = RecordAt(i);
      // OnMouseMove and OnMouseUp recognise the held button by this flag. The capture raised below
      // is given back in OnMouseUp.
      r.pressed = 1;
      r.state = kSkinPressed;
      needs_repaint_ = 1;
      Invalidate();
      RaiseCapture();
      return true;
    }
    if (e.toggle) {
      // A checked member of a group stays checked when pressed again, so pressing cannot leave the
      // group without a choice.
      if (!e.group.empty() && e.checked) return true;
      e.checked = e.checked ? 0 : 1;
      SettleButton(i);
      SkinElement& r = RecordAt(i);
      SetButtonState(i, r.state, r.checked ? kSkinPressed : kSkinHover, 0);
      const str_t group = RecordAt(i).group;
      if (!group.empty()) {
        // Pressing B while A is checked shows B as pressed at once and lets A fade to normal.
        for (int32_t k = 0; k < RecordCount(); ++k) {
          if (k == i || RecordAt(k).group != group) continue;
          RecordAt(k).checked = 0;
          SetButtonState(k, RecordAt(k).state, kSkinNormal, kSkinFadeMs);
        }
      }
      return true;
    }
  }
  return false;
}

bool ButtonPanelElement::OnMouseUp(const PointF* p, uint32_t buttons) {
  if (busy_) return false;
  for (int32_t i = 0; i < RecordCount(); ++i) {
    const SkinElement& e = RecordAt(i);
    // The pointer's position is not tested: a release anywhere ends the press, and the hook gets
    // the point to judge by.
    if (!e.pressed || !e.visible || !e.enabled || !e.pressable) continue;
    RaiseRelease();
    SettleButton(i);
    // The hook is given no index; `pressed` is cleared only after it, so it can still find the
    // record by that flag.
    OnRecordReleased(p, buttons);
    RecordAt(i).pressed = 0;
    SetButtonState(i, RecordAt(i).state, kSkinNormal, kSkinFadeMs);
    return true;
  }
  return false;
}

bool ButtonPanelElement::OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) {
  if (busy_) return false;
  bool any_held = false;
  // Worked out before the loop, because while one button is held the others must not take the
  // hover look, whatever their place in the list.
  for (const SkinElement& e : records_) any_held = any_held || e.pressed != 0;
  for (int32_t i = 0; i < RecordCount(); ++i) {
    const SkinElement& e = RecordAt(i);
    const bool inside = e.rect.Contains(*p);
    if ((e.pressed && !e.toggle) || e.kind == kPanelCustomArea) {
      // A hook that returns true has handled the move, and the record's look is left alone.
      if (OnRecordMove(i, p, buttons, ctrl, shift)) continue;
      SkinElement& r = RecordAt(i);
      if (r.rect.Contains(*p) && r.pressable && r.enabled) {
        if (r.state != kSkinPressed) {
          SettleButton(i);
          RecordAt(i).state = kSkinPressed;
          needs_repaint_ = 1;
          Invalidate();
        }
      } else if (r.state != kSkinHover) {
        // A held button dragged off its rect fades to the hover look, not to normal; back over it,
        // the branch above shows it pressed at once.
        SettleButton(i);
        SetButtonState(i, kSkinPressed, kSkinHover, kSkinFadeMs);
      }
    } else if (any_held) {
      continue;
    } else if (inside && e.enabled) {
      // This hook runs on moves over an enabled record as well as on presses, so an override must
      // not take a call for a press.
      OnButtonClick(i);
      const SkinElement& r = RecordAt(i);
      // An unchecked toggle already in its hover look keeps its fade: restarting it on every
      // move would keep the animation running while the pointer moves.
      if (r.state != kSkinHover && (!r.toggle || !r.checked)) {
        SettleButton(i);
        SetButtonState(i, RecordAt(i).state, kSkinHover, kSkinFadeMs);
      }
    } else {
      // A checked toggle keeps its look when the pointer is elsewhere, and a record that is
      // neither toggle nor pressable has none to reset.
      if ((e.toggle && e.checked) || (!e.toggle && !e.pressable)) continue;
      if (e.state != kSkinNormal) {
        SettleButton(i);
        SetButtonState(i, kSkinHover, kSkinNormal, kSkinFadeMs);
      }
    }
  }
  // True even when no record was under the pointer.
  return true;
}

bool ButtonPanelElement::OnMouseLeave() {
  for (int32_t i = 0; i < RecordCount(); ++i) {
    const SkinElement& e = RecordAt(i);
    // A held button and a checked toggle keep their looks when the pointer leaves; the release or
    // the next press changes them.
    const bool fade = (e.pressable && e.enabled && !e.pressed && e.state != kSkinNormal) ||
                      (e.toggle && !e.checked && e.state != kSkinNormal);
    if (!fade) continue;
    SettleButton(i);
    SetButtonState(i, RecordAt(i).state, kSkinNormal, kSkinFadeMs);
  }
  AfterMouseLeave();
  return false;
}

}  // namespace Pexlor::UI
