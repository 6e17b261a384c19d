#include "ui/toolkit/message_wnd.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

MessageWnd::MessageWnd(const str_t& title_key, int32_t kind, const str_t& text, bool ask)
    : SkinnedWnd(true, ask, title_key, true), text_(text), ask_(ask) {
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

  // The OK button, centred in the bottom strip (a question has the base's OK and Cancel).
  const float bottom = (c.y1 - mt.bottom_strip) + (mt.bottom_strip - mt.button_height) / 2;
  const float left = c.x0 + (w - mt.ok_width) / 2;
  RectF ok{left, bottom - mt.button_height, left + mt.ok_width, bottom};
  if (!ask_) {
    SetTextButton(ok, str_t(u"ok button"), translate("button_ok"), &button_font, first);
  } else if (const SkinElement* base_ok = FindElement(str_t(u"ok button"))) {
    ok = base_ok->rect;
  }

  // The text, right of the picture, centred between the title strip and the button: one
  // line when it fits, else broken between words over as many lines as the space holds,
  // the last of them shortened with an ellipsis when the text is longer still.
  const float x = picture_rect.x1 + 2 * m, max_width = w - 4 * m - picture_rect.x1;
  const float upper = c.y0 + t + m;
  const float available = ok.y0 - m - upper;
  const std::vector<str_t> lines = WrapText(max_width, available);
  float line_h = 0;
  std::vector<int32_t> indexes;
  for (size_t k = 0; k < std::max<size_t>(lines.size(), line_count_); ++k) {
    // "message text", then "message text 2", "message text 3", ...
    const std::u16string suffix = k == 0 ? u"" : u" " + std::u16string(1, static_cast<char16_t>(u'1' + k));
    const str_t name((u"message text" + suffix).c_str());
    const str_t line = k < lines.size() ? lines[k] : str_t();
    const int32_t i =
        SetStaticText(name, line, first || FindIndex(name) < 0, &text_font_, x, c.y0 + t + 2 * m, max_width);
    if (k < lines.size()) {
      indexes.push_back(i);
      line_h = std::max(line_h, ElementAt(i).rect.y1 - ElementAt(i).rect.y0);
    }
  }
  line_count_ = std::max(line_count_, lines.size());
  const float text_h = line_h * static_cast<float>(indexes.size());
  const float top = upper + (available - text_h) / 2;
  if (top >= upper && top + text_h <= ok.y0 - m && available >= text_h) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      SkinElement& e = ElementAt(indexes[k]);
      const float h = e.rect.y1 - e.rect.y0;
      e.rect.y0 = top + line_h * static_cast<float>(k);
      e.rect.y1 = e.rect.y0 + h;
      e.text_rect = e.rect;
    }
  }
}

std::vector<str_t> MessageWnd::WrapText(float max_width, float max_height) {
  Canvas* canvas = back_buffer();
  if (canvas == nullptr) return {text_};
  const auto measure = [&](std::u16string_view text, float* w, float* h) {
    *w = *h = 0;
    canvas->MeasureText(text_font_, text.data(), static_cast<int32_t>(text.size()), w, h, nullptr);
  };
  const DrawContext dc{canvas, nullptr};
  const auto fit = [&](std::u16string_view text) {
    return fit_text_ellipsis(dc, &text_font_, str_t(std::u16string(text).c_str()), max_width);
  };
  const std::u16string_view all = text_.view();
  float w = 0, h = 0;
  measure(all, &w, &h);
  if (w <= max_width || h <= 0) return {text_};
  const size_t most = std::clamp<size_t>(static_cast<size_t>(std::max(0.0f, max_height / h)), 1, 8);
  std::vector<str_t> lines;
  size_t from = 0;
  while (from < all.size() && lines.size() < most) {
    while (from < all.size() && all[from] == u' ') ++from;
    if (from == all.size()) break;
    if (lines.size() + 1 == most) {
      lines.push_back(fit(all.substr(from)));
      break;
    }
    // The longest run of whole words that fits; a word wider than the line stands alone.
    size_t end = all.find(u' ', from);
    if (end == std::u16string_view::npos) end = all.size();
    while (end < all.size()) {
      size_t after = all.find(u' ', end + 1);
      if (after == std::u16string_view::npos) after = all.size();
      measure(all.substr(from, after - from), &w, &h);
      if (w > max_width) break;
      end = after;
    }
    lines.push_back(fit(all.substr(from, end - from)));
    from = end;
  }
  return lines;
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
  EndDialog(ask_ ? 1 : 0);
}

}  // namespace Pexlor::UI
