#include "ui/toolkit/skin.h"

#include <tinyxml.h>

#include <memory>
#include <optional>

#include "core/gis_exception.h"
#include "core/wide_format.h"
#include "draw/display_transform.h"
#include "platform/file.h"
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

std::unique_ptr<DisplayTransform>& display_transform_slot() {
  static std::unique_ptr<DisplayTransform> transform;
  return transform;
}

// The whole skin text that was loaded, kept for the life of the process.
std::string& skin_text() {
  static std::string text;
  return text;
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path) {
  platform::File f(path, "rb");
  if (!f.is_open() || !f.seek(0, platform::File::Origin::kEnd)) return std::nullopt;
  const int64_t size = f.tell();
  if (size < 0 || !f.seek(0, platform::File::Origin::kBegin)) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (f.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  return bytes;
}

// The depth-first search for a section: the element itself first, then each child's
// subtree in document order. The parsed document is at most kMaxXmlDepth deep.
const TiXmlElement* find_section(const TiXmlElement* root, const char* name) {
  const TiXmlElement* e = root;
  while (e != nullptr) {
    if (e->ValueStr() == name) return e;
    if (const TiXmlElement* child = e->FirstChildElement()) {
      e = child;
      continue;
    }
    while (e != root && e->NextSiblingElement() == nullptr) e = e->Parent()->ToElement();
    if (e == root) return nullptr;
    e = e->NextSiblingElement();
  }
  return nullptr;
}

// Parses a skin text into the table; false (table untouched) when it does not parse.
bool read_skin_text(const std::string& text) {
  TiXmlDocument doc;
  if (sunvex::parse_xml_text(text, &doc) != sunvex::XmlTextStatus::kParsed) return false;
  load_skin_section(doc, "colors");
  load_skin_section(doc, "sizes");
  return true;
}

}  // namespace

Skin& skin() {
  static Skin table;
  return table;
}

sunvex::str_t skin_value(const sunvex::str_t& key) { return skin().try_emplace(key).first->second; }

bool skin_has_value(const sunvex::str_t& key) { return skin().find(key) != skin().end(); }

uint32_t parse_skin_color(const sunvex::str_t& text, uint8_t alpha) {
  const char16_t* p = text.c_str();
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& field : fields) {
    while (is_blank(*p)) ++p;
    int digits = 0;
    for (int d; digits < 2 && (d = hex_digit(*p)) >= 0; ++digits, ++p) field = field * 16 + static_cast<uint32_t>(d);
    if (digits == 0) break;
  }
  return fields[0] | fields[1] << 8 | fields[2] << 16 | uint32_t{alpha} << 24;
}

int32_t parse_skin_size(const sunvex::str_t& text) {
  const double v = sunvex::wcs_to_double(text.c_str());
  if (!(v > -2147483648.0)) return v < 0 ? INT32_MIN : 0;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

sunvex::str_t path_beside_program(const sunvex::str_t& name) {
  const std::optional<std::string> program = platform::program_path();
  if (!program) throw UserMessageException(kModulePathMessage);
  const size_t slash = program->find_last_of('/');
  sunvex::str_t path(program->substr(0, slash == std::string::npos ? 0 : slash + 1).c_str());
  if (slash == std::string::npos) path.append(u"/");
  path.append(name);
  return path;
}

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
      report.problems.push_back({sunvex::str_t(u"skin.xml"), e.message});
    }
  }
  if (!path.empty()) {
    if (std::optional<std::string> text = read_file(path)) {
      if (read_skin_text(*text)) {
        skin_text() = std::move(*text);
        report.source = SkinSource::kFile;
      } else {
        report.problems.push_back({sunvex::str_t(path.c_str()), sunvex::str_t(kBadXmlMessage)});
      }
    }
  }

  // The built-in skin when there is no usable skin.xml.
  if (report.source != SkinSource::kFile) {
    skin().clear();
    const auto resource = platform::find_resource("XML", kSkinResource);
    const std::string text = resource ? std::string(reinterpret_cast<const char*>(resource->data()), resource->size())
                                      : std::string();
    if (read_skin_text(text)) {
      skin_text() = text;
      report.source = SkinSource::kBuiltIn;
    } else {
      skin().clear();
      report.problems.push_back({sunvex::str_t(u"built-in skin"), sunvex::str_t(kBadXmlMessage)});
    }
  }

  DisplayTransform& screen = ui_display_transform();
  screen.SetDpi(ui_screen_dpi());
  screen.units = kMillimetres;
  event_raise(screen.reference_changed, &screen);

  init_languages();
  return report;
}

double ui_screen_dpi() { return platform::screen_dpi(); }

DisplayTransform& ui_display_transform() {
  std::unique_ptr<DisplayTransform>& slot = display_transform_slot();
  if (!slot) slot = std::make_unique<DisplayTransform>(RectF{0, 0, -1, -1}, kMillimetres, 96.0, 1.0);
  return *slot;
}

}  // namespace Pexlor::UI
