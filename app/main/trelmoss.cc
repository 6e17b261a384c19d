// trelmoss: the map viewer. It shows the map document appended to its own file.
//
//   trelmoss [--quit-after MS] [--size WxH] [--first-frame]
//
// One copy runs per program file: a second start asks the running copy to come to the
// front and ends with status 0. --quit-after ends the run by itself after MS milliseconds
// (smoke tests without a person); --size gives the window's client size; --first-frame
// prints "first-frame" on standard output once the map's first full frame is on the screen
// and ends the run (start-up measurements); a map that does not open ends it with status 1
// once its box is up. Exit status 0 after a normal end, 1 when the document did not open, 2
// for bad arguments.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/frame_wnd.h"
#include "app/viewer.h"
#include "core/gis_exception.h"
#include "draw/font_directory.h"
#include "geodata/proj_library.h"
#include "map/map_document.h"
#include "platform/app_log.h"
#include "platform/heap_room.h"
#include "platform/output_file.h"
#include "platform/program_path.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/single_instance.h"
#include "platform/text_convert.h"
#include "platform/timer_service.h"
#include "ui/mapwindow/map_view.h"
#include "ui/toolkit/skin.h"

namespace {

// Free room a heap keeps at its top, and the room the interface thread's heap takes at start.
constexpr size_t kHeapKept = size_t{32} << 20;
constexpr size_t kMainHeapRoom = size_t{16} << 20;

// How often the running copy looks for a second start knocking.
constexpr uint32_t kInstancePollMs = 200;

platform::SingleInstance* g_instance = nullptr;
Pexlor::App::HostFrameWnd* g_frame = nullptr;

void poll_instance(platform::TimerId, uint32_t) {
  if (!g_instance) return;
  g_instance->Poll([] {
    platform::log_line("another start of this program: the window comes to the front");
    if (g_frame) g_frame->Activate();
  });
}

constexpr const char* kUsage = "usage: trelmoss [--quit-after MS] [--size WxH] [--first-frame]\n";

// A wrong argument: the usage on standard error, status 2.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The document preload, installed while it lives.
class DocumentPreload {
 public:
  DocumentPreload() = default;
  DocumentPreload(const DocumentPreload&) = delete;
  DocumentPreload& operator=(const DocumentPreload&) = delete;
  ~DocumentPreload() { set_document_preload(nullptr); }
  void Start(const std::string& path) {
    preload_.emplace(sunvex::str_t(platform::utf8_to_utf16(path)), Pexlor::UI::MapView::kMapCopies);
    set_document_preload(&*preload_);
  }

 private:
  std::optional<MapDocumentPreload> preload_;
};

}  // namespace

int main(int argc, char** argv) {
  // Start-up makes some 80 MB of blocks in a burst on several threads (the document's pages
  // and rows, the window's pictures): the heaps take their room up front (see heap_room.h).
  platform::prefer_heap_blocks(kHeapKept);
  platform::limit_heaps();
  platform::reserve_heap_room(kMainHeapRoom);
  // A pipe whose reader leaves while an export or a print is written to it fails that
  // write (EPIPE, told as its reason), never the whole program.
  std::signal(SIGPIPE, SIG_IGN);
  Pexlor::App::AppOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--quit-after" && i + 1 < argc && options.quit_after_ms == 0) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || ms == 0 || ms > 86400000) return usage();
      options.quit_after_ms = static_cast<uint32_t>(ms);
    } else if (a == "--size" && i + 1 < argc) {
      int w = 0, h = 0, used = 0;
      if (std::sscanf(argv[++i], "%dx%d%n", &w, &h, &used) != 2 || argv[i][used] != 0 || w < 400 || h < 400 ||
          w > 16384 || h > 16384)
        return usage();
      options.rect = {options.rect.left, options.rect.top, options.rect.left + w, options.rect.top + h};
    } else if (a == "--first-frame" && !options.on_first_frame) {
      options.on_first_frame = [](platform::WindowSystem& system) {
        std::fputs("first-frame\n", stdout);
        std::fflush(stdout);
        system.quit(0);
      };
    } else {
      return usage();
    }
  }
  platform::SingleInstance instance;
  if (instance.ClaimForThisProgram() == platform::SingleInstance::Outcome::kOtherRuns) return 0;
  // fontconfig reads its configuration beside the rest of the start; the window's first
  // texts find the font directory open.
  const FontPreload font_preload;
  // The map document opens beside the window's set-up: the map window takes its maps when
  // it opens the document (without a password; one that needs a password is opened again
  // with it).
  DocumentPreload document_preload;
  const std::optional<std::string> document =
      options.document.empty() ? platform::program_path() : std::optional<std::string>(options.document);
  if (document) document_preload.Start(*document);
  // SDL2 and its libraries load before PROJ's: the loader opens one library at a time, and
  // the window system looks SDL's functions up under the loader's lock, which PROJ's opening
  // would hold for its whole length. A failure is reported by the window system below.
  try {
    (void)platform::sdl_library();
  } catch (const std::exception&) {
  }
  // PROJ and its libraries load beside the window's set-up, ready for the map's first
  // spatial reference.
  const Pexlor::GeoDatabase::ProjPreload proj_preload;
  try {
    // The window system first: it installs the screen's DPI query, which the skin's screen
    // transform (and every dialog's) is taken from.
    platform::SdlWindowSystem system;
    // After the window system, which makes SIGINT and SIGTERM a quit: a write past the
    // file-size limit is a failed write (its box says the file is too large), and SIGINT,
    // SIGTERM and SIGHUP take away an export's or a print's unfinished files before they end
    // the run; with none open, SIGINT and SIGTERM stay the window system's quit.
    platform::watch_output_signals();
    const Pexlor::UI::SkinLoadReport skin = Pexlor::UI::load_skin();
    for (const auto& p : skin.problems) std::fprintf(stderr, "trelmoss: %s: %s\n", p.where.narrow(), p.message.narrow());
    platform::TimerId poll = 0;
    if (instance.listening()) {
      g_instance = &instance;
      options.on_frame = [](Pexlor::App::HostFrameWnd& frame) { g_frame = &frame; };
      poll = platform::timer_service().set_timer(kInstancePollMs, poll_instance);
    }
    const int status = Pexlor::App::run_app(system, options);
    if (poll) platform::timer_service().kill_timer(poll);
    g_frame = nullptr;
    g_instance = nullptr;
    return status;
  } catch (const Pexlor::UserMessageException& e) {
    std::fprintf(stderr, "trelmoss: %s\n", e.message.narrow());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trelmoss: %s\n", e.what());
  }
  return 1;
}
