/*
 * Fills and reads one process-wide table of skin texts. A load parses the XML, finds each section
 * by a tree walk and adds its entries to the table, where the first value of a key stays. Only a
 * skin that came from a file is then checked key by key against a second, separately parsed copy
 * of the built-in skin. Readers turn the stored texts into colours and numbers at each call, so
 * they follow whatever the table holds at that moment. The shared objects are function-local
 * statics without a lock of their own, and `load_skin` resets them before it fills them.
 */
#include "ui/toolkit/skin.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "core/gis_exception.h"
#include "core/wide_format.h"
#include "draw/display_transform.h"
#include "platform/file_system.h"
#include "platform/program_path.h"
#include "platform/resources.h"
#include "platform/surface.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "core/xml_text.h"

namespace Pexlor::UI {

namespace {

constexpr uint32_t kSkinResource = 129;
constexpr char16_t kBadXmlMessage[] = u"Can't deserialize object. XML is currupted";
constexpr char kModulePathMessage[] = "Cannot get module path";
// The units code of millimetres: skinned windows measure in screen millimetres.
constexpr int32_t kMillimetres = 7;

// `load_skin` puts a new object in this slot and destroys the old one, so a reference taken from
// `ui_display_transform` must not be kept across another load.
std::unique_ptr<DisplayTransform>& display_transform_slot() {
  static std::unique_ptr<DisplayTransform> transform;
  return transform;
}

// The whole skin text that was loaded, kept for the life of the process.
std::string& skin_text() {
  static std::string text;
  return text;
}

// Gives -1 for the terminating zero too, which is what stops the colour readers at the end of a
// text without a length check.
int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// The text of the built-in skin, or nothing when the program carries none.
std::string builtin_skin_text() {
  // Without the resource the text is empty, and the callers then treat it like a text that does
  // not parse.
  const auto resource = platform::find_resource("XML", kSkinResource);
  return resource ? std::string(reinterpret_cast<const char*>(resource->data()), resource->size()) : std::string();
}

// The entries of the built-in skin, one section at a time, as read by the same rules as the
// table (the first entry of a key stands).
struct BuiltinSkin {
  // The transparent comparison lets `skin_size` look up a string view without building a string.
  std::map<std::u16string, std::u16string, std::less<>> colors;
  std::map<std::u16string, std::u16string, std::less<>> sizes;
};

void read_section(const TiXmlDocument& doc, const char* name, std::map<std::u16string, std::u16string, std::less<>>& out);

// Parsed on first use and kept, apart from the table, so entries of a skin.xml never alter the
// values used as fallback. If the text does not parse, both maps stay empty for the life of the
// process, and no key can be reported as missing.
const BuiltinSkin& builtin_skin() {
  static const BuiltinSkin skin = [] {
    BuiltinSkin s;
    TiXmlDocument doc;
    if (sunvex::parse_xml_text(builtin_skin_text(), &doc) == sunvex::XmlTextStatus::kParsed) {
      read_section(doc, "colors", s.colors);
      read_section(doc, "sizes", s.sizes);
    }
    return s;
  }();
  return skin;
}

// The pointer leads into the static list of `skin_size_keys` and stays valid; null means the key
// has no range of its own.
const SkinSizeRange* find_size_range(std::u16string_view key) {
  for (const SkinSizeRange& r : skin_size_keys())
    if (key == r.key) return &r;
  return nullptr;
}

// The size text as a number within [min, max], or nothing when it is no number or outside.
std::optional<double> size_in_range(std::u16string_view text, double min, double max) {
  size_t b = 0;
  while (b < text.size() && is_blank(text[b])) ++b;
  if (b == text.size()) return std::nullopt;
  const std::u16string whole(text.substr(b));
  const double v = sunvex::wcs_to_double(whole.c_str());
  // wcs_to_double reads 0 from a text without a number: only a text starting like one counts.
  const char16_t c = whole[0];
  const bool numeric = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+';
  // The finite test comes first because a NaN would pass both range comparisons.
  if (!numeric || !std::isfinite(v) || v < min || v > max) return std::nullopt;
  return v;
}

// The depth-first search for a section: the element itself first, then each child's
// subtree in document order. The parsed document is at most kMaxXmlDepth deep.
const TiXmlElement* find_section(const TiXmlElement* root, const char* name) {
  // Walks without recursion: down to the first child, else climb until an element has a next
  // sibling. For a root with children a and b, where a holds c, the order is root, a, c, b. A
  // document without a root gives null at once.
  const TiXmlElement* e = root;
  while (e != nullptr) {
    if (e->ValueStr() == name) return e;
    if (const TiXmlElement* child = e->FirstChildElement()) {
      e = child;
      continue;
    }
    while (e != root && e->NextSiblingElement() == nullptr) e = e->Parent()->ToElement();
    // Reached by a root without children or after the last subtree; stopping here keeps the walk
    // from leaving the root.
    if (e == root) return nullptr;
    e = e->NextSiblingElement();
  }
  return nullptr;
}

// Parses a skin text into the table; false (table untouched) when it does not parse.
bool read_skin_text(const std::string& text) {
  TiXmlDocument doc;
  // Parsing ends before the table is touched, which is what keeps it unchanged on failure.
  // Clearing old entries is the caller's task, since the sections only add keys.
  if (sunvex::parse_xml_text(text, &doc) != sunvex::XmlTextStatus::kParsed) return false;
  load_skin_section(doc, "colors");
  load_skin_section(doc, "sizes");
  return true;
}

// Same rules as `load_skin_section`, but into a separate map for each section; a change to how
// entries are read must be made in both.
void read_section(const TiXmlDocument& doc, const char* name, std::map<std::u16string, std::u16string, std::less<>>& out) {
  const TiXmlElement* found = find_section(doc.RootElement(), name);
  if (found == nullptr) return;
  for (const TiXmlElement* entry = found->FirstChildElement(); entry != nullptr; entry = entry->NextSiblingElement()) {
    if (const TiXmlAttribute* first = entry->FirstAttribute()) {
      out.try_emplace(std::u16string(sunvex::str_t(entry->Value()).view()),
                      std::u16string(sunvex::str_t(first->Value()).view()));
    }
  }
}

// Checks the table against the built-in skin's keys and the size ranges; every key that is
// missing, garbled or out of range is reported and takes the built-in skin's value.
void check_skin_keys(const sunvex::str_t& where, std::vector<SkinProblem>& problems) {
  Skin& table = skin();
  const BuiltinSkin& builtin = builtin_skin();
  // Overwrites with `insert_or_assign`, because `try_emplace` would keep the garbled value. A null
  // `builtin_value` means there is nothing to put in its place, so the key is removed and
  // `skin_size` later falls to the range's low end.
  auto fall_back = [&](const std::u16string& key, const std::u16string* builtin_value, const char16_t* why) {
    problems.push_back({where, sunvex::str_t(key + u": " + why), sunvex::str_t(key)});
    if (builtin_value != nullptr) {
      table.insert_or_assign(sunvex::str_t(key), sunvex::str_t(*builtin_value));
    } else {
      table.erase(sunvex::str_t(key));
    }
  };
  // The loop runs over the built-in map, not the table, so `fall_back` may insert and erase table
  // entries on the way. Keys that only the file names are not looked at here.
  for (const auto& [key, value] : builtin.colors) {
    const auto it = table.find(sunvex::str_t(key));
    if (it == table.end()) {
      fall_back(key, &value, u"missing colour; the built-in skin's value is used");
    } else if (!valid_skin_color(it->second)) {
      fall_back(key, &value, u"not a colour; the built-in skin's value is used");
    }
  }
  for (const SkinSizeRange& range : skin_size_keys()) {
    const std::u16string key(range.key);
    const auto b = builtin.sizes.find(key);
    const std::u16string* builtin_value = b != builtin.sizes.end() ? &b->second : nullptr;
    const auto it = table.find(sunvex::str_t(key));
    if (it == table.end()) {
      // A key the built-in skin leaves out too is optional.
      if (builtin_value != nullptr) fall_back(key, builtin_value, u"missing size; the built-in skin's value is used");
    } else if (!size_in_range(it->second.view(), range.min, range.max)) {
      // For example, ScrollBarWidth "0" lies below its minimum of 1, so it is reported and
      // replaced.
      fall_back(key, builtin_value, u"size not a number in its range; the built-in skin's value is used");
    }
  }
}

}  // namespace

// Both the check at load time and `skin_size` take their limits from this list. A key left out of
// it is not checked as a size at load and is read with the limits 0 to 1000.
const std::vector<SkinSizeRange>& skin_size_keys() {
  // Sizes in screen pixels (fonts in points): each range is what a window can lay out.
  static const std::vector<SkinSizeRange> keys = {
      {u"UpperPanelHeight", 0, 200},     {u"UpperPanelFontSize", 1, 100},  {u"UpperPanelHaloSize", 0, 10},
      {u"UpperPanelButtonMargin", 0, 100}, {u"ScrollBarWidth", 1, 100},     {u"LeftWindowFontSize", 0, 100},
      {u"LeftWindowHaloSize", 0, 10},    {u"GenericBorderSize", 0, 50},
  };
  return keys;
}

// The range is tested again here because `load_skin_text` fills the table without
// `check_skin_keys`, and `skin_value` may have inserted an empty text. The lookup uses `find` so
// that reading adds no key. The fraction is kept: "12.5" gives 12.5. If UpperPanelFontSize has no
// usable value in either place, the result is 1.
double skin_size(std::u16string_view key) {
  const SkinSizeRange* range = find_size_range(key);
  const double min = range != nullptr ? range->min : 0;
  const double max = range != nullptr ? range->max : 1000;
  const Skin& table = skin();
  const auto it = table.find(sunvex::str_t(key));
  if (it != table.end()) {
    if (const auto v = size_in_range(it->second.view(), min, max)) return *v;
  }
  const BuiltinSkin& builtin = builtin_skin();
  const auto b = builtin.sizes.find(key);
  if (b != builtin.sizes.end()) {
    if (const auto v = size_in_range(b->second, min, max)) return *v;
  }
  return std::max(min, 0.0);
}

// "A1C0D9" passes as A1, C0, D9, and "1 2 3" passes as three single digits. "ABC" fails, since AB
// and C leave the third field empty; "A1C0D9F" fails on the digit left over.
bool valid_skin_color(const sunvex::str_t& text) {
  const char16_t* p = text.c_str();
  for (int field = 0; field < 3; ++field) {
    while (is_blank(*p)) ++p;
    int digits = 0;
    while (digits < 2 && hex_digit(*p) >= 0) {
      ++digits;
      ++p;
    }
    if (digits == 0) return false;
  }
  while (is_blank(*p)) ++p;
  return *p == u'\0';
}

Skin& skin() {
  static Skin table;
  return table;
}

// `try_emplace` leaves a present value alone and returns its entry either way, so one lookup
// serves both cases.
sunvex::str_t skin_value(const sunvex::str_t& key) { return skin().try_emplace(key).first->second; }

bool skin_has_value(const sunvex::str_t& key) { return skin().find(key) != skin().end(); }

// "A1C0D9" with alpha 255 gives 0xFFD9C0A1: red lies in the lowest byte. A short "ABC" reads as
// AB, 0C and 00, giving 0xFF000CAB.
uint32_t parse_skin_color(const sunvex::str_t& text, uint8_t alpha) {
  const char16_t* p = text.c_str();
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& field : fields) {
    while (is_blank(*p)) ++p;
    int digits = 0;
    // The digit count is tested before the next character is read as a digit, so a third digit is
    // left for the following field.
    for (int d; digits < 2 && (d = hex_digit(*p)) >= 0; ++digits, ++p) field = field * 16 + static_cast<uint32_t>(d);
    if (digits == 0) break;
  }
  return fields[0] | fields[1] << 8 | fields[2] << 16 | uint32_t{alpha} << 24;
}

int32_t parse_skin_size(const sunvex::str_t& text) {
  const double v = sunvex::wcs_to_double(text.c_str());
  // Converting a double outside the integer's range is undefined, so the limits are handled before
  // the cast. The negated comparison also catches NaN, which is not below 0 and so gives 0.
  if (!(v > -2147483648.0)) return v < 0 ? INT32_MIN : 0;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

sunvex::str_t path_beside_program(const sunvex::str_t& name) {
  const std::optional<std::string> program = platform::program_path();
  if (!program) throw UserMessageException(kModulePathMessage);
  const size_t slash = program->find_last_of('/');
  // The cut keeps the slash: "/opt/app/viewer" gives "/opt/app/", and the name follows directly.
  sunvex::str_t path(program->substr(0, slash == std::string::npos ? 0 : slash + 1).c_str());
  if (slash == std::string::npos) path.append(u"/");
  path.append(name);
  return path;
}

// Adds to the shared table without clearing it, so the order of calls decides which section wins a
// key found in both.
void load_skin_section(const TiXmlDocument& doc, const char* section) {
  const TiXmlElement* found = find_section(doc.RootElement(), section);
  if (found == nullptr) return;
  Skin& table = skin();
  for (const TiXmlElement* entry = found->FirstChildElement(); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    // The first attribute wins; an entry without attributes adds nothing.
    if (const TiXmlAttribute* first = entry->FirstAttribute()) {
      table.try_emplace(sunvex::str_t(entry->Value()), sunvex::str_t(first->Value()));
    }
  }
}

// The table is emptied first, so a text that does not parse leaves no entries of the earlier skin.
// Display transform, settings and languages are not touched, and no problems are reported.
bool load_skin_text(std::string_view xml) {
  skin().clear();
  skin_text().assign(xml);
  return read_skin_text(skin_text());
}

SkinLoadReport load_skin(const std::string& skin_file) {
  SkinLoadReport report;
  skin().clear();
  skin_text().clear();
  display_transform_slot() = std::make_unique<DisplayTransform>(RectF{0, 0, -1, -1}, kMillimetres, 0.0, 1.0);
  reset_app_settings();
  languages().Clear();

  // skin.xml beside the program, read whole in binary mode.
  std::string path = skin_file;
  if (path.empty()) {
    try {
      path = path_beside_program(u"skin.xml").narrow();
    } catch (const UserMessageException& e) {
      // The path stays empty after this, so the file step is skipped and the built-in skin is
      // loaded.
      report.problems.push_back({sunvex::str_t(u"skin.xml"), e.message, {}});
    }
  }
  if (!path.empty()) {
    platform::SmallFile file = platform::read_small_file(path, kMaxSkinFileBytes);
    const sunvex::str_t where(path.c_str());
    switch (file.status) {
      case platform::SmallFileStatus::kRead:
        // `source` becomes `kFile` only when the parse succeeds; each other outcome leaves it at
        // `kNone`, which leads to the built-in skin below.
        if (read_skin_text(file.bytes)) {
          skin_text() = std::move(file.bytes);
          report.source = SkinSource::kFile;
          check_skin_keys(where, report.problems);
        } else {
          report.problems.push_back({where, sunvex::str_t(kBadXmlMessage), {}});
        }
        break;
      // A missing file is a normal case and adds no problem to the report.
      case platform::SmallFileStatus::kMissing: break;
      case platform::SmallFileStatus::kNotRegular:
        report.problems.push_back({where, sunvex::str_t(u"not a regular file; the built-in skin is used"), {}});
        break;
      case platform::SmallFileStatus::kTooLarge:
        report.problems.push_back({where, sunvex::str_t(u"larger than 4 MiB; the built-in skin is used"), {}});
        break;
      case platform::SmallFileStatus::kUnreadable:
        report.problems.push_back({where, sunvex::str_t(u"cannot be read; the built-in skin is used"), {}});
        break;
    }
  }

  // The built-in skin when there is no usable skin.xml.
  if (report.source != SkinSource::kFile) {
    skin().clear();
    const std::string text = builtin_skin_text();
    if (read_skin_text(text)) {
      skin_text() = text;
      report.source = SkinSource::kBuiltIn;
    } else {
      // `source` is still `kNone` here, which tells the caller that the table is empty.
      skin().clear();
      report.problems.push_back({sunvex::str_t(u"built-in skin"), sunvex::str_t(kBadXmlMessage), {}});
    }
  }

  DisplayTransform& screen = ui_display_transform();
  screen.SetDpi(ui_screen_dpi());
  screen.units = kMillimetres;
  // Raised after both the resolution and the units are set, so handlers see the final values.
  event_raise(screen.reference_changed, &screen);

  init_languages();
  return report;
}

double ui_screen_dpi() { return platform::screen_dpi(); }

DisplayTransform& ui_display_transform() {
  std::unique_ptr<DisplayTransform>& slot = display_transform_slot();
  // Serves callers that run before `load_skin`; during a load the slot is already filled, so this
  // branch is not taken.
  if (!slot) slot = std::make_unique<DisplayTransform>(RectF{0, 0, -1, -1}, kMillimetres, 96.0, 1.0);
  return *slot;
}

}  // namespace Pexlor::UI
