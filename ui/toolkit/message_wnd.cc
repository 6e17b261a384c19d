#include "ui/toolkit/message_wnd.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/picture_helpers.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

bool line_break(char16_t c) { return c == u'\n' || c == u'\r'; }
bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The name of the static text that shows line `k`: "message text", "message text 2", ...
str_t line_name(size_t k) {
  if (k == 0) return str_t(u"message text");
  const std::string n = std::to_string(k + 1);
  return str_t((u"message text " + std::u16string(n.begin(), n.end())).c_str());
}

}  // namespace

MessageWnd::MessageWnd(const str_t& title_key, int32_t kind, const str_t& text, bool ask)
    : SkinnedWnd(true, ask, title_key, true), text_(text), ask_(ask) {
  text_font_.face = str_t(u"Arial");
  text_font_.size = 13.0f;
  text_font_.halo = 0;
  text_font_.colour = parse_skin_color(skin_value(str_t(u"DialogFont")), 255);
  text_font_.back_colour = 0xFFFFFFFFu;
  picture_ = sunvex::load_png_image(kind == kError ? kErrorPicture : kind == kQuestion ? kQuestionPicture : kNoticePicture);
  // Nothing in the box changes but the looks of its buttons.
  set_keep_picture_while_fading(true);
}

MessageWnd::~MessageWnd() = default;

std::vector<str_t> MessageWnd::BreakLines(std::u16string_view text, float max_width, size_t most,
                                          const std::function<float(std::u16string_view)>& measure,
                                          const std::function<str_t(std::u16string_view)>& ellipsize) {
  std::vector<std::u16string_view> lines;
  const auto fits = [&](std::u16string_view s) { return measure(s) <= max_width; };
  size_t pos = 0;
  bool more = false;
  while (pos <= text.size()) {
    // One paragraph: up to the next line break.
    size_t stop = pos;
    while (stop < text.size() && !line_break(text[stop])) ++stop;
    const std::u16string_view paragraph = text.substr(pos, stop - pos);
    if (paragraph.empty()) {
      if (lines.size() == most) {
        more = true;
        break;
      }
      if (stop < text.size() || pos < text.size() || lines.empty()) lines.push_back(paragraph);
    }
    size_t at = 0;
    while (at < paragraph.size()) {
      if (lines.size() == most) {
        more = true;
        break;
      }
      // The longest run of whole words from `at` that fits.
      size_t taken = at;
      size_t end = at;
      while (end < paragraph.size()) {
        size_t next = end;
        while (next < paragraph.size() && blank(paragraph[next])) ++next;
        while (next < paragraph.size() && !blank(paragraph[next])) ++next;
        if (!fits(paragraph.substr(at, next - at))) break;
        taken = end = next;
      }
      if (taken == at) {
        // The first word is wider than the line: as many of its characters as fit (at least
        // one, never half of a surrogate pair).
        size_t word_end = at;
        while (word_end < paragraph.size() && !blank(paragraph[word_end])) ++word_end;
        size_t lo = 1, hi = word_end - at;
        while (lo < hi) {
          const size_t mid = (lo + hi + 1) / 2;
          if (fits(paragraph.substr(at, mid))) {
            lo = mid;
          } else {
            hi = mid - 1;
          }
        }
        if (at + lo < paragraph.size() && (paragraph[at + lo] & 0xFC00) == 0xDC00) {
          if (lo > 1) {
            --lo;
          } else {
            ++lo;
          }
        }
        taken = at + lo;
      }
      lines.push_back(paragraph.substr(at, taken - at));
      at = taken;
      // A line that was broken between words starts at the next word.
      while (at < paragraph.size() && blank(paragraph[at])) ++at;
    }
    if (more) break;
    if (stop >= text.size()) break;
    // "\r\n" is one break.
    pos = stop + ((text[stop] == u'\r' && stop + 1 < text.size() && text[stop + 1] == u'\n') ? 2 : 1);
    if (pos == text.size()) break;
  }
  std::vector<str_t> out;
  out.reserve(lines.size());
  for (std::u16string_view l : lines) out.emplace_back(std::u16string(l).c_str());
  if (more && !out.empty()) {
    const std::u16string last = std::u16string(out.back().view()) + u"\u2026";
    out.back() = fits(last) ? str_t(last.c_str()) : ellipsize(last);
  }
  return out;
}

float MessageWnd::TextAreaWidth() const {
  const SkinMetrics& mt = metrics();
  return static_cast<float>(kWidth) - 6 * mt.margin - static_cast<float>(picture_->width) - bar_room_;
}

float MessageWnd::BarWidth() { return static_cast<float>(std::max(4.0, skin_size(u"ScrollBarWidth"))); }

float MessageWnd::LineHeight() {
  float w = 0, h = 0;
  if (Canvas* canvas = back_buffer()) canvas->MeasureText(text_font_, u"Ag", 2, &w, &h, nullptr);
  // Two pixels of leading keep the accents of a line clear of the line above.
  return (h > 0 ? h : 16.0f) + kLeading;
}

void MessageWnd::BreakText() {
  Canvas* canvas = back_buffer();
  if (canvas == nullptr) {
    lines_ = {text_};
    return;
  }
  const auto measure = [&](std::u16string_view text) {
    float w = 0, h = 0;
    canvas->MeasureText(text_font_, text.data(), static_cast<int32_t>(text.size()), &w, &h, nullptr);
    return w;
  };
  const DrawContext dc{canvas, nullptr};
  const float width = TextAreaWidth();
  const auto ellipsize = [&](std::u16string_view text) {
    return fit_text_ellipsis(dc, &text_font_, str_t(std::u16string(text).c_str()), width);
  };
  lines_ = BreakLines(text_.view(), width, kMostLines, measure, ellipsize);
}

void MessageWnd::OnInit() {
  // As high as the lines need, between 150 pixels and the screen's work area.
  BreakText();
  const SkinMetrics& mt = metrics();
  const float ok_top_from_bottom = mt.bottom_strip - (mt.bottom_strip - mt.button_height) / 2 + mt.button_height;
  const float frame = mt.title_height + mt.margin + ok_top_from_bottom + mt.margin;  // around the text area
  const auto wanted = [&] {
    return std::ceil(LineHeight() * static_cast<float>(lines_.size()) + frame + 2 * mt.margin);
  };
  const float highest = [&] {
    platform::WindowSystem* sys = system();
    if (sys == nullptr) return 1e7f;
    const platform::DcRect area = sys->work_area();
    return static_cast<float>(std::max(kHeight, area.bottom - area.top));
  }();
  if (wanted() > highest) {
    // The lines will scroll: they make room for the scroll bar that says so.
    bar_room_ = BarWidth() + mt.margin;
    BreakText();
  }
  const int32_t height = static_cast<int32_t>(std::clamp(wanted(), static_cast<float>(kHeight), highest));
  ResizeAboutCentre(kWidth, height);
}

void MessageWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin, t = mt.title_height, w = c.x1 - c.x0, h = c.y1 - c.y0;
  const float pw = static_cast<float>(picture_->width), ph = static_cast<float>(picture_->height);
  if (lines_.empty()) BreakText();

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

  // The lines, right of the picture, one slot each, centred between the title strip and the
  // button when they all fit; else as many as fit from the first one shown.
  const float x = picture_rect.x1 + 2 * m, max_width = w - 4 * m - picture_rect.x1 - bar_room_;
  const float upper = c.y0 + t + m;
  const float available = std::max(0.0f, ok.y0 - m - upper);
  const float line_h = LineHeight();
  shown_ = std::min(lines_.size(), std::max<size_t>(1, static_cast<size_t>((available + kLeading) / line_h)));
  first_line_ = std::min(first_line_, lines_.size() - shown_);
  const float block = line_h * static_cast<float>(shown_) - kLeading;
  const float top = block <= available ? upper + (available - block) / 2 : upper;
  for (size_t k = 0; k < std::max(lines_.size(), line_elements_); ++k) {
    const str_t name = line_name(k);
    const bool shown = k >= first_line_ && k < first_line_ + shown_;
    const float y = shown ? top + line_h * static_cast<float>(k - first_line_) : upper;
    const int32_t i = SetStaticText(name, k < lines_.size() ? lines_[k] : str_t(), first || FindIndex(name) < 0,
                                    &text_font_, x, y, max_width);
    ElementAt(i).visible = shown ? 1 : 0;
  }
  line_elements_ = std::max(line_elements_, lines_.size());

  // Lines that do not all show get a scroll bar beside them: its track spans the text area,
  // its thumb shows which part of the text is in view.
  const bool scrolls = shown_ < lines_.size();
  const float bar_right = c.x1 - 2 * m;
  const RectF bar{bar_right - BarWidth(), upper, bar_right, std::max(upper, ok.y0 - m)};
  const str_t bar_name(u"scroll bar");
  if (SkinElement* e = FindElement(bar_name)) {
    e->rect = bar;
    e->visible = scrolls ? 1 : 0;
  } else if (scrolls) {
    SkinElement e;
    e.name = bar_name;
    e.is_static = 1;
    e.rect = bar;
    AddElement(std::move(e));
  }
}

RectF MessageWnd::ThumbRect() {
  const SkinElement* bar = FindElement(str_t(u"scroll bar"));
  if (bar == nullptr || !bar->visible || lines_.empty()) return RectF{0, 0, -1, -1};
  const RectF& r = bar->rect;
  const float track = r.y1 - r.y0, n = static_cast<float>(lines_.size());
  const float length = std::max(std::min(track, 8.0f), track * static_cast<float>(shown_) / n);
  const float top = r.y0 + std::round((track - length) * static_cast<float>(first_line_) /
                                      std::max(1.0f, n - static_cast<float>(shown_)));
  return RectF{r.x0, top, r.x1, std::min(r.y1, top + std::round(length))};
}

void MessageWnd::ScrollLines(int64_t delta) {
  const size_t last = lines_.size() - std::min(lines_.size(), shown_);
  const int64_t to = std::clamp<int64_t>(static_cast<int64_t>(first_line_) + delta, 0, static_cast<int64_t>(last));
  if (static_cast<size_t>(to) == first_line_) return;
  first_line_ = static_cast<size_t>(to);
  LayoutChrome();
  Invalidate();
}

bool MessageWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  const int64_t page = std::max<int64_t>(1, static_cast<int64_t>(shown_) - 1);
  if (e.kind == EventKind::kWheel) {
    ScrollLines(-3 * static_cast<int64_t>(e.wheel_delta) / 120);
    return true;
  }
  if (e.kind == EventKind::kButtonDown && e.button == platform::MouseButton::kLeft) {
    // A press on the scroll bar's track above or below its thumb turns a page.
    const SkinElement* bar = FindElement(str_t(u"scroll bar"));
    const PointF p{static_cast<float>(e.point.x), static_cast<float>(e.point.y)};
    if (bar != nullptr && bar->visible && p.x >= bar->rect.x0 && p.x < bar->rect.x1 && p.y >= bar->rect.y0 &&
        p.y < bar->rect.y1) {
      const RectF thumb = ThumbRect();
      if (p.y < thumb.y0) ScrollLines(-page);
      if (p.y >= thumb.y1) ScrollLines(page);
      return true;
    }
  }
  if (e.kind == EventKind::kKeyDown) {
    switch (e.key) {
      case platform::kVkUp: ScrollLines(-1); return true;
      case platform::kVkDown: ScrollLines(1); return true;
      case platform::kVkPageUp: ScrollLines(-page); return true;
      case platform::kVkPageDown: ScrollLines(page); return true;
      case platform::kVkHome: ScrollLines(-static_cast<int64_t>(lines_.size())); return true;
      case platform::kVkEnd: ScrollLines(static_cast<int64_t>(lines_.size())); return true;
      default: break;
    }
  }
  return SkinnedWnd::on_event(system, window, e);
}

bool MessageWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  SkinElement& e = ElementAt(index);
  if (e.name.equals(u"scroll bar")) {
    // In the skin's list colours: a framed track, the thumb over it in the tab colour.
    Canvas* canvas = back_buffer();
    if (canvas == nullptr) return true;
    const Pen frame = Pen::Solid(skin_colour(u"Border"));
    const Brush track = Brush::Solid(skin_colour(u"EvenStringBkg"));
    const Brush thumb = Brush::Solid(skin_colour(u"TabWidgetBkg"));
    canvas->DrawRect(&frame, &track, e.rect);
    const RectF t = ThumbRect();
    if (!t.IsEmpty()) canvas->DrawRect(&frame, &thumb, t);
    return true;
  }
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
