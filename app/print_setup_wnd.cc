#include "app/print_setup_wnd.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <string>

#include "app/printer_device.h"
#include "platform/text_convert.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

constexpr const char16_t* kDpiNames[] = {u"dpi 150", u"dpi 300", u"dpi 600"};
constexpr const char16_t* kDpiCaptions[] = {u"150 dpi", u"300 dpi", u"600 dpi"};

// The translated text of `key` with its "%s" replaced by `subject`.
str_t text_with(const char16_t* key, const std::string& subject) {
  std::u16string text(UI::translate(key).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return str_t(std::u16string_view(text));
}

}  // namespace

PrintSetupWnd::PrintSetupWnd(PrintSettings initial)
    : SkinnedWnd(true, true, str_t(u"print_setup_header"), true),
      settings_(std::move(initial)),
      home_(print_home_folder()) {
  confirm_replace = [this](const std::string& path) {
    platform::WindowSystem* sys = system();
    if (sys == nullptr) return false;
    // The file's own name in the question; the folder is the one the user typed or was offered.
    const std::string name = path.substr(path.rfind('/') + 1);
    UI::MessageWnd box(str_t(u"print_setup_header"), UI::MessageWnd::kQuestion, text_with(u"print_setup_replace", name),
                       true);
    return box.DoModal(*sys, GetHwnd()) == 0;
  };
  probe_folder = probe_print_folder;
  show_error = [this](const str_t& text) {
    platform::WindowSystem* sys = system();
    if (sys == nullptr) return;
    UI::MessageWnd box(str_t(u"mb_error_header"), 0, text);
    box.DoModal(*sys, GetHwnd());
  };
}

PrintSetupWnd::~PrintSetupWnd() = default;

float PrintSetupWnd::LabelWidth() {
  // The widest label of this language with a margin either side, at least 80.
  float widest = 0;
  for (const char16_t* key : {u"print_setup_file", u"print_setup_paper", u"print_setup_resolution"})
    widest = std::max(widest, TextWidth(&control_font, UI::translate(key)));
  return std::max(80.0f, widest + 2 * metrics().margin);
}

void PrintSetupWnd::OnInit() {
  // Wider than 360 where the labels of this language need it.
  const float rows = 5 * metrics().margin + LabelWidth() + 2 * 85.0f + 80.0f;
  ResizeAboutCentre(std::max(kWidth, static_cast<int32_t>(std::ceil(rows))), kHeight);
  field_.font.face = str_t(u"Arial");
  field_.font.size = 14;
  field_.SetMargins(4, 4);
  field_.SetLimit(kMaxPath);
  field_.SetText(platform::utf8_to_utf16(settings_.path));
  field_.SetFocus(true);
}

void PrintSetupWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, title = 28.0f, row = 26.0f;
  const float left = c.x0 + 3 * m, top = c.y0 + title + 2 * m;
  const float label_width = LabelWidth();
  SetStaticText(str_t(u"file label"), UI::translate(u"print_setup_file"), first, &control_font, left, top + 4,
                label_width);
  const RectF panel{left + label_width, top, c.x1 - 2 * m, top + 24};
  SetPanel(str_t(u"file panel"), panel, str_t(), str_t(), first);
  field_.SetRect(RectF{panel.x0 + 2, panel.y0 + 2, panel.x1 - 2, panel.y1 - 2});

  const float paper_y = top + row + m;
  SetStaticText(str_t(u"paper label"), UI::translate(u"print_setup_paper"), first, &control_font, left, paper_y,
                label_width);
  const bool letter = settings_.paper == Paper::kLetter;
  const int32_t a4 = SetRadioButton(str_t(u"a4 radio"), first, !letter, left + label_width, paper_y, 13, 13, 90,
                                    str_t(u"A4"));
  const int32_t lt = SetRadioButton(str_t(u"letter radio"), first, letter, left + label_width + 100, paper_y, 13,
                                    13, 120, UI::translate(u"print_setup_letter"));
  ElementAt(a4).group = ElementAt(lt).group = str_t(u"paper");

  const float dpi_y = paper_y + row;
  SetStaticText(str_t(u"dpi label"), UI::translate(u"print_setup_resolution"), first, &control_font, left, dpi_y,
                label_width);
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t k = SetRadioButton(str_t(kDpiNames[i]), first, settings_.dpi == kPrintResolutions[i],
                                     left + label_width + 85.0f * static_cast<float>(i), dpi_y, 13, 13, 80,
                                     str_t(kDpiCaptions[i]));
    ElementAt(k).group = str_t(u"dpi");
  }
}

void PrintSetupWnd::TellAndStay(const str_t& text) {
  if (show_error) show_error(text);
  // The name is mended where it was typed: the keyboard goes back to the field, the caret
  // after the text.
  if (platform::WindowSystem* sys = system(); sys != nullptr && GetHwnd() != 0 && sys->is_window(GetHwnd()))
    sys->set_focus(GetHwnd());
  field_.SetFocus(true);
  field_.Select(field_.text().size(), field_.text().size());
  Invalidate();
}

void PrintSetupWnd::OnOK() {
  const std::string path = resolve_print_path(field_.text(), home_);
  if (path.empty()) {
    TellAndStay(UI::translate(u"print_error_no_name"));
    return;
  }
  // What the name already stands for decides before anything is written: a folder is never
  // a document, and only an ordinary file is offered for replacing.
  std::error_code ec;
  const std::filesystem::file_status there = std::filesystem::status(std::filesystem::path(path), ec);
  if (there.type() == std::filesystem::file_type::directory) {
    TellAndStay(text_with(u"print_error_is_folder", path));
    return;
  }
  // A folder that takes no document is told now, while the user's choices are still here to
  // be mended.
  if (const int error = probe_folder ? probe_folder(path) : 0; error != 0) {
    TellAndStay(print_failure_text(error, path, {}));
    return;
  }
  if (std::filesystem::exists(there)) {
    // A device or a pipe is written in place as it is (nothing is replaced: nothing to ask);
    // anything else that is not an ordinary file takes no document.
    const std::filesystem::file_type type = there.type();
    const bool in_place = type == std::filesystem::file_type::character ||
                          type == std::filesystem::file_type::block || type == std::filesystem::file_type::fifo;
    if (type != std::filesystem::file_type::regular && !in_place) {
      TellAndStay(text_with(u"print_error_not_a_file", path));
      return;
    }
    // An existing file is replaced only when the user says so; otherwise the dialog stays.
    if (!in_place && !confirm_replace(path)) return;
  }
  settings_.path = path;
  const UI::SkinElement* letter = FindElement(str_t(u"letter radio"));
  settings_.paper = letter != nullptr && letter->checked ? Paper::kLetter : Paper::kA4;
  for (int32_t i = 0; i < 3; ++i) {
    const UI::SkinElement* e = FindElement(str_t(kDpiNames[i]));
    if (e != nullptr && e->checked) settings_.dpi = kPrintResolutions[i];
  }
  StopAnimationIfSettled();
  EndDialog(0);
}

void PrintSetupWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(1);
}

bool PrintSetupWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown: {
      if (e.key == platform::kVkEscape || e.key == platform::kVkReturn || e.key == platform::kVkTab) return false;
      const bool used = field_.OnKeyDown(e.key, e.keys);
      if (used) Invalidate();
      return used;
    }
    case EventKind::kText:
      field_.OnText(e.text);
      Invalidate();
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kMouseMove:
    case EventKind::kButtonUp:
      if (pointer_.OnEvent(*this, system, window, e, {&field_})) return true;
      break;
    case EventKind::kPaint: {
      const bool handled = SkinnedWnd::on_event(system, window, e);
      UI::paint_fields_over(e.surface, {&field_});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::App
