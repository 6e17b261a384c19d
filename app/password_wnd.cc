/*
 * Runs a one-field password dialog. Apart from Enter and Esc, key, text and mouse input goes to
 * the field, and what it leaves unused falls to the skinned dialog. LayoutContent turns the sizes
 * set in OnInit into the box and the field's rectangle. Both ways out wipe the field before ending
 * the dialog; OK first copies its text to password_, which stays until WipePassword or the
 * destructor overwrites it.
 */
#include "app/password_wnd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/toolkit/skin.h"

namespace Pexlor::App {

using sunvex::str_t;

void end_process_now(int32_t code) {
  // _Exit runs no exit handlers and need not write out buffered streams, so without this flush
  // pending output could be lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

PasswordWnd::PasswordWnd() : SkinnedWnd(true, true, str_t(u"password_wnd_header"), true) {
  exit_process = [](int32_t code) { end_process_now(code); };
  field_.SetPassword(true);
}

PasswordWnd::~PasswordWnd() {
  field_.Wipe();
  WipePassword();
}

void PasswordWnd::WipePassword() {
  // The volatile pointer keeps the zeroing from being optimised away; clear alone would reset the
  // length and leave the characters in the buffer.
  volatile char16_t* p = password_.data();
  for (size_t i = 0; i < password_.size(); ++i) p[i] = 0;
  password_.clear();
}

void PasswordWnd::OnInit() {
  edit_height_ = 24.0f;
  slot_height_ = 25.0f;
  inset_ = 1.0f;
  if (platform::WindowSystem* sys = system()) {
    const platform::DcRect r = sys->window_rect(GetHwnd());
    sys->move(GetHwnd(), platform::DcRect{r.left, r.top, r.left + kWidth, r.top + kHeight}, false);
  }
  field_.Wipe();
  field_.font.face = str_t(u"Arial");
  field_.font.size = 16;
  field_.SetMargins(5, 5);
  field_.SetLimit(kMaxLength);
  field_.SetFocus(true);
}

void PasswordWnd::LayoutContent(bool) {
  const RectF c = client_rect();
  const UI::SkinMetrics& mt = metrics();
  const float m = mt.margin, t = mt.title_height, b = mt.button_height;
  frame_rect_.x0 = std::trunc(c.x0 + 2 * m);
  frame_rect_.x1 = std::trunc(c.x1 - 2 * m);
  // A third of the height left between title and buttons goes above the slot, and the box is
  // centred in the slot. With a client height of 125, a title of 26 and buttons of 22, 26 + 52 / 3
  // + 0.5 is 43.8, cut to 43.
  frame_rect_.y0 = std::trunc(c.y0 + t + (c.y1 - c.y0 - t - slot_height_ - b) / 3 + (slot_height_ - edit_height_) * 0.5f);
  frame_rect_.y1 = frame_rect_.y0 + edit_height_;
  edit_rect_ = RectF{frame_rect_.x0 + inset_, frame_rect_.y0 + inset_, frame_rect_.x1 - inset_, frame_rect_.y1 - inset_};
  field_.SetRect(RectF{std::trunc(edit_rect_.x0), std::trunc(edit_rect_.y0), std::trunc(edit_rect_.x1),
                       std::trunc(edit_rect_.y1)});
}

bool PasswordWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  if (index != 0 || back_buffer() == nullptr) return false;
  const Colour border = UI::parse_skin_color(UI::skin_value(str_t(u"DialogBorder")), 255);
  back_buffer()->Clear(border, &frame_rect_);
  return false;
}

void PasswordWnd::OnOK() {
  WipePassword();
  password_ = field_.text();
  field_.Wipe();
  StopAnimationIfSettled();
  EndDialog(0);
}

void PasswordWnd::OnCancel() {
  // Wiped first, because the default exit_process does not return and no destructor would do it.
  field_.Wipe();
  // OK and Cancel both end the dialog with 0, so this flag tells them apart when exit_process is
  // replaced by one that returns.
  cancelled_ = true;
  StopAnimationIfSettled();
  EndDialog(0);
  if (exit_process) exit_process(0);
}

bool PasswordWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown: {
      // Enter acts on the key-down only: a key-up that belongs to a press made in an earlier
      // prompt must not confirm this one. Esc arrives as the cancel command (`OnCancel`).
      if (e.key == platform::kVkReturn) {
        OnOK();
        return true;
      }
      if (e.key == platform::kVkEscape) return false;
      const bool used = field_.OnKeyDown(e.key, e.keys);
      if (used) Invalidate();
      return used;
    }
    case EventKind::kText:
      field_.OnText(e.text);
      Invalidate();
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kMouseMove:
    case EventKind::kButtonUp:
      if (pointer_.OnEvent(*this, system, window, e, {&field_})) return true;
      break;
    case EventKind::kPaint: {
      // The dialog's face first, then the field over it, as a control over its dialog.
      const bool handled = SkinnedWnd::on_event(system, window, e);
      UI::paint_fields_over(e.surface, {&field_});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::App
