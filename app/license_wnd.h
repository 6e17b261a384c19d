// `LicenseWnd`: the modal licence-agreement window that the about window's licence link
// opens. It shows the program's HTML resource "RU_LICENSE" when Russian is the current
// language (index 1 of the language table), else "LICENSE", in an HTML panel with OK. The
// text scrolls by dragging, by the wheel (one notch of 120 moves it 120 pixels), by the
// arrow keys (20 pixels), by Page Up and Page Down (the panel's height less 20), and to its
// start and end by Home and End. Links in it do nothing. OK ends it with `kIdOk`; the cross
// and Escape with `kIdCancel`.
//
// A skinned dialog of 600 x 500 pixels with the caption "license_wnd_header".
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cards/html_panel.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::App {

class LicenseWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 600;
  static constexpr int32_t kHeight = 500;
  static constexpr int32_t kIdOk = 1;
  static constexpr int32_t kIdCancel = 2;
  static constexpr int32_t kLineStep = 20;

  LicenseWnd();
  // The same window over `text` in place of the built-in agreement.
  explicit LicenseWnd(std::u16string_view text);
  ~LicenseWnd() override;

  // The resource name for a language index.
  static const char* ResourceName(uint32_t language_index);

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool OnMouseDown(float x, float y, uint32_t keys) override;
  void OnPointerMove(float x, float y, uint32_t keys) override;
  bool OnClick(float x, float y, uint32_t keys) override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  HtmlPanel& panel() { return panel_; }
  const std::u16string& text() const { return text_; }

 private:
  void OnRefreshed(HtmlPanel*);
  void SetUp();
  bool InPanel(float x, float y);
  PointF Relative(float x, float y);
  float PanelHeight();

  HtmlPanel panel_;
  std::u16string text_;
  bool captured_ = false;
  platform::WindowId previous_capture_ = 0;
  float panel_top_ = 0;
};

}  // namespace Pexlor::App
