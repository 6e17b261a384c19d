// `MessageWnd`: the skinned message box through which components report errors and
// results: a modal dialog of 450 x 150 pixels with a title, a picture for the kind of
// message (PNG 249, 50 x 50, for kind 0, errors; PNG 250, 45 x 45, for any other kind,
// completion notices), its text (one line when it fits; else broken between words over
// the lines the space holds, the last shortened with an ellipsis when the text is longer
// still: "message text", "message text 2", ...) and its own OK button. It has the dialog
// frame (close cross, centring over the parent, dragging) and animation, without the
// standard OK/Cancel pair. OK, the cross and Escape all end it with 0.
//
// A question (`ask`) has the standard OK and Cancel pair instead: OK ends it with 0,
// Cancel, the cross and Escape with 1.
//
//   MessageWnd box(u"mb_error_header", 0, text);
//   box.DoModal(system, parent);
//
// A missing picture throws "Can't load resource" from the constructor.
#pragma once

#include <memory>
#include <vector>

#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

class MessageWnd : public SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 450;
  static constexpr int32_t kHeight = 150;
  static constexpr uint32_t kErrorPicture = 249;
  static constexpr uint32_t kNoticePicture = 250;

  MessageWnd(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text, bool ask = false);
  ~MessageWnd() override;

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;

  const Bitmap& picture() const { return *picture_; }
  const Font& text_font() const { return text_font_; }

 private:
  // The text's lines for the space.
  std::vector<sunvex::str_t> WrapText(float max_width, float max_height);

  Font text_font_;
  std::unique_ptr<Bitmap> picture_;
  sunvex::str_t text_;
  bool ask_ = false;
  size_t line_count_ = 0;
};

}  // namespace Pexlor::UI
