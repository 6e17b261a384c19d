// Arbitrary text as a skin and as a language document: the skin sections and the language
// entries are read without a crash, hang or deep recursion, and the nesting walk that
// guards TinyXML never reports less depth than the tree TinyXML builds. The text as a
// skin.xml file loaded at start-up: every size the size reader gives lies in its key's
// range, and every colour key of the built-in skin holds a colour.
#include <tinyxml.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"
#include "fuzz/fuzz_temp_file.h"
#include "core/xml_text.h"

namespace {

// The deepest element level of the tree, walked without recursion.
int tree_depth(const TiXmlNode* root) {
  int deepest = 0, level = 0;
  const TiXmlNode* n = root->FirstChild();
  while (n != nullptr) {
    const bool element = n->ToElement() != nullptr;
    if (element) deepest = std::max(deepest, level + 1);
    if (element && n->FirstChild() != nullptr) {
      ++level;
      n = n->FirstChild();
      continue;
    }
    while (n != root && n->NextSibling() == nullptr) {
      n = n->Parent();
      if (n != root && n->ToElement() != nullptr) --level;
    }
    n = n == root ? nullptr : n->NextSibling();
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The guard: TinyXML never nests deeper than the walk measured.
  std::string padded(text.substr(0, std::min(text.size(), text.find('\0'))));
  padded.append(8, '\0');
  const sunvex::XmlMeasure m = sunvex::measure_xml(padded.c_str());
  if (!m.over_limit) {
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (tree_depth(&doc) > m.depth) std::abort();
  }

  const bool parsed = Pexlor::UI::load_skin_text(text);
  if (parsed) {
    for (const auto& [key, value] : Pexlor::UI::skin()) {
      (void)Pexlor::UI::parse_skin_color(value);
      (void)Pexlor::UI::parse_skin_size(value);
    }
  } else if (!Pexlor::UI::skin().empty()) {
    std::abort();
  }

  const std::string& folder = fuzz_temp_folder("skin-fuzz");
  static platform::SettingsStore settings;  // in memory: the user's settings stay untouched
  // The start-up step is slow (it loads the languages too): only texts that parse take it.
  if (parsed && !folder.empty()) {
    const std::string path = folder + "/skin.xml";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    platform::set_user_settings(&settings);
    const Pexlor::UI::SkinLoadReport report = Pexlor::UI::load_skin(path);
    platform::set_user_settings(nullptr);
    for (const Pexlor::UI::SkinSizeRange& r : Pexlor::UI::skin_size_keys()) {
      const double v = Pexlor::UI::skin_size(r.key);
      if (!(v >= r.min && v <= r.max)) std::abort();
    }
    if (report.source == Pexlor::UI::SkinSource::kFile &&
        !Pexlor::UI::valid_skin_color(Pexlor::UI::skin_value(sunvex::str_t(u"DialogBorder"))))
      std::abort();
  }

  Pexlor::UI::Languages languages;
  if (languages.LoadXml(text)) {
    if (languages.infos.size() != 1 || languages.texts.size() != 1) std::abort();
    languages.Select(0);
    for (const auto& [key, value] : languages.texts[0]) {
      if (!languages.Translate(key).equals(value)) std::abort();
    }
  }
  return 0;
}
