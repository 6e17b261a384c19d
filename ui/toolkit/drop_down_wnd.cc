/*
 * Runs a pop-up list window from opening to choice. Open checks the reopen delay, creates the
 * window on first use, then fills, measures, places and shows the list and takes the focus.
 * Creation comes in two halves: Create asks the window system for a window, and the kCreate event
 * leads to OnCreate, which builds the style sheet, the host and the driver. After that on_event
 * either acts on an event itself or passes it to the driver. A choice by Enter or left release
 * raises item_chosen first and hides second, while a cancel or a focus loss only hides.
 */
#include "ui/toolkit/drop_down_wnd.h"

#include <algorithm>
#include <cmath>

#include "draw/agg_canvas.h"
#include "platform/tick.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {

Font arial(Colour colour, float size) {
  Font f;
  f.face = sunvex::str_t(u"Arial");
  f.colour = colour;
  f.size = size;
  f.halo = 0;
  return f;
}

// A measured size as a whole number, kept to a range no screen needs more of.
int64_t whole(float v) {
  // Written as a negated test so that NaN gives 0 as well. Fractions are cut, so 15.4 becomes 15.
  if (!(v > 0)) return 0;
  return static_cast<int64_t>(std::min(v, 1e7f));
}

int32_t clamp_non_negative(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

}  // namespace

DropDownWnd::DropDownWnd(std::unique_ptr<Canvas> canvas, WidgetHost::BufferFactory buffers)
    : canvas_(std::move(canvas)), buffers_(std::move(buffers)) {
  if (canvas_ == nullptr) canvas_.reset(create_canvas(false, 1, 1, false));
  item_font_.size = 12.5f;
  second_font_.size = 12.5f;
}

DropDownWnd::~DropDownWnd() {
  // system_ is cleared before destroy_window, so an event that arrives during destruction and
  // reaches HideAfterChoice finds null and returns.
  if (system_ != nullptr && system_->is_window(window_)) {
    platform::WindowSystem* system = system_;
    system_ = nullptr;
    system->destroy_window(window_);
  }
  // The driver was built over the host, so it goes first. The host is released here by hand
  // because style_ is declared after host_ and would otherwise be destroyed before it, while the
  // framed list still points to the sheet.
  driver_.reset();
  host_.reset();
}

void DropDownWnd::LoadSkinValues() {
  margin_ = 5.0f;
  for (Font* f : {&item_font_, &second_font_}) {
    f->colour = UI::skin_colour(u"DialogFont");
    f->size = 12.5f;
  }
}

bool DropDownWnd::Create(platform::WindowSystem& system, platform::WindowId owner, const platform::DcRect& rect) {
  // window_ is set by OnCreate during create_window, not from the returned id, so the kCreate
  // event has to arrive before that call returns.
  if (system_ != nullptr && system_->is_window(window_)) return false;
  LoadSkinValues();
  system_ = &system;
  owner_ = owner;
  window_ = 0;
  platform::WindowOptions options;
  options.flags = platform::kWindowPopup | platform::kWindowDoubleClicks;
  options.owner = owner;
  options.rect = rect;
  return system.create_window(options, this) != 0 && host_ != nullptr;
}

// Copies item_font_, second_font_ and the border, page and odd-row members into the sheet, so
// LoadSkinValues and the assignments in OnCreate must come first. "PenInfo1" and "BrushInfo1"
// dress row 0 yet use the odd colour: the skin's odd and even count rows from 1.
void DropDownWnd::BuildStyleSheet() {
  style_.SizeAt(u"BaseSize") = 5;
  style_.SizeAt(u"RoundSize") = 0;
  style_.SetPen(u"PenBase", Pen::Solid(0xff829f83));
  style_.BrushAt(u"BrushBase") = Brush::Solid(0xffa3e5aa);
  style_.SetPen(u"PenPageBg", page_pen_);
  style_.BrushAt(u"BrushPageBg") = page_brush_;
  style_.FontAt(u"FontInfo1") = item_font_;
  style_.SetPen(u"PenInfo1", Pen::Solid(UI::skin_colour(u"OddStringBkg")));
  style_.BrushAt(u"BrushInfo1") = Brush::Solid(UI::skin_colour(u"OddStringBkg"));
  style_.FontAt(u"FontInfo2") = second_font_;
  style_.SetPen(u"PenInfo2", Pen::Solid(UI::skin_colour(u"EvenStringBkg")));
  style_.BrushAt(u"BrushInfo2") = Brush::Solid(UI::skin_colour(u"EvenStringBkg"));
  style_.FontAt(u"FontNav") = arial(0xff3232c8, 10.0f);
  style_.SetPen(u"PenNav", border_pen_);
  style_.BrushAt(u"BrushNav") = odd_brush_;
  style_.FontAt(u"FontNavBase") = arial(0xff005096, item_font_.size);
  style_.SetPen(u"PenNavBase", Pen::Solid(0xff02bec8));
  style_.BrushAt(u"BrushNavBase") = odd_brush_;
  Font title = arial(0xff00781e, item_font_.size);
  title.h_align = 1;
  title.v_align = 1;
  style_.FontAt(u"FontTitle") = title;
  Font selected = item_font_;
  selected.colour = UI::skin_colour(u"SelectedFont");
  style_.FontAt(u"FontSel") = selected;
  style_.SetPen(u"PenSel", Pen::Solid(UI::skin_colour(u"SelectedStringBkg")));
  style_.BrushAt(u"BrushSel") = Brush::Solid(UI::skin_colour(u"SelectedStringBkg"));
}

void DropDownWnd::OnCreate(platform::WindowSystem& system, platform::WindowId window) {
  system_ = &system;
  window_ = window;
  border_pen_ = Pen::Solid(UI::skin_colour(u"Border"));
  page_pen_ = Pen::Solid(UI::skin_colour(u"TabWidgetBkg"));
  page_brush_ = Brush::Solid(UI::skin_colour(u"TabWidgetBkg"));
  odd_brush_ = Brush::Solid(UI::skin_colour(u"OddStringBkg"));
  BuildStyleSheet();
  const platform::DcRect client = system.client_rect(window);
  const PointF size{static_cast<float>(client.right - client.left), static_cast<float>(client.bottom - client.top)};
  // The old driver must not outlive the host it was built over, which the next line replaces.
  driver_.reset();
  host_ = std::make_unique<FramedListHost>(RectF{0, 0, size.x, size.y}, style_, canvas_.get(), size, buffers_);
  host_->set_auto_size(0, 0);
  host_->LayoutChildren();
  host_->SetVisible(1);
  driver_ = std::make_unique<WidgetHostDriver>(system, window, *host_);
}

// With margin 5, a widest text of 80.6 gives 10 + 80 + 1 = 91, and two texts 15.4 high give 2 *
// (15 + 12) + 3 = 57. No texts give 11 by 3. The 3 matches the pixels lost around the inner list:
// one at the host's bottom, one above and one below inside the panel. Until LoadSkinValues has
// run, margin_ counts as 0.
platform::DcRect DropDownWnd::MeasureItems(const std::vector<sunvex::str_t>& texts) {
  Font f = item_font_;
  f.size = 13.0f;
  int64_t w_max = 0, h_sum = 0;
  for (const sunvex::str_t& text : texts) {
    float w = 0, h = 0;
    canvas_->MeasureText(f, text.c_str(), text.length(), &w, &h, nullptr);
    w_max = std::max(w_max, whole(w));
    // The sum stops at INT32_MAX on each turn, so a very long list cannot overflow it.
    h_sum = std::min<int64_t>(h_sum + whole(h) + kRowPadding, INT32_MAX);
  }
  const double width = std::trunc(2.0 * margin_ + static_cast<double>(w_max) + 1);
  return {0, 0, clamp_non_negative(static_cast<int64_t>(std::min(width, 2e9))), clamp_non_negative(h_sum + kListPadding)};
}

void DropDownWnd::SetItems(const std::vector<sunvex::str_t>& texts) {
  FramedList* l = list();
  if (l == nullptr) return;
  // Clear sets the mark to -1, so SetSelected(0) below counts as a change even if row 0 was marked
  // before.
  l->Clear();
  for (const sunvex::str_t& text : texts) host_->AddItem(text);
  l->SetSelected(0);
  host_->Redraw();
  if (system_ != nullptr) system_->invalidate(window_, nullptr, true);
}

// Hidden by a focus loss at tick 1000, the list is refused at 1150 and allowed at 1151.
bool DropDownWnd::CanReopen() const { return platform::tick_count() - last_hide_tick_ >= kReopenDelayMs; }

// The owner must be the same on every call: owner_ is stored only when the window is created, and
// later calls convert the button's position through it.
bool DropDownWnd::Open(platform::WindowSystem& system, platform::WindowId owner,
                       const std::vector<sunvex::str_t>& texts, const platform::DcRect& button) {
  if (!CanReopen()) return false;
  if (system_ == nullptr || !system_->is_window(window_)) {
    // A 1 x 1 window at the button's bottom left corner is enough here, since the real size is
    // known only after measuring.
    const platform::DcPoint at = system.to_screen(owner, {button.left, button.bottom});
    if (!Create(system, owner, {at.x, at.y, at.x + 1, at.y + 1})) return false;
  }
  SetItems(texts);
  // Measured after Create, which loads the margin and the font. A needed width of 91 under a
  // button 120 wide gives 120.
  const platform::DcRect need = MeasureItems(texts);
  const int32_t width = std::max(need.right, button.right - button.left);
  // Below the button, or above it where the screen's bottom edge would cut the list; never
  // longer than the room there (the list scrolls).
  const platform::DcPoint at = system.to_screen(owner_, {button.left, button.top});
  const platform::DcRect anchor{at.x, at.y, at.x + (button.right - button.left), at.y + (button.bottom - button.top)};
  const platform::DcRect area =
      system.popup_area({anchor.left + (anchor.right - anchor.left) / 2, anchor.top + (anchor.bottom - anchor.top) / 2});
  // Moved before it is shown, so the list does not appear at its former place or size.
  system.move(window_, platform::place_drop_down(anchor, {width, need.bottom}, area), true);
  system.show(window_, true);
  system.set_focus(window_);
  return true;
}

void DropDownWnd::HideAfterChoice() {
  if (system_ == nullptr) return;
  system_->show(window_, false);
  // A hidden window keeps no focus: it goes back to the owner, as it would on a display.
  // That is no focus loss of the user's making, so the reopen delay does not start.
  if (system_->focus() == window_ && system_->is_window(owner_)) {
    // set_focus makes this window lose the focus, and the kKillFocus handler stamps
    // last_hide_tick_. Putting the old value back lets the list reopen at once after a choice.
    const uint32_t kept = last_hide_tick_;
    system_->set_focus(owner_);
    last_hide_tick_ = kept;
  }
}

void DropDownWnd::MoveMark(int32_t step) {
  FramedList* l = list();
  if (l == nullptr || l->ItemCount() <= 0) return;
  const int32_t n = l->ItemCount();
  const int32_t now = l->GetSelected();
  // In 20 rows, a step of 8 from row 3 goes to 11 and from row 15 stops at 19. With no mark, a
  // step down starts at the first row and a step up at the last.
  const int32_t to = now < 0 ? (step > 0 ? 0 : n - 1) : std::clamp(now + step, 0, n - 1);
  if (to == now) return;
  l->SetSelected(to);
  // Keep the marked row in view when the list scrolls.
  if (ItemList* inner = l->InnerList()) {
    const RectF r = inner->GetRect();
    const int64_t row = 2 * static_cast<int64_t>(inner->RowUnit());
    const int64_t top = row * to, view = static_cast<int64_t>(r.y1 - r.y0);
    const int64_t pos = inner->GetScrollPos();
    // Scrolls no further than needed. With rows 24 high, a view of 100 and position 0, row 5 spans
    // 120 to 144, so the position becomes 44 and the row ends at the lower edge.
    if (top < pos) {
      inner->SetScrollPos(static_cast<int32_t>(top));
    } else if (view > 0 && top + row > pos + view) {
      inner->SetScrollPos(static_cast<int32_t>(std::min<int64_t>(top + row - view, INT32_MAX)));
    }
  }
  if (system_ != nullptr) system_->invalidate(window_);
}

bool DropDownWnd::OnKeyDown(const platform::WindowEvent& e) {
  FramedList* l = list();
  switch (e.key) {
    case platform::kVkDown: MoveMark(1); break;
    case platform::kVkUp: MoveMark(-1); break;
    case platform::kVkPageDown: MoveMark(kPageRows); break;
    case platform::kVkPageUp: MoveMark(-kPageRows); break;
    // Half the integer range goes past either end of the list, yet adding the current row to it
    // cannot overflow.
    case platform::kVkHome: MoveMark(INT32_MIN / 2); break;
    case platform::kVkEnd: MoveMark(INT32_MAX / 2); break;
    case platform::kVkReturn:
      // Enter takes the marked row, as a release over it would.
      if (e.repeat) break;
      // Subscribers run while the list is still shown. They must not destroy this object, because
      // HideAfterChoice uses its members afterwards.
      event_raise(item_chosen, l != nullptr ? l->GetSelected() : -1);
      HideAfterChoice();
      break;
    default:
      // Escape closes on the cancel that follows its key-down: acting on the key-down too
      // would hand that cancel to the owner, and a dialog would close with its list.
      break;
  }
  // The list holds the focus: no key of the user's reaches the window under it.
  return true;
}

bool DropDownWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kCreate:
      OnCreate(system, window);
      return true;
    case EventKind::kDestroy:
      // The driver belongs to this window id and goes with it. The host stays, so list() still
      // answers.
      driver_.reset();
      if (window == window_) window_ = 0;
      return true;
    case EventKind::kEraseBackground:
    case EventKind::kMouseLeave:
      return true;
    case EventKind::kKillFocus:
      system.show(window, false);
      last_hide_tick_ = platform::tick_count();
      return true;
    case EventKind::kKeyDown:
      return OnKeyDown(e);
    case EventKind::kKeyUp:
    case EventKind::kText:
    case EventKind::kDefault:
      return true;
    case EventKind::kCancel:
      // Escape puts the list away and keeps the owner's choice as it was.
      HideAfterChoice();
      return true;
    case EventKind::kButtonUp: {
      if (e.button != platform::MouseButton::kLeft) return false;
      // The driver sees the release first, so a selection it changes is already in place when
      // GetSelected is read.
      if (driver_ != nullptr) driver_->HandleEvent(e);
      FramedList* l = list();
      event_raise(item_chosen, l != nullptr ? l->GetSelected() : -1);
      HideAfterChoice();
      return true;
    }
    default:
      return driver_ != nullptr && driver_->HandleEvent(e);
  }
}

}  // namespace Pexlor::UI
