// `AppSettings`: the process-wide record of the per-user settings, and the settings key the
// language choice is stored under. `load_skin` gives the record its defaults; the
// application shell reads and writes the stored values.
#pragma once

#include <cstdint>

#include "core/bbox.h"
#include "core/str.h"

namespace Pexlor::UI {

struct AppSettings {
  bool valid = false;           // set by the shell only when every stored value read well
  sunvex::bbox_t last_extent;   // the map view's extent at the end of the last run (empty)
  uint32_t gps_mode = 2;        // carried through unchanged
  sunvex::str_t gps_port_name;  // serial port of the GPS receiver
  uint32_t gps_baud_rate = 0;   // serial speed of the GPS receiver
  bool british_units = false;   // miles and feet instead of kilometres and metres
  bool first_run = true;        // the stored "FirstRun" was 0 or missing
  bool goto_degrees = true;     // the go-to window takes longitude and latitude in degrees
  sunvex::str_t pushpin_file_name;
  sunvex::str_t pushpin_folder;
  uint32_t print_paper = 0;     // the last print's paper: 0 A4, 1 Letter
  uint32_t print_dpi = 300;     // the last print's resolution: 150, 300 or 600
};

// The process-wide record.
AppSettings& app_settings();
// Gives the process-wide record its defaults (the values above).
void reset_app_settings();

// The common settings key, "SOFTWARE\Brindlex\Trelmoss\CommonSettings\" (with its closing
// backslash), under which "KeyLangName" and the other shared settings are kept.
const char16_t* settings_common_key();

}  // namespace Pexlor::UI
