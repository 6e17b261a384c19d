// `TextField`: an editable line of text (or, in multi-line mode, lines) that a window
// draws in a rectangle of its own and feeds with the keys, typed text and mouse presses
// that reach it. It is what the dialogs' text boxes are: the password prompt, the search
// field, the go-to window and the pushpin edit window.
//
// - Single line by default: typed line breaks are dropped and Enter is reported to the
//   owner. In multi-line mode Enter inserts a line break ("\n"), lines are drawn one under
//   the other (no wrapping) and Up and Down move between them.
// - Password mode shows one bullet (U+25CF) per UTF-16 unit; the text itself stays as typed.
// - A length limit in UTF-16 units and one in UTF-8 bytes (typing beyond either is refused;
//   a pasted or set text is cut, never inside a surrogate pair).
// - Inner margins left and right (5 pixels by default); the view scrolls sideways (and, in
//   multi-line mode, down) to keep the caret in sight.
// - Caret and selection: Left, Right, Home, End (Shift extends the selection), Up and Down
//   in multi-line mode, Backspace and Delete (the selection or one character; a surrogate
//   pair is one character), Control+A selects everything; a press places the caret and a
//   drag selects. The caret shows while the field has the focus.
// - Enter (single line), Esc and Tab are not edits: they go to the owner through `on_key`.
//
// `Wipe` overwrites the text's storage before it is dropped (for passwords). User-interface
// thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/canvas.h"
#include "core/point_rect.h"
#include "draw/draw_records.h"
#include "platform/window.h"

namespace Pexlor::UI {

class TextField {
 public:
  static constexpr char16_t kBullet = 0x25CF;
  // The limit of a field nobody limited (the system edit's default).
  static constexpr size_t kDefaultLimit = 30000;

  TextField();
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  // --- set-up ---
  void SetRect(const RectF& rect) { rect_ = rect; }
  const RectF& rect() const { return rect_; }
  void SetPassword(bool on) { password_ = on; }
  bool password() const { return password_; }
  void SetMultiLine(bool on) { multi_line_ = on; }
  bool multi_line() const { return multi_line_; }
  // The most UTF-16 units the text may hold; a longer text is cut.
  void SetLimit(size_t units);
  size_t limit() const { return limit_; }
  // The most bytes the text may take in UTF-8 (what a column of that width holds); typing,
  // pasting and setting stop at the last whole character that fits.
  static constexpr size_t kNoByteLimit = static_cast<size_t>(-1);
  void SetByteLimit(size_t bytes);
  size_t byte_limit() const { return byte_limit_; }
  void SetMargins(float left, float right) {
    margin_left_ = left;
    margin_right_ = right;
  }
  float margin_left() const { return margin_left_; }
  float margin_right() const { return margin_right_; }
  Font font;
  Colour text_colour = 0xff000000;
  Colour back_colour = 0xffffffff;
  Colour selection_colour = 0xffd77800;  // red in the low byte: (0, 120, 215)
  Colour selected_text_colour = 0xffffffff;

  // --- the text ---
  const std::u16string& text() const { return text_; }
  // Replaces the text (cut to the limit, line breaks dropped in single-line mode); the
  // caret goes to the end.
  void SetText(std::u16string_view text);
  // Overwrites the text's storage, then empties it.
  void Wipe();
  size_t caret() const { return caret_; }
  // The selection as [start, end) (equal when nothing is selected).
  size_t selection_start() const { return std::min(anchor_, caret_); }
  size_t selection_end() const { return std::max(anchor_, caret_); }
  void Select(size_t anchor, size_t caret);
  void SetFocus(bool on) { focused_ = on; }
  bool focused() const { return focused_; }

  // --- input ---
  // A key went down (platform::kVk* codes, `keys` with kKeyShift and kKeyControl). True when
  // the field used it (an edit, a caret move or a key reported to the owner).
  bool OnKeyDown(int32_t key, uint32_t keys);
  // Typed characters: they replace the selection, as many as the limit leaves room for.
  void OnText(std::u16string_view typed);
  // A press or a drag of the left button at `p` (the owner's coordinates); `canvas` measures.
  void OnMouseDown(Canvas& canvas, PointF p, bool extend);
  void OnMouseDrag(Canvas& canvas, PointF p);

  // Enter (single line), Esc and Tab, with the shift and control bits.
  std::function<void(int32_t key, uint32_t keys)> on_key;
  // After every change of the text.
  std::function<void()> on_change;

  // --- drawing ---
  // Fills the rectangle with the back colour and draws the text, the selection and the caret
  // (clipped to the rectangle).
  void Paint(Canvas& canvas);  // leaves the canvas without a clip
  // What is drawn for the text: the text, or one bullet per character in password mode.
  std::u16string Shown() const;

 private:
  struct Line {
    size_t start = 0;
    size_t end = 0;  // before its line break
  };
  size_t LineOf(size_t pos) const;
  Line LineAt(size_t index) const;
  size_t LineCount() const;
  size_t Prev(size_t pos) const;
  size_t Next(size_t pos) const;
  void MoveCaret(size_t pos, bool extend);
  void ReplaceSelection(std::u16string_view with);
  float Advance(Canvas& canvas, size_t from, size_t to);
  float LineHeight(Canvas& canvas);
  size_t HitTest(Canvas& canvas, PointF p);
  void ScrollToCaret(Canvas& canvas);

  RectF rect_{0, 0, 0, 0};
  std::u16string text_;
  size_t caret_ = 0;
  size_t anchor_ = 0;
  size_t limit_ = kDefaultLimit;
  size_t byte_limit_ = kNoByteLimit;
  bool password_ = false;
  bool multi_line_ = false;
  bool focused_ = false;
  float margin_left_ = 5;
  float margin_right_ = 5;
  float scroll_x_ = 0;
  float scroll_y_ = 0;
};

// Paints `fields` over a window's back store (null: nothing), as controls over the dialog
// face the window painted first.
void paint_fields_over(platform::MemorySurface* surface, std::initializer_list<TextField*> fields);

class SkinnedWnd;

// The pointer side of a dialog's text fields: a left press (or double click) in a field
// focuses it through `focus`, places the caret there (Shift extends the selection) and
// captures the pointer; moves while captured select; the left release ends both. `OnEvent`
// returns true when it used the event, having repainted the dialog where that shows.
class FieldPointer {
 public:
  bool OnEvent(SkinnedWnd& wnd, platform::WindowSystem& system, platform::WindowId window,
               const platform::WindowEvent& e, std::initializer_list<TextField*> fields,
               const std::function<void(int32_t)>& focus = {});
  bool selecting() const { return selecting_ >= 0; }

 private:
  int32_t selecting_ = -1;
};

}  // namespace Pexlor::UI
