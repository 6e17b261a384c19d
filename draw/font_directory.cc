/*
 * Turns a font record into the path of a font file, with fontconfig answering for named entries.
 * find_font_file opens the directory, asks for entry names from the more specific to the plainer
 * and ends at the fallback. FontconfigDirectory takes such a name apart, has fontconfig match it
 * and remembers the result, misses included. One directory object serves the process, and its
 * mutex lets the preload thread and drawing threads share it. Open has to succeed before Value is
 * asked, because a lookup made while fontconfig is not loaded is remembered as a miss.
 */
#include "draw/font_directory.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

#include "draw/draw_records.h"
#include "platform/text_convert.h"

using sunvex::str_t;

namespace {

str_t to_str(const std::string& utf8) {
  const std::u16string wide = platform::utf8_to_utf16(utf8);
  return str_t(wide.c_str());
}

// No separator is put in between, so a folder has to end with its own slash: "/fonts/" and "a.ttf"
// give "/fonts/a.ttf".
str_t join(const str_t& folder, const str_t& data) {
  if (data.length() > 0 && data.c_str()[0] == u'/') return data;
  return folder + data;
}

// fontconfig behind the directory interface. Lookups are remembered under a lock: text
// operations look fonts up every time they draw.
class FontconfigDirectory final : public FontDirectory {
 public:
  bool Open() override {
    std::lock_guard<std::mutex> guard(lock_);
    return Init();
  }
  str_t Folder() override { return str_t(); }

  bool Value(const str_t& name, str_t* data) override {
    const std::string key = platform::utf16_to_utf8(std::u16string_view(name.c_str(), name.length()));
    std::lock_guard<std::mutex> guard(lock_);
    auto it = values_.find(key);
    // A miss is stored as an empty string, so a face that is not installed costs one fontconfig
    // match and not one per drawing.
    if (it == values_.end()) it = values_.emplace(key, Lookup(key)).first;
    if (it->second.empty()) return false;
    if (data) *data = to_str(it->second);
    return true;
  }

  str_t Fallback() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (fallback_.empty()) {
      // Without a family pointer Match skips the weight and slant test, so whatever file
      // fontconfig offers is taken.
      fallback_ = Match("sans-serif", false, false, nullptr);
      if (fallback_.empty()) fallback_ = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    }
    return to_str(fallback_);
  }

 private:
  // "<face>[ Bold][ Italic] (TrueType)" -> the matching file, or "".
  std::string Lookup(std::string name) {
    static const std::string kSuffix = " (TrueType)";
    // A name that is nothing but the suffix is refused too, so an empty face has no entry.
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      return {};
    name.resize(name.size() - kSuffix.size());
    bool italic = false, bold = false;
    auto strip = [&name](const std::string& word) {
      if (name.size() > word.size() && name.compare(name.size() - word.size(), word.size(), word) == 0) {
        name.resize(name.size() - word.size());
        return true;
      }
      return false;
    };
    // Italic goes first because it stands last: "DejaVu Sans Bold Italic" becomes "DejaVu Sans
    // Bold", then "DejaVu Sans".
    italic = strip(" Italic");
    bold = strip(" Bold");
    std::string family;
    const std::string file = Match(name, bold, italic, &family);
    // Fontconfig answers with its nearest font even when the family is not installed; comparing
    // names turns such a substitute into a miss.
    if (file.empty() || strcasecmp(family.c_str(), name.c_str()) != 0) return {};
    return file;
  }

  // The file fontconfig picks for the family in that weight and slant; "" unless the match
  // has the asked weight and slant (style names differ between font families, so numbers
  // are compared).
  std::string Match(const std::string& family, bool bold, bool italic, std::string* matched_family) {
    // Callers already hold lock_, which is not recursive, so neither this method nor Init may take
    // it.
    if (!Init()) return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    if (match) {
      FcChar8* path = nullptr;
      FcChar8* name = nullptr;
      int weight = 0, slant = 0;
      const bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
                      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                      FcPatternGetInteger(match, FC_SLANT, 0, &slant) == FcResultMatch;
      // Demibold is the dividing line: a medium face passes as regular and a demibold one as bold.
      // Likewise an oblique slant passes as italic.
      const bool weight_ok = bold ? weight >= FC_WEIGHT_DEMIBOLD : weight < FC_WEIGHT_DEMIBOLD;
      const bool slant_ok = italic ? slant != FC_SLANT_ROMAN : slant == FC_SLANT_ROMAN;
      if (ok && (!matched_family || (weight_ok && slant_ok))) {
        // The path belongs to the match pattern, so it is copied before the pattern is destroyed.
        file = reinterpret_cast<const char*>(path);
        if (matched_family && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
          *matched_family = reinterpret_cast<const char*>(name);
      }
      FcPatternDestroy(match);
    }
    return file;
  }

  // Loads fontconfig's configuration once; its memory is given back when the process ends.
  bool Init() {
    if (!initialised_) {
      // A failed load leaves the flag false and is tried again at the next call; the exit handler
      // is registered once, after success.
      initialised_ = FcInit() == FcTrue;
      if (initialised_) std::atexit(FcFini);
    }
    return initialised_;
  }

  std::mutex lock_;
  bool initialised_ = false;
  std::map<std::string, std::string> values_;
  std::string fallback_;
};

}  // namespace

FontDirectory& system_font_directory() {
  static FontconfigDirectory* directory = new FontconfigDirectory;  // lives for the process
  return *directory;
}

FontPreload::FontPreload()
    : thread_([] {
        FontDirectory& directory = system_font_directory();
        if (!directory.Open()) return;
        (void)directory.Value(str_t(u"Arial Unicode MS (TrueType)"), nullptr);
        (void)directory.Fallback();
      }) {}

FontPreload::~FontPreload() {
  // Destroying a std::thread that is still joinable would end the program.
  if (thread_.joinable()) thread_.join();
}

void find_font_file(const Font& font, FontDirectory& directory, bool* synthesise, str_t* path) {
  *synthesise = true;
  if (!directory.Open()) {
    *path = join(directory.Folder(), directory.Fallback());
    return;
  }
  const str_t folder = directory.Folder();
  str_t data;
  if (font.face.find(u"Arial") >= 0 && directory.Value(str_t(u"Arial Unicode MS (TrueType)"), &data)) {
    *path = join(folder, data);
    return;
  }
  // The words are added in the order that Lookup strips them from the end, Bold before Italic.
  str_t styled = font.face;
  if (font.style & kFontBold) styled.append(u" Bold");
  if (font.style & kFontItalic) styled.append(u" Italic");
  styled.append(u" (TrueType)");
  if (directory.Value(styled, &data)) {
    *path = join(folder, data);
    *synthesise = false;
    return;
  }
  // The style was not found as a file of its own, so synthesise stays true for the plain face.
  if (directory.Value(font.face + str_t(u" (TrueType)"), &data)) {
    *path = join(folder, data);
    return;
  }
  *path = join(folder, directory.Fallback());
}
