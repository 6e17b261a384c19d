// `PasswordWnd`: the modal prompt for the password of a protected map document, a skinned
// dialog (close cross, OK and Cancel, the caption "password_wnd_header") of 250 x 125
// pixels holding one password field: a box drawn in the dialog's border colour at
// (10, 43)-(240, 67) and the field one pixel inside it, at (11, 44), 228 x 22, with a
// 16-pixel "Arial", 5-pixel margins and at most 100 characters. Enter in the field is OK,
// Esc is Cancel.
//
// OK takes the typed text as the password (the field is wiped) and ends the dialog with 0.
// Cancel, the cross or Esc ends the dialog with 0 and then the whole process with exit code
// 0 at once (`exit_process`), so that nothing of the window tree is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/point_rect.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/text_field.h"

namespace Pexlor::App {

class PasswordWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 250;
  static constexpr int32_t kHeight = 125;
  static constexpr size_t kMaxLength = 100;

  PasswordWnd();
  // Wipes the field and the password.
  ~PasswordWnd() override;

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // The text OK took; `WipePassword` overwrites it once it has been used.
  const std::u16string& GetPassword() const { return password_; }
  void WipePassword();
  bool cancelled() const { return cancelled_; }

  UI::TextField& field() { return field_; }
  const RectF& frame_rect() const { return frame_rect_; }
  const RectF& edit_rect() const { return edit_rect_; }

  // How Cancel ends the process (by default at once, running no destructor).
  std::function<void(int32_t code)> exit_process;

 private:
  RectF frame_rect_{0, 0, -1, -1};
  RectF edit_rect_{0, 0, -1, -1};
  float edit_height_ = 24.0f;
  float slot_height_ = 25.0f;
  float inset_ = 1.0f;
  UI::TextField field_;
  std::u16string password_;
  bool cancelled_ = false;
  UI::FieldPointer pointer_;
};

// Ends the process at once with `code`, after flushing the standard streams: no destructor
// runs and nothing is saved.
[[noreturn]] void end_process_now(int32_t code);

}  // namespace Pexlor::App
