// The tooltip and pop-up menu painters that draw text: the window layer by itself can only
// draw empty boxes, so the program (and every tool that shows windows) installs these with
// `install_text_painters`. Both draw in the skin's dialog face ("Arial", 13 pixels, the
// colour "DialogFont").
//
// - Tooltip: a pale box (0xFFFFE1) with a grey edge, the text 4 pixels inside, broken into
//   lines at its line breaks and, when the owner set a maximum width, at blanks so that no
//   line is wider than it (a single word wider than that is left whole).
// - Menu: one row per item, 22 pixels high (more for a taller picture), a 1-pixel grey
//   edge, a 24-pixel column on the left holding the item's picture (or a tick for a checked
//   item), the text after it; the row under the pointer is highlighted, greyed items are
//   written in grey.
//
// User-interface thread only (the painters are called by the window layer's loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace Pexlor::UI {

class TextTooltipPainter final : public platform::TooltipPainter {
 public:
  static constexpr int32_t kPad = 4;
  platform::DcPoint measure(const std::u16string& text, int32_t max_width) override;
  void paint(platform::MemorySurface& surface, const std::u16string& text, int32_t max_width) override;
  // The lines the text is shown in, for `max_width` (0: no limit).
  std::vector<std::u16string> Lines(const std::u16string& text, int32_t max_width);
};

class TextMenuPainter final : public platform::MenuPainter {
 public:
  static constexpr int32_t kRow = 22;
  static constexpr int32_t kPictureColumn = 24;
  static constexpr int32_t kRightPad = 16;
  platform::DcPoint measure(const std::vector<platform::MenuItem>& items, int32_t* row_height) override;
  void paint(platform::MemorySurface& surface, const std::vector<platform::MenuItem>& items, int32_t row_height,
             int32_t hot) override;
};

// Installs both painters on `system`.
void install_text_painters(platform::WindowSystem& system);

}  // namespace Pexlor::UI
