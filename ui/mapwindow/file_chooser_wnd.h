// `FileChooserWnd`: the modal skinned dialog in which the user picks a file to open or a
// name to save under (the settings window's pushpin import and export). From the top: the
// folder shown ("Folder:" and its path, cut at the front when it is too long), the folder's
// listing (".." first, except at the root, then the sub-folders with a trailing "/", then
// the files of the chosen filter, as `FileChooserModel::List` orders them), the file name
// field and the filter combo, then OK and Cancel.
//
// A click on a file row puts its name into the field; a double click on a row, or Enter
// after a click or Up and Down in the list, opens a folder (".." goes up) or takes the file.
// Enter and OK otherwise act on the typed text: a folder (absolute, relative to the folder
// shown, or "~") is listed, anything else names the file (the filter's extension added when
// it has none). For opening the file must exist ("file_chooser_not_found"); for saving its
// folder must exist ("file_chooser_no_folder"), and an existing file is replaced only when
// the user confirms it ("file_chooser_replace", OK and Cancel). A folder that cannot be read
// is reported ("file_chooser_unreadable") and the listing stays as it was.
//
// The dialog starts in the folder a chooser was last accepted in by this process, else in the
// user's home folder. OK ends it with 0 (`chosen` holds the path), Cancel, the cross and Esc
// with 1. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/str.h"
#include "ui/mapwindow/file_chooser.h"
#include "ui/toolkit/drop_down_wnd.h"
#include "ui/toolkit/framed_list.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/widget_host_driver.h"

namespace Pexlor::UI {

class FileChooserWnd final : public SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 460;
  static constexpr int32_t kHeight = 420;
  static constexpr const char16_t* kFilterCombo = u"filter combobox";
  // The longest name the field takes (the system's path limit).
  static constexpr size_t kMaxName = 4096;

  // `save`: a name to save under (else a file to open); `title_key` the window's caption.
  FileChooserWnd(FileChooserModel model, bool save, const sunvex::str_t& title_key);
  ~FileChooserWnd() override;

  // Lists `folder` (made absolute and normal); false, with the listing unchanged and the
  // message shown, when it cannot be read.
  bool ShowFolder(const std::string& folder);
  const std::string& folder() const { return folder_; }
  // The rows as shown.
  std::vector<std::string> Rows() const;
  // Opens row `row`: a folder is listed, a file taken.
  void ActivateRow(int32_t row);
  // OK and Enter: the selected row after list input, else the typed text.
  void Accept();
  // Shows the files of filter `index`; saving, a typed name's extension follows.
  void SelectFilter(size_t index);
  // A click on the filter combo: its list drops down under it.
  void OpenDropDown();

  // After OK: the chosen path.
  const std::string& chosen() const { return chosen_; }
  const FileChooserModel& model() const { return model_; }
  TextField& name_field() { return field_; }
  const RectF& field_frame() const { return frame_rect_; }
  // The listing (null before the window is laid out).
  FramedList* list() { return host_ != nullptr ? host_->list() : nullptr; }
  platform::WindowId list_window() const { return list_window_; }
  DropDownWnd& drop_down() { return drop_down_; }

  // Shows a message (default: a message box over the dialog).
  std::function<void(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text)> show_message;
  // Asks whether to replace an existing file (default: a message box with OK and Cancel);
  // true to replace it.
  std::function<bool(const sunvex::str_t& text)> ask_replace;

  // --- SkinnedWnd ---
  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool OnClick(float x, float y, uint32_t keys) override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

 private:
  struct Row {
    std::string name;  // as the folder holds it (bytes)
    bool folder = false;
  };
  void Message(const char16_t* title_key, int32_t kind, const char16_t* text_key, const std::string& subject);
  bool AskReplace(const std::string& name);
  void Fill();
  void ShowFolderText();
  void ShowFilterText();
  void MoveSelection(int32_t delta);
  void Take(const std::string& path);
  void OnItemClicked(int32_t index);
  void OnItemDoubleClicked(int32_t index);
  void OnFilterChosen(int32_t index);
  bool ListEvent(platform::WindowEvent& e);

  FileChooserModel model_;
  bool save_;
  std::string folder_;
  std::vector<Row> rows_;
  std::string chosen_;
  TextField field_;
  UI::FieldPointer pointer_;
  // The last input went to the list (a click or Up and Down), not to the field.
  bool list_active_ = false;
  RectF frame_rect_{0, 0, -1, -1};
  RectF list_rect_{0, 0, -1, -1};
  float label_width_ = 0;
  StyleSheet sheet_;
  std::unique_ptr<Canvas> measure_;
  std::unique_ptr<FramedListHost> host_;
  std::unique_ptr<WidgetHostDriver> driver_;
  platform::WindowId list_window_ = 0;
  DropDownWnd drop_down_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The list's child window: its events go to the driver, keys to the dialog.
  struct ListHandler final : platform::WindowHandler {
    FileChooserWnd* owner = nullptr;
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
      return owner->ListEvent(e);
    }
  } list_handler_;
};

// The folder a chooser starts in: where one was last accepted in this process when that is
// still a folder, else the home folder.
std::string file_chooser_start_folder();

// Runs the chooser of pushpin files (KML and KMZ) modally over `owner`: the chosen path, or
// empty when the user cancelled.
sunvex::str_t run_pushpin_file_chooser(platform::WindowSystem& system, platform::WindowId owner, bool save);

}  // namespace Pexlor::UI
