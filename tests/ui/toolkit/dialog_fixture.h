// Shared set-up of the skinned-dialog tests: the test program's own resource table (it
// replaces the viewer's bundle, so include this header in one file of a test program only)
// with a small skin, an English language and pictures synthesised here, never the viewer's
// artwork; a headless window system; `load_skin` run over that table.
//
// The synthesised pictures: the cross 221 (11 x 11, a black X on transparent), the tick
// 279 (11 x 11, a black V-shaped tick: a short stroke down, a long one up), the
// message kinds 249 (50 x 50), 250 and 248 (45 x 45), and the eleven tab pieces at their sizes,
// greyscale with alpha: left pieces have their top-left corner cut (alpha 0 where
// x + y < 8), right pieces their top-right corner, middles and base lines are opaque
// (base lines only in their last two rows).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless_window.h"
#include "platform/resources.h"
#include "tests/support/png_writer.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/toolkit/skin.h"

namespace dialog_test {

inline const char kSkin[] = R"(<skin name="test"><colors>
  <DialogBorder color="A1C0D9"/> <DialogWindowBkg color="F5F9FD"/> <DialogPanelBkg color="FFFFFF"/>
  <DialogUpperStripUpper color="FFFFFF"/> <DialogUpperStripLower color="CDE8FB"/>
  <DialogTextButtonBlack color="CDE8FB"/> <DialogTextButtonWhite color="FFFFFF"/>
  <DialogTextButtonHoverBlack color="9ED9FA"/> <DialogTextButtonHoverWhite color="FFFFFF"/>
  <DialogTextButtonPressedBlack color="73C9FA"/> <DialogTextButtonPressedWhite color="FFFFFF"/>
  <DialogButtonBlack color="A1C0D9"/> <DialogButtonWhite color="FFFFFF"/>
  <DialogButtonHoverBlack color="0747A8"/> <DialogButtonHoverWhite color="FFFFFF"/>
  <DialogButtonPressedBlack color="9EA9F9"/> <DialogButtonPressedWhite color="FFFFFF"/>
  <DialogPictureBlack color="0747A8"/> <DialogPictureWhite color="FFFFFF"/>
  <DialogPictureHoverBlack color="A00000"/> <DialogPictureHoverWhite color="FFFFFF"/>
  <DialogPicturePressedBlack color="D00000"/> <DialogPicturePressedWhite color="FFFFFF"/>
  <DialogFont color="0747A8"/>
</colors><sizes/></skin>)";

inline const char kLanguage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<language name="en" browsename="English" locale="en-US"><buttons>
  <button_ok title="OK"/> <button_cancel title="Cancel"/> <button_cross title="Close"/>
</buttons><messages>
  <mb_error_header title="Error"/> <test_dialog title="Test dialog"/>
</messages></language>)";

// A greyscale-with-alpha picture; `alpha(x, y)` and `grey(x, y)` give each pixel.
template <typename A, typename G>
std::vector<uint8_t> grey_alpha_png(int w, int h, A alpha, G grey) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.colour_type = 4;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) {
      row.push_back(static_cast<uint8_t>(grey(x, y)));
      row.push_back(static_cast<uint8_t>(alpha(x, y)));
    }
    p.rows.push_back(row);
  }
  return write_png(p);
}

inline std::vector<uint8_t> tab_piece(int w, int kind) {  // kind 0 left, 1 middle, 2 right, 3 base line
  return grey_alpha_png(
      w, 26,
      [w, kind](int x, int y) {
        if (kind == 0) return x + y < 8 ? 0 : 255;
        if (kind == 2) return (w - 1 - x) + y < 8 ? 0 : 255;
        if (kind == 3) return y >= 24 ? 255 : 0;
        return 255;
      },
      [kind](int x, int y) { return kind == 3 ? 90 : (y == 0 || x < 0) ? 120 : 235 - y * 2; });
}

struct Resources {
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<platform::ResourceEntry> entries;
  void add(const char* type, uint32_t id, std::vector<uint8_t> bytes) {
    blobs.push_back(std::move(bytes));
    entries.push_back({type, id, "", nullptr, 0});
  }
  Resources() {
    add("XML", 129, std::vector<uint8_t>(kSkin, kSkin + sizeof kSkin - 1));
    add("XML", 131, std::vector<uint8_t>(kLanguage, kLanguage + sizeof kLanguage - 1));
    add("PNG", 221, grey_alpha_png(
                        11, 11, [](int x, int y) { return (x == y || x + y == 10) ? 255 : 0; },
                        [](int, int) { return 0; }));
    add("PNG", 279, grey_alpha_png(
                        11, 11,
                        [](int x, int y) {
                          return ((x >= 1 && x <= 4 && y == x + 4) || (x >= 4 && x <= 9 && y == 8 - (x - 4) * 7 / 5))
                                     ? 255
                                     : 0;
                        },
                        [](int, int) { return 0; }));
    // Message kinds: a dark disc on transparent.
    for (auto [id, size] : {std::pair{249u, 50}, std::pair{250u, 45}, std::pair{248u, 45}}) {
      const int s = size;
      add("PNG", id, grey_alpha_png(
                         s, s,
                         [s](int x, int y) {
                           const int dx = 2 * x + 1 - s, dy = 2 * y + 1 - s;
                           return dx * dx + dy * dy <= s * s ? 255 : 0;
                         },
                         [](int x, int) { return 40 + x; }));
    }
    const int widths[11] = {24, 21, 6, 19, 19, 24, 6, 19, 24, 6, 19};
    const int kinds[11] = {0, 0, 1, 2, 2, 3, 3, 3, 0, 1, 2};
    for (uint32_t i = 0; i < 11; ++i) add("PNG", 265 + i, tab_piece(widths[i], kinds[i]));
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].data = blobs[i].data();
      entries[i].size = blobs[i].size();
    }
  }
};

inline Resources& resources() {
  static Resources r;
  return r;
}

// Skin and language loaded from the table above, a headless window system, and a parent
// window (800 x 600 at 100, 100) for the dialogs.
class DialogTest : public toolkit_test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    Pexlor::UI::load_skin(no_skin_file());
    system_ = std::make_unique<platform::HeadlessWindowSystem>();
    platform::WindowOptions options;
    options.rect = {100, 100, 900, 700};
    parent_ = system_->create_window(options, &parent_handler_);
    system_->show(parent_, true);
  }
  void TearDown() override {
    system_.reset();
    ToolkitTest::TearDown();
  }

  struct Blank final : platform::WindowHandler {
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
  };

  // The screen point of client point (x, y) of `window`.
  platform::DcPoint screen(platform::WindowId window, float x, float y) const {
    return system_->to_screen(window, {static_cast<int32_t>(x), static_cast<int32_t>(y)});
  }

  Blank parent_handler_;
  std::unique_ptr<platform::HeadlessWindowSystem> system_;
  platform::WindowId parent_ = 0;
};

}  // namespace dialog_test

// The program's resources: the table above.
platform::ResourceTable platform::resource_table() {
  auto& r = dialog_test::resources();
  return {r.entries.data(), r.entries.size()};
}
