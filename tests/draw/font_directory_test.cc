// test-label: draw
#include "draw/font_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "draw/draw_records.h"

namespace {

using sunvex::str_t;

// A font list given as a table of entries.
class FakeDirectory final : public FontDirectory {
 public:
  // Answer of Open; false plays a font list that cannot be read.
  bool readable = true;
  std::map<std::u16string, std::u16string> entries;
  bool Open() override { return readable; }
  str_t Folder() override { return str_t(u"C:\\Windows\\Fonts\\"); }
  // Looks the name up as a whole key, case included; a miss returns false and leaves *data
  // untouched.
  bool Value(const str_t& name, str_t* data) override {
    auto it = entries.find(std::u16string(name.c_str(), name.length()));
    if (it == entries.end()) return false;
    *data = str_t(it->second.c_str());
    return true;
  }
  str_t Fallback() override { return str_t(u"Arial.ttf"); }
};

TEST(FontLookup, StepsOverAFakeDirectory) {
  // Keys join the face, any style words and "(TrueType)"; values are a file name inside Folder()
  // or a full path.
  const std::map<std::u16string, std::u16string> list = {
      {u"Arial Unicode MS (TrueType)", u"ARIALUNI.TTF"},
      {u"Tahoma (TrueType)", u"tahoma.ttf"},
      {u"Verdana (TrueType)", u"verdana.ttf"},
      {u"Verdana Bold Italic (TrueType)", u"verdanaz.ttf"},
      {u"Local Face (TrueType)", u"/opt/fonts/local.ttf"},
  };
  // Plain Arial without its entry expects synthesise to be true although its style is 0: the flag
  // also marks a face replaced by the fallback, not just a missing bold or italic.
  const struct {
    const char16_t* face;
    uint32_t style;
    bool with_arial_unicode;
    const char16_t* path;
    bool synthesise;
  } cases[] = {
      {u"Arial Narrow", kFontBold, true, u"C:\\Windows\\Fonts\\ARIALUNI.TTF", true},  // every Arial face
      {u"Arial", 0, false, u"C:\\Windows\\Fonts\\Arial.ttf", true},                  // no such entry: fallback
      {u"Tahoma", kFontBold, true, u"C:\\Windows\\Fonts\\tahoma.ttf", true},         // no bold entry: synthesise
      {u"Verdana", kFontBold | kFontItalic, true, u"C:\\Windows\\Fonts\\verdanaz.ttf", false},
      {u"Verdana", kFontItalic, true, u"C:\\Windows\\Fonts\\verdana.ttf", true},
      {u"Missing", 0, true, u"C:\\Windows\\Fonts\\Arial.ttf", true},
      {u"Local Face", 0, true, u"/opt/fonts/local.ttf", false},  // a full path is taken as it is
  };
  for (const auto& c : cases) {
    // A new directory for each row, since the next lines may erase an entry that later rows need.
    FakeDirectory dir;
    dir.entries = list;
    if (!c.with_arial_unicode) dir.entries.erase(u"Arial Unicode MS (TrueType)");
    Font font;
    font.face = str_t(c.face);
    font.style = c.style;
    bool synthesise = false;
    str_t path;
    find_font_file(font, dir, &synthesise, &path);
    EXPECT_EQ(path, str_t(c.path)) << path.narrow();
    EXPECT_EQ(synthesise, c.synthesise) << path.narrow();
  }
  // An unreadable list still has to yield a full path: the folder joined with the fallback name,
  // and the flag turned from false to true.
  FakeDirectory unreadable;
  unreadable.readable = false;
  bool synthesise = false;
  str_t path;
  find_font_file(Font(), unreadable, &synthesise, &path);
  EXPECT_EQ(path, str_t(u"C:\\Windows\\Fonts\\Arial.ttf"));
  EXPECT_TRUE(synthesise);
}

// Lookups on other threads while the preload reads fontconfig's configuration wait for it
// under the directory's lock and find what they find without it.
TEST(FontLookup, LookupsBesideThePreloadFindTheSameFiles) {
  // Folds path and flag into one string, so that a single comparison covers both results.
  const auto lookup = [](const char16_t* face, int32_t style) {
    Font font;
    font.face = str_t(face);
    font.style = style;
    bool synthesise = false;
    str_t path;
    find_font_file(font, system_font_directory(), &synthesise, &path);
    return std::string(path.narrow()) + (synthesise ? " synthesised" : "");
  };
  const char16_t* faces[] = {u"Arial", u"DejaVu Sans", u"No Such Face At All"};
  // Sized before the threads start: each writes its own element and the vector is not reallocated,
  // so the results need no lock.
  std::vector<std::string> beside(6);
  {
    // Lives until the end of the block, after the joins, so the lookups run while the preload
    // object exists.
    const FontPreload preload;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] { beside[static_cast<size_t>(i)] = lookup(faces[i % 3], i < 3 ? 0 : kFontBold); });
    for (std::thread& t : threads) t.join();
  }
  // Repeats the six lookups with the preload gone; i = 4, for example, asks for DejaVu Sans in
  // bold both times.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(beside[static_cast<size_t>(i)], lookup(faces[i % 3], i < 3 ? 0 : kFontBold));
  // Slot 1 holds DejaVu Sans in plain style (1 % 3 = 1, and 1 < 3).
  EXPECT_NE(beside[1].find("DejaVuSans"), std::string::npos) << beside[1];
}

TEST(FontLookup, SystemDirectoryEndsAtAnExistingFile) {
  // Faces that are not installed fall back to the default sans face, a file that exists.
  for (const char16_t* face : {u"Arial", u"No Such Face At All", u"DejaVu Sans"}) {
    Font font;
    font.face = str_t(face);
    font.style = kFontBold;
    bool synthesise = false;
    str_t path;
    find_font_file(font, system_font_directory(), &synthesise, &path);
    // Opening the file shows that the path names something readable, not merely a plausible name.
    EXPECT_TRUE(std::ifstream(path.narrow()).good()) << path.narrow();
  }
  // DejaVu Sans has a bold file of its own: no synthesis.
  Font bold;
  bold.face = str_t(u"DejaVu Sans");
  bold.style = kFontBold;
  // Starts as true, so a lookup that left the flag unwritten would fail the check below.
  bool synthesise = true;
  str_t path;
  find_font_file(bold, system_font_directory(), &synthesise, &path);
  EXPECT_FALSE(synthesise);
  EXPECT_NE(path.find(u"Bold"), -1) << path.narrow();
}

}  // namespace
