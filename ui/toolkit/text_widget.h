// `TextWidget`: one line of text in a font, placed in the widget's rectangle by the font's
// alignments and shortened with a trailing U+2026 when it is wider than the rectangle. The
// on-map north arrow shows its angle with one.
//
// The anchor the canvas aligns the text about (the canvas applies the same alignments):
//   horizontal 0 (or any unknown value): the left edge x0; 1: the middle (x0 + x1) / 2;
//   2: x1 - 1.
//   vertical 0 (or unknown): the top edge y0; 1 and 2 (baseline): the middle (y0 + y1) / 2;
//   3: y1 - 1.
// A background is drawn only when the back pen or brush draws something (by default they
// draw nothing). The text is drawn with its halo.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "draw/draw_records.h"
#include "ui/toolkit/widget.h"

namespace Pexlor::UI {

class TextWidget : public Widget {
 public:
  TextWidget(const RectF& rect, const sunvex::str_t& text, const Font& font);
  ~TextWidget() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // (0, 0) without a canvas; else the text's measured size, the width 0 with `no_width`.
  PointF GetPreferredSize() override;
  void Paint(RectF area) override;

  virtual const sunvex::str_t& GetText();
  // Replaces the text; the caller repaints.
  virtual void SetText(const sunvex::str_t& text);

  // The anchor of the text in host coordinates (see the file comment).
  PointF TextAnchor();

  Font& font() { return font_; }
  Pen& back_pen() { return back_pen_; }
  Brush& back_brush() { return back_brush_; }
  void set_no_width(bool on) { no_width_ = on ? 1 : 0; }

 private:
  Font font_;
  sunvex::str_t text_;
  Pen back_pen_{true};
  Brush back_brush_;
  uint8_t no_width_ = 0;
};

}  // namespace Pexlor::UI
