// `PinSelectWnd`: the modal window ("bookmark_wnd_select_pin") in which the pushpin edit
// window's pin button lets the user pick one of the ten pushpin symbols. 280 x 360 pixels:
// the "widget panel" holds a pin list (`PinListHost`, a child window of the dialog) with
// the pictures in symbol order, the current symbol preselected. A click on a picture picks
// it and ends the window with 0 (OK does the same with the selection); Cancel, the cross
// and Esc end it with 1. The wheel over the list scrolls it; a scroll-bar drag goes on
// outside the panel (the list holds the pointer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "ui/toolkit/pin_list.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/widget_host_driver.h"

namespace Pexlor::Pushpins {

class PinSelectWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 280;
  static constexpr float kContentHeight = 280;

  PinSelectWnd();
  ~PinSelectWnd() override;

  // Before a run: the pictures (not owned, in symbol order) and the current symbol.
  void SetPictures(std::vector<const Bitmap*> pictures) { pictures_ = std::move(pictures); }
  // In: the current symbol, preselected; out (after 0): the picked one.
  int32_t selected = 0;

  void LayoutContent(bool first) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  UI::PinList* list() { return host_ ? host_->list() : nullptr; }
  platform::WindowId list_window() const { return list_window_; }

 private:
  void OnItemClicked(int32_t index);

  std::vector<const Bitmap*> pictures_;
  UI::StyleSheet sheet_;
  std::unique_ptr<UI::PinListHost> host_;
  std::unique_ptr<UI::WidgetHostDriver> driver_;
  platform::WindowId list_window_ = 0;
  bool ending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The child window's handler: the driver.
  struct ListHandler final : platform::WindowHandler {
    PinSelectWnd* owner = nullptr;
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
      return owner->driver_ != nullptr && owner->driver_->HandleEvent(e);
    }
  } list_handler_;
};

}  // namespace Pexlor::Pushpins
