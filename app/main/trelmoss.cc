// trelmoss: the map viewer. It shows the map document appended to its own file.
//
//   trelmoss [--quit-after MS]
//
// --quit-after ends the run by itself after MS milliseconds (smoke tests without a person).
// Exit status 0 after a normal end, 1 when no window could be opened or the document did not
// open, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/viewer.h"
#include "core/gis_exception.h"
#include "platform/sdl/sdl_window_system.h"
#include "ui/toolkit/skin.h"

int main(int argc, char** argv) {
  Pexlor::App::ViewerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quit-after" && i + 1 < argc && options.quit_after_ms == 0) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || ms == 0 || ms > 86400000) {
        std::fputs("usage: trelmoss [--quit-after MS]\n", stderr);
        return 2;
      }
      options.quit_after_ms = static_cast<uint32_t>(ms);
    } else {
      std::fputs("usage: trelmoss [--quit-after MS]\n", stderr);
      return 2;
    }
  }
  try {
    const Pexlor::UI::SkinLoadReport skin = Pexlor::UI::load_skin();
    for (const auto& p : skin.problems) std::fprintf(stderr, "trelmoss: %s: %s\n", p.where.narrow(), p.message.narrow());
    platform::SdlWindowSystem system;
    return Pexlor::App::run_viewer(system, options);
  } catch (const Pexlor::UserMessageException& e) {
    std::fprintf(stderr, "trelmoss: %s\n", e.message.narrow());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trelmoss: %s\n", e.what());
  }
  return 1;
}
