// test-label: mapwindow
// The map window's two style sheets over the built-in skin, dumped key by key and compared
// with a checked table, and over a skin.xml that changes two colours.
#include "ui/mapwindow/map_window_styles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/mapwindow/elements/navigation_elements.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::UI::BuildElementStyles;
using Pexlor::UI::BuildWindowStyles;
using Pexlor::UI::load_skin;
using Pexlor::UI::SkinLoadReport;
using Pexlor::UI::slide_bar_top;
using Pexlor::UI::StyleSheet;
using sunvex::str_t;

// Eight upper-case digits, padded with zeros, so the alpha byte is always the first two
// characters: 0xFFD9C0A1 gives "FFD9C0A1" and 0 gives "00000000". The checked tables rely on this
// fixed width.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// "%g" drops trailing zeros, so a size of 13 prints as "13" and a halo of 0.75 as "0.75". It keeps
// six significant digits; a smaller difference would not show in a dump.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// The key names to read from a sheet, one list per kind of value. The order within a list is the
// order of the dumped lines, so a key added or moved here needs the same change in the checked
// table. The pointers refer to string literals and stay valid for the whole run.
struct Keys {
  std::vector<const char16_t*> fonts, sizes, colours, pens, brushes;
};

// Goes line by line with `kWindowTable`. The empty list is the pens: no pen line is dumped for the
// window sheet.
const Keys kWindowKeys{
    {u"IdentifyCalloutHeaderFont", u"IdentifyCalloutButtonFont"},
    {u"ScrollBarWidth"},
    {u"Border", u"ControlBkg", u"ButtonBlack", u"ButtonWhite", u"ButtonHoverBlack", u"ButtonHoverWhite",
     u"ButtonPressedBlack", u"ButtonPressedWhite", u"PictureBlack", u"PictureWhite", u"PictureHoverBlack",
     u"PictureHoverWhite", u"PicturePressedBlack", u"PicturePressedWhite"},
    {},
    {u"TextButtonNormalBrush", u"TextButtonHoverBrush", u"TextButtonPressedBrush"}};

// Goes line by line with `kElementTable`. It copies the colour keys of `kWindowKeys`, so it has to
// stay below it: globals of one source file are initialised in the order they are defined, and
// above it the copy would be taken from a vector not yet constructed.
const Keys kElementKeys{
    {u"UpperPanelFont", u"LeftWindowFont", u"ButtonFont", u"TextFont"},
    {},
    kWindowKeys.colours,
    {u"PenNormal", u"PenButtonNormal", u"PenHover", u"PenPressed", u"PenDisabled", u"ListSelectionBorder"},
    {u"BrushNormal", u"BrushButtonNormal", u"BrushHover", u"BrushPressed", u"BrushDisabled", u"UnselectedTabBkg",
     u"SelectedTabBkg", u"HoverTabBkg", u"ActiveElementBlack", u"ActiveElementWhite", u"ListSelectionBkg",
     u"ToolBkg", u"ToolBkgPressed", u"ToolBkgHover", u"GPSRedColor", u"GPSGreenColor", u"GPSYellowColor",
     u"TextButtonNormalBrush", u"TextButtonHoverBrush", u"TextButtonPressedBrush"}};

// The `str_t` is a temporary, so the text is copied into a string of its own before that temporary
// goes.
std::string narrow(const char16_t* k) { return std::string(str_t(k).narrow()); }

// One line per key: the table, the key and the values that matter.
std::string dump(const StyleSheet& s, const Keys& keys) {
  std::string out;
  // The groups are written in a fixed order (fonts, sizes, colours, pens, brushes), which the
  // checked tables follow; an empty list simply adds no lines.
  for (auto k : keys.fonts) {
    const Font& f = s.GetFont(str_t(k));
    // The two alignments are written with nothing between them, horizontal first: "align 00" is 0
    // and 0.
    out += "font " + narrow(k) + " " + std::string(f.face.narrow()) + " colour " + hex(f.colour) + " style " +
           std::to_string(f.style) + " size " + num(f.size) + " halo " + num(f.halo) + " back " +
           hex(f.back_colour) + " align " + std::to_string(f.h_align) + std::to_string(f.v_align) + "\n";
  }
  for (auto k : keys.sizes) out += "size " + narrow(k) + " " + std::to_string(s.GetSize(str_t(k))) + "\n";
  for (auto k : keys.colours) out += "colour " + narrow(k) + " " + hex(s.GetColor(str_t(k))) + "\n";
  for (auto k : keys.pens) {
    const Pen& p = s.GetPen(str_t(k));
    out += "pen " + narrow(k) + " style " + std::to_string(p.style) + " " + hex(p.colour) + " width " +
           num(p.width) + " cap " + std::to_string(p.cap) + " join " + std::to_string(p.join) + "\n";
  }
  for (auto k : keys.brushes) {
    // Both colours are written whatever the style, so a change of the second colour shows even for
    // style 0, where the tables expect FF000000.
    const Brush& b = s.GetBrush(str_t(k));
    out += "brush " + narrow(k) + " style " + std::to_string(b.style) + " " + hex(b.colour) + " " +
           hex(b.colour2) + "\n";
  }
  return out;
}

// Colours are red in the low byte: "FF..." at the front is alpha 255, "DC..." alpha 220.
const char kWindowTable[] =
    "font IdentifyCalloutHeaderFont Arial colour FFA84707 style 1 size 13 halo 0 back FFFFFFFF align 00\n"
    "font IdentifyCalloutButtonFont Arial colour FFA84707 style 0 size 12 halo 0 back FFFFFFFF align 00\n"
    "size ScrollBarWidth 9\n"
    "colour Border FFD9C0A1\n"
    "colour ControlBkg DCFDF9F5\n"
    "colour ButtonBlack FFD9C0A1\n"
    "colour ButtonWhite FFFFFFFF\n"
    "colour ButtonHoverBlack FFA84707\n"
    "colour ButtonHoverWhite FFFFFFFF\n"
    "colour ButtonPressedBlack FFF9A99E\n"
    "colour ButtonPressedWhite FFFFFFFF\n"
    "colour PictureBlack FFA84707\n"
    "colour PictureWhite FFFFFFFF\n"
    "colour PictureHoverBlack FF0000A0\n"
    "colour PictureHoverWhite FFFFFFFF\n"
    "colour PicturePressedBlack FF0000D0\n"
    "colour PicturePressedWhite FFFFFFFF\n"
    "brush TextButtonNormalBrush style 5 FFFFFFFF FFFBE8CD\n"
    "brush TextButtonHoverBrush style 5 FFFFFFFF FFFAD99E\n"
    "brush TextButtonPressedBrush style 5 FFFFFFFF FFFAC973\n";

// No "size" lines, as `kElementKeys` has no size keys. The size 0 of LeftWindowFont is an expected
// value: the built-in skin has no LeftWindowFontSize, as a test below checks.
const char kElementTable[] =
    "font UpperPanelFont Arial colour FF1E1E1E style 0 size 16 halo 0.75 back FFFFFFFF align 00\n"
    "font LeftWindowFont Arial colour FF1E1E1E style 0 size 0 halo 0 back FFFFFFFF align 00\n"
    "font ButtonFont Arial colour FFA84707 style 0 size 16 halo 0 back FFFFFFFF align 00\n"
    "font TextFont Arial colour FFA84707 style 0 size 14 halo 0 back FFFFFFFF align 00\n"
    "colour Border FFD9C0A1\n"
    "colour ControlBkg DCFDF9F5\n"
    "colour ButtonBlack FFD9C0A1\n"
    "colour ButtonWhite FFFFFFFF\n"
    "colour ButtonHoverBlack FFA84707\n"
    "colour ButtonHoverWhite FFFFFFFF\n"
    "colour ButtonPressedBlack FFF9A99E\n"
    "colour ButtonPressedWhite FFFFFFFF\n"
    "colour PictureBlack FFA84707\n"
    "colour PictureWhite FFFFFFFF\n"
    "colour PictureHoverBlack FF0000A0\n"
    "colour PictureHoverWhite FFFFFFFF\n"
    "colour PicturePressedBlack FF0000D0\n"
    "colour PicturePressedWhite FFFFFFFF\n"
    "pen PenNormal style 0 FFFDA92F width 1 cap 1 join 1\n"
    "pen PenButtonNormal style 0 FFA84707 width 1 cap 1 join 1\n"
    "pen PenHover style 0 FF0000A0 width 1 cap 1 join 1\n"
    "pen PenPressed style 0 FF0000D0 width 1 cap 1 join 1\n"
    "pen PenDisabled style 0 FF000000 width 1 cap 1 join 1\n"
    "pen ListSelectionBorder style 0 FFFDA92F width 1 cap 1 join 1\n"
    "brush BrushNormal style 0 DCFED089 FF000000\n"
    "brush BrushButtonNormal style 0 FFFFFFFF FF000000\n"
    "brush BrushHover style 0 FFFFFFFF FF000000\n"
    "brush BrushPressed style 0 FFFFFFFF FF000000\n"
    "brush BrushDisabled style 0 FF000000 FF000000\n"
    "brush UnselectedTabBkg style 0 FFFED99E FF000000\n"
    "brush SelectedTabBkg style 0 FFFDCC7D FF000000\n"
    "brush HoverTabBkg style 0 FFFDB64A FF000000\n"
    "brush ActiveElementBlack style 0 FF6A6965 FF000000\n"
    "brush ActiveElementWhite style 0 FFFFFFFF FF000000\n"
    "brush ListSelectionBkg style 0 DCFED99E FF000000\n"
    "brush ToolBkg style 0 DCFFFFFF FF000000\n"
    "brush ToolBkgPressed style 0 DCFFD13A FF000000\n"
    "brush ToolBkgHover style 0 DCFFE284 FF000000\n"
    "brush GPSRedColor style 0 DC5667FF FF000000\n"
    "brush GPSGreenColor style 0 DC73C46A FF000000\n"
    "brush GPSYellowColor style 0 DC93FFF7 FF000000\n"
    "brush TextButtonNormalBrush style 5 FFFFFFFF FFFBE8CD\n"
    "brush TextButtonHoverBrush style 5 FFFFFFFF FFFAD99E\n"
    "brush TextButtonPressedBrush style 5 FFFFFFFF FFFAC973\n";

class MapWindowStylesTest : public toolkit_test::ToolkitTest {};

TEST_F(MapWindowStylesTest, BuiltInSkinGivesTheCheckedTables) {
  // The builders take only the sheet to fill and read the skin loaded last, so the skin has to be
  // loaded before them.
  load_skin(no_skin_file());
  StyleSheet window, element;
  BuildWindowStyles(window);
  BuildElementStyles(element);
  const std::string w = dump(window, kWindowKeys);
  const std::string e = dump(element, kElementKeys);
  EXPECT_EQ(w, kWindowTable);
  EXPECT_EQ(e, kElementTable);
}

TEST_F(MapWindowStylesTest, KeysTheBuiltInSkinLacksReadAsBlackOrZero) {
  load_skin(no_skin_file());
  for (const char16_t* key : {u"LeftWindowFontSize", u"LeftWindowHaloSize", u"ButtonDisabledBlack",
                              u"ButtonDisabledWhite"})
    EXPECT_FALSE(Pexlor::UI::skin_has_value(str_t(key))) << narrow(key);
  // The counter-check: keys that are there must be found, or the absences above could just mean
  // that no skin was loaded.
  for (const char16_t* key : {u"WindowBkg", u"UpperPanelFontSize", u"DialogButtonPressedWhite", u"Text"})
    EXPECT_TRUE(Pexlor::UI::skin_has_value(str_t(key))) << narrow(key);
}

TEST_F(MapWindowStylesTest, ASkinFileChangesButtonAndPictureColoursOfTheRightKeys) {
  // The built-in skin with two colours changed.
  std::string xml;
  {
    const auto bytes = platform::find_resource("XML", 129);
    ASSERT_TRUE(bytes.has_value());
    // The length is passed along, so the copy does not depend on a terminating zero in the
    // resource.
    xml.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  for (const char* key : {"DialogButtonPressedWhite", "PicturePressedWhite"}) {
    // The space after the name makes the match end at the whole tag name, so a longer key that
    // starts the same way is not taken.
    const size_t at = xml.find(std::string("<") + key + " ");
    ASSERT_NE(at, std::string::npos) << key;
    const size_t quote = xml.find('"', at);
    // Overwrites the first six characters of the tag's first quoted value, leaving the text's
    // length as it was. The dialogue button key gets 123456, the picture key ABCDEF.
    xml.replace(quote + 1, 6, key[0] == 'D' ? "123456" : "ABCDEF");
  }
  load_skin(write_file("skin.xml", xml));
  StyleSheet window, element;
  BuildWindowStyles(window);
  BuildElementStyles(element);
  for (const StyleSheet* s : {&window, &element}) {
    // The file writes red first while the sheet holds red in the low byte, so 123456 becomes
    // 563412 behind alpha FF. The sheet's ButtonPressedWhite takes its colour from the skin's
    // DialogButtonPressedWhite.
    EXPECT_EQ(s->GetColor(str_t(u"ButtonPressedWhite")), 0xFF563412u);
    EXPECT_EQ(s->GetColor(str_t(u"PicturePressedWhite")), 0xFFEFCDABu);
    EXPECT_EQ(s->GetColor(str_t(u"PictureHoverWhite")), 0xFFFFFFFFu);  // unchanged
  }
}

// Sizes no window can lay out (and garbled colours) in a skin file reach no reader of the map
// window: each reads the built-in skin's value.
TEST_F(MapWindowStylesTest, BadSkinSizesReachNoReaderOfTheMapWindow) {
  std::string builtin;
  {
    const auto bytes = platform::find_resource("XML", 129);
    ASSERT_TRUE(bytes.has_value());
    builtin.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  struct Case {
    const char* key;
    const char* value;
  };
  // Among the numbers, -2147483649 is one below the smallest 32-bit integer and 3e9 is above the
  // largest, while 99999999 fits in one and must be refused for its size alone. The last two are
  // colours: text that is none, and an empty value.
  const Case cases[] = {
      {"ScrollBarWidth", "1e30"},         {"UpperPanelButtonMargin", "-2147483649"}, {"UpperPanelHeight", "3e9"},
      {"UpperPanelHeight", "99999999"},   {"UpperPanelFontSize", "nan"},             {"UpperPanelHaloSize", "-1"},
      {"Border", "not a colour"},         {"ButtonBlack", ""},
  };
  for (const Case& c : cases) {
    // Each case starts again from the unchanged text, so exactly one value is bad at a time and
    // the count of one problem below holds.
    std::string xml = builtin;
    const size_t at = xml.find(std::string("<") + c.key + " ");
    ASSERT_NE(at, std::string::npos) << c.key;
    const size_t quote = xml.find('"', at) + 1;
    // Replaces everything between the two quotes, whatever its length; the empty value leaves a
    // pair of quotes with nothing inside.
    xml.replace(quote, xml.find('"', quote) - quote, c.value);
    const SkinLoadReport report = load_skin(write_file("skin.xml", xml));
    // An ASSERT, since the next line reads the first problem and must not run on an empty list.
    ASSERT_EQ(report.problems.size(), 1u) << c.key << " " << c.value;
    EXPECT_EQ(report.problems[0].key, str_t(c.key));
    StyleSheet window, element;
    BuildWindowStyles(window);
    BuildElementStyles(element);
    // The same tables as for the built-in skin: the bad value is replaced by the built-in one and
    // no other key is disturbed. The value is in the message because UpperPanelHeight occurs in
    // two cases.
    EXPECT_EQ(dump(window, kWindowKeys), kWindowTable) << c.key << " " << c.value;
    EXPECT_EQ(dump(element, kElementKeys), kElementTable) << c.key << " " << c.value;
    // Neither table has a line for the panel's height, so it is checked through the slide bar's
    // top: the built-in height 28 and a gap of 12 give 40.
    EXPECT_EQ(slide_bar_top(), 28.0 + 12) << c.key << " " << c.value;
  }
}

}  // namespace
