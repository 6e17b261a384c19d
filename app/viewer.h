// The viewer: one plain top-level window holding the map window, which opens the map
// document appended to the program's own file (or another file, for tests and tools).
//
// The window is shown at once with the start picture (the background and the logo); the
// document is opened at the loop's first turn. When it does not open, a message box says
// why (no map document or a damaged one, or one protected by a password, which this
// program cannot ask for yet) and the run ends with status 1. Closing the window (its
// frame's close or Escape) ends the run with status 0; the map window is destroyed then,
// which stores the view's extent for the next start.
#pragma once

#include <cstdint>
#include <string>

#include "map/map_document.h"
#include "platform/window.h"

namespace Pexlor::App {

struct ViewerOptions {
  std::string document;  // UTF-8 path; empty: the program's own file
  platform::DcRect rect{64, 64, 64 + 1024, 64 + 720};
  uint32_t quit_after_ms = 0;  // > 0: the run ends by itself after that long (smoke tests)
};

// Why a document did not open, for the user.
std::u16string open_failure_text(MapLoadOutcome outcome);

// Runs the viewer's loop on `system` until the window is closed; the exit status.
int run_viewer(platform::WindowSystem& system, const ViewerOptions& options);

}  // namespace Pexlor::App
