// test-label: app
// The stored settings as the program reads and writes them: defaults of a first start, the
// typed reading rules (a value of the wrong type or size takes its default, the others
// stay; the record is then not valid), the language, two
// maps side by side, the stored extent's bytes, a hostile "MapGUID", a write that fails, the
// typed map properties and the settings window's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/variant.h"
#include "platform/app_log.h"
#include "tests/ui/mapwindow/port_roots.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::bbox_t;
using sunvex::str_t;

// The key of the values that all maps share. It ends with a backslash, and the name of each value
// is passed separately.
constexpr char16_t kCommon[] = u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\";

// A stand-alone property set with just the "MapGUID" text, from which loading and saving derive
// the key of the map's own values.
PropertySet document(const char16_t* guid) {
  PropertySet p;
  qzd::qzd_variant_t v;
  v.set_string(str_t(guid));
  p.Set(u"MapGUID", v);
  return p;
}

// The guid is appended as it stands, without encoding. Tests with special characters therefore
// have to pass the encoded ending themselves, which keeps the expected key independent of the
// encoder.
std::u16string map_key(const char16_t* guid) { return std::u16string(u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\") + guid; }

class AppSettingsTest : public toolkit_test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    load_skin(no_skin_file());
    reset_app_settings();
    // Log lines are collected so that tests can count them. The sink holds a pointer to this
    // fixture, so TearDown has to take it away before the fixture and its log_ are gone.
    platform::set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    platform::set_log_sink({});
    ToolkitTest::TearDown();
  }
  // A normal end of a run of `doc` with this extent.
  bool end_run(const PropertySet& doc, bbox_t extent) {
    // save_settings writes the shared record, so the extent has to be put there first. Whatever
    // else a test has set in app_settings() is saved with it.
    app_settings().last_extent = extent;
    return save_settings(&doc);
  }
  std::vector<std::string> log_;
};

TEST_F(AppSettingsTest, NoKeysGiveTheDefaultsAndTheEndOfTheRunWritesEveryValue) {
  const PropertySet doc = document(u"{A}");
  load_settings(&doc);
  const AppSettings& s = app_settings();
  // With nothing stored, the record holds usable defaults but is not valid, because values it
  // needs were missing. Callers can use the single values without asking for valid.
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.gps_mode, 2u);
  EXPECT_FALSE(s.british_units);
  EXPECT_TRUE(s.goto_degrees);
  EXPECT_TRUE(s.first_run);

  ASSERT_TRUE(end_run(doc, sunvex::finite_bbox(1, 2, 3, 4)));
  for (const char16_t* name : {u"LastExtent", u"BookmarkFileName", u"BookmarkFilePath"})
    EXPECT_NE(store_.Find(map_key(u"{A}"), name), nullptr) << str_t(name).narrow();
  for (const char16_t* name : {u"GPSMode", u"GPSCOMPortName", u"GPSBaudRate", u"BritishUnits", u"FirstRun",
                               u"GotoDegrees", u"KeyLangName"})
    EXPECT_NE(store_.Find(kCommon, name), nullptr) << str_t(name).narrow();
  // The stored number has the opposite sense of the field: first_run was true during this run, and
  // 1 is written at its end. A later load of the same map then reads first_run as false.
  EXPECT_EQ(store_.ReadNumber(kCommon, u"FirstRun"), 1u);
  EXPECT_EQ(store_.ReadNumber(kCommon, u"GPSMode"), 2u);
  EXPECT_EQ(store_.ReadText(kCommon, u"KeyLangName"), u"en");
  EXPECT_TRUE(log_.empty());
}

TEST_F(AppSettingsTest, TheTypedReadingRules) {
  const PropertySet doc = document(u"{B}");
  const std::u16string key = map_key(u"{B}");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case starts from a complete good record, spoils one stored value and loads again. The
  // valid column tells whether the record as a whole still counts. It stays true for a missing or
  // mistyped "GotoDegrees", and for text stored as expandable text, which is read like plain text.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    bool valid;
  } cases[] = {
      {"nothing spoilt", [] {}, true},
      {"extent as a number", [&] { store_.WriteNumber(key, u"LastExtent", 7); }, false},
      {"extent of 69 bytes", [&] { store_.WriteBytes(key, u"LastExtent", std::vector<uint8_t>(69, 0)); }, false},
      {"extent of 40 bytes", [&] { store_.WriteBytes(key, u"LastExtent", std::vector<uint8_t>(40, 0)); }, false},
      {"extent not finite", [&] { store_.WriteBytes(key, u"LastExtent", extent_bytes(sunvex::finite_bbox(nan, 0, 1, 1))); }, false},
      {"extent not ordered", [&] { store_.WriteBytes(key, u"LastExtent", extent_bytes(sunvex::finite_bbox(5, 0, 1, 1))); }, false},
      // A text no reader takes is not stored at all: the folder read before stays.
      {"folder of 1000 characters", [&] { EXPECT_FALSE(store_.WriteText(key, u"BookmarkFilePath", std::u16string(1000, u'a'))); }, true},
      {"folder of 999 characters", [&] { store_.WriteText(key, u"BookmarkFilePath", std::u16string(999, u'a')); }, true},
      {"file name missing", [&] { store_.Remove(key, u"BookmarkFileName"); }, false},
      {"text of odd size", [&] {
         // Three bytes are not a whole number of two-byte characters, so this cannot be read as
         // text.
         const uint8_t odd[] = {'a', 0, 0};
         store_.Set(key, u"BookmarkFileName", platform::SettingType::kText, odd);
       }, false},
      {"text as expandable text", [&] {
         // The letter a and a terminating zero, two bytes each with the low byte first. The port
         // name is later expected to read as "a".
         const uint8_t text[] = {'a', 0, 0, 0};
         store_.Set(kCommon, u"GPSCOMPortName", platform::SettingType::kExpandText, text);
       }, true},
      {"GPS speed as text", [&] { store_.WriteText(kCommon, u"GPSBaudRate", u"4800"); }, false},
      {"GPS mode of 8 bytes", [&] {
         const uint8_t wide[8] = {2};
         store_.Set(kCommon, u"GPSMode", platform::SettingType::kNumber, wide);
       }, false},
      {"go-to degrees missing", [&] { store_.Remove(kCommon, u"GotoDegrees"); }, true},
      {"go-to degrees as text", [&] { store_.WriteText(kCommon, u"GotoDegrees", u"0"); }, true},
  };
  for (const Case& c : cases) {
    reset_app_settings();
    app_settings().pushpin_file_name = str_t(u"pins");
    app_settings().goto_degrees = false;
    app_settings().gps_mode = 5;
    app_settings().gps_port_name = str_t(u"/dev/ttyUSB7");
    app_settings().gps_baud_rate = 9600;
    app_settings().british_units = true;
    ASSERT_TRUE(end_run(doc, sunvex::finite_bbox(0, 0, 10, 10)));
    c.spoil();
    // The values just saved are still in memory. Without this reset, a value that was never read
    // back would look as if it had been.
    reset_app_settings();
    // Set to false so that the true expected in the go-to cases can come only from the load
    // putting the default in place, not from a value left alone.
    app_settings().goto_degrees = false;
    load_settings(&doc);
    EXPECT_EQ(app_settings().valid, c.valid) << c.what;
    // Each value stands alone: the spoilt one takes its default, the others are read.
    const AppSettings& s = app_settings();
    const std::string what = c.what;
    EXPECT_EQ(s.gps_mode, what.starts_with("GPS mode") ? 2u : 5u) << c.what;
    // An unusable speed is read as 0, meaning no speed was taken, and not as a usual rate.
    EXPECT_EQ(s.gps_baud_rate, what.starts_with("GPS speed") ? 0u : 9600u) << c.what;
    EXPECT_TRUE(s.british_units) << c.what;
    EXPECT_EQ(s.gps_port_name.view(), what == "text as expandable text" ? u"a" : u"/dev/ttyUSB7") << c.what;
    // A kind of 0 marks an extent that was not taken. Wrong type, wrong size, a value that is not
    // a number and a minimum above its maximum all end this way.
    EXPECT_EQ(s.last_extent.kind != 0, !what.starts_with("extent")) << c.what;
    // The first-run flag and the pushpin names read so far are still there.
    EXPECT_FALSE(app_settings().first_run) << c.what;
    // These two cases spoil the pushpin file name itself, so it cannot be expected to survive in
    // them.
    if (what != "file name missing" && what != "text of odd size") EXPECT_EQ(app_settings().pushpin_file_name.view(), u"pins") << c.what;
    if (std::string(c.what).starts_with("go-to")) EXPECT_TRUE(app_settings().goto_degrees) << c.what;
  }
}

TEST_F(AppSettingsTest, TheStoredLanguageIsSelectedByItsExactName) {
  struct Case {
    const char16_t* stored;
    const char16_t* current;
  } cases[] = {{u"ru", u"ru"}, {u"RU", u"en"}, {u"de", u"en"}, {u"pt", u"pt"}};
  for (const Case& c : cases) {
    store_.WriteText(kCommon, u"KeyLangName", c.stored);
    // Loading the skin is what reads the stored name, so the text has to be written first. The
    // order of the cases matters too: "RU" follows a successful "ru" and must give "en", which
    // shows that an unknown name falls back to English rather than keeping the language selected
    // before.
    load_skin(no_skin_file());
    EXPECT_EQ(current_language_name().view(), c.current) << str_t(c.stored).narrow();
  }
}

TEST_F(AppSettingsTest, TwoMapsShareTheCommonValuesAndKeepTheirOwn) {
  const PropertySet a = document(u"{A}");
  const PropertySet b = document(u"{B}");
  app_settings().gps_baud_rate = 4800;
  app_settings().pushpin_file_name = str_t(u"a-pins");
  ASSERT_TRUE(end_run(a, sunvex::finite_bbox(0, 0, 1, 1)));
  app_settings().gps_baud_rate = 9600;
  app_settings().british_units = true;
  app_settings().goto_degrees = false;
  app_settings().pushpin_file_name = str_t(u"b-pins");
  // The second save overwrites the shared values but leaves the first map's own ones. Loading {A}
  // afterwards gives the speed 9600 set during the run of {B}, together with its own extent ending
  // at 1 and its own pushpin name.
  ASSERT_TRUE(end_run(b, sunvex::finite_bbox(5, 5, 6, 6)));

  reset_app_settings();
  load_settings(&a);
  EXPECT_TRUE(app_settings().valid);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 1.0);
  EXPECT_EQ(app_settings().pushpin_file_name.view(), u"a-pins");
  EXPECT_EQ(app_settings().gps_baud_rate, 9600u);
  EXPECT_TRUE(app_settings().british_units);
  EXPECT_FALSE(app_settings().goto_degrees);
  // Loaded without a reset in between, as the values of {B} have to replace those of {A} that are
  // still in memory.
  load_settings(&b);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 6.0);
  EXPECT_EQ(app_settings().pushpin_file_name.view(), u"b-pins");

  // A third map: its key does not exist, so this is its first run, whatever "FirstRun" says.
  reset_app_settings();
  ASSERT_EQ(store_.ReadNumber(kCommon, u"FirstRun"), 1u);
  const PropertySet c = document(u"{C}");
  load_settings(&c);
  EXPECT_TRUE(app_settings().first_run);
  EXPECT_FALSE(app_settings().valid);
  // The load itself creates the key of the map, before anything is saved for it.
  EXPECT_TRUE(store_.HasKey(map_key(u"{C}")));
}

TEST_F(AppSettingsTest, TheStoredExtentIsTheSixtyEightByteRecord) {
  // The arguments are xmin, ymin, xmax, ymax, while the stored record puts both x values before
  // both y values. Four different numbers make a swapped pair visible.
  bbox_t box = sunvex::finite_bbox(-84.5, 33.75, -75.25, 36.5);
  box.kind |= sunvex::kBoxHasZ | 0x40000000;
  box.zmin = 1;
  box.zmax = 2;
  box.mmin = -0.5;
  box.mmax = 1024;
  // Written by hand: i32 kind, then xmin, xmax, ymin, ymax, zmin, zmax, mmin, mmax.
  const std::vector<uint8_t> golden = {
      0x02, 0x00, 0x00, 0xC0,                          // kind 2 with bits 31 and 30
      0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x55, 0xC0,  // -84.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x52, 0xC0,  // -75.25
      0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x40, 0x40,  // 33.75
      0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x42, 0x40,  // 36.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // 2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF,  // -0.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x40,  // 1024
  };
  // A 4-byte kind and eight 8-byte numbers make 68 bytes, with no padding after the kind. The
  // bytes are stored low byte first, so the kind C0000002 begins with 02.
  ASSERT_EQ(golden.size(), kLastExtentBytes);
  EXPECT_EQ(extent_bytes(box), golden);
  const PropertySet doc = document(u"{G}");
  load_settings(&doc);
  ASSERT_TRUE(end_run(doc, box));
  EXPECT_EQ(store_.ReadBytes(map_key(u"{G}"), u"LastExtent", 68), golden);
  bbox_t back;
  read_extent_bytes(golden, back);
  EXPECT_EQ(back.kind, box.kind);
  // Compares the eight numbers bit by bit rather than by value. This relies on them lying next to
  // each other in the box, starting with xmin.
  EXPECT_EQ(std::memcmp(&back.xmin, &box.xmin, sizeof(double) * 8), 0);
}

TEST_F(AppSettingsTest, AHostileMapGuidIsEncodedOrRefused) {
  struct Case {
    const char16_t* guid;
    const char16_t* key_end;  // null: refused
  } cases[] = {
      {u"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", u"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
      {u"../x", u"..%2Fx"},
      {u"a/b", u"a%2Fb"},
      {u"a\\b", u"a%5Cb"},
      {u"caf\u00e9 %", u"caf%C3%A9%20%25"},
      {u".", nullptr},
      {u"..", nullptr},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    const PropertySet doc = document(c.guid);
    // An empty key means the guid was refused. A name of one or two dots is refused because it
    // would mean a folder, while "../x" is accepted, since its encoded slash leaves one plain
    // name. The percent sign is encoded as well, so a literal "%2F" cannot be taken for an encoded
    // slash.
    const str_t key = map_settings_key(&doc);
    if (c.key_end) {
      EXPECT_EQ(key.view(), map_key(c.key_end)) << str_t(c.guid).narrow();
    } else {
      EXPECT_TRUE(key.empty()) << str_t(c.guid).narrow();
    }
  }
  // The limit of 255 applies to the encoded name. A slash grows to three characters, so 85 of them
  // would just fit with 255 and 86 do not.
  EXPECT_FALSE(encode_map_guid(std::u16string(256, u'a')));
  EXPECT_TRUE(encode_map_guid(std::u16string(255, u'a')));
  EXPECT_FALSE(encode_map_guid(std::u16string(86, u'/')));  // 258 units once encoded

  // A refused or missing "MapGUID": no per-map key, the common values kept, logged once.
  const PropertySet refused = document(u"..");
  // The size of the encoded store stands for its contents: a key added by the load would make it
  // grow.
  const size_t keys_before = store_.Encode().size();
  load_settings(&refused);
  EXPECT_EQ(store_.Encode().size(), keys_before + 0) << "nothing per-map created";
  app_settings().british_units = true;
  ASSERT_TRUE(save_settings(&refused));
  load_settings(nullptr);
  // Without a map key, just the shared values decide whether the record is valid, so the missing
  // extent and pushpin names do not count against it.
  EXPECT_TRUE(app_settings().valid);
  EXPECT_TRUE(app_settings().british_units);
  PropertySet numeric;
  qzd::qzd_variant_t n;
  n.set_int32(7);
  numeric.Set(u"MapGUID", n);
  load_settings(&numeric);
  // One line for the whole test, although several calls had no usable guid, the last one a number
  // where a text is needed.
  EXPECT_EQ(log_.size(), 1u);
  // Only the settings file (and its lock) was written in the settings folder.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
    if (e.is_regular_file()) files.push_back(e.path().string());
  // The directory iterator gives no fixed order, so the paths are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{store_.path(), store_.path() + ".lock"}));
}

TEST_F(AppSettingsTest, AWriteThatFailsIsLoggedAndReported) {
  write_file("blocker", "x");
  // No folder can be made below a regular file, so the save has to fail whatever rights the user
  // running the test has.
  store_ = platform::SettingsStore(dir_ + "/blocker/trelmoss/settings");  // a file where a folder must be
  const PropertySet doc = document(u"{A}");
  load_settings(&doc);
  EXPECT_FALSE(end_run(doc, sunvex::finite_bbox(0, 0, 1, 1)));
  // The load from the same impossible path adds no line, so the single one comes from the failed
  // save.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("could not be written"), std::string::npos);
}

TEST(GetMapProperty, TypedGettersAndTheirTwoErrors) {
  PropertySet p;
  qzd::qzd_variant_t v;
  p.Set(u"Flag", v.set_int16(1));
  p.Set(u"Name", v.set_string(str_t(u"Wake")));
  p.Set(u"Scale", v.set_double(2.5));
  p.Set(u"Made", v.set_datetime(sunvex::datetime_t(2001, 2, 3)));
  int16_t flag = 0;
  str_t text;
  double number = 0;
  sunvex::datetime_t date;
  get_map_property(&p, u"Flag", flag);
  get_map_property(&p, u"Name", text);
  get_map_property(&p, u"Scale", number);
  get_map_property(&p, u"Made", date);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(text.view(), u"Wake");
  EXPECT_EQ(number, 2.5);
  EXPECT_EQ(date.value, sunvex::datetime_t(2001, 2, 3).value);

  EXPECT_THROW(get_map_property(&p, u"Absent", text), Pexlor::GisNotExistsException);
  // A wrong type is reported differently from a missing name: a plain C string is thrown, not an
  // exception object, so a handler for exception classes would not catch it. No conversion from
  // text to number is tried.
  try {
    get_map_property(&p, u"Name", number);
    ADD_FAILURE() << "no error";
  } catch (const char* message) {
    EXPECT_STREQ(message, "qzd_variant_t::Get() Invalid variant type");
  }
  // No property holder: an empty text and an empty date; the others are missing.
  text = str_t(u"x");
  date = sunvex::datetime_t(2001, 2, 3);
  get_map_property(nullptr, u"Name", text);
  get_map_property(nullptr, u"Made", date);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(date.value, 0);
  EXPECT_THROW(get_map_property(nullptr, u"Flag", flag), Pexlor::GisNotExistsException);
}

TEST(PropsWndValues, TakenFromTheSettingsAndGivenBack) {
  // The settings offer the ports of a test folder: none at first, then ttyUSB0.
  mapwindow_test::PortRoots ports;
  PropsWnd props(ports.roots());
  EXPECT_EQ(props.gps_mode, 2u);
  EXPECT_TRUE(props.goto_degrees);
  ports.AddFile("ttyUSB0");
  // The window was built while the folder had no ports, so its list has to be filled again before
  // a stored port can be found in it.
  props.RefillPorts();
  const str_t usb0 = sunvex::string_from_utf8_system(ports.dev("ttyUSB0").c_str());
  AppSettings s;
  s.gps_mode = 5;
  s.gps_port_name = usb0;
  s.gps_baud_rate = 4800;
  s.british_units = true;
  s.goto_degrees = false;
  s.gps_baud_rate = 14400;
  // Not valid as a whole (another value was unusable): each value is taken all the same.
  props.LoadFrom(s);
  EXPECT_EQ(props.gps_mode, 5u);
  EXPECT_EQ(props.GetComPort(), usb0);
  EXPECT_EQ(props.GetBaudRate(), 14400u);
  EXPECT_TRUE(props.british_units);
  EXPECT_FALSE(props.goto_degrees);
  // The speed is changed after loading, so the 9600 stored below shows that StoreTo writes the
  // window's present value and not the 14400 it was given.
  props.SetBaudRate(9600);
  AppSettings out;
  props.StoreTo(out);
  EXPECT_EQ(out.gps_baud_rate, 9600u);
  EXPECT_EQ(out.gps_port_name, usb0);
  EXPECT_EQ(out.gps_mode, 5u);
}

}  // namespace
