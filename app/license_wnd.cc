/*
 * Shows a fixed HTML text in a dialog and turns mouse, wheel and key input into scrolling of it.
 * Both constructors only settle the text and the scroll bar's look; the panel receives the text at
 * the first layout, once its size is known. Drawing goes through the dialog's back buffer, and the
 * panel's refresh event asks for a repaint. Press, move and release share the capture flag, and
 * each shifts the pointer from window to panel coordinates first.
 */
#include "app/license_wnd.h"

#include <string>

#include "platform/resources.h"
#include "platform/text_convert.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

const str_t kLicensePanel(u"html panel");

}  // namespace

const char* LicenseWnd::ResourceName(uint32_t language_index) {
  return language_index == 1 ? "RU_LICENSE" : "LICENSE";
}

LicenseWnd::LicenseWnd() : SkinnedWnd(true, false, str_t(u"license_wnd_header"), true) {
  const auto bytes = platform::find_resource("HTML", ResourceName(UI::languages().current));
  // When the resource is not found, the text stays empty and the window still opens.
  if (bytes) {
    // Up to the first NUL, as a C string would end.
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Without a NUL, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    text_ = platform::utf8_to_utf16(text);
  }
  SetUp();
}

LicenseWnd::LicenseWnd(std::u16string_view text)
    : SkinnedWnd(true, false, str_t(u"license_wnd_header"), true), text_(text) {
  SetUp();
}

void LicenseWnd::SetUp() {
  HtmlScrollBarLook look;
  // The mask drops the colour's top byte: 0xFF102030 becomes 0x00102030.
  look.thumb_fill = UI::skin_colour(u"DialogButtonWhite") & 0x00FFFFFFu;
  look.thumb_border = UI::skin_colour(u"DialogButtonBlack") & 0x00FFFFFFu;
  if (UI::skin_has_value(str_t(u"ScrollBarWidth")))
    look.width = UI::parse_skin_size(UI::skin_value(str_t(u"ScrollBarWidth")));
  panel_.SetScrollBarLook(look);
  event_subscribe(panel_.refreshed, make_member_delegate(this, &LicenseWnd::OnRefreshed));
}

LicenseWnd::~LicenseWnd() {
  // The delegate must be built from the same object and method as in SetUp, or it would not match
  // the subscription.
  event_unsubscribe(panel_.refreshed, make_member_delegate(this, &LicenseWnd::OnRefreshed));
}

void LicenseWnd::OnRefreshed(HtmlPanel*) { Invalidate(); }

void LicenseWnd::OnInit() {
  // LayoutContent reads this offset, so it is set before the window changes size.
  panel_top_ = metrics().title_height + metrics().margin;
  ResizeAboutCentre(kWidth, kHeight);
}

void LicenseWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, w = metrics().ok_width, h = metrics().button_height;
  // With a margin of 5 and a button height of 20, the panel ends 40 pixels above the client bottom
  // and the button starts 25 above it, leaving three margins between them.
  const RectF panel{c.x0 + 3 * m, c.y0 + panel_top_, c.x1 - 3 * m, c.y1 - 3 * m - h - m};
  SetPanel(kLicensePanel, panel, str_t(), str_t(), first);
  // The size comes before the text, so that the first load is laid out at the real width.
  panel_.Resize(static_cast<int32_t>(panel.x1 - panel.x0), static_cast<int32_t>(panel.y1 - panel.y0));
  // The agreement is laid out once; a later layout keeps the reader's place in it.
  if (first) panel_.LoadText(text_);
  SetTextButton(RectF{c.x1 - m - w, c.y1 - m - h, c.x1 - m, c.y1 - m}, str_t(u"ok button"),
                UI::translate(u"button_ok"), &button_font, first);
}

bool LicenseWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  UI::SkinElement& e = ElementAt(index);
  if (!e.name.equals(kLicensePanel)) return false;
  if (Canvas* canvas = back_buffer())
    panel_.Draw(*canvas, static_cast<int32_t>(e.rect.x0), static_cast<int32_t>(e.rect.y0));
  // The element counts as drawn even when there is no back buffer.
  return true;
}

void LicenseWnd::OnOK() { EndDialog(kIdOk); }
void LicenseWnd::OnCancel() { EndDialog(kIdCancel); }

bool LicenseWnd::InPanel(float x, float y) {
  const UI::SkinElement* e = FindElement(kLicensePanel);
  // The right and bottom edges lie outside; before the element exists, no point is inside.
  return e != nullptr && x >= e->rect.x0 && x < e->rect.x1 && y >= e->rect.y0 && y < e->rect.y1;
}

PointF LicenseWnd::Relative(float x, float y) {
  const UI::SkinElement* e = FindElement(kLicensePanel);
  return e != nullptr ? PointF{x - e->rect.x0, y - e->rect.y0} : PointF{x, y};
}

float LicenseWnd::PanelHeight() {
  const UI::SkinElement* e = FindElement(kLicensePanel);
  return e != nullptr ? e->rect.y1 - e->rect.y0 : 0;
}

bool LicenseWnd::OnMouseDown(float x, float y, uint32_t) {
  if (!InPanel(x, y)) return false;
  const PointF p = Relative(x, y);
  panel_.OnMouseDown(p.x, p.y);
  // Only the first press records the earlier capture holder; a second press during a drag would
  // record this window itself.
  if (platform::WindowSystem* sys = system(); sys != nullptr && !captured_) previous_capture_ = sys->capture(GetHwnd());
  captured_ = true;
  return true;
}

void LicenseWnd::OnPointerMove(float x, float y, uint32_t) {
  // While captured, moves outside the panel still count, so a drag goes on past its edge, with
  // coordinates that can be negative.
  if (!InPanel(x, y) && !captured_) return;
  const PointF p = Relative(x, y);
  panel_.OnMouseMove(p.x, p.y);
}

bool LicenseWnd::OnClick(float x, float y, uint32_t) {
  if (!InPanel(x, y) && !captured_) return false;
  const PointF p = Relative(x, y);
  panel_.ClearDrag();
  html_ctrl_mouse(panel_.view(), kHtmlMouseUp, 1, 0, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
  panel_.view().button_state &= ~1u;
  if (captured_) {
    // The capture goes back to the window that held it before the press.
    if (platform::WindowSystem* sys = system()) sys->release_capture(previous_capture_);
    previous_capture_ = 0;
    captured_ = false;
  }
  return true;
}

bool LicenseWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  if (e.kind == EventKind::kWheel) {
    panel_.ScrollBy(0, e.wheel_delta);
    return true;
  }
  if (e.kind == EventKind::kKeyDown) {
    // A panel 400 pixels high pages by 380, so one line step of the old view stays visible.
    // Positive amounts move towards the start.
    const auto page = static_cast<int32_t>(PanelHeight()) - kLineStep;
    switch (e.key) {
      case platform::kVkPageUp: panel_.ScrollBy(0, page); return true;
      case platform::kVkPageDown: panel_.ScrollBy(0, -page); return true;
      case platform::kVkUp: panel_.ScrollBy(0, kLineStep); return true;
      case platform::kVkDown: panel_.ScrollBy(0, -kLineStep); return true;
      // The start and the end of the agreement.
      case platform::kVkHome: panel_.ScrollBy(0, panel_.view().document_height()); return true;
      // The whole document height is at least the distance left to the end, so the current
      // position need not be known.
      case platform::kVkEnd: panel_.ScrollBy(0, -panel_.view().document_height()); return true;
      default: break;
    }
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::App
