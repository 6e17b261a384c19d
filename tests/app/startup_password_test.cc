// test-label: mapwindow threads app
// The password prompt at start-up: a wrong password brings it back empty and the right one
// opens the map; Esc ends the process with code 0 and stores nothing. (A program of its
// own: the engine keeps a database open that a test opened with its key.)
#include "app/viewer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/app/app_fixture.h"
#include "tests/support/golden_picture.h"

namespace {

using namespace app_test;
using Pexlor::App::run_app;

TEST_F(ViewerTest, AWrongPasswordBringsThePromptBackEmptyAndTheRightOneOpens) {
  options_.document = guid_document(true);
  auto& sys = harness_->system();
  sys.script([&] { sys.advance(50); });
  sys.script([&] {
    ASSERT_EQ(prompts_, 1);
    EXPECT_EQ(sys.window_rect(sys.focus()).right - sys.window_rect(sys.focus()).left, PasswordWnd::kWidth);
    EXPECT_EQ(prompt_->frame_rect().x0, 10);
    EXPECT_EQ(prompt_->frame_rect().y0, 43);
    EXPECT_EQ(prompt_->frame_rect().x1, 240);
    EXPECT_EQ(prompt_->frame_rect().y1, 67);
    const RectF f = prompt_->field().rect();
    EXPECT_EQ(f.x0, 11);
    EXPECT_EQ(f.y0, 44);
    EXPECT_EQ(f.x1 - f.x0, 228);
    EXPECT_EQ(f.y1 - f.y0, 22);
    for (int i = 0; i < 101; ++i) sys.type_text("w");
    EXPECT_EQ(prompt_->field().text().size(), 100u);
    sys.pump();
    if (const platform::MemorySurface* shown = sys.screen_picture(sys.focus()))
      write_surface_png(*shown, "password_prompt.actual.png");  // for a person to look at
    sys.press_key(platform::kVkReturn);
  });
  sys.script([&] {
    ASSERT_EQ(prompts_, 2);
    EXPECT_TRUE(prompt_->field().text().empty());
    sys.type_text("moss");
    sys.press_key(platform::kVkReturn);
  });
  sys.script([&] {
    EXPECT_NE(frame_->main().map().GetMap(), nullptr);
    sys.close(frame_->window());
  });
  EXPECT_EQ(run_app(sys, options_), 0);
  EXPECT_EQ(prompts_, 2);
  EXPECT_EQ(exit_code_, -1);
  EXPECT_TRUE(harness_->settings().HasKey(kMapKey));
}

TEST_F(ViewerTest, EscInThePromptEndsTheProcessWithCodeZeroAndStoresNothing) {
  storage_test::temp_dir_t dir;
  harness_->settings() = platform::SettingsStore(dir.file("settings"));
  harness_->settings().WriteNumber(Pexlor::UI::settings_common_key(), u"GPSMode", 7);
  ASSERT_TRUE(harness_->settings().Save());
  auto read_file = [&] {
    std::ifstream in(dir.file("settings"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = read_file();
  options_.document = guid_document(true, 1);
  auto& sys = harness_->system();
  sys.script([&] { sys.advance(50); });
  sys.script([&] {
    sys.type_text("half");
    sys.press_escape();
  });
  EXPECT_EQ(run_app(sys, options_), 0);
  EXPECT_EQ(exit_code_, 0);
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(read_file(), before);
}

}  // namespace
