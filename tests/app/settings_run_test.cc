// test-label: app mapwindow
// A whole run of the map window over a settings file that holds one unusable value: every
// other value is taken by the window and written back at the end of the run as it was; the
// unusable one takes its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/toolkit/app_settings.h"

namespace {

using sunvex::str_t;

constexpr char16_t kCommon[] = u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\";
constexpr const char16_t* kMap = mapwindow_test::kNcSettingsKey;

// What a user had set with an earlier run.
void write_user_values(platform::SettingsStore& s) {
  s.WriteNumber(kCommon, u"GPSMode", 5);
  s.WriteText(kCommon, u"GPSCOMPortName", u"/dev/ttyUSB7");
  s.WriteNumber(kCommon, u"GPSBaudRate", 9600);
  s.WriteNumber(kCommon, u"BritishUnits", 1);
  s.WriteNumber(kCommon, u"FirstRun", 1);
  s.WriteNumber(kCommon, u"GotoDegrees", 0);
  s.WriteText(kCommon, u"KeyLangName", u"en");
  s.WriteNumber(kCommon, u"PrintPaper", 1);
  s.WriteNumber(kCommon, u"PrintResolution", 150);
  s.WriteText(kMap, u"BookmarkFileName", u"bookmark");
  s.WriteText(kMap, u"BookmarkFilePath", u"");
}

class SettingsRunTest : public mapwindow_test::MapWindowTest {
 protected:
  void TearDown() override {
    MapWindowTest::TearDown();
    platform::set_user_settings(nullptr);
  }
};

TEST_F(SettingsRunTest, OneUnusableValueKeepsEveryOtherThroughARun) {
  struct Case {
    const char* what;
    std::function<void(platform::SettingsStore&)> spoil;
    const char16_t* spoilt;  // the value that takes its default
  } cases[] = {
      {"port name as a number", [](platform::SettingsStore& s) { s.WriteNumber(kCommon, u"GPSCOMPortName", 3); },
       u"GPSCOMPortName"},
      {"speed as text", [](platform::SettingsStore& s) { s.WriteText(kCommon, u"GPSBaudRate", u"9600"); },
       u"GPSBaudRate"},
      {"units of 8 bytes",
       [](platform::SettingsStore& s) {
         const uint8_t wide[8] = {1};
         s.Set(kCommon, u"BritishUnits", platform::SettingType::kNumber, wide);
       },
       u"BritishUnits"},
      {"extent of 69 bytes",
       [](platform::SettingsStore& s) { s.WriteBytes(kMap, u"LastExtent", std::vector<uint8_t>(69, 0)); }, nullptr},
  };
  for (const Case& c : cases) {
    storage_test::temp_dir_t dir;
    const std::string path = dir.file("settings");
    {
      platform::SettingsStore before(path);
      write_user_values(before);
      c.spoil(before);
      ASSERT_TRUE(before.Save()) << c.what;
    }
    platform::SettingsStore store(path);
    ASSERT_EQ(store.Load(), platform::SettingsLoad::kRead) << c.what;
    platform::set_user_settings(&store);
    Pexlor::UI::reset_app_settings();
    wnd_.reset();
    wnd_ = std::make_unique<Pexlor::UI::MapWnd>();
    ASSERT_NE(harness_->Open(*wnd_), 0u);
    ASSERT_TRUE(Open(mapwindow_test::nc_document())) << c.what;
    ASSERT_TRUE(WaitRendered()) << c.what;

    // The window took every usable value.
    const std::u16string spoilt = c.spoilt != nullptr ? c.spoilt : u"";
    Pexlor::UI::PropsWnd& props = wnd_->props();
    EXPECT_EQ(props.gps_mode, 5u) << c.what;
    EXPECT_FALSE(props.goto_degrees) << c.what;
    EXPECT_EQ(props.british_units, spoilt != u"BritishUnits") << c.what;
    EXPECT_EQ(props.GetBaudRate(), spoilt == u"GPSBaudRate" ? 4800u : 9600u) << c.what;
    // The stored port, whether or not this machine has it; none for the unusable one.
    if (spoilt != u"GPSCOMPortName") EXPECT_EQ(props.GetComPort().view(), u"/dev/ttyUSB7") << c.what;

    // The end of the run writes the file.
    wnd_.reset();
    platform::set_user_settings(nullptr);
    platform::SettingsStore after(path);
    ASSERT_EQ(after.Load(), platform::SettingsLoad::kRead) << c.what;
    const auto number = [&](const char16_t* name) { return after.ReadNumber(kCommon, name); };
    EXPECT_EQ(number(u"GPSMode"), 5u) << c.what;
    EXPECT_EQ(after.ReadText(kCommon, u"GPSCOMPortName"),
              spoilt == u"GPSCOMPortName" ? std::u16string() : std::u16string(u"/dev/ttyUSB7"))
        << c.what;
    // A speed that reads as nothing offered is written as the window's 4800.
    EXPECT_EQ(number(u"GPSBaudRate"), spoilt == u"GPSBaudRate" ? 4800u : 9600u) << c.what;
    EXPECT_EQ(number(u"BritishUnits"), spoilt == u"BritishUnits" ? 0u : 1u) << c.what;
    EXPECT_EQ(number(u"GotoDegrees"), 0u) << c.what;
    EXPECT_EQ(number(u"PrintPaper"), 1u) << c.what;
    EXPECT_EQ(number(u"PrintResolution"), 150u) << c.what;
    EXPECT_EQ(after.ReadText(kMap, u"BookmarkFileName"), std::u16string(u"bookmark")) << c.what;
    // The extent is the view's at the end, a usable one, whatever was stored.
    const auto extent = after.ReadBytes(kMap, u"LastExtent", Pexlor::UI::kLastExtentBytes);
    ASSERT_TRUE(extent) << c.what;
    sunvex::bbox_t box;
    Pexlor::UI::read_extent_bytes(*extent, box);
    EXPECT_TRUE(Pexlor::UI::usable_last_extent(box)) << c.what;
    wnd_ = std::make_unique<Pexlor::UI::MapWnd>();  // for the next case and the fixture's end
    ASSERT_NE(harness_->Open(*wnd_), 0u);
  }
}

}  // namespace
