// What the toolkit tells the script host: the current language's name and locale, which
// scripts read through their `lang` and `locale` functions. The script host installs a
// hook when it starts; until then the calls do nothing.
#pragma once

#include "core/str.h"

namespace Pexlor::UI {

class ScriptLanguageHook {
 public:
  virtual void SetLanguage(const sunvex::str_t& name) = 0;
  virtual void SetLocale(const sunvex::str_t& locale) = 0;

 protected:
  ~ScriptLanguageHook() = default;
};

// Installs the hook (null removes it); the hook is not owned.
void set_script_language_hook(ScriptLanguageHook* hook);

void script_set_language(const sunvex::str_t& name);
void script_set_locale(const sunvex::str_t& locale);

}  // namespace Pexlor::UI
