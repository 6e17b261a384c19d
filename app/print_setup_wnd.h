// `PrintSetupWnd`: the print dialog of this system. It chooses where and how a print goes:
// the output file (a PDF, "<map name>.pdf" in the home folder at first), the paper (A4 or
// Letter) and the resolution (150, 300 or 600 dpi; those of the last print, kept in the
// shared settings, else A4 and 300).
//
// A skinned dialog (close cross, OK and Cancel, the caption "print_setup_header") of
// 360 x 200 pixels (wider where the labels of the language need it; the labels' column is
// as wide as the widest of them): the label "file label" beside the field framed by "file panel" (at most
// 1024 characters), the label "paper label" with the radio buttons "a4 radio" and "letter
// radio", the label "dpi label" with "dpi 150", "dpi 300" and "dpi 600". On OK the typed
// name is resolved (`resolve_print_path`: a relative name in the home folder, ".pdf" added
// to a name without an extension). An empty name, the name of a folder, a folder where no
// document can be made (missing, not writable) and an existing name that is no ordinary
// file are told in the user's words (`show_error`) before anything is asked or written, and
// the dialog stays with every choice, the keyboard back in the field; an existing ordinary
// file is replaced only when the user agrees (`confirm_replace`, which names it; else the
// dialog stays), and the window ends with 0 with `settings` holding the choice. Cancel, Esc
// and the cross end it with 1.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/page_target.h"
#include "core/point_rect.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/text_field.h"

namespace Pexlor::App {

class PrintSetupWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 360;
  static constexpr int32_t kHeight = 200;
  static constexpr size_t kMaxPath = 1024;

  explicit PrintSetupWnd(PrintSettings initial);
  ~PrintSetupWnd() override;

  void LayoutContent(bool first) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // The choice (after OK), or the initial settings.
  const PrintSettings& settings() const { return settings_; }
  UI::TextField& file_field() { return field_; }
  // The folder relative names are resolved in (the home folder; tests set their own).
  void set_home(std::string home) { home_ = std::move(home); }

  // Asks whether the existing file `path` may be replaced (default: a question box over
  // the dialog, "print_setup_replace" with the file's name); tests replace it.
  std::function<bool(const std::string& path)> confirm_replace;
  // Whether a document can be made beside `path`: 0, or the system's error number
  // (default `probe_print_folder`).
  std::function<int(const std::string& path)> probe_folder;
  // Tells why the chosen file cannot be written (default: an error box over the dialog).
  std::function<void(const sunvex::str_t& text)> show_error;

 private:
  // The labels' column: as wide as the widest label of the language with a margin either side, at least 80.
  float LabelWidth();
  // Tells what is wrong with the name (`show_error`) and gives the keyboard back to the field.
  void TellAndStay(const sunvex::str_t& text);
  PrintSettings settings_;
  std::string home_;
  UI::TextField field_;
  UI::FieldPointer pointer_;
};

}  // namespace Pexlor::App
