/*
 * Shows a single line of text, measuring and drawing it through the canvas the widget is attached
 * to. Painting draws the optional background, shortens a copy of the text to the rectangle's width
 * and places it at an anchor derived from the font's alignments. Without a canvas, nothing is
 * drawn and the preferred size is zero.
 */
#include "ui/toolkit/text_widget.h"

namespace Pexlor::UI {

TextWidget::TextWidget(const RectF& rect, const sunvex::str_t& text, const Font& font)
    : Widget(rect), font_(font), text_(text) {
  back_pen_.colour = 0xff000000;
  back_brush_.style = kBrushHollow;
  back_brush_.colour = 0xffffffff;
  back_brush_.colour2 = 0xff000000;
}

TextWidget::~TextWidget() = default;

void* TextWidget::QueryType(int32_t id) {
  return id == widget_ids::kTextWidget || id == widget_ids::kWidget ? this : nullptr;
}
int32_t TextWidget::TypeId() const { return widget_ids::kTextWidget; }

PointF TextWidget::GetPreferredSize() {
  if (canvas_ == nullptr) return {0, 0};
  float w = 0, h = 0;
  // Measures the full text, not the shortened form, so the result can be wider than the current
  // rectangle.
  canvas_->MeasureText(font_, text_.c_str(), text_.length(), &w, &h, nullptr);
  return {no_width_ ? 0.0f : w, h};
}

PointF TextWidget::TextAnchor() {
  const RectF r = GetRect();
  float x = r.x0, y = r.y0;
  // For a rectangle from x 10 to 110, alignment 1 gives 60 and alignment 2 gives 109.
  if (font_.h_align == 1)
    x = (r.x0 + r.x1) / 2;
  else if (font_.h_align == 2)
    x = r.x1 - 1;
  if (font_.v_align == 1 || font_.v_align == 2)
    y = (r.y0 + r.y1) / 2;
  else if (font_.v_align == 3)
    y = r.y1 - 1;
  return LocalToHostPoint({x, y});
}

void TextWidget::Paint(RectF) {
  if (canvas_ == nullptr) return;
  if (back_pen_.style != kPenNone || back_brush_.style != kBrushHollow)
    canvas_->DrawRect(&back_pen_, &back_brush_, GetHostRect());
  const RectF r = GetRect();
  // The shortened text is a local copy; `text_` stays whole, so a wider rectangle shows more of it
  // at the next paint.
  const sunvex::str_t shown = FitTextWithEllipsis(text_, font_, r.x1 - r.x0);
  canvas_->DrawText(font_, shown.c_str(), shown.length(), TextAnchor(), 3);
}

const sunvex::str_t& TextWidget::GetText() { return text_; }
void TextWidget::SetText(const sunvex::str_t& text) { text_ = text; }

}  // namespace Pexlor::UI
