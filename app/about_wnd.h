// `AboutWnd`: the modal about window behind the map window's about button. It shows who
// published the map: an HTML page (app/about_page.h) in an HTML panel with the
// publisher's logo (the program file's "LOGO" property, served to the page as the URL
// "logo"), the publisher, company, web address, e-mail address and creation date; a
// copyright line; a licence link that opens the licence agreement (`LicenseWnd`); and OK.
// Links in the page open in the desktop's browser or mail program (`platform::open_url`,
// http, https and mailto only).
//
// A skinned dialog of 435 x 330 pixels with the caption "about_wnd_header" and the close
// cross. The page is dragged to scroll; the wheel and the keys do nothing here. OK, the
// cross and Escape end it with 0.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cards/html_panel.h"
#include "draw/draw_records.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {
class MapHost;
}

namespace Pexlor::App {

class LicenseWnd;

class AboutWnd final : public UI::SkinnedWnd, public HtmlResourceProvider {
 public:
  static constexpr int32_t kWidth = 435;
  static constexpr int32_t kHeight = 330;
  // The page's top edge in the client area.
  static constexpr float kPanelTop = 45;

  AboutWnd();
  ~AboutWnd() override;

  // The map window's interface (not owned); set before every showing.
  void SetHost(UI::MapHost* host) { host_ = host; }
  // Takes the logo from the program file's "LOGO" (a byte buffer), or none.
  void LoadLogo();
  bool has_logo() const { return logo_ != nullptr; }
  // The logo's bytes for the URL "logo" (exactly), when there is a logo.
  bool ProvideLogo(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc);
  bool provide(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) override {
    return ProvideLogo(url, bytes, length, alloc);
  }
  // The panel's navigate event: opens the link.
  void OpenUrl(HtmlPanel* sender, sunvex::str_t url);

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool OnMouseDown(float x, float y, uint32_t keys) override;
  void OnPointerMove(float x, float y, uint32_t keys) override;
  bool OnClick(float x, float y, uint32_t keys) override;

  HtmlPanel& panel() { return panel_; }
  // The page as last built.
  const std::u16string& page() const { return page_; }
  bool link_hover() const { return link_hover_; }
  // The page's background behind the document: "DialogWindowBkg" halfway to white.
  static Colour ViewBackground(Colour window_background);
  // Called with every licence window before it runs (tests drive it).
  std::function<void(LicenseWnd&)> on_license;

  Font font;

 private:
  void OnRefreshed(HtmlPanel*);
  void OnLinkEnter(HtmlPanel*);
  void OnLinkLeave(HtmlPanel*);
  bool InPanel(float x, float y);
  PointF Relative(float x, float y);
  void OpenLicense();

  UI::MapHost* host_ = nullptr;
  HtmlPanel panel_;
  const sunvex::blob_t* logo_ = nullptr;
  std::u16string page_;
  bool link_hover_ = false;
  bool captured_ = false;
  platform::WindowId previous_capture_ = 0;
};

}  // namespace Pexlor::App
