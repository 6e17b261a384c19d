// HTML panels over arbitrary bytes: the bytes are the document (as UTF-8 straight to the
// view, and as text through `HtmlPanel::LoadText`) and also the answer to every resource
// the document asks for (pictures, style sheets); the document is laid out, drawn, scrolled
// and clicked. Never a crash, an overrun, an unbounded allocation or a hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cards/html_panel.h"
#include "draw/agg_canvas.h"
#include "platform/text_convert.h"

namespace {

// Answers every URL with the input's bytes.
struct EchoProvider final : HtmlResourceProvider {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool provide(const char*, uint8_t** bytes, size_t* length, html_alloc* alloc) override {
    *bytes = static_cast<uint8_t*>(alloc->allocate(size));
    if (*bytes == nullptr) return false;
    if (size != 0) std::memcpy(*bytes, data, size);
    *length = size;
    return true;
  }
};

void exercise(HtmlPanel& panel, Canvas& target) {
  panel.Draw(target, 3, 2);
  panel.OnMouseMove(20, 20);
  panel.OnMouseDown(20, 20);
  panel.OnMouseMove(15, 5);
  panel.OnMouseUp(15, 5);
  panel.OnMouseMove(60, 40);
  panel.OnMouseDown(195, 40);  // the vertical scroll-bar strip
  panel.OnMouseMove(195, 90);
  panel.OnMouseUp(195, 90);
  panel.ScrollBy(-50, -400);
  panel.Resize(120, 60);
  panel.Draw(target, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dib32Canvas* target = new Dib32Canvas(220, 160, false);
  EchoProvider provider;
  provider.data = data;
  provider.size = size;
  HtmlPanel panel;
  panel.SetResourceProvider(&provider);
  panel.Resize(200, 150);
  const std::string text(reinterpret_cast<const char*>(data), size);
  html_ctrl_load_text(panel.view(), text.c_str());
  exercise(panel, *target);
  panel.LoadText(platform::utf8_or_latin1_to_utf16(text));
  exercise(panel, *target);
  return 0;
}
