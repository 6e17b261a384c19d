// test-label: ui
#include "ui/toolkit/style_sheet.h"

#include <gtest/gtest.h>

namespace {

using Pexlor::UI::StyleSheet;
using sunvex::str_t;

// Everything here goes through the Get calls on an empty sheet, so each value checked is the
// fallback a caller receives for a name that was never set.
TEST(StyleSheet, AbsentNamesGiveDefaultsWithoutBeingAdded) {
  StyleSheet s;
  const Pen& pen = s.GetPen(str_t(u"PenNormal"));
  EXPECT_EQ(pen.style, kPenSolid);
  EXPECT_EQ(pen.colour, 0xff000000u);
  EXPECT_EQ(pen.width, 1.0f);
  EXPECT_EQ(pen.cap, 1);
  EXPECT_EQ(pen.join, 1);
  EXPECT_TRUE(pen.dashes.empty());
  // Two absent names read the one default: nothing was stored under either.
  EXPECT_EQ(&s.GetPen(str_t(u"PenHover")), &pen);
  EXPECT_EQ(&s.GetPen(str_t(u"PenNormal")), &pen);

  const Brush& brush = s.GetBrush(str_t(u"BrushNormal"));
  EXPECT_EQ(brush.style, kBrushSolid);
  EXPECT_EQ(brush.colour, 0xffffffffu);
  EXPECT_EQ(brush.colour2, 0xff000000u);
  EXPECT_EQ(brush.pattern, nullptr);

  const Font& font = s.GetFont(str_t(u"FontText"));
  EXPECT_EQ(std::string(font.face.narrow()), "Arial");
  EXPECT_EQ(font.size, 12.0f);
  EXPECT_EQ(font.halo, 0.0f);
  EXPECT_EQ(font.colour, 0xff000000u);

  EXPECT_TRUE(s.GetText(str_t(u"BackButton")).empty());
  EXPECT_EQ(s.GetSize(str_t(u"BaseSize")), 0);
  EXPECT_EQ(s.GetColor(str_t(u"Border")), 0xff000000u);
  // An absent picture still has one pixel of storage behind it, unlike the entry PictureAt
  // creates, whose pixels are null until someone assigns them.
  const Bitmap& picture = s.GetPicture(str_t(u"toc_checkbox"));
  EXPECT_EQ(picture.width, 1);
  EXPECT_EQ(picture.height, 1);
  EXPECT_NE(picture.pixels, nullptr);
}

TEST(StyleSheet, AccessorsInsertDefaultsAndKeepWhatIsAssigned) {
  StyleSheet s;
  Pen& pen = s.PenAt(str_t(u"PenNormal"));
  // The inserted pen must be a separate object from the shared default; otherwise the colour
  // written below would show up under every absent name.
  EXPECT_NE(&pen, &s.GetPen(str_t(u"PenAbsent")));
  EXPECT_EQ(pen.colour, 0xff000000u);
  EXPECT_EQ(pen.width, 1.0f);
  pen.colour = 0xff0000ffu;
  EXPECT_EQ(s.GetPen(str_t(u"PenNormal")).colour, 0xff0000ffu);
  EXPECT_EQ(&s.PenAt(str_t(u"PenNormal")), &pen);  // a second call finds the same entry

  EXPECT_EQ(s.BrushAt(str_t(u"BrushSel")).colour, 0xffffffffu);
  Font& font = s.FontAt(str_t(u"FontTitle"));
  EXPECT_EQ(font.size, 12.0f);
  font.size = 16;
  EXPECT_EQ(s.GetFont(str_t(u"FontTitle")).size, 16.0f);
  // FontText was never inserted, so it still reads 12 after FontTitle became 16: the edit stayed
  // in its own entry.
  EXPECT_EQ(s.GetFont(str_t(u"FontText")).size, 12.0f);

  EXPECT_TRUE(s.TextAt(str_t(u"PageTextFormat")).empty());
  int32_t& size = s.SizeAt(str_t(u"BaseSize"));
  EXPECT_EQ(size, 0);
  // Writing through the returned reference is the assignment itself; GetSize then reads 5 with no
  // separate set call.
  size = 5;
  EXPECT_EQ(s.GetSize(str_t(u"BaseSize")), 5);

  Bitmap& picture = s.PictureAt(str_t(u"toc_checkbox_empty"));
  EXPECT_EQ(picture.pixels, nullptr);
  EXPECT_EQ(picture.format, kBitmap32);
  EXPECT_EQ(s.ColorAt(str_t(u"ButtonBlack")), 0xff000000u);
  s.ColorAt(str_t(u"ButtonBlack")) = 0xffa84707u;
  EXPECT_EQ(s.GetColor(str_t(u"ButtonBlack")), 0xffa84707u);
}

TEST(StyleSheet, NamesAreCaseSensitive) {
  StyleSheet s;
  s.SizeAt(str_t(u"BaseSize")) = 5;
  s.ColorAt(str_t(u"Border")) = 0xff123456u;
  // The differently cased name misses the stored 5 and falls back to the default 0.
  EXPECT_EQ(s.GetSize(str_t(u"basesize")), 0);
  EXPECT_EQ(s.GetColor(str_t(u"BORDER")), 0xff000000u);
}

TEST(StyleSheet, SetPenCopiesTheDashes) {
  StyleSheet s;
  Pen dashed;
  dashed.colour = 0xff00ff00u;
  dashed.width = 2.5f;
  dashed.cap = kCapFlat;
  dashed.dashes.push_back({4, 2});
  dashed.dashes.push_back({1, 2});
  s.SetPen(str_t(u"PenNav"), dashed);

  // Edit the dash before clearing, since element 0 is gone afterwards. If the sheet shared the
  // list with the caller's pen, the stored pen would have no dashes instead of {4, 2} and {1, 2}.
  dashed.dashes[0].dash = 99;
  dashed.dashes.clear();
  dashed.width = 7;
  const Pen& stored = s.GetPen(str_t(u"PenNav"));
  // This has to be an ASSERT: the lines below index the list and would read past its end if it
  // were short.
  ASSERT_EQ(stored.dashes.size(), 2u);
  EXPECT_EQ(stored.dashes[0].dash, 4.0f);
  EXPECT_EQ(stored.dashes[1].gap, 2.0f);
  EXPECT_EQ(stored.width, 2.5f);
  EXPECT_EQ(stored.cap, kCapFlat);
  EXPECT_EQ(stored.colour, 0xff00ff00u);
}

}  // namespace
