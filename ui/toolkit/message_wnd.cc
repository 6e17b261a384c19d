#include "ui/toolkit/message_wnd.h"

#include <cmath>

#include "core/picture_helpers.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

MessageWnd::MessageWnd(const str_t& title_key, int32_t kind, const str_t& text)
    : SkinnedWnd(true, false, title_key, true), text_(text) {
  text_font_.face = str_t(u"Arial");
  text_font_.size = 13.0f;
  text_font_.halo = 0;
  text_font_.colour = parse_skin_color(skin_value(str_t(u"DialogFont")), 255);
  text_font_.back_colour = 0xFFFFFFFFu;
  picture_ = sunvex::load_png_image(kind == 0 ? kErrorPicture : kNoticePicture);
  // Nothing in the box changes but the looks of its buttons.
  set_keep_picture_while_fading(true);
}

MessageWnd::~MessageWnd() = default;

void MessageWnd::OnInit() {
  ResizeAboutCentre(kWidth, kHeight);
}

void MessageWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin, t = mt.title_height, w = c.x1 - c.x0, h = c.y1 - c.y0;
  const float pw = static_cast<float>(picture_->width), ph = static_cast<float>(picture_->height);

  // The picture, centred vertically below the title strip.
  const float px = c.x0 + 2 * m;
  const float py = c.y0 + t + (h - t - 4 * m - ph) / 2;
  const RectF picture_rect{px, py, px + pw, py + ph};
  if (first) {
    SkinElement e;
    e.name = str_t(u"type image");
    e.is_static = 1;
    e.rect = picture_rect;
    AddElement(std::move(e));
  } else {
    FindElement(str_t(u"type image"))->rect = picture_rect;
  }

  // The OK button, centred in the bottom strip.
  const float bottom = (c.y1 - mt.bottom_strip) + (mt.bottom_strip - mt.button_height) / 2;
  const float left = c.x0 + (w - mt.ok_width) / 2;
  const RectF ok{left, bottom - mt.button_height, left + mt.ok_width, bottom};
  SetTextButton(ok, str_t(u"ok button"), translate("button_ok"), &button_font, first);

  // The text, right of the picture, centred between the title strip and the button.
  const str_t name(u"message text");
  const int32_t i = SetStaticText(name, text_, first, &text_font_, picture_rect.x1 + 2 * m, c.y0 + t + 2 * m,
                                  w - 4 * m - picture_rect.x1);
  SkinElement& e = ElementAt(i);
  const float text_h = e.rect.y1 - e.rect.y0;
  const float upper = c.y0 + t + m;
  const float available = ok.y0 - m - upper;
  const float top = upper + (available - text_h) / 2;
  if (top >= upper && top + text_h <= ok.y0 - m && available >= text_h) {
    e.rect.y1 = top + text_h;
    e.rect.y0 = top;
    e.text_rect = e.rect;
  }
}

bool MessageWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  SkinElement& e = ElementAt(index);
  if (!e.name.equals(u"type image")) return false;
  if (picture_->pixels != nullptr) back_buffer()->DrawBitmap(picture_.get(), e.rect, false, 255);
  return true;
}

void MessageWnd::OnOK() {
  StopAnimationIfSettled();
  EndDialog(0);
}

void MessageWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(0);
}

}  // namespace Pexlor::UI
