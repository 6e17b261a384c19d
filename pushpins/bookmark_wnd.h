// `BookmarkWnd`: the modal pushpin edit window ("bookmark_wnd_header"), 350 x 345 pixels.
// The user names and describes a pushpin (two text fields of at most 255 characters, the
// description over several lines: Enter breaks the line there, in the name it is OK; Tab
// moves between the two)
// and picks its symbol with the 80 x 80 "pin button", which opens the symbol chooser
// (`PinSelectWnd`). For an existing pushpin the "delete button" asks for its deletion.
//
// The window never writes the table: it leaves name, description, symbol and the delete
// request in its members; the map window stores them. Results: 0 after OK, 1 after Cancel,
// the cross or Esc, and 1 after "delete button" with `delete_requested` set. Cancel keeps a
// symbol picked in the chooser in the member (the caller stores nothing then).
//
// It holds the ten pushpin symbols (`PinSet`) that the store, the chooser and the map
// window use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/str.h"
#include "map/map_object.h"
#include "pushpins/pin_select_wnd.h"
#include "pushpins/pin_set.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/text_field.h"

namespace Pexlor::Pushpins {

class BookmarkWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 350;
  static constexpr size_t kMaxLength = 255;
  static constexpr float kRowHeight = 90;
  static constexpr float kPinColumn = 90;
  static constexpr float kEditHeight = 28;
  static constexpr float kDeleteWidth = 80;
  static constexpr float kDescriptionHeight = 175;
  static constexpr float kInset = 2;

  BookmarkWnd();
  ~BookmarkWnd() override;

  // Clears the delete request and keeps the row; starts from empty texts and symbol 8.
  // With a map and a row of 0 or more, reads the pushpin (`ReadPushpin`): false when it
  // cannot be read (deleted, or never there), and the texts stay empty.
  bool LoadPushpin(int32_t row, MapObject* map);
  // Name, description and symbol of the live row in the map's first pushpin layer; false
  // for a missing layer or row. A value of another type leaves its member as it was.
  bool ReadPushpin(MapObject* map, int32_t row);

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool OnClick(float x, float y, uint32_t keys) override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  const PinSet& pins() const { return pins_; }
  PinSelectWnd& chooser() { return chooser_; }
  // How the chooser is run (tests replace it); by default modally over this window.
  std::function<int32_t(PinSelectWnd&)> run_chooser;

  sunvex::str_t name;
  sunvex::str_t description;
  int32_t symbol = kDefaultPin;
  int32_t row = -1;
  bool delete_requested = false;

  UI::TextField& name_field() { return fields_[0]; }
  UI::TextField& description_field() { return fields_[1]; }
  int32_t focused_field() const { return focus_; }

 private:
  void Focus(int32_t index);

  PinSet pins_;
  PinSelectWnd chooser_;
  UI::TextField fields_[2];
  RectF panels_[2] = {RectF{0, 0, -1, -1}, RectF{0, 0, -1, -1}};
  int32_t focus_ = 0;
  UI::FieldPointer pointer_;
};

}  // namespace Pexlor::Pushpins
