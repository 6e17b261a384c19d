#include "ui/mapwindow/output_progress_wnd.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "platform/text_convert.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

constexpr float kCancelWidth = 80;

// `text` with its first "%s" or "%d" (`mark`) replaced by `value`.
void replace_first(std::u16string& text, std::u16string_view mark, std::u16string_view value) {
  const size_t at = text.find(mark);
  if (at != std::u16string::npos) text.replace(at, mark.size(), value);
}

std::u16string kilobytes(uint64_t bytes) {
  const std::string digits = std::to_string((bytes + 1023) / 1024);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

OutputProgressWnd::OutputProgressWnd(const str_t& caption_key, std::string path, platform::OutputTransfer& transfer)
    : SkinnedWnd(true, false, caption_key, false), path_(std::move(path)), transfer_(transfer) {
  text_font_.face = str_t(u"Arial");
  text_font_.size = 13;
  text_font_.colour = skin_colour(u"DialogFont");
}

OutputProgressWnd::~OutputProgressWnd() = default;

str_t OutputProgressWnd::FileText() const {
  std::u16string text(translate(u"output_progress_file").view());
  replace_first(text, u"%s", platform::utf8_to_utf16(path_));
  return str_t(std::u16string_view(text));
}

str_t OutputProgressWnd::ProgressText() const {
  std::u16string text(translate(u"output_progress").view());
  replace_first(text, u"%d", kilobytes(transfer_.written()));
  replace_first(text, u"%d", kilobytes(transfer_.total()));
  return str_t(std::u16string_view(text));
}

void OutputProgressWnd::OnInit() {
  const SkinMetrics& mt = metrics();
  ResizeAboutCentre(kWidth, std::max(100, static_cast<int32_t>(mt.bottom_strip + mt.title_height + 2 * kTextLine +
                                                                  kBarHeight + 4 * mt.margin)));
  shown_window_ = GetHwnd();
}

void OutputProgressWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin, w = c.x1 - c.x0;
  const float bh = mt.button_height;
  const float left = c.x0 + (w - kCancelWidth) / 2;
  const float top = c.y1 - mt.bottom_strip + (mt.bottom_strip - bh) / 2;
  SetTextButton(RectF{left, top, left + kCancelWidth, top + bh}, str_t(u"cancel button"), translate("button_cancel"),
                &button_font, first);
  const float text_top = c.y0 + mt.title_height + m;
  // The file's name (shortened where it is long), then the counters.
  SetStaticText(str_t(u"progress file"), FileText(), first, &text_font_, c.x0 + 3 * m, text_top, w - 6 * m);
  SetStaticText(str_t(u"progress text"), ProgressText(), first, &text_font_, c.x0 + 3 * m, text_top + kTextLine,
                w - 6 * m);
  bar_rect_ = RectF{c.x0 + 3 * m, text_top + 2 * kTextLine + m, c.x1 - 3 * m,
                    text_top + 2 * kTextLine + m + kBarHeight};
  // A custom area starts invisible, and invisible elements are not drawn: the bar is made
  // visible so that `DrawElement` paints it. It takes no clicks.
  const int32_t bar = SetCustomArea(bar_rect_, str_t(u"progress bar"), first);
  ElementAt(bar).pressable = 0;
  ElementAt(bar).visible = 1;
}

bool OutputProgressWnd::DrawElement(int32_t index, int32_t, uint8_t alpha) {
  const SkinElement& e = ElementAt(index);
  if (e.name == u"progress text") {
    // The counters as they are now.
    SetStaticText(str_t(u"progress text"), ProgressText(), false, &text_font_, e.rect.x0, e.rect.y0,
                  bar_rect_.x1 - bar_rect_.x0);
    return false;
  }
  if (e.name != u"progress bar") return false;
  Canvas* canvas = back_buffer();
  if (canvas == nullptr || alpha != 255) return true;
  canvas->Lock();
  const Pen none(true);
  const Brush frame = Brush::Solid(skin_colour(u"DialogButtonBlack"));
  const Brush empty = Brush::Solid(0xFFFFFFFFu);
  canvas->DrawRect(&none, &frame, bar_rect_);
  const RectF inner{bar_rect_.x0 + 1, bar_rect_.y0 + 1, bar_rect_.x1 - 1, bar_rect_.y1 - 1};
  canvas->DrawRect(&none, &empty, inner);
  const uint64_t total = transfer_.total();
  if (total > 0) {
    RectF filled = inner;
    filled.x1 = inner.x0 + (inner.x1 - inner.x0) * static_cast<float>(static_cast<double>(transfer_.written()) /
                                                                       static_cast<double>(total));
    if (filled.x1 > filled.x0) {
      const Brush fill = Brush::Solid(skin_colour(u"DialogButtonPressedBlack"));
      canvas->DrawRect(&none, &fill, filled);
    }
  }
  canvas->Unlock();
  return true;
}

void OutputProgressWnd::OnCancel() {
  // The worker stops at once; the loop ends here and the caller joins it.
  transfer_.Cancel();
  End(1);
}

void OutputProgressWnd::End(int32_t code) {
  if (ended_) return;
  ended_ = true;
  EndDialog(code);
}

void OutputProgressWnd::MarkWorkerEnded() {
  {
    std::lock_guard<std::mutex> hold(ended_lock_);
    worker_ended_ = true;
  }
  ended_changed_.notify_all();
}

void OutputProgressWnd::WaitWorkerEnded() {
  std::unique_lock<std::mutex> hold(ended_lock_);
  ended_changed_.wait(hold, [this] { return worker_ended_; });
}

bool OutputProgressWnd::worker_ended() {
  std::lock_guard<std::mutex> hold(ended_lock_);
  return worker_ended_;
}

bool write_in_place_output(platform::WindowSystem* system, platform::WindowId parent, const str_t& caption_key,
                           const std::string& path, platform::OutputFile& out, std::span<const uint8_t> bytes) {
  platform::OutputTransfer transfer(out, bytes);
  if (system == nullptr) {
    transfer.Run();
    return out.error() == 0;
  }
  // What the output takes at once is written here; the window waits on nothing.
  if (transfer.WriteReady()) return out.error() == 0;
  // The loop's side of the box: the worker's end may come after the box has gone.
  struct shared_t {
    OutputProgressWnd* box = nullptr;  // the user-interface thread's; null once the box is gone
  };
  const auto shared = std::make_shared<shared_t>();
  OutputProgressWnd box(caption_key, path, transfer);
  shared->box = &box;
  std::thread worker([&transfer, &box, system, shared] {
    transfer.Run([&box, system] {
      const platform::WindowId w = box.shown_window();
      if (w != 0) system->invalidate(w, nullptr, true);
    });
    system->post([shared] {
      OutputProgressWnd* shown = shared->box;
      if (shown != nullptr && shown->GetHwnd() != 0) shown->End(0);
    });
    box.MarkWorkerEnded();
  });
  box.DoModal(*system, parent);
  box.Hidden();
  shared->box = nullptr;
  // However the loop ended (the end of the writing, Cancel, the program's end), the worker
  // is stopped and joined before the output goes back to its owner.
  if (!box.worker_ended()) transfer.Cancel();
  worker.join();
  return out.error() == 0;
}

}  // namespace Pexlor::UI
