/*
 * Passes each name straight to one global hook pointer; nothing is stored, so a hook installed
 * later misses earlier values.
 */
#include "ui/toolkit/script_hooks.h"

namespace Pexlor::UI {

namespace {
ScriptLanguageHook* g_hook = nullptr;
}  // namespace

void set_script_language_hook(ScriptLanguageHook* hook) { g_hook = hook; }

void script_set_language(const sunvex::str_t& name) {
  if (g_hook != nullptr) g_hook->SetLanguage(name);
}

void script_set_locale(const sunvex::str_t& locale) {
  if (g_hook != nullptr) g_hook->SetLocale(locale);
}

}  // namespace Pexlor::UI
