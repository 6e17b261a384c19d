// mapshot: the viewer's map window on the headless back end over a map document, and the
// picture of the window once its rendering has finished. How people and tests look at the
// window without a display.
//
//   mapshot DOC --size WxH --out FILE.png [--events FILE] [--password P]
//
// The window is W x H pixels at 96 DPI with the built-in skin (or "skin.xml" beside
// mapshot). The document opens as the viewer opens its own (DOC may be a viewer with its
// document appended, or any file holding a document). With --events the input script in
// FILE (the format of platform/input_script.h) is replayed after the first rendering
// finished; the picture is taken once rendering has settled again. Settings are kept in
// memory only: the user's settings file is neither read nor written. The user's pushpins
// are never written either: the map's pushpin table is copied into a temporary data folder
// of mapshot's own (under $TMPDIR), shown from there and removed with it at the end, or by
// SIGINT, SIGTERM or SIGHUP before mapshot ends with that signal (so is an unfinished picture).
//
// A layer of the map that could not be read (its dataset did not open when the project was
// read, or its table could not be read whole: a damaged page of the map file) is told on
// standard error, "mapshot: DOC: layer "L" (table "T") ...", once; the window shows the
// rest, and the picture is written.
//
// The picture is written through a temporary file beside FILE.png, renamed over it once
// whole: a failed write leaves no half picture. FILE.png that is DOC or the event script
// (a link to one too) is refused before the window is made. Notes of the parts it runs
// (the pushpin table's) are signed "mapshot: ".
//
// Exit status: 0 the picture was written; 1 the document did not open (a missing file, a
// folder, a file that is no map), the event script cannot be read or is no script
// ("mapshot: FILE: line N: ..."), the rendering did not finish within a minute, or the
// picture could not be written ("mapshot: FILE.png: cannot write (reason)"); 2 bad
// arguments; 3 the picture was written but a layer could not be read. --help prints the
// usage on standard output with status 0.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/gis_exception.h"
#include "draw/surface_png.h"
#include "map/map_document.h"
#include "platform/app_log.h"
#include "platform/headless_window.h"
#include "platform/input_script.h"
#include "platform/settings_store.h"
#include "platform/text_convert.h"
#include "pushpins/pushpin_store.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/text_painters.h"
#include "tools/command_line.h"
#include "tools/map_file_check.h"

namespace {

constexpr char kUsage[] = "usage: mapshot DOC --size WxH --out FILE.png [--events FILE] [--password P]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool parse_size(const std::string& text, int& w, int& h) { return tools::parse_size(text, 16, 8192, w, h); }

// Turns the loop until the window's rendering has finished (a `RenderFinished(false)` beyond
// `finished_before`, when `wait_for_finish`) and nothing is left to paint (no post or
// invalidation for a while); false after `limit_ms` of real time.
bool settle(platform::HeadlessWindowSystem& system, Pexlor::UI::MapWnd& wnd, bool wait_for_finish,
            uint32_t finished_before, uint32_t limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int quiet = 0;
  while (std::chrono::steady_clock::now() < end) {
    const bool came = system.wait_for_post(50);
    Pexlor::UI::MapView& view = wnd.view();
    const bool idle = (!wait_for_finish || wnd.render_finished_count() > finished_before) && !view.busy() &&
                      !view.scheduler().redraw_pending();
    quiet = idle && !came ? quiet + 1 : 0;
    if (quiet >= 4) {
      system.pump();
      return true;
    }
  }
  return false;
}

// A temporary data folder holding a copy of the map's pushpin table from the user's own,
// removed with everything in it when it goes.
class PrivatePushpins {
 public:
  explicit PrivatePushpins(const std::string& doc) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/mapshot-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    home_ = pattern;
    removal_ = platform::remove_on_signal(home_);
    const std::unique_ptr<PropertySet> properties =
        read_overlay_properties(sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(doc))));
    if (properties == nullptr || !properties->Has(u"MapGUID")) return;
    const qzd::qzd_variant_t& value = properties->Get(u"MapGUID");
    if (value.type() != qzd::variant_type::kString) return;
    const std::optional<std::u16string> guid = Pexlor::UI::encode_map_guid(value.Get<sunvex::str_t>().view());
    const std::string user_home = Pexlor::Pushpins::pushpin_data_home();
    if (!guid || user_home.empty()) return;
    namespace fs = std::filesystem;
    const fs::path from = Pexlor::Pushpins::pushpin_folder_for(user_home, *guid);
    const fs::path to = Pexlor::Pushpins::pushpin_folder_for(home_, *guid);
    std::error_code error;
    fs::create_directories(to, error);
    for (const char* ending : {".shp", ".shx", ".dbf"}) {
      const fs::path file = from / (std::string("bookmark") + ending);
      if (fs::is_regular_file(file, error)) fs::copy_file(file, to / file.filename(), error);
    }
  }
  ~PrivatePushpins() {
    std::error_code error;
    std::filesystem::remove_all(home_, error);
    platform::keep_on_signal(removal_);
  }
  PrivatePushpins(const PrivatePushpins&) = delete;
  PrivatePushpins& operator=(const PrivatePushpins&) = delete;
  const std::string& home() const { return home_; }

 private:
  std::string home_;
  int removal_ = -1;  // the folder's place in the list a signal's end removes
};

}  // namespace

int main(int argc, char** argv) {
  std::string doc, out, events, password;
  int width = 0, height = 0;
  platform::watch_output_signals();
  bool has_size = false, has_password = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--size" && more && !has_size) {
      if (!parse_size(argv[++i], width, height)) return usage();
      has_size = true;
    } else if (a == "--out" && more && out.empty()) {
      out = argv[++i];
      if (out.empty()) return usage();
    } else if (a == "--events" && more && events.empty()) {
      events = argv[++i];
      if (events.empty()) return usage();
    } else if (a == "--password" && more && !has_password) {
      password = argv[++i];
      has_password = true;
    } else if (!a.empty() && a[0] != '-' && doc.empty()) {
      doc = a;
    } else {
      return usage();
    }
  }
  if (doc.empty() || !has_size || out.empty()) return usage();

  if (const std::string problem = tools::map_file_problem(doc); !problem.empty()) {
    std::fprintf(stderr, "mapshot: %s: %s\n", doc.c_str(), problem.c_str());
    return 1;
  }

  // The picture never replaces an input, and a target that cannot be written is told before
  // the window is made.
  if (const std::string refused = tools::output_is_input(out, events.empty() ? std::vector<std::string>{doc}
                                                                               : std::vector<std::string>{doc, events});
      !refused.empty()) {
    std::fprintf(stderr, "mapshot: %s\n", refused.c_str());
    return 1;
  }
  if (const std::string problem = tools::output_problem(out); !problem.empty()) {
    std::fprintf(stderr, "mapshot: %s: cannot write (%s)\n", out.c_str(), problem.c_str());
    return 1;
  }

  platform::InputScript script;
  if (!events.empty()) {
    std::string text;
    try {
      const std::vector<uint8_t> bytes = tools::read_whole_file(events);
      text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mapshot: %s\n", e.what());
      return 1;
    }
    script = platform::parse_input_script(text);
    if (!script.ok()) {
      std::fprintf(stderr, "mapshot: %s: %s\n", events.c_str(), script.error.c_str());
      return 1;
    }
  }
  // The notes of the parts it runs (the pushpin table, the settings) are signed as its own.
  platform::set_log_sink([](std::string_view line) {
    std::fprintf(stderr, "mapshot: %.*s\n", static_cast<int>(line.size()), line.data());
  });

  try {
    platform::SettingsStore settings;  // in memory only
    platform::set_user_settings(&settings);
    const Pexlor::UI::SkinLoadReport skin = Pexlor::UI::load_skin();
    for (const auto& p : skin.problems)
      std::fprintf(stderr, "mapshot: %s: %s\n", p.where.narrow(), p.message.narrow());
    platform::HeadlessWindowSystem system;
    Pexlor::UI::install_text_painters(system);
    int status = 0;
    {
      const PrivatePushpins pushpins(doc);
      Pexlor::UI::MapWnd wnd;
      wnd.pushpin_data_home = pushpins.home();
      wnd.pushpin_data_home_is_copy = true;
      wnd.show_pushpin_error = [](const sunvex::str_t& text) { std::fprintf(stderr, "mapshot: %s\n", text.narrow()); };
      bool faults = false;
      wnd.show_map_faults = [&doc, &faults](const std::vector<LayerFault>& told, const sunvex::str_t&) {
        for (const LayerFault& fault : told) std::fprintf(stderr, "mapshot: %s: %s\n", doc.c_str(), fault.Text().c_str());
        faults = true;
      };
      platform::WindowOptions options;
      options.flags = platform::kWindowDoubleClicks;
      options.rect = {0, 0, width, height};
      options.title = u"mapshot";
      const platform::WindowId window = system.create_window(options, &wnd);
      if (!window) {
        std::fputs("mapshot: cannot make the window\n", stderr);
        return 1;
      }
      system.show(window, true);
      system.set_focus(window);
      system.pump();
      wnd.SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
      std::u16string secret = platform::utf8_to_utf16(password);
      const bool opened = wnd.OpenDocument(sunvex::str_t(secret));
      std::fill(secret.begin(), secret.end(), u'\0');
      std::fill(password.begin(), password.end(), '\0');
      if (!opened) {
        std::fprintf(stderr, "mapshot: %s: %s\n", doc.c_str(), tools::map_outcome_problem(wnd.last_outcome(), wnd.last_failure_reason()).c_str());
        status = 1;
      } else if (!settle(system, wnd, true, 0, 60000)) {
        std::fprintf(stderr, "mapshot: %s: the rendering did not finish within a minute\n", doc.c_str());
        status = 1;
      } else {
        if (!script.events.empty()) {
          const uint32_t before = wnd.render_finished_count();
          platform::replay_input_script(system, script);
          // A script that starts no rendering settles as soon as the loop is quiet.
          const bool rendering = wnd.view().busy() || wnd.view().scheduler().redraw_pending();
          settle(system, wnd, rendering, before, 60000);
        }
        wnd.TellMapFaults();  // what the last drawing met, if its notice has not told it
        const platform::MemorySurface* picture = system.screen_picture(window);
        std::string problem = "the window kept no picture";
        if (picture != nullptr && write_surface_png(*picture, out, &problem)) problem.clear();
        if (!problem.empty()) {
          std::fprintf(stderr, "mapshot: %s: cannot write (%s)\n", out.c_str(), problem.c_str());
          status = 1;
        } else if (faults) {
          status = 3;
        }
      }
    }
    platform::set_user_settings(nullptr);
    return status;
  } catch (const Pexlor::UserMessageException& e) {
    std::fprintf(stderr, "mapshot: %s\n", e.message.narrow());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mapshot: %s\n", e.what());
  }
  platform::set_user_settings(nullptr);
  return 1;
}
