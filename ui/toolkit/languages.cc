/*
 * Keeps the loaded interface languages in one process-wide table and answers key lookups from the
 * current one. Start-up feeds XML resources into LoadXml, which extends infos and texts together,
 * and then picks the current index from the stored setting. The translate functions read through
 * that index, so loading has to come before selecting, and selecting before text is shown. The
 * message builders put a count or path into a copy of the translated text, which leaves the table
 * unchanged.
 */
#include "ui/toolkit/languages.h"

#include <sys/stat.h>

#include <cerrno>

#include <tinyxml.h>

#include "platform/output_file.h"
#include "platform/resources.h"
#include "platform/settings_store.h"
#include "platform/text_convert.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/script_hooks.h"
#include "core/xml_text.h"

namespace Pexlor::UI {

namespace {

constexpr char16_t kLanguageSetting[] = u"KeyLangName";
// English, Russian, Brazilian Portuguese: the load order gives the indexes.
constexpr uint16_t kLanguageResources[] = {131, 130, 280};

sunvex::str_t attribute_text(const TiXmlElement& e, const char* name) {
  const char* value = e.Attribute(name);
  return value != nullptr ? sunvex::str_t(value) : sunvex::str_t();
}

std::u16string_view common_key() { return settings_common_key(); }

}  // namespace

// A language's index is its place among the successful loads. Nothing is appended until the text
// has parsed and has a root, so a skipped document leaves no gap and later ones move down: without
// the Russian one, Portuguese would be 1 instead of 2.
bool Languages::LoadXml(std::string_view xml) {
  TiXmlDocument doc;
  if (sunvex::parse_xml_text(xml, &doc) != sunvex::XmlTextStatus::kParsed) return false;
  const TiXmlElement* root = doc.RootElement();
  if (root == nullptr) return false;
  infos.push_back({attribute_text(*root, "name"), attribute_text(*root, "locale"), attribute_text(*root, "browsename")});
  LanguageTexts& table = texts.emplace_back();
  for (const TiXmlElement* section = root->FirstChildElement(); section != nullptr;
       section = section->NextSiblingElement()) {
    for (const TiXmlElement* entry = section->FirstChildElement(); entry != nullptr;
         entry = entry->NextSiblingElement()) {
      if (const TiXmlAttribute* first = entry->FirstAttribute()) {
        // The sections share one map, so a key repeated in a later section keeps the earlier text
        // too.
        table.try_emplace(sunvex::str_t(entry->Value()), sunvex::str_t(first->Value()));
      }
    }
  }
  return true;
}

void Languages::Select(uint32_t index) {
  if (infos.empty()) return;
  if (index < infos.size()) current = index;
  script_set_language(infos[current].name);
  script_set_locale(infos[current].locale);
}

void Languages::SelectByName(const sunvex::str_t& name) {
  for (uint32_t i = 0; i < infos.size(); ++i) {
    if (infos[i].name.equals(name)) {
      Select(i);
      return;
    }
  }
}

sunvex::str_t Languages::CurrentName() const {
  return current < infos.size() ? infos[current].name : sunvex::str_t();
}

// Absent keys get the member empty_ rather than a local value, because the result is a reference
// that must outlive this call.
const sunvex::str_t& Languages::Translate(const sunvex::str_t& key) const {
  if (current >= texts.size()) return empty_;
  const auto found = texts[current].find(key);
  return found != texts[current].end() ? found->second : empty_;
}

void Languages::Clear() {
  infos.clear();
  texts.clear();
  current = 0;
}

Languages& languages() {
  static Languages table;
  return table;
}

const sunvex::str_t& translate(const sunvex::str_t& key) { return languages().Translate(key); }
// The temporary key ends with this statement; the returned reference points into the table, not to
// the key.
const sunvex::str_t& translate(const char16_t* key) { return languages().Translate(sunvex::str_t(key)); }
const sunvex::str_t& translate(const char* key) { return languages().Translate(sunvex::str_t(key)); }

sunvex::str_t current_language_name() { return languages().CurrentName(); }

sunvex::str_t translate_count(std::u16string_view key, int64_t n) {
  const sunvex::str_t language = current_language_name();
  // Negating after the conversion to unsigned gives the magnitude even for the smallest int64_t,
  // where -n would overflow; -21 becomes 21.
  const uint64_t a = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const char16_t* form = u"_many";
  if (language.equals(u"ru")) {
    // The last digit picks the form and the last two digits exclude the teens: 21 takes _one; 111
    // ends in 1 but also in 11, so it fails here and in the next test and stays _many; 22 takes
    // _few, 112 does not.
    if (a % 10 == 1 && a % 100 != 11) {
      form = u"_one";
    } else if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 12 || a % 100 > 14)) {
      form = u"_few";
    }
  } else if (a == 1 || (a == 0 && language.equals(u"pt"))) {
    form = u"_one";
  }
  std::u16string text(translate(sunvex::str_t((std::u16string(key) + form).c_str())).view());
  const size_t at = text.find(u"%d");
  // The digits come from n, not from a: -21 chooses the form of 21 but is shown with its sign.
  const std::string digits = std::to_string(n);
  if (at != std::u16string::npos) text.replace(at, 2, std::u16string(digits.begin(), digits.end()));
  return sunvex::str_t(text.c_str());
}

sunvex::str_t output_reason_text(int error) {
  switch (platform::output_reason(error)) {
    case platform::OutputReason::kNoSpace: return translate(u"output_no_space");
    case platform::OutputReason::kTooLarge: return translate(u"output_too_large");
    case platform::OutputReason::kPermission: return translate(u"output_permission");
    case platform::OutputReason::kReadOnly: return translate(u"output_read_only");
    case platform::OutputReason::kNoReader: return translate(u"output_no_reader");
    case platform::OutputReason::kOther: break;
  }
  return sunvex::str_t();
}

sunvex::str_t output_failure_text(const std::string& path, int error) {
  std::u16string text(translate(u"output_cannot_write").view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(path));
  // "No such device or address" is a pipe's missing reader only where the file is a pipe; a
  // socket and a device without its driver answer the same, each told for what it is.
  struct stat st {};
  // stat follows symbolic links, so the type tested is that of the target. When it fails, an ENXIO
  // error gets no reason and the first sentence stands alone.
  const bool there = ::stat(path.c_str(), &st) == 0;
  sunvex::str_t reason;
  if (error == ENXIO && there && S_ISSOCK(st.st_mode)) reason = translate(u"output_socket");
  else if (error == ENXIO && there && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) reason = translate(u"output_no_device");
  else if (error != ENXIO || (there && S_ISFIFO(st.st_mode))) reason = output_reason_text(error);
  if (!reason.empty()) text += u" " + std::u16string(reason.view());
  return sunvex::str_t(std::u16string_view(text));
}

void load_language_xml(uint16_t resource_id) {
  const auto bytes = platform::find_resource("XML", resource_id);
  if (!bytes) return;
  languages().LoadXml(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void init_languages() {
  for (uint16_t id : kLanguageResources) load_language_xml(id);
  platform::SettingsStore& store = platform::user_settings();
  store.CreateKey(common_key());
  // The languages must be loaded by now, since SelectByName searches infos: a stored "ru" finds
  // index 1 when the three loads succeeded.
  if (const std::optional<std::u16string> name = store.ReadText(common_key(), kLanguageSetting)) {
    languages().SelectByName(sunvex::str_t(std::u16string_view(*name)));
  } else {
    languages().Select(0);
  }
}

bool save_language_setting() {
  platform::SettingsStore& store = platform::user_settings();
  store.WriteText(common_key(), kLanguageSetting, current_language_name().view());
  return store.Save();
}

}  // namespace Pexlor::UI
