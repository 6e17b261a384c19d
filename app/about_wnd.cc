/*
 * Runs a dialog around an HTML panel and keeps the two in step. The host must be set before
 * LoadLogo, and both before layout, because LayoutContent asks logo_ whether the page gets an
 * image row and ProvideLogo later hands out the same bytes. LayoutContent places the elements,
 * rebuilds the page and loads it into the panel, and DrawElement paints the panel and the licence
 * link into the back buffer. Pointer input is tested against the panel's rectangle, shifted to
 * panel coordinates and passed on; a press there holds the mouse capture until OnClick gives it
 * back.
 */
#include "app/about_wnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/about_page.h"
#include "app/license_wnd.h"
#include "core/property_set.h"
#include "platform/open_url.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

// These names are the keys by which layout, drawing and hit testing find the same two elements.
const str_t kAboutPanel(u"html panel");
const str_t kAboutLicenseLink(u"lic label");

}  // namespace

AboutWnd::AboutWnd() : SkinnedWnd(true, false, str_t(u"about_wnd_header"), true) {
  font.face = str_t(u"Arial");
  font.size = 10.998f;
  font.style = 0;
  font.colour = UI::skin_colour(u"DefaultFont");
  panel_.SetResourceProvider(this);
  // The delegates point at this object, so each subscription needs its counterpart in the
  // destructor.
  event_subscribe(panel_.refreshed, make_member_delegate(this, &AboutWnd::OnRefreshed));
  event_subscribe(panel_.link_enter, make_member_delegate(this, &AboutWnd::OnLinkEnter));
  event_subscribe(panel_.link_leave, make_member_delegate(this, &AboutWnd::OnLinkLeave));
  event_subscribe(panel_.navigate, make_member_delegate(this, &AboutWnd::OpenUrl));
  // The dialog's thumb colours; the bars keep the panel's own width.
  HtmlScrollBarLook look;
  // The mask clears the top byte and keeps the three colour channels.
  look.thumb_fill = UI::skin_colour(u"DialogButtonWhite") & 0x00FFFFFFu;
  look.thumb_border = UI::skin_colour(u"DialogButtonBlack") & 0x00FFFFFFu;
  panel_.SetScrollBarLook(look);
}

AboutWnd::~AboutWnd() {
  event_unsubscribe(panel_.refreshed, make_member_delegate(this, &AboutWnd::OnRefreshed));
  event_unsubscribe(panel_.link_enter, make_member_delegate(this, &AboutWnd::OnLinkEnter));
  event_unsubscribe(panel_.link_leave, make_member_delegate(this, &AboutWnd::OnLinkLeave));
  event_unsubscribe(panel_.navigate, make_member_delegate(this, &AboutWnd::OpenUrl));
}

Colour AboutWnd::ViewBackground(Colour c) {
  Colour out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = (c >> shift) & 0xFFu;
    // Each channel moves half of its remaining way to 255, rounded down: 64 becomes 64 + 191 / 2 =
    // 159, and 255 stays. The top byte of the result is 0.
    out |= (v + (255 - v) / 2) << shift;
  }
  return out;
}

void AboutWnd::LoadLogo() {
  // Cleared first, so no host, no property or a value of another type all end as "no logo".
  logo_ = nullptr;
  PropertySet* p = host_ != nullptr ? host_->GetProgramProperties() : nullptr;
  if (p == nullptr || !p->Has(u"LOGO")) return;
  const qzd::qzd_variant_t& v = p->Get(u"LOGO");
  // Borrowed, not copied: the blob belongs to the property value and must stay in place while this
  // window uses it.
  if (v.type() == qzd::variant_type::kBytes) logo_ = &v.Get<sunvex::blob_t>();
}

bool AboutWnd::ProvideLogo(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) {
  if (url == nullptr || std::strcmp(url, "logo") != 0 || logo_ == nullptr) return false;
  const size_t n = logo_->size();
  // The copy is made in memory from the caller's allocator, and the two outputs are written only
  // once that has succeeded.
  auto* out = static_cast<uint8_t*>(alloc->allocate(n));
  if (out == nullptr) return false;
  // An empty blob may have no data pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(out, logo_->data(), n);
  *bytes = out;
  *length = n;
  return true;
}

void AboutWnd::OpenUrl(HtmlPanel*, str_t url) { platform::open_url(url.view()); }

void AboutWnd::OnRefreshed(HtmlPanel*) { Invalidate(); }
// Kept for OnPointerMove, which picks the cursor from it.
void AboutWnd::OnLinkEnter(HtmlPanel*) { link_hover_ = true; }
void AboutWnd::OnLinkLeave(HtmlPanel*) { link_hover_ = false; }

void AboutWnd::OnInit() {
  ResizeAboutCentre(kWidth, kHeight);
}

void AboutWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, w = metrics().ok_width, h = metrics().button_height;
  // Cut to a whole pixel: a client width of 435 and a button width of 80 give 177.5, so 177.
  const float ok_x = std::trunc((c.x0 + c.x1 - w) / 2);
  const RectF ok{ok_x, c.y1 - 3 * m - h, ok_x + w, c.y1 - 3 * m};
  SetTextButton(ok, str_t(u"ok button"), UI::translate(u"button_ok"), &button_font, first);
  // The panel's bottom hangs on the OK button's top, so the button is worked out first.
  const RectF panel{c.x0 + 3 * m, kPanelTop, c.x1 - 3 * m, ok.y0 - m};
  SetPanel(kAboutPanel, panel, str_t(), str_t(), first);

  // The copyright line: its right edge and bottom at the margin, at most two fifths wide.
  const int32_t copy = SetStaticText(str_t(u"copyright label"), UI::translate(u"about_wnd_copyright"), first, &font,
                                     0, 0, (c.x1 - c.x0) * 2 / 5);
  {
    // The text is first placed at 0, 0 only to get its size, then moved to the corner. Both
    // rectangles must move together, as text_rect is where text is drawn and rect is what hit
    // tests use.
    UI::SkinElement& e = ElementAt(copy);
    const float cw = e.rect.x1 - e.rect.x0, ch = e.rect.y1 - e.rect.y0;
    e.rect = e.text_rect = RectF{c.x1 - 3 * m - cw, c.y1 - 3 * m - ch, c.x1 - 3 * m, c.y1 - 3 * m};
  }
  // The licence link: from the page's left edge, its bottom on the OK button's.
  const int32_t link = SetStaticText(kAboutLicenseLink, UI::translate(u"about_wnd_lic_btn_text"), first, &font, 0, 0,
                                     panel.x1 - panel.x0 + 2);
  {
    UI::SkinElement& e = ElementAt(link);
    const float lw = e.rect.x1 - e.rect.x0, lh = e.rect.y1 - e.rect.y0;
    e.rect = e.text_rect = RectF{panel.x0 - 1, ok.y1 - lh, panel.x0 - 1 + lw, ok.y1};
    // Set after every SetStaticText call, because the link is laid out as static text but has to
    // take presses.
    e.pressable = 1;
    e.is_static = 0;
  }

  // The page, rebuilt on every layout.
  AboutPageInput in;
  for (int i = 0; i < kAboutRows; ++i)
    in.labels[static_cast<size_t>(i)] = std::u16string(UI::translate(kAboutLabelKeys[i]).view()) + u": ";
  // With no host or no holder a null set is passed on, which leaves every value empty and the page
  // without property rows.
  PropertyHolder* holder = host_ != nullptr ? host_->GetDocumentProperties() : nullptr;
  in.values = read_about_values(holder != nullptr ? &holder->properties() : nullptr);
  const Colour window = UI::skin_colour(u"DialogWindowBkg");
  in.colours.background = window;
  in.colours.left = in.colours.right = UI::skin_colour(u"DialogFont");
  in.colours.bottom_line = UI::skin_colour(u"DialogBorder");
  in.logo = logo_ != nullptr;
  page_ = build_about_page(in);
  // Provider, background and size are set before LoadText, so the page loads with its image source
  // and width already known.
  panel_.SetResourceProvider(this);
  panel_.SetBackground(ViewBackground(window) & 0x00FFFFFFu);
  panel_.Resize(static_cast<int32_t>(panel.x1 - panel.x0), static_cast<int32_t>(panel.y1 - panel.y0));
  panel_.LoadText(page_);
}

// True means the element was dealt with here, even if nothing was drawn; false is returned for
// every other name.
bool AboutWnd::DrawElement(int32_t index, int32_t state, uint8_t alpha) {
  UI::SkinElement& e = ElementAt(index);
  if (e.name.equals(kAboutPanel)) {
    if (Canvas* canvas = back_buffer())
      panel_.Draw(*canvas, static_cast<int32_t>(e.rect.x0), static_cast<int32_t>(e.rect.y0));
    return true;
  }
  if (e.name.equals(kAboutLicenseLink)) {
    // The link is drawn only at full opacity; at any other alpha it is left out.
    if (alpha != 255) return true;
    Canvas* canvas = back_buffer();
    if (canvas == nullptr) return true;
    const Colour saved_colour = font.colour;
    const uint32_t saved_style = font.style;
    font.style |= kFontUnderline;
    // Outside hover and press the link is opaque blue, since red sits in the low byte.
    font.colour = state == UI::kSkinHover     ? UI::skin_colour(u"DialogPictureHoverBlack")
                  : state == UI::kSkinPressed ? UI::skin_colour(u"DialogPicturePressedBlack")
                                              : 0xFFFF0000u;
    font.colour = with_alpha(font.colour, 255);
    canvas->DrawText(font, e.caption.c_str(), e.caption.length(), PointF{e.text_rect.x0, e.text_rect.y0}, 3);
    font.colour = saved_colour;
    font.style = saved_style;
    return true;
  }
  return false;
}

void AboutWnd::OnOK() { OnCancel(); }

void AboutWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(0);
}

bool AboutWnd::InPanel(float x, float y) {
  const UI::SkinElement* e = FindElement(kAboutPanel);
  // The left and top edges belong to the panel, the right and bottom edges do not. Before the
  // element exists, no point is inside.
  return e != nullptr && x >= e->rect.x0 && x < e->rect.x1 && y >= e->rect.y0 && y < e->rect.y1;
}

PointF AboutWnd::Relative(float x, float y) {
  const UI::SkinElement* e = FindElement(kAboutPanel);
  // With the panel's corner at 12, 45, the point 100, 60 becomes 88, 15.
  return e != nullptr ? PointF{x - e->rect.x0, y - e->rect.y0} : PointF{x, y};
}

bool AboutWnd::OnMouseDown(float x, float y, uint32_t) {
  if (!InPanel(x, y)) return false;
  const PointF p = Relative(x, y);
  panel_.OnMouseDown(p.x, p.y);
  // Capture is taken only on the first press; a second one before the release would overwrite the
  // remembered previous owner.
  if (platform::WindowSystem* sys = system(); sys != nullptr && !captured_) previous_capture_ = sys->capture(GetHwnd());
  captured_ = true;
  return true;
}

void AboutWnd::OnPointerMove(float x, float y, uint32_t) {
  // While captured, moves outside the panel are passed on too, so a drag continues there with
  // coordinates that may be negative or beyond its size.
  if (InPanel(x, y) || captured_) {
    const PointF p = Relative(x, y);
    panel_.OnMouseMove(p.x, p.y);
  }
  if (host_ == nullptr) return;
  const UI::SkinElement* link = FindElement(kAboutLicenseLink);
  const bool over_license = link != nullptr && x >= link->rect.x0 && x < link->rect.x1 && y >= link->rect.y0 &&
                            y < link->rect.y1;
  // Tested after the panel has seen the move, so a hover change raised during that call already
  // counts.
  if (over_license || link_hover_)
    host_->SetHandCursor();
  else
    host_->SetArrowCursor();
}

bool AboutWnd::OnClick(float x, float y, uint32_t) {
  // A release that ends a captured press belongs to the panel wherever it happens, so dragging
  // from the page onto the licence link does not open the licence.
  if (InPanel(x, y) || captured_) {
    const PointF p = Relative(x, y);
    panel_.ClearDrag();
    html_ctrl_mouse(panel_.view(), kHtmlMouseUp, 1, 0, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
    panel_.view().button_state &= ~1u;
    if (captured_) {
      // Capture goes back to its holder from before the press, and both fields are reset so that
      // the next press captures anew.
      if (platform::WindowSystem* sys = system()) sys->release_capture(previous_capture_);
      previous_capture_ = 0;
      captured_ = false;
    }
    return true;
  }
  const UI::SkinElement* link = FindElement(kAboutLicenseLink);
  if (link != nullptr && x >= link->rect.x0 && x < link->rect.x1 && y >= link->rect.y0 && y < link->rect.y1) {
    OpenLicense();
    return true;
  }
  return false;
}

void AboutWnd::OpenLicense() {
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  LicenseWnd license;
  // The hook gets the window before its modal run, while it can still be prepared.
  if (on_license) on_license(license);
  license.DoModal(*sys, GetHwnd());
}

}  // namespace Pexlor::App
