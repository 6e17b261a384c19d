/*
 * Shows the progress of a port search that a worker thread runs: a line naming the port, a bar and
 * a Cancel button. The worker blocks in `on_checking_port` until `OnInit` has published the
 * window, then stores its text and asks for a repaint; `DrawElement` later picks up text and
 * position on the window's own thread. The two sides share the range and position, the text under
 * `text_mutex_` and the shown flag under `shown_mutex_`. `Reset` has to come before the worker of
 * a new run starts.
 */
#include "ui/mapwindow/gps_search_wnd.h"

#include <algorithm>

#include "core/picture_helpers.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace gps_search_wnd_detail {

constexpr float kCancelWidth = 80;

}  // namespace gps_search_wnd_detail

GpsSearchWnd::GpsSearchWnd() : SkinnedWnd(true, false, str_t(u"gps_wnd_header"), true) {
  description_font_.face = str_t(u"Arial");
  description_font_.size = 13;
  description_font_.colour = UI::skin_colour(u"DialogFont");
  bar_brush_ = Brush::Solid(0xFFFFFFFFu);
}

GpsSearchWnd::~GpsSearchWnd() = default;

void GpsSearchWnd::Reset() {
  range_min_ = 0;
  range_max_ = 0;
  position_ = 0;
  cancelled_ = false;
  shown_system_ = nullptr;
  shown_window_ = 0;
  // With the flag left true from an earlier run, the next worker would not wait and would find the
  // window cleared above.
  std::lock_guard<std::mutex> g(shown_mutex_);
  shown_ = false;
}

void GpsSearchWnd::MarkShown() {
  {
    // Setting the flag under the mutex keeps a worker that has just tested it, but does not sleep
    // yet, from missing the notification.
    std::lock_guard<std::mutex> g(shown_mutex_);
    shown_ = true;
  }
  shown_changed_.notify_all();
}

void GpsSearchWnd::OnInit() {
  const SkinMetrics& mt = metrics();
  // The height is the sum of strip, title, text line, bar and four margins, but at least 100.
  ResizeAboutCentre(kWidth, std::max(100, static_cast<int32_t>(mt.bottom_strip + mt.title_height + kTextLine +
                                                                  kBarHeight + 4 * mt.margin)));
  // Both are stored before `MarkShown`, because the worker reads them as soon as it is let
  // through.
  shown_system_ = system();
  shown_window_ = GetHwnd();
  MarkShown();
}

void GpsSearchWnd::LayoutContent(bool first) {
  Canvas* canvas = back_buffer();
  if (canvas != nullptr) canvas->Lock();
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin, w = c.x1 - c.x0, h = c.y1 - c.y0;
  const float bh = mt.button_height;
  // Centres the button: in a client area 400 wide, it starts (400 - 80) / 2 = 160 from the left
  // edge.
  const float left = c.x0 + (w - gps_search_wnd_detail::kCancelWidth) / 2;
  const float top = c.y1 - mt.bottom_strip + (mt.bottom_strip - bh) / 2;
  SetTextButton(RectF{left, top, left + gps_search_wnd_detail::kCancelWidth, top + bh}, str_t(u"cancel button"),
                translate("button_cancel"), &button_font, first);
  // The bar is centred in the height that remains once title, bottom strip and the text line are
  // taken off.
  const float bar_top = c.y0 + mt.title_height + (h - kBarHeight - mt.title_height - mt.bottom_strip - kTextLine) / 2;
  bar_rect_ = RectF{c.x0 + 4 * m, bar_top, c.x1 - 4 * m, bar_top + kBarHeight};
  const RectF frame{bar_rect_.x0 - kBarFrame, bar_rect_.y0 - kBarFrame, bar_rect_.x1 + kBarFrame,
                    bar_rect_.y1 + kBarFrame};
  // A custom area starts invisible, and invisible elements are not drawn: the bar is made
  // visible so that `DrawElement` paints it. It takes no clicks.
  const int32_t bar = SetCustomArea(frame, str_t(u"progress bar"), first);
  ElementAt(bar).pressable = 0;
  ElementAt(bar).visible = 1;
  // The text starts three margins in and keeps three free on the right, hence six. `DrawElement`
  // shortens later texts to this same width.
  description_max_ = w - 6 * m;
  SetStaticText(str_t(u"description"), description(), first, &description_font_, c.x0 + 3 * m,
                c.y1 - mt.bottom_strip - kTextLine + m, description_max_);
  if (canvas != nullptr) canvas->Unlock();
}

RectF GpsSearchWnd::FilledRect(const RectF& bar) const {
  const float lo = range_min_.load(), hi = range_max_.load();
  // An empty range, as after `Reset`, gives no filled part and avoids a division by zero. With a
  // range of 0 to 8 and position 2, a bar 200 wide is filled for 50.
  if (hi == lo) return RectF::EmptyValue();
  RectF filled = bar;
  filled.x1 = bar.x0 + (bar.x1 - bar.x0) * position_.load() / (hi - lo);
  return filled;
}

void GpsSearchWnd::DrawProgressBar() {
  Canvas* canvas = back_buffer();
  if (canvas == nullptr) return;
  const Pen none(true);
  const RectF frame{bar_rect_.x0 - kBarFrame, bar_rect_.y0 - kBarFrame, bar_rect_.x1 + kBarFrame,
                    bar_rect_.y1 + kBarFrame};
  const Brush frame_brush =
      Brush::Solid(UI::skin_colour(u"DialogButtonBlack"));
  // Painted from back to front: the frame's rectangle covers the whole area, the bar leaves only
  // its rim visible, and the filled part goes on top.
  canvas->DrawRect(&none, &frame_brush, frame);
  canvas->DrawRect(&none, &bar_brush_, bar_rect_);
  const RectF filled = FilledRect(bar_rect_);
  if (!filled.IsEmpty() && filled.x1 > filled.x0) {
    const Brush fill =
        Brush::Solid(UI::skin_colour(u"DialogButtonPressedBlack"));
    canvas->DrawRect(&none, &fill, filled);
  }
}

// For the description only the element's text is replaced and false is returned; the bar is
// painted here and returns true.
bool GpsSearchWnd::DrawElement(int32_t index, int32_t, uint8_t alpha) {
  Canvas* canvas = back_buffer();
  if (canvas != nullptr) canvas->Lock();
  const SkinElement& e = ElementAt(index);
  bool drawn = false;
  if (e.name == u"description") {
    // The text the worker wrote last, shortened to the space there is.
    DrawContext dc{canvas, nullptr};
    const str_t now = description();
    const str_t text = canvas != nullptr ? fit_text_ellipsis(dc, &description_font_, now, description_max_) : now;
    SetStaticText(str_t(u"description"), text, false, &description_font_, e.rect.x0, e.rect.y0, description_max_);
  } else if (e.name == u"progress bar") {
    // The bar is left out of partly transparent draws but still counts as drawn.
    if (alpha == 255) DrawProgressBar();
    drawn = true;
  }
  if (canvas != nullptr) canvas->Unlock();
  return drawn;
}

void GpsSearchWnd::OnCancel() {
  // Cancelling raises a flag and does not close the window here.
  cancelled_ = true;
  StopAnimationIfSettled();
}

void GpsSearchWnd::set_range(int32_t min, int32_t max) {
  range_min_ = static_cast<float>(min);
  range_max_ = static_cast<float>(max);
}

void GpsSearchWnd::set_position(int32_t index) { position_ = static_cast<float>(index); }

void GpsSearchWnd::on_checking_port(const str_t& port_name) {
  {
    std::unique_lock<std::mutex> g(shown_mutex_);
    // The predicate lets the worker straight through when the window is already up and guards
    // against spurious wake-ups. Called on the window's own thread before `OnInit`, this would
    // wait for ever.
    shown_changed_.wait(g, [this] { return shown_; });
  }
  {
    // The lock covers only the change of text and is released before the repaint is requested, so
    // a paint that calls `description` is not held up by it.
    std::lock_guard<std::mutex> g(text_mutex_);
    description_ = translate(u"gps_wnd_check_port") + port_name;
  }
  ++repaints_;
  // The window layer's invalidate queues from any thread.
  platform::WindowSystem* sys = shown_system();
  const platform::WindowId w = shown_window();
  if (sys != nullptr && w != 0) sys->invalidate(w, nullptr, true);
}

str_t GpsSearchWnd::description() {
  // The text is returned by value, so the painting code works on its own string while the worker
  // may already be storing the next port.
  std::lock_guard<std::mutex> g(text_mutex_);
  return description_;
}

}  // namespace Pexlor::UI
