/*
 * Sizes and draws tooltip and pop-up menu windows in two separate steps: a measure call gives the
 * window size, and a paint call fills a surface of that size. The two share no stored state. Each
 * call builds its font and measuring canvas anew, so their layouts agree only because they use the
 * same helpers and constants. A tooltip must therefore be painted with the text and maximum width
 * it was measured with, and a menu with the row height its measuring returned.
 */
#include "ui/toolkit/text_painters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "draw/draw_records.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {

constexpr Colour kTipBack = 0xFFE1FFFFu;  // red in the low byte: (255, 255, 225)
constexpr Colour kEdge = 0xFF767676u;
constexpr Colour kMenuBack = 0xFFF0F0F0u;
constexpr Colour kMenuHot = 0xFFF7E4CCu;  // (204, 228, 247)
constexpr Colour kGreyText = 0xFF6D6D6Du;

// The skin colour is looked up on each call, so a later call picks up a changed value. Both
// alignments are 0 because the painters pass the left and top of the text as its position.
Font dialog_font() {
  Font f;
  f.face = sunvex::str_t(u"Arial");
  f.size = 13.0f;
  f.halo = 0;
  f.colour = parse_skin_color(skin_value(sunvex::str_t(u"DialogFont")), 255);
  f.v_align = 0;
  f.h_align = 0;
  return f;
}

// A canvas over a one-pixel surface, for measuring text.
struct Measurer {
  // The order of these three members matters: the device context is built on the surface and the
  // canvas on the device context, and C++ constructs members in the order they are declared.
  platform::MemorySurface surface{1, 1, platform::PixelLayout::Rgb32()};
  SoftDeviceContext dc{surface};
  GdiCanvas canvas{dc};
  float Width(const Font& font, const std::u16string& text) {
    float w = 0;
    if (!text.empty()) canvas.MeasureText(font, text.data(), static_cast<int32_t>(text.size()), &w, nullptr, nullptr);
    return w;
  }
  // Rounded up to a whole pixel and never below 1, so stacked lines start on whole pixels and
  // always move down.
  float LineHeight(const Font& font) {
    float h = 0;
    canvas.GetFontMetrics(font, &h, nullptr, nullptr);
    return std::max(1.0f, std::ceil(h));
  }
};

// Fills the whole surface with the edge colour, then covers all but a one-pixel frame with `fill`.
// A surface 2 pixels wide or high, or less, has no inside and stays edge-coloured.
void DrawEdge(Canvas& canvas, const platform::MemorySurface& surface, Colour fill) {
  const RectF all{0, 0, static_cast<float>(surface.width()), static_cast<float>(surface.height())};
  canvas.Clear(kEdge, &all);
  const RectF inner{1, 1, all.x1 - 1, all.y1 - 1};
  if (inner.x1 > inner.x0 && inner.y1 > inner.y0) canvas.Clear(fill, &inner);
}

}  // namespace

// --- tooltip ---

std::vector<std::u16string> TextTooltipPainter::Lines(const std::u16string& text, int32_t max_width) {
  Measurer m;
  const Font font = dialog_font();
  // A maximum of 100 leaves 92 pixels for text. A maximum of 8 or less leaves 0, which the loop
  // below treats as no limit.
  const float room = max_width > 2 * kPad ? static_cast<float>(max_width - 2 * kPad) : 0;
  std::vector<std::u16string> lines;
  size_t start = 0;
  // The test is <= so that an empty text still gives one empty line, and a text ending in a line
  // break gives an empty last line: "a\n" becomes "a" and "".
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string paragraph = text.substr(start, end - start);
    // Drops the carriage return of a CR LF pair, which would otherwise be measured and drawn with
    // the line.
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    if (room <= 0 || m.Width(font, paragraph) <= room) {
      lines.push_back(paragraph);
    } else {
      // Greedy: as many words as fit; a word wider than the room stands alone.
      std::u16string line;
      size_t at = 0;
      while (at < paragraph.size()) {
        // Splits at each single blank, so two blanks in a row yield an empty word and the joining
        // keeps both. Blanks at the start of a line are lost, because an empty line takes the next
        // word without a separator.
        size_t next = paragraph.find(u' ', at);
        if (next == std::u16string::npos) next = paragraph.size();
        const std::u16string word = paragraph.substr(at, next - at);
        const std::u16string joined = line.empty() ? word : line + u' ' + word;
        if (!line.empty() && m.Width(font, joined) > room) {
          lines.push_back(line);
          line = word;
        } else {
          line = joined;
        }
        at = next + 1;
      }
      lines.push_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

platform::DcPoint TextTooltipPainter::measure(const std::u16string& text, int32_t max_width) {
  Measurer m;
  const Font font = dialog_font();
  float width = 0;
  const std::vector<std::u16string> lines = Lines(text, max_width);
  for (const std::u16string& line : lines) width = std::max(width, m.Width(font, line));
  const float height = m.LineHeight(font) * static_cast<float>(lines.size());
  // For a widest line of 50.3 pixels and two lines of 15, this gives 51 + 8 + 2 = 61 by 30 + 8 =
  // 38. The extra 2 matches the one pixel that `paint` adds to the left padding, with one more on
  // the right.
  return {static_cast<int32_t>(std::ceil(width)) + 2 * kPad + 2,
          static_cast<int32_t>(std::min(height, 4096.0f)) + 2 * kPad};
}

void TextTooltipPainter::paint(platform::MemorySurface& surface, const std::u16string& text, int32_t max_width) {
  SoftDeviceContext dc(surface);
  GdiCanvas canvas(dc);
  canvas.BeginDraw();
  DrawEdge(canvas, surface, kTipBack);
  const Font font = dialog_font();
  Measurer m;
  const float line_height = m.LineHeight(font);
  float y = kPad;
  for (const std::u16string& line : Lines(text, max_width)) {
    if (!line.empty())
      canvas.DrawText(font, line.data(), static_cast<int32_t>(line.size()), PointF{kPad + 1.0f, y}, 2);
    y += line_height;
    // Lines below the surface would not show; this happens when `measure` has capped the height of
    // a very long text.
    if (y > static_cast<float>(surface.height())) break;
  }
  canvas.EndDraw();
}

// --- menu ---

platform::DcPoint TextMenuPainter::measure(const std::vector<platform::MenuItem>& items, int32_t* row_height) {
  Measurer m;
  const Font font = dialog_font();
  int32_t row = kRow;
  float width = 0;
  for (const platform::MenuItem& item : items) {
    width = std::max(width, m.Width(font, item.text));
    // One tall picture raises the height of all rows: 32 pixels high gives rows of 36, while 16
    // keeps the standard 22. The picture height counts as at most 256.
    if (item.picture) row = std::max(row, std::min(item.picture->height, 256) + 4);
  }
  *row_height = row;
  // Text 100 pixels wide gives 100 + 24 + 4 + 16 = 144. The sums are made in 64 bits and capped
  // before narrowing, so a huge item count cannot overflow. An empty menu measures 60 by 2.
  const int64_t w = std::min<int64_t>(static_cast<int64_t>(std::ceil(width)) + kPictureColumn + 4 + kRightPad, 2000);
  const int64_t h = std::min<int64_t>(static_cast<int64_t>(items.size()) * row, 4000) + 2;
  return {static_cast<int32_t>(std::max<int64_t>(w, 60)), static_cast<int32_t>(h)};
}

void TextMenuPainter::paint(platform::MemorySurface& surface, const std::vector<platform::MenuItem>& items,
                            int32_t row_height, int32_t hot) {
  SoftDeviceContext dc(surface);
  GdiCanvas canvas(dc);
  canvas.BeginDraw();
  DrawEdge(canvas, surface, kMenuBack);
  const Font normal = dialog_font();
  Font grey = normal;
  grey.colour = kGreyText;
  Measurer m;
  const float line_height = m.LineHeight(normal);
  const float right = static_cast<float>(surface.width()) - 1;
  struct Placed {
    int32_t x, y;
    std::unique_ptr<platform::MemorySurface> block;
  };
  std::vector<Placed> pictures;
  for (size_t i = 0; i < items.size(); ++i) {
    const float top = 1.0f + static_cast<float>(i) * static_cast<float>(row_height);
    if (top >= static_cast<float>(surface.height())) break;
    const platform::MenuItem& item = items[i];
    const RectF row{1, top, right, top + static_cast<float>(row_height)};
    // A greyed item is not highlighted even under the pointer, and a `hot` that matches no index
    // highlights nothing.
    if (static_cast<int32_t>(i) == hot && item.enabled()) canvas.Clear(kMenuHot, &row);
    if (item.picture) {
      // Laid over the row's colour (a grayed item's at half strength) and copied in after
      // the rows, as the menu's own picture.
      const platform::PixelPicture& p = *item.picture;
      const int32_t pw = p.width, ph = p.height;
      // The pixel array must hold at least width times height entries, or the loops below would
      // read past its end. A picture that fails the test is left out, and its item gets no tick in
      // its place.
      if (pw > 0 && ph > 0 && pw <= 256 && ph <= 256 && p.argb.size() >= static_cast<size_t>(pw) * static_cast<size_t>(ph)) {
        const Colour back = static_cast<int32_t>(i) == hot && item.enabled() ? kMenuHot : kMenuBack;
        const uint32_t strength = item.enabled() ? 255 : 128;
        auto block = std::make_unique<platform::MemorySurface>(pw, ph, platform::PixelLayout::Rgb32());
        for (int32_t y = 0; y < ph; ++y) {
          uint8_t* out = block->display_row(y);
          for (int32_t x = 0; x < pw; ++x) {
            const uint32_t c = p.argb[static_cast<size_t>(y) * static_cast<size_t>(pw) + static_cast<size_t>(x)];
            // The item's strength scales the pixel's own alpha: an opaque pixel of a greyed item
            // gets 255 * 128 / 255 = 128. Adding 127 before the division by 255 in `mix` rounds to
            // nearest.
            const uint32_t a = (c >> 24) * strength / 255;
            const auto mix = [&](uint32_t over, uint32_t under) { return static_cast<uint8_t>((over * a + under * (255 - a) + 127) / 255); };
            // The picture keeps blue in its low byte while `Colour` keeps red there, so the shifts
            // on `back` run the opposite way. The surface takes blue, green, red.
            out[4 * x + 0] = mix(c & 0xFF, (back >> 16) & 0xFF);
            out[4 * x + 1] = mix((c >> 8) & 0xFF, (back >> 8) & 0xFF);
            out[4 * x + 2] = mix((c >> 16) & 0xFF, back & 0xFF);
            out[4 * x + 3] = 0xFF;
          }
        }
        // Centred in the picture column, past the one-pixel edge: a 16-pixel picture starts at 1 +
        // (24 - 16) / 2 = 5.
        const int32_t x = static_cast<int32_t>(std::round(1 + (kPictureColumn - static_cast<float>(pw)) / 2));
        const int32_t y = static_cast<int32_t>(std::round(top + (static_cast<float>(row_height - ph)) / 2));
        pictures.push_back({x, y, std::move(block)});
      }
    } else if ((item.state & platform::kMenuChecked) != 0) {
      Pen pen;
      pen.colour = item.enabled() ? normal.colour : kGreyText;
      pen.width = 2;
      const float cy = top + static_cast<float>(row_height) / 2;
      const PointF tick[3] = {{8, cy}, {11, cy + 3}, {17, cy - 4}};
      canvas.DrawPolyline(&pen, tick, 3);
    }
    const Font& font = item.enabled() ? normal : grey;
    if (!item.text.empty())
      canvas.DrawText(font, item.text.data(), static_cast<int32_t>(item.text.size()),
                      PointF{1.0f + kPictureColumn + 4, std::round(top + (static_cast<float>(row_height) - line_height) / 2)},
                      2);
  }
  canvas.EndDraw();
  // The copies go straight to the device context, so they wait until the canvas has finished. They
  // land on top of the rows, and a picture wider than its column covers the start of the text.
  for (const Placed& p : pictures) dc.BitBlt(p.x, p.y, p.block->width(), p.block->height(), *p.block, 0, 0);
}

void install_text_painters(platform::WindowSystem& system) {
  system.set_tooltip_painter(std::make_unique<TextTooltipPainter>());
  system.set_menu_painter(std::make_unique<TextMenuPainter>());
}

}  // namespace Pexlor::UI
