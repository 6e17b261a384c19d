// The HTML view: one small HTML document laid out and painted into an off-screen 32-bit
// bitmap, for a window that draws itself (feature cards, the about page, the licence text).
// There is no child window: the owner copies the bitmap onto its canvas when it paints,
// forwards pointer input, and hears back through `html_ctrl_host` when a link is hovered or
// clicked, when the picture changed and when the document needs the bytes of a URL.
//
// Underneath, the document is laid out by litehtml through our own document container: text
// through the canvas's FreeType layer, boxes, borders and pictures through our `Canvas`. The
// view adds what the engine leaves to its host: scrolling (an offset in drawing and in hit
// testing), thin scroll bars of which only the thumb is drawn (each view has its own look),
// link hover and click, and a resource request for every URL (there are no file or network
// loaders: a URL that the host does not answer stays unloaded).
//
// Documents and style sheets are bounded before they reach the engine, which parses and lays
// out recursively (cards/html_bound.h): a refused document shows a page that says why, and
// the program's log gets a line.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cards/html_bound.h"
#include "core/canvas.h"

namespace platform {
class MemorySurface;
}

// Allocates the bytes a host hands back for a resource request; the view releases them
// with the C heap's free after copying them.
class html_alloc {
 public:
  virtual void* allocate(size_t size) = 0;
  virtual void free(void* block) = 0;

 protected:
  ~html_alloc() = default;
};

// The C heap (malloc and free).
class html_alloc_impl final : public html_alloc {
 public:
  void* allocate(size_t size) override;
  void free(void* block) override;
};

// What a view reports to its owner.
class html_ctrl_host {
 public:
  // The bitmap was repainted.
  virtual void on_refreshed() = 0;
  // The pointer entered, or left, a link.
  virtual void on_link_enter() = 0;
  virtual void on_link_leave() = 0;
  // The bytes of `url` (UTF-8): true when the host supplied them in `*bytes` (allocated
  // through `alloc`) and `*length`; false leaves the URL unloaded.
  virtual bool load_data(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) = 0;
  // A link was clicked; `url` is its target. Nothing else happens with it.
  virtual void on_navigate(const char16_t* url) = 0;

 protected:
  ~html_ctrl_host() = default;
};

// The look of a view's scroll bars: each view has its own, which its owner sets from its
// skin. Colours are red in the low byte (alpha ignored).
struct HtmlScrollBarLook {
  Colour thumb_fill = 0x00D4D4D4u;
  Colour thumb_border = 0x00323232u;
  int32_t width = 9;  // pixels; the bars and the strips that take presses for them
  bool operator==(const HtmlScrollBarLook&) const = default;
};

// Mouse event codes handed to the view.
enum HtmlMouseCode : int32_t {
  kHtmlMouseMove = 2,
  kHtmlMouseUp = 3,
  kHtmlMouseDown = 4,
};

// Style sheets one document may import (an import may import again, itself included).
inline constexpr int32_t kMaxHtmlImports = 32;

// The background the view starts with: none (the document's own background over white).
inline constexpr Colour kHtmlNoBackground = 0xFF000005u;

class html_ctrl_impl {
 public:
  explicit html_ctrl_impl(html_ctrl_host* host);
  ~html_ctrl_impl();
  html_ctrl_impl(const html_ctrl_impl&) = delete;
  html_ctrl_impl& operator=(const html_ctrl_impl&) = delete;

  // Bit 0: the main mouse button is held; handed to the view with every mouse event.
  uint32_t button_state = 0;

  // The view's size (what is shown) and the allocated bitmap's size (never shrinks).
  int32_t width() const;
  int32_t height() const;
  int32_t bitmap_width() const;
  int32_t bitmap_height() const;
  // The scroll position: the document point shown at the view's top-left.
  int32_t scroll_x() const;
  int32_t scroll_y() const;
  // The laid-out document's size (0 without a document).
  int32_t document_width() const;
  int32_t document_height() const;
  // Why the current document was refused (a page saying so is shown instead), or empty.
  const std::string& refusal() const;
  Colour background() const;
  const HtmlScrollBarLook& scrollbar_look() const;
  // The bitmap (null before the first resize); its rows are shown top-down.
  const platform::MemorySurface* bitmap() const;

  // The last mouse event the view was sent.
  struct MouseEvent {
    int32_t code = 0;
    uint32_t buttons = 0;
    int32_t x = 0;
    int32_t y = 0;
  };
  const MouseEvent& last_mouse() const { return last_mouse_; }

  struct Engine;

 private:
  friend struct ViewAccess;
  std::unique_ptr<Engine> engine_;
  MouseEvent last_mouse_;
};

// A new view reporting to `host` (not owned).
std::unique_ptr<html_ctrl_impl> html_ctrl_create(html_ctrl_host* host);
// Loads a NUL-terminated UTF-8 HTML text as the view's document (a leading byte-order mark
// is skipped); the scroll position goes back to the top.
void html_ctrl_load_text(html_ctrl_impl& view, const char* utf8);
// Grows the bitmap to exactly (width, height) when either exceeds it, then sets the view's
// size (laying the document out again) when it changed.
void html_ctrl_resize(html_ctrl_impl& view, int32_t width, int32_t height);
// Sets every pixel's alpha to 255 and copies the view's width x height to (x, y) of the
// canvas's device surface (type 4033), or draws it as a picture on a canvas without one.
// Returns 1 when copied, 0 when there was nothing to copy.
int32_t html_ctrl_draw(html_ctrl_impl& view, Canvas& canvas, int32_t x, int32_t y);
// Moves the scroll position to (x - dx, y - dy), within the document: content follows the
// pointer.
void html_ctrl_scroll_by(html_ctrl_impl& view, int32_t dx, int32_t dy);
// The colour behind the document's root (red in the low byte, low 24 bits used), or
// `kHtmlNoBackground`.
void html_ctrl_set_background(html_ctrl_impl& view, Colour colour);
// The view's scroll-bar look (repainted when it changed).
void html_ctrl_set_scrollbar_look(html_ctrl_impl& view, const HtmlScrollBarLook& look);
// The style sheet of HTML defaults every view's documents start from.
const char* html_master_style_sheet();


// A mouse event at view point (x, y) with the button and key states; true when handled.
bool html_ctrl_mouse(html_ctrl_impl& view, int32_t code, uint32_t buttons, uint32_t keys, int32_t x, int32_t y);
