// `HtmlPanel`: the HTML view as owners embed it. It carries the panel's four events, turns
// pointer input into view mouse events or into drag-scrolling, and answers the view's
// requests for the bytes of a URL: the owner's resource provider first, then the map
// database's attachments.
//
// Pointer rules (points in panel coordinates, truncated toward zero for the view):
// - a press over a link goes to the view; any other press starts a drag, except within the
//   panel's scroll-bar width of the right or bottom edge (both ends inclusive), which goes to the
//   view so that its scroll bars work;
// - a move while dragging scrolls the document with the pointer; otherwise it goes to the
//   view with the current button state;
// - a release ends the drag and always reaches the view with button state 1.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cards/html_attachment.h"
#include "cards/html_view.h"
#include "core/canvas.h"
#include "core/event.h"
#include "core/str.h"

class HtmlPanel;

// Serves some URLs for the panel's owner (the about window serves "logo"); asked before
// anything else, with the contract of `html_ctrl_host::load_data`.
class HtmlResourceProvider {
 public:
  virtual bool provide(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) = 0;
  virtual ~HtmlResourceProvider() = default;
};

class HtmlPanel : public html_ctrl_host, public AttachmentTextSource {
 public:
  using panel_event = event_t<Pexlor::delegate1_t<HtmlPanel*>>;
  using navigate_event = event_t<Pexlor::delegate2_t<HtmlPanel*, sunvex::str_t>>;

  HtmlPanel();
  ~HtmlPanel() override;
  HtmlPanel(const HtmlPanel&) = delete;
  HtmlPanel& operator=(const HtmlPanel&) = delete;

  // Subscribers receive the sender and the link's target.
  navigate_event navigate;
  // Subscribers receive the sender.
  panel_event link_enter;
  panel_event link_leave;
  panel_event refreshed;

  // Loads `text` as the panel's document (as UTF-8 behind a byte-order mark).
  void LoadText(std::u16string_view text);
  void LoadText(const sunvex::str_t& text) { LoadText(text.view()); }
  void LoadText(const char16_t* text) { LoadText(std::u16string_view(text)); }
  void LoadText(const std::u16string& text) { LoadText(std::u16string_view(text)); }
  // The document last loaded, as given to the view (a text too long for it cut as it was).
  const std::u16string& text() const { return text_; }

  void OnMouseMove(float x, float y);
  void OnMouseDown(float x, float y);
  void OnMouseUp(float x, float y);

  // The view's size; the bitmap grows to it and never shrinks.
  void Resize(int32_t width, int32_t height) { html_ctrl_resize(*view_, width, height); }
  // Copies the view's bitmap to (x, y) of `canvas`.
  int32_t Draw(Canvas& canvas, int32_t x, int32_t y) { return html_ctrl_draw(*view_, canvas, x, y); }
  void ScrollBy(int32_t dx, int32_t dy) { html_ctrl_scroll_by(*view_, dx, dy); }
  void SetBackground(Colour colour) { html_ctrl_set_background(*view_, colour); }
  // This panel's scroll bars (other panels keep theirs).
  void SetScrollBarLook(const HtmlScrollBarLook& look) { html_ctrl_set_scrollbar_look(*view_, look); }

  // The owner's provider (not owned); null for none.
  void SetResourceProvider(HtmlResourceProvider* provider) { provider_ = provider; }
  HtmlResourceProvider* resource_provider() const { return provider_; }

  html_ctrl_impl& view() { return *view_; }
  const html_ctrl_impl& view() const { return *view_; }
  // The pointer is over a link.
  bool hovering() const { return hover_ != 0; }
  // A drag-scroll is in progress; owners that end a drag themselves clear it.
  bool dragging() const { return drag_ != 0; }
  void ClearDrag() { drag_ = 0; }

  // html_ctrl_host.
  void on_refreshed() override;
  void on_link_enter() override;
  void on_link_leave() override;
  bool load_data(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) override;
  void on_navigate(const char16_t* url) override;

  // AttachmentTextSource: the text of a named attachment of the current map.
  sunvex::str_t LoadAttachmentText(const sunvex::str_t& name) override;

 private:
  uint8_t hover_ = 0;
  uint8_t drag_ = 0;
  float last_x_ = 0;
  float last_y_ = 0;
  std::unique_ptr<html_ctrl_impl> view_;
  HtmlResourceProvider* provider_ = nullptr;
  std::u16string text_;
};
