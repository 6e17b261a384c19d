#include "app/print_wnd.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <string>

#include "map/map_object.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/mapwindow/output_progress_wnd.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

str_t check_name(int32_t i) { return str_t((u"check button " + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str()); }

}  // namespace

PrintWnd::PrintWnd()
    : SkinnedWnd(true, false, str_t(u"print_wnd_header"), true),
      keys_{str_t(u"print_wnd_print_legend"), str_t(u"print_wnd_print_first_page"),
            str_t(u"print_wnd_print_all_layers"), str_t(u"print_wnd_print")} {
  job_.choose_target = [this](bool show_dialog) { return ChooseTarget(show_dialog); };
  show_message = [this](const str_t& text) {
    platform::WindowSystem* sys = system();
    if (sys == nullptr) return;
    UI::MessageWnd box(str_t(u"mb_error_header"), 0, text);
    box.DoModal(*sys, GetHwnd());
  };
}

PrintWnd::~PrintWnd() = default;

void PrintWnd::OnInit() {
  // Every opening starts from the same states and offers the default file again; within an
  // opening (a print that failed and is tried again) the user's choices stay.
  chosen_path_.clear();
  for (int32_t i = 0; i + 1 < static_cast<int32_t>(keys_.size()); ++i)
    if (const int32_t k = FindIndex(check_name(i)); k >= 0) ElementAt(k).checked = i != 1 ? 1 : 0;
  if (platform::WindowSystem* sys = system()) {
    platform::DcRect r = sys->window_rect(GetHwnd());
    // 32 pixels wider than the template, or as wide as the longest check box's text needs
    // in this language.
    const float m = metrics().margin;
    float texts = 0;
    for (size_t i = 0; i + 1 < keys_.size(); ++i) texts = std::max(texts, TextWidth(&control_font, UI::translate(keys_[i])));
    const int32_t wanted = static_cast<int32_t>(std::ceil(kCheckLeft + kBoxRoom + texts + 2 * m));
    const int32_t extra = std::max(kExtraWidth, wanted - (r.right - r.left));
    r.left -= extra / 2;
    r.right += extra - extra / 2;
    sys->move(GetHwnd(), r, false);
  }
}

void PrintWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin;
  const int32_t boxes = static_cast<int32_t>(keys_.size()) - 1;
  for (int32_t i = 0; i < boxes; ++i) {
    const int32_t k = SetCheckBox(check_name(i), first, i != 1, kCheckLeft, kFirstCheckTop + kRowStep * static_cast<float>(i),
                                  c.x1 - c.x0 - kCheckLeft - kBoxRoom - 2 * m, UI::translate(keys_[static_cast<size_t>(i)]));
    if (first) ElementAt(k).checked = i != 1 ? 1 : 0;
  }
  const float below = kFirstCheckTop + static_cast<float>(boxes) * kRowStep;
  // As wide as its text needs in this language, at least 64.
  const str_t caption = UI::translate(keys_.back());
  const float width = TextButtonWidth(caption, kButtonWidth);
  const float x0 = std::round(c.x0 + (c.x1 - c.x0 - width) / 2);
  const float y0 = c.y0 + below + (c.y1 - c.y0 - below - kButtonHeight) / 2;
  const int32_t button = SetTextButton(RectF{x0, y0, x0 + width, y0 + kButtonHeight}, str_t(u"print button"), caption,
                                       &button_font, first);
  if (first) {
    UI::SkinElement& e = ElementAt(button);
    e.tooltip_index = RegisterTooltipKey(str_t(u"print_window_print"));
    AddTooltip(e.tooltip_index, e.rect, GetHwnd());
  }
}

bool PrintWnd::Checked(int32_t index) {
  const UI::SkinElement* e = FindElement(check_name(index));
  return e != nullptr && e->checked != 0;
}

bool PrintWnd::Inside(int32_t index, float x, float y) {
  const UI::SkinElement* e = FindElement(check_name(index));
  return e != nullptr && x >= e->rect.x0 && x < e->rect.x1 && y >= e->rect.y0 && y < e->rect.y1;
}

bool PrintWnd::OnMouseDown(float x, float y, uint32_t) {
  // With the legend off, its two options stay as they are.
  return !Checked(0) && (Inside(1, x, y) || Inside(2, x, y));
}

bool PrintWnd::OnClick(float x, float y, uint32_t) {
  const UI::SkinElement* e = FindElement(str_t(u"print button"));
  if (e == nullptr || x < e->rect.x0 || x > e->rect.x1 || y < e->rect.y0 || y > e->rect.y1) return false;
  OnPrint();
  return true;
}

void PrintWnd::OnPrint() {
  const bool legend = Checked(0);
  const bool legend_on_page = !Checked(1);
  const bool all_layers = !Checked(2);
  // A print after a failed one starts on a fresh device (the failed document was aborted).
  if (job_.printer() != nullptr && job_.printer()->failed()) job_.CreatePrinter(host_);
  if (job_.Print(legend, legend_on_page, all_layers) == PrintJob::Outcome::kFailed) {
    // The window stays with the user's choices, so that the print can be tried again.
    if (show_message) show_message(job_.last_error());
    return;
  }
  OnCancel();
}

void PrintWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(0);
}

std::unique_ptr<PageTarget> PrintWnd::ChooseTarget(bool show_dialog) {
  str_t name;
  if (MapObject* map = host_ != nullptr ? host_->GetMap() : nullptr) {
    platform::CriticalSectionLock hold(map->Lock());
    name = map->GetName();
  }
  // The paper and resolution of the last print, kept in the shared settings.
  PrintSettings settings = default_print_settings(name);
  UI::AppSettings& shared = UI::app_settings();
  settings.paper = shared.print_paper == 1 ? Paper::kLetter : Paper::kA4;
  if (std::find(std::begin(kPrintResolutions), std::end(kPrintResolutions), static_cast<int32_t>(shared.print_dpi)) !=
      std::end(kPrintResolutions))
    settings.dpi = static_cast<int32_t>(shared.print_dpi);
  // The document is titled with the map's name.
  if (!chosen_path_.empty()) settings.path = chosen_path_;
  if (!show_dialog) return WithProgress(std::make_unique<PdfPageTarget>(std::move(settings), name));
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return nullptr;
  PrintSetupWnd dialog(std::move(settings));
  if (on_setup) on_setup(dialog);
  if (dialog.DoModal(*sys, GetHwnd()) != 0) return nullptr;
  shared.print_paper = dialog.settings().paper == Paper::kLetter ? 1 : 0;
  shared.print_dpi = static_cast<uint32_t>(dialog.settings().dpi);
  chosen_path_ = dialog.settings().path;
  return WithProgress(std::make_unique<PdfPageTarget>(dialog.settings(), name));
}

std::unique_ptr<PageTarget> PrintWnd::WithProgress(std::unique_ptr<PdfPageTarget> target) {
  // A device or a pipe gets the document without holding the window: what its reader does
  // not take at once goes by a worker, with its progress shown and Cancel.
  const std::string path = target->settings().path;
  target->SetInPlaceWriter([this, path](platform::OutputFile& out, std::span<const uint8_t> bytes) {
    return UI::write_in_place_output(system(), GetHwnd(), sunvex::str_t(u"print_wnd_header"), path, out, bytes);
  });
  return target;
}

}  // namespace Pexlor::App
