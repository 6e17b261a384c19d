// The languages of the user interface: every text the user sees is given in the code as a
// key ("button_ok", "about_wnd_header") and translated where it is shown.
//
// The built-in languages are XML resources, loaded in this order and therefore indexed:
// 0 English (resource 131), 1 Russian (130), 2 Brazilian Portuguese (280). A language
// document's root element carries the attributes "name" ("en"), "browsename" ("English",
// the name shown to the user) and "locale" ("en-US"); every element child of the root is a
// section (its name only groups the keys) and every element child of a section one entry,
// whose name is the key and whose first attribute's value is the text. The first entry of a
// key stands; an entry without attributes is skipped.
//
//   <language name="en" browsename="English" locale="en-US">
//     <buttons> <button_ok title="OK"/> <button_cancel title="Cancel"/> </buttons>
//   </language>
//
// The chosen language is stored by name as the setting "KeyLangName" under the common
// settings key and selected again at the next start. Whenever a language is selected by
// index, the script host is told its name and locale. Everything here runs on the
// user-interface thread; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/str.h"
#include "ui/toolkit/ui_allocator.h"

namespace Pexlor::UI {

struct LanguageInfo {
  sunvex::str_t name;         // "en"
  sunvex::str_t locale;       // "en-US"
  sunvex::str_t browse_name;  // "English"
};

using LanguageTexts = std::map<sunvex::str_t, sunvex::str_t, std::less<sunvex::str_t>,
                               ui_allocator<std::pair<const sunvex::str_t, sunvex::str_t>>>;

class Languages {
 public:
  // Appends the language of one XML document. False, adding nothing, when the text does
  // not parse (or passes the nesting limits) or holds no element.
  bool LoadXml(std::string_view xml);

  // Makes the language at `index` current when there is one (an index out of range keeps
  // the current one), then tells the script host the current language's name and locale.
  // With no language loaded nothing happens.
  void Select(uint32_t index);
  // Selects the first language whose name equals `name` exactly; when none does, nothing
  // changes and the script host is not told.
  void SelectByName(const sunvex::str_t& name);
  // The current language's name, or the empty text when no language is loaded.
  sunvex::str_t CurrentName() const;
  // The text of a key in the current language; the empty text for an absent key or when
  // no language is loaded. The reference lives as long as the table.
  const sunvex::str_t& Translate(const sunvex::str_t& key) const;

  // Drops every language; the current index returns to 0.
  void Clear();

  // In step: index i of both belongs to the same language, in load order. The settings
  // window reads the browse names and the current index directly.
  std::vector<LanguageInfo> infos;
  std::vector<LanguageTexts> texts;
  uint32_t current = 0;

 private:
  sunvex::str_t empty_;
};

// The process-wide table.
Languages& languages();

// `Translate` on the process-wide table; keys in narrow text are UTF-8.
const sunvex::str_t& translate(const sunvex::str_t& key);
const sunvex::str_t& translate(const char16_t* key);
const sunvex::str_t& translate(const char* key);
sunvex::str_t current_language_name();
// The text of `key` with the form a count of `n` takes in the current language, "%d" in it
// replaced by `n`: the key `key` + "_one", "_few" or "_many" (Russian: one for 1, 21, 31...
// but not 11; few for 2-4, 22-24... but not 12-14; many otherwise; English and Portuguese:
// one for 1 (Portuguese also 0), many otherwise).
sunvex::str_t translate_count(std::u16string_view key, int64_t n);

// Why a file the user named could not be written, in their language: the sentence of its
// reason (`platform::output_reason` of the error number: no space, too large, permission,
// read-only, no reader), empty for any other; and "The file “PATH” could not be written."
// followed by that sentence (no reader only where PATH is a pipe; where the opening of a
// socket or of a device without its driver was refused, a sentence that says so). The
// system's own English is never in them.
sunvex::str_t output_reason_text(int error);
sunvex::str_t output_failure_text(const std::string& path, int error);

// Loads one language from the program's "XML" resource with that id; a missing resource
// or one that does not parse is skipped.
void load_language_xml(uint16_t resource_id);

// The start-up step at the end of `load_skin`: loads resources 131, 130 and 280, then
// selects the language named by the stored "KeyLangName" (language 0 when the value is
// missing or unreadable; a name that matches none keeps language 0 and tells the script
// host nothing).
void init_languages();

// Stores the current language's name as "KeyLangName" and writes the settings file. False
// when the file could not be written (nothing is reported to the user).
bool save_language_setting();

}  // namespace Pexlor::UI
