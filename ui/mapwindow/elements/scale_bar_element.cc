/*
 * Draws the map scale as text such as "1:25000" and keeps it current as the map's extent changes.
 * An extent change just sets two flags; Paint later erases the old box if asked, rescales the
 * sizes to the context's DPI, then builds and draws the text. The constructor stores unscaled base
 * sizes for this, so font_, inset_ and height_ hold the values of the last context painted.
 */
#include "ui/mapwindow/elements/scale_bar_element.h"

#include <cmath>
#include <string>

namespace Pexlor::UI {

using sunvex::str_t;

ScaleBarElement::ScaleBarElement(DisplayTransform* transform, double x, double y, double height, double, double width)
    : rect_{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width), static_cast<float>(y + height)},
      height_(height),
      transform_(transform),
      base_height_(height) {
  // ApplyStyle must run before the base values are taken, since it fills font_ and inset_. A
  // height of 40 gives a font size of 40 * 0.5 * 0.65 = 13.
  ApplyStyle();
  base_font_size_ = font_.size;
  base_halo_ = font_.halo;
  base_inset_ = inset_;
  base_rect_ = rect_;
  if (transform_ != nullptr)
    event_subscribe(transform_->extent_changed, make_member_delegate(this, &ScaleBarElement::OnExtentChanged));
}

ScaleBarElement::~ScaleBarElement() {
  if (transform_ != nullptr)
    event_unsubscribe(transform_->extent_changed, make_member_delegate(this, &ScaleBarElement::OnExtentChanged));
}

void* ScaleBarElement::QueryType(int32_t id) {
  return id == element_ids::kScaleBarElement || id == element_ids::kMapElement ||
                 id == element_ids::kPrintableElement
             ? this
             : nullptr;
}

void ScaleBarElement::ApplyStyle() {
  inset_ = 4.0f;
  font_.size = static_cast<float>(height_ * 0.5 * 0.65);
  font_.halo = 1.0f;
  font_.face = u"Arial";
  font_.style = kFontBold;
  font_.back_colour = 0xFFFFFFFFu;
  font_.colour = 0xFF000000u;
}

double ScaleBarElement::DpiRatio(DrawContext* dc) const {
  if (dc == nullptr || dc->transformation == nullptr || transform_ == nullptr || !(transform_->dpi > 0)) return 1.0;
  return dc->transformation->dpi / transform_->dpi;
}

void ScaleBarElement::ScaleToContext(DrawContext* dc) {
  // Starting from the base values keeps repeated paints from compounding the ratio: at 6.25 the
  // font goes from 13 to 81.25 and stays there on the next paint.
  const double r = DpiRatio(dc);
  height_ = r * base_height_;
  font_.size = static_cast<float>(r * base_font_size_);
  font_.halo = static_cast<float>(r * base_halo_);
  inset_ = static_cast<float>(r * base_inset_);
}

void ScaleBarElement::GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) {
  const double r = DpiRatio(dc);
  *width = static_cast<int32_t>((base_rect_.x1 - base_rect_.x0) * r);
  *height = static_cast<int32_t>((base_rect_.y1 - base_rect_.y0) * r);
}

str_t ScaleBarElement::UnitName(int32_t units_code) const {
  const auto it = unit_names_.find(units_code);
  return it == unit_names_.end() ? str_t() : it->second;
}

void ScaleBarElement::Erase(DrawContext* dc) {
  if (dc != nullptr && dc->canvas != nullptr) dc->canvas->Clear(kTransparentWhite, &rect_);
  needs_repaint_ = 1;
  erase_pending_ = 0;
}

void ScaleBarElement::OnExtentChanged(DisplayTransform*) {
  needs_repaint_ = 1;
  erase_pending_ = 1;
}

str_t ScaleBarElement::ScaleText(double denominator) {
  // Truncated toward zero; beyond the range of the integer (or no number) it counts as 0.
  uint64_t n = 0;
  // The upper bound lies just under 2^64, because converting a larger double to uint64_t is
  // undefined. NaN fails the comparison too. 24999.9 gives "1:24999" and 0.4 gives "1:1".
  if (denominator >= 1 && denominator < 1.8e19) n = static_cast<uint64_t>(denominator);
  if (n == 0) n = 1;
  return str_t(u"1:") + std::to_string(n).c_str();
}

void ScaleBarElement::Paint(DrawContext* dc, uint32_t) {
  if (dc == nullptr || dc->canvas == nullptr) return;
  if (erase_pending_) Erase(dc);
  // Cleared after Erase, which sets this flag itself.
  needs_repaint_ = 0;
  ScaleToContext(dc);
  const float w = inset_;
  const RectF inner{rect_.x0 + w, rect_.y0 + w * 0.5f, rect_.x1 - w, rect_.y1 - w * 0.5f};
  if (inner.x0 > inner.x1 || inner.y0 > inner.y1) return;
  const double scale = dc->transformation != nullptr ? dc->transformation->scale : 1.0;
  last_text_ = ScaleText(scale);
  const float mid = std::trunc((inner.y0 + inner.y1) * 0.5f);
  float tw = 0, th = 0;
  dc->canvas->MeasureText(font_, last_text_.c_str(), last_text_.length(), &tw, &th, nullptr);
  // Centres the text between mid and the inner bottom, then adds half the inset. For a box from y
  // 7 to 47 with inset 4, inner runs from 9 to 45 and mid is 27; a text 16 high gets y = 27 + (45
  // - 27 - 16) * 0.5 + 2 = 30.
  last_anchor_ = PointF{inner.x0, mid + (inner.y1 - mid - th) * 0.5f + w * 0.5f};
  dc->canvas->DrawText(font_, last_text_.c_str(), last_text_.length(), last_anchor_, 3);
}

}  // namespace Pexlor::UI
