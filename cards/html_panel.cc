/*
 * Connects the HTML view to its owner: text is converted and loaded, pointer input becomes either
 * view mouse events or drag-scrolling, and the view's callbacks are raised as events. The view
 * reports links through on_link_enter and on_link_leave, and the `hover_` they set decides what
 * the next press does.
 */
#include "cards/html_panel.h"

#include <cstring>
#include <vector>

#include "platform/text_convert.h"

HtmlPanel::HtmlPanel() : view_(html_ctrl_create(this)) {}

// The view keeps a plain pointer to this panel as its host, so it goes first, while the other
// members still exist.
HtmlPanel::~HtmlPanel() { view_.reset(); }

void HtmlPanel::LoadText(std::u16string_view text) {
  // The document goes to the view as UTF-8 behind a byte-order mark, NUL-terminated. Every
  // unit gives at least one byte: of a text too long for the view, a part just too long is
  // enough for it to be refused.
  if (text.size() > kMaxHtmlTextBytes) text = text.substr(0, kMaxHtmlTextBytes + 1);
  text_.assign(text);
  const std::string utf8 = platform::utf16_to_utf8(text);
  // Three bytes for the mark and one for the NUL: "hi" takes 6 bytes.
  std::vector<char> buffer(utf8.size() + 4, 0);
  buffer[0] = '\xEF';
  buffer[1] = '\xBB';
  buffer[2] = '\xBF';
  std::memcpy(buffer.data() + 3, utf8.data(), utf8.size());
  html_ctrl_load_text(*view_, buffer.data());
}

void HtmlPanel::OnMouseDown(float x, float y) {
  const auto ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  if (hover_ == 0) {
    drag_ = 1;
    const float w = static_cast<float>(view_->width()), h = static_cast<float>(view_->height());
    const auto strip = static_cast<float>(view_->scrollbar_look().width);
    // With a view 200 wide and bars 10 wide, x from 190 to 200 goes to the view.
    if ((w - strip <= x && x <= w) || (h - strip <= y && y <= h)) drag_ = 0;
    if (drag_ != 0) {
      last_x_ = x;
      last_y_ = y;
      // The view is not told of this press, so its button state stays as it was during the drag.
      return;
    }
  }
  view_->button_state |= 1u;
  html_ctrl_mouse(*view_, kHtmlMouseDown, view_->button_state, 0, ix, iy);
}

void HtmlPanel::OnMouseMove(float x, float y) {
  if (drag_ != 0) {
    html_ctrl_scroll_by(*view_, static_cast<int32_t>(x - last_x_), static_cast<int32_t>(y - last_y_));
    last_x_ = x;
    last_y_ = y;
    return;
  }
  html_ctrl_mouse(*view_, kHtmlMouseMove, view_->button_state, 0, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void HtmlPanel::OnMouseUp(float x, float y) {
  drag_ = 0;
  html_ctrl_mouse(*view_, kHtmlMouseUp, 1, 0, static_cast<int32_t>(x), static_cast<int32_t>(y));
  view_->button_state &= ~1u;
}

void HtmlPanel::on_refreshed() { event_raise(refreshed, this); }

void HtmlPanel::on_link_enter() {
  hover_ = 1;
  event_raise(link_enter, this);
}

void HtmlPanel::on_link_leave() {
  hover_ = 0;
  event_raise(link_leave, this);
}

bool HtmlPanel::load_data(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) {
  if (provider_ != nullptr && provider_->provide(url, bytes, length, alloc)) return true;
  return load_html_attachment(url, bytes, length, alloc);
}

void HtmlPanel::on_navigate(const char16_t* url) { event_raise(navigate, this, sunvex::str_t(url)); }
