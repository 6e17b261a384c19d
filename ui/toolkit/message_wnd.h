// `MessageWnd`: the skinned message box through which components report errors and
// results: a modal dialog 450 pixels wide with a title, a picture for the kind of message
// (PNG 249, 50 x 50, for kind 0, errors; PNG 248, 45 x 45, for kind 2, questions; PNG 250,
// 45 x 45, for any other kind, completion notices), its whole text and its own OK button.
// The text is broken into lines at its own line breaks and between words (a word longer
// than a line is broken inside it), one line per static text ("message text", "message
// text 2", ...), each in a slot of its own. The box is 150 pixels high, or as much higher as
// its lines need, never higher than the screen's work area; lines that do not fit then
// scroll (the wheel, the arrow keys, Page Up and Page Down, Home and End, a press on the
// scroll bar's track), and a scroll bar ("scroll bar", in the skin's colours) beside
// them shows that they do and where the shown part lies; the lines are then broken
// narrower by the bar's room. It has the
// dialog frame (close cross, centring over the parent, dragging) and animation, without the
// standard OK/Cancel pair. OK (or Enter), the cross and Escape all end it with 0.
//
// A question (`ask`) has the standard OK and Cancel pair instead: OK ends it with 0,
// Cancel, the cross and Escape with 1.
//
//   MessageWnd box(u"mb_error_header", 0, text);
//   box.DoModal(system, parent);
//
// A missing picture throws "Can't load resource" from the constructor.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

class MessageWnd : public SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 450;
  static constexpr int32_t kHeight = 150;
  static constexpr uint32_t kErrorPicture = 249;
  static constexpr uint32_t kNoticePicture = 250;
  static constexpr uint32_t kQuestionPicture = 248;
  // Kinds.
  static constexpr int32_t kError = 0;
  static constexpr int32_t kNotice = 1;
  static constexpr int32_t kQuestion = 2;
  // The most lines a text is broken into (the last ends with an ellipsis when there is more).
  static constexpr size_t kMostLines = 500;
  // Pixels between one line's slot and the next.
  static constexpr float kLeading = 2;

  MessageWnd(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text, bool ask = false);
  ~MessageWnd() override;

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  const Bitmap& picture() const { return *picture_; }
  const Font& text_font() const { return text_font_; }
  // The text's lines (after the first layout), the first one shown and how many show.
  const std::vector<sunvex::str_t>& lines() const { return lines_; }
  size_t first_line() const { return first_line_; }
  size_t shown_lines() const { return shown_; }
  // Scrolls the lines by `delta` (positive: down the text) within what there is.
  void ScrollLines(int64_t delta);

  // `text` broken into lines no wider than `max_width` as `measure` measures them: at its
  // own line breaks ("\n", "\r\n", "\r"), between words, and inside a word wider than a
  // line; at most `most` lines, the last shortened by `ellipsize` when more would follow.
  static std::vector<sunvex::str_t> BreakLines(std::u16string_view text, float max_width, size_t most,
                                               const std::function<float(std::u16string_view)>& measure,
                                               const std::function<sunvex::str_t(std::u16string_view)>& ellipsize);

 private:
  float TextAreaWidth() const;
  // The scroll bar's width: the skin's "ScrollBarWidth".
  static float BarWidth();
  // The thumb within the scroll bar's track (empty when the bar does not show).
  RectF ThumbRect();
  float LineHeight();
  void BreakText();

  Font text_font_;
  std::unique_ptr<Bitmap> picture_;
  sunvex::str_t text_;
  bool ask_ = false;
  std::vector<sunvex::str_t> lines_;
  size_t line_elements_ = 0;
  size_t first_line_ = 0;
  size_t shown_ = 0;
  float bar_room_ = 0;  // width kept beside the lines for the scroll bar (0: no bar)
};

}  // namespace Pexlor::UI
