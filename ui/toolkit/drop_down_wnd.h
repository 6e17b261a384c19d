// `DropDownWnd`: the skinned pop-up list that stands in for a combo box's list (the left
// panel's custom-search selector, the drop-down fields of the settings window). It is a
// plain pop-up window holding one `FramedListHost` (ui/toolkit/framed_list.h) with a style
// sheet of its own built from the skin. It raises `item_chosen` with the selected index
// when the left button is released over it (wherever the release lands, so a release
// outside the rows chooses the current selection) and hides; it hides without raising
// anything when it loses the keyboard focus.
//
// It holds the keyboard focus while it shows, and answers the keys as a list: Down and Up
// move the mark one row (Page Down and Page Up by `kPageRows`, Home and End to the ends),
// Enter raises `item_chosen` with the marked row and hides, Escape (its cancel) hides without
// raising anything, so the owner keeps its choice. Each hides by handing the focus back to
// the owner; no key reaches the owner while the list shows.
//
// The owner creates it once and keeps it; the window is only ever hidden. Reopening (the
// owner's button pressed again) is refused while fewer than 151 ms have passed since a
// focus loss hid it: the press on the owner's button that took the focus away must not
// open the list again at once. `Open` does what an owner does each time: the reopen test,
// `SetItems`, `MeasureItems`, placing the list under the button (at least as wide as the
// button; above it where the screen's work area has no room below, and never longer than
// the room on its side, the list scrolling instead), showing it and giving it the focus.
//
// The window's mouse input, sizing, painting and capture go through a `WidgetHostDriver`,
// which paints the host straight onto the window. Texts are measured on a canvas of the
// drop-down's own (a 1 x 1 screen-compatible canvas unless the creator gives one).
//
// The style sheet ("BaseSize" 5, "RoundSize" 0: a plain frame):
//   "PenBase" / "BrushBase"      solid 0xff829f83 / 0xffa3e5aa
//   "PenPageBg" / "BrushPageBg"  skin "TabWidgetBkg"
//   "FontInfo1", "FontInfo2"     skin "DialogFont", size 12.5
//   "PenInfo1" / "BrushInfo1"    skin "OddStringBkg"; "PenInfo2" / "BrushInfo2" skin "EvenStringBkg"
//   "FontNav"                    Arial 0xff3232c8, size 10
//   "PenNav" / "BrushNav"        skin "Border" / skin "OddStringBkg"
//   "FontNavBase"                Arial 0xff005096, item size; "PenNavBase" 0xff02bec8; "BrushNavBase" as "BrushNav"
//   "FontTitle"                  Arial 0xff00781e, item size, centred both ways
//   "FontSel"                    the item font in skin "SelectedFont"
//   "PenSel" / "BrushSel"        skin "SelectedStringBkg"
// Skin colours are read opaque; fonts without a halo.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/canvas.h"
#include "core/delegate.h"
#include "core/event.h"
#include "core/str.h"
#include "draw/draw_records.h"
#include "platform/window.h"
#include "ui/toolkit/framed_list.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/widget_host_driver.h"

namespace Pexlor::UI {

class DropDownWnd final : public platform::WindowHandler {
 public:
  using index_event = event_t<Pexlor::delegate1_t<int32_t>>;

  // The owner reopens the list only when at least this many milliseconds passed since a
  // focus loss hid it.
  static constexpr uint32_t kReopenDelayMs = 151;
  // Extra height of each measured row and of the whole list, in pixels.
  static constexpr int32_t kRowPadding = 12;
  static constexpr int32_t kListPadding = 3;
  // How many rows Page Up and Page Down move the mark.
  static constexpr int32_t kPageRows = 8;

  // `canvas`: what texts are measured on (null: a 1 x 1 screen-compatible canvas);
  // `buffers`: the host's back buffers (empty: screen-compatible canvases).
  explicit DropDownWnd(std::unique_ptr<Canvas> canvas = nullptr, WidgetHost::BufferFactory buffers = {});
  ~DropDownWnd() override;
  DropDownWnd(const DropDownWnd&) = delete;
  DropDownWnd& operator=(const DropDownWnd&) = delete;

  // Reads the skin: the margin (5) and the item fonts ("DialogFont", size 12.5). `Create`
  // calls it too.
  void LoadSkinValues();
  // Creates the hidden pop-up at `rect` (screen pixels) belonging to `owner`. False when the
  // window cannot be made or exists already.
  bool Create(platform::WindowSystem& system, platform::WindowId owner, const platform::DcRect& rect);

  // (0, 0, w, h): the size the list needs for `texts`, measured in the item font at size 13:
  // w = trunc(2 margin + the widest text + 1), h = the sum of each text's height + 12, + 3.
  platform::DcRect MeasureItems(const std::vector<sunvex::str_t>& texts);
  // Replaces the rows, selects row 0 and repaints. Nothing before `Create`.
  void SetItems(const std::vector<sunvex::str_t>& texts);

  // Whether the reopen delay has passed since the last hiding on focus loss.
  bool CanReopen() const;
  // The owner's step: false (nothing done) while the reopen delay runs; else creates the
  // window on first use, fills and measures the list, places it under `button` (the
  // owner's client coordinates) or above it (`platform::place_drop_down`), shows it and
  // gives it the focus.
  bool Open(platform::WindowSystem& system, platform::WindowId owner, const std::vector<sunvex::str_t>& texts,
            const platform::DcRect& button);

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  platform::WindowId window() const { return window_; }
  FramedListHost* host() { return host_.get(); }
  // The framed list, or null before `Create`.
  FramedList* list() { return host_ != nullptr ? host_->list() : nullptr; }
  const StyleSheet& style() const { return style_; }
  uint32_t last_hide_tick() const { return last_hide_tick_; }
  float margin() const { return margin_; }
  const Font& item_font() const { return item_font_; }

  index_event item_chosen;

 private:
  void OnCreate(platform::WindowSystem& system, platform::WindowId window);
  void BuildStyleSheet();
  // Hides the window after a choice, handing the focus back to the owner when it held it.
  void HideAfterChoice();
  // Moves the mark by `step` rows within the list (from an end when none is marked) and
  // keeps it in view.
  void MoveMark(int32_t step);
  bool OnKeyDown(const platform::WindowEvent& e);

  std::unique_ptr<Canvas> canvas_;
  WidgetHost::BufferFactory buffers_;
  std::unique_ptr<FramedListHost> host_;
  std::unique_ptr<WidgetHostDriver> driver_;
  StyleSheet style_;
  Pen border_pen_;
  Pen page_pen_;
  Brush page_brush_;
  Brush odd_brush_;
  uint32_t last_hide_tick_ = 0;
  float margin_ = 0;
  Font item_font_;
  Font second_font_;

  platform::WindowSystem* system_ = nullptr;
  platform::WindowId window_ = 0;
  platform::WindowId owner_ = 0;
};

}  // namespace Pexlor::UI
