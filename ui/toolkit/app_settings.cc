/*
 * Keeps one settings record, built on first use and shared by reference.
 */
#include "ui/toolkit/app_settings.h"

namespace Pexlor::UI {

AppSettings& app_settings() {
  static AppSettings settings;
  return settings;
}

// Assigns in place, so references already handed out see the defaults.
void reset_app_settings() { app_settings() = AppSettings{}; }

const char16_t* settings_common_key() { return u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\"; }

}  // namespace Pexlor::UI
