// `PrintWnd`: the small modal window behind the upper panel's print button: three check
// boxes for the legend and a "Print" button. The map window opens it through the program's
// dialog interface; before each opening its job makes a fresh printer device (so every
// opening prints through a new device, and the previous one, closed or left open by a
// failed print, goes then).
//
// A skinned dialog with the close cross and no OK or Cancel, caption "print_wnd_header",
// 32 pixels wider than the dialog it is made as. The check boxes "check button 0" ("print
// legend", on), "check button 1" ("print legend separate", off) and "check button 2" ("add
// only active legend layers", on) at (15, 45 + 20 i), set to those states at every layout;
// while the first is off the other two cannot be changed (the window is wider where their
// texts need it). The "print button", 28 high and 64 wide or as wide as its text needs, is
// centred below them; Enter presses it. Printing tells the job: legend = box 0, legend on the map page = not
// box 1, all layers = not box 2; a print that fails shows why in a message box and the
// window stays with the user's choices (its boxes, and the file chosen in the print dialog,
// offered again), so that the print can be tried again; a print that is done, or whose
// dialog or writing was cancelled, closes the window. A device or a pipe is written without
// holding the window (ui/mapwindow/output_progress_wnd.h).
//
// The job's print dialog is `PrintSetupWnd` over this window, offering "<map name>.pdf" in
// the home folder on the paper and at the resolution of the last print (kept in the shared
// settings, written back at the end of the run). The PDF is titled with the map's name.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/print_job.h"
#include "app/print_setup_wnd.h"
#include "core/str.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::App {

class PrintWnd final : public UI::SkinnedWnd {
 public:
  static constexpr float kCheckLeft = 15;
  static constexpr float kFirstCheckTop = 45;
  static constexpr float kRowStep = 20;
  static constexpr float kButtonWidth = 64;
  static constexpr float kButtonHeight = 28;
  // How much wider than the dialog's template the window becomes.
  static constexpr int32_t kExtraWidth = 32;
  // A check box's tick and the margin before its text.
  static constexpr float kBoxRoom = 18;

  PrintWnd();
  ~PrintWnd() override;

  void LayoutContent(bool first) override;
  platform::WindowId GetHwnd() override { return SkinnedWnd::GetHwnd(); }
  void OnCancel() override;
  void OnInit() override;
  bool OnMouseDown(float x, float y, uint32_t keys) override;
  bool OnClick(float x, float y, uint32_t keys) override;
  // Enter prints.
  sunvex::str_t DefaultButton() const override { return sunvex::str_t(u"print button"); }

  // The job of the box states (see the file comment), then the window closes.
  void OnPrint();

  void SetHost(UI::MapHost* host) { host_ = host; }
  UI::MapHost* host() const { return host_; }
  PrintJob& job() { return job_; }
  // The default target (without a dialog) or the print dialog's choice (null: cancelled).
  std::unique_ptr<PageTarget> ChooseTarget(bool show_dialog);

  // How a failed print's reason is shown (tests replace it); by default a modal error box
  // over the window.
  std::function<void(const sunvex::str_t& text)> show_message;
  // Called with every print dialog before it runs (tests drive it).
  std::function<void(PrintSetupWnd&)> on_setup;

 private:
  // The target with the viewer's way of writing a device or a pipe.
  std::unique_ptr<PageTarget> WithProgress(std::unique_ptr<PdfPageTarget> target);
  bool Checked(int32_t index);
  bool Inside(int32_t index, float x, float y);

  UI::MapHost* host_ = nullptr;
  std::vector<sunvex::str_t> keys_;
  PrintJob job_;
  // The file the print dialog chose in this opening (empty: the default one).
  std::string chosen_path_;
};

}  // namespace Pexlor::App
