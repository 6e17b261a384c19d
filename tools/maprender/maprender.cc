// maprender: draws a map document without a window, and finds the features at a point.
//
//   maprender DOC --size WxH [--extent X0,Y0,X1,Y1] [--password P] [--out FILE.png]
//             [--identify X,Y] [--window [--quit-after MS]] [--threads]
//
// DOC is opened as the viewer opens it (six map copies from its project, with the
// password's digest and the key blocks when --password is given). The view of W x H pixels
// at 96 DPI shows the extent (map units; default: the map's full extent). --out draws copy 0
// with every pass (flags 0xFFFF) on this thread into a 32-bit bitmap canvas and writes it as
// a PNG. --window draws the same picture and shows it in a window of W x H pixels (SDL: X11,
// Wayland, or SDL_VIDEODRIVER=offscreen); closing the window or Escape ends the tool, and
// --quit-after ends it by itself after MS milliseconds (runs without a person). With
// --window, --out writes the window's last picture when it closes. --threads draws as the
// viewer's map view will: the tile grid over the view, its tiles drawn by the render
// scheduler's pool threads (copies 0 to 3) nearest the centre first, the labels of the whole
// view by its dedicated thread (copy 4) into a transparent label tile; the finished tiles
// and then the label tile are composed into the picture. --identify asks the last copy (the one the viewer identifies with) for the features
// at the map point X,Y and prints one line per hit, in identify order:
//   <layer name> TAB <object id> TAB <label> TAB <distance in map units>
// A layer that fails while it draws or identifies is reported on standard error
// ("maprender: DOC: <layer>: <message>", each text once) and the others are drawn; the
// status is then 3. So is a layer whose table could not be read whole (a damaged page of
// the map file: "maprender: DOC: layer "L" (table "T"): the map file is damaged: <engine
// error>"; the picture shows what could be read) and a layer of the project whose dataset
// did not open (left out: "maprender: DOC: layer "L" (table "T") is left out: <why>").
// A document that does not open (a missing file, a folder, a file that is no map), or a map
// without an extent of its own (only layers of the shapefile store, or every layer left
// out: told first) drawn without --extent, gives its reason with status 1. The picture is
// written through a temporary file beside FILE.png, renamed over it once whole: a failed
// write leaves no half picture, and says why ("maprender: FILE.png: cannot write (reason)",
// status 1); FILE.png that is DOC itself (a link to it too) is refused before anything is
// drawn, and so is FILE.png that is the standard output --identify prints its hits to. Stopped
// by SIGINT, SIGTERM or SIGHUP it removes its unfinished picture first. --help prints the
// usage on standard output with status 0; bad arguments the usage and status 2.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/md5.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "map/map_document.h"
#include "map/map_object.h"
#include "map/render_owner.h"
#include "map/render_scheduler.h"
#include "map/tile_grid.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/surface.h"
#include "platform/text_convert.h"
#include "platform/timer_service.h"
#include "tools/command_line.h"
#include "tools/map_file_check.h"

namespace {

using sunvex::str_t;

constexpr char kUsage[] =
    "usage: maprender DOC --size WxH [--extent X0,Y0,X1,Y1] [--password P] [--out FILE.png] [--identify X,Y]\n"
    "                 [--window [--quit-after MS]] [--threads]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Tells why the picture could not be written to `out` (written whole through a new file
// beside it, or as it is to a device or a pipe).
void tell_cannot_write(const std::string& out, const std::string& reason) {
  std::fprintf(stderr, "maprender: %s: cannot write (%s)\n", out.c_str(), reason.c_str());
}

bool parse_size(const std::string& text, int& w, int& h) { return tools::parse_size(text, 1, 16384, w, h); }

// n comma-separated finite numbers.
bool parse_numbers(const std::string& text, double* out, int n) {
  const char* p = text.c_str();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    out[i] = std::strtod(p, &end);
    if (end == p || !std::isfinite(out[i])) return false;
    p = end;
    if (i + 1 < n) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == 0;
}

// Shows a drawn picture in a window until the user closes it (or Escape), or until the
// quit timer fires.
class PictureWindow final : public platform::WindowHandler {
 public:
  explicit PictureWindow(const platform::MemorySurface& picture) : picture_(picture) {}

  bool on_event(platform::WindowSystem& system, platform::WindowId, platform::WindowEvent& e) override {
    switch (e.kind) {
      case platform::EventKind::kPaint: {
        platform::MemorySurface& store = *e.surface;
        // White where the window is larger than the picture, then the picture at the top left.
        for (int32_t y = 0; y < store.height(); ++y) std::memset(store.display_row(y), 0xff, 4 * static_cast<size_t>(store.width()));
        platform::blit_surface(store, 0, 0, picture_.width(), picture_.height(), picture_, 0, 0);
        return true;
      }
      case platform::EventKind::kCancel:
      case platform::EventKind::kClose:
        system.quit(0);
        return true;
      default:
        return false;
    }
  }

 private:
  const platform::MemorySurface& picture_;
};

platform::WindowSystem* g_window_system = nullptr;

void quit_tick(platform::TimerId, uint32_t) {
  if (g_window_system) g_window_system->quit(0);
}

// Opens the window, runs the loop until it ends and, when `out` is given, writes the
// window's last picture there. False (with the reason on standard error) when no window
// could be had or the picture not written.
bool show_window(const platform::MemorySurface& picture, const std::string& title, uint32_t quit_after,
                 const std::string& out) {
  try {
    platform::SdlWindowSystem system;
    g_window_system = &system;
    PictureWindow handler(picture);
    platform::WindowOptions options;
    options.rect = {64, 64, 64 + picture.width(), 64 + picture.height()};
    options.title = platform::utf8_to_utf16(title);
    const platform::WindowId window = system.create_window(options, &handler);
    if (!window) {
      g_window_system = nullptr;
      std::fputs("maprender: cannot open a window\n", stderr);
      return false;
    }
    system.show(window, true);
    system.set_focus(window);
    if (quit_after != 0) platform::timer_service().set_timer(quit_after, quit_tick);
    system.run();
    g_window_system = nullptr;
    if (!out.empty()) {
      const platform::MemorySurface* store = system.back_store(window);
      if (store == nullptr) {
        tell_cannot_write(out, "the window kept no picture");
        return false;
      }
      if (std::string reason; !write_surface_png(*store, out, &reason)) {
        tell_cannot_write(out, reason);
        return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    g_window_system = nullptr;
    std::fprintf(stderr, "maprender: no window: %s\n", e.what());
    return false;
  }
}

// The owner of the tiles: waits for the grid's pass and the label tile, keeps the errors.
class ComposeOwner final : public RenderOwner {
 public:
  void OnTileDone(MapTile*) override {}
  void OnRenderPass() override { Mark(pass_done_); }
  void OnBackgroundDone() override { Mark(labels_done_); }
  void OnRenderError(MapTile*, const std::string& message) override {
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.push_back("a tile: " + message);
  }
  // Waits until both are drawn; false after ten minutes.
  bool Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::minutes(10), [this] { return pass_done_ && labels_done_; });
  }
  std::vector<std::string> TakeErrors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::move(errors_);
  }

 private:
  void Mark(bool& flag) {
    std::lock_guard<std::mutex> hold(mutex_);
    flag = true;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pass_done_ = false;
  bool labels_done_ = false;
  std::vector<std::string> errors_;
};

// Draws the view through the tile grid and the render threads into `canvas`; false when
// the drawing did not end or a tile failed (reported on standard error).
bool draw_threaded(std::vector<std::unique_ptr<MapObject>>& maps, DisplayTransform& view, Canvas& canvas) {
  const int32_t w = static_cast<int32_t>(view.device_rect.x1), h = static_cast<int32_t>(view.device_rect.y1);
  ComposeOwner owner;
  TileGrid grid(&owner, maps.front().get());
  MapTile labels(&grid, RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, maps.front().get(), &view,
                 kLabelTileFlags, grid.dpi());
  bool finished = false;
  {
    RenderScheduler scheduler(&owner);
    std::vector<MapObject*> copies;
    for (const auto& m : maps) copies.push_back(m.get());
    if (!scheduler.SetMaps(copies)) {
      std::fputs("maprender: --threads needs at least three map copies\n", stderr);
      return false;
    }
    grid.SetRenderWorker(&scheduler.Worker());
    if (grid.Layout(&view, w, h, true) == 0) {
      std::fputs("maprender: the view is too small for tiles\n", stderr);
      return false;
    }
    scheduler.StartRender(grid, &labels, PointF{static_cast<float>(w) * 0.5f, static_cast<float>(h) * 0.5f});
    scheduler.Worker().PostCommand(RenderWorker::kResume);
    scheduler.RedrawTile(&labels);
    finished = owner.Wait();
    grid.CancelAll();
    labels.progress.keep_going = 0;
    scheduler.Worker().Cancel();
    grid.SetRenderWorker(nullptr);
  }
  canvas.Clear(0xFFFFFFFF, nullptr);
  grid.Paint(canvas, false);
  canvas.DrawCanvas(labels.canvas(), PointF{0, 0}, RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, true);
  bool clean = finished;
  if (!finished) std::fputs("maprender: the render threads did not finish\n", stderr);
  for (const std::string& e : owner.TakeErrors()) {
    std::fprintf(stderr, "maprender: %s\n", e.c_str());
    clean = false;
  }
  return clean;
}

// Prints the map's errors (the layers left out when the project was read among them), each
// text once per run (a layer that fails in every tile of every copy fails the same way each
// time), naming the document.
bool report_errors(MapObject& map, const std::string& doc) {
  static std::set<std::string> printed;
  const std::vector<std::string> errors = map.TakeErrors();
  for (const std::string& e : errors) {
    if (printed.insert(e).second) std::fprintf(stderr, "maprender: %s: %s\n", doc.c_str(), e.c_str());
  }
  return errors.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string doc, out, password;
  bool has_password = false, has_size = false, has_extent = false, has_identify = false, window = false;
  bool threads = false;
  uint32_t quit_after = 0;
  platform::watch_output_signals();
  int width = 0, height = 0;
  double extent[4] = {0, 0, 0, 0};
  double point[2] = {0, 0};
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
    } else if (a == "--extent" && more && !has_extent) {
      if (!parse_numbers(argv[++i], extent, 4) || extent[0] >= extent[2] || extent[1] >= extent[3]) return usage();
      has_extent = true;
    } else if (a == "--password" && more && !has_password) {
      password = argv[++i];
      has_password = true;
    } else if (a == "--out" && more && out.empty()) {
      out = argv[++i];
      if (out.empty()) return usage();
    } else if (a == "--identify" && more && !has_identify) {
      if (!parse_numbers(argv[++i], point, 2)) return usage();
      has_identify = true;
    } else if (a == "--threads" && !threads) {
      threads = true;
    } else if (a == "--window" && !window) {
      window = true;
    } else if (a == "--quit-after" && more && quit_after == 0) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || ms == 0 || ms > 86400000) return usage();
      quit_after = static_cast<uint32_t>(ms);
    } else if (!a.empty() && a[0] != '-' && doc.empty()) {
      doc = a;
    } else {
      return usage();
    }
  }
  if (doc.empty() || !has_size || (out.empty() && !has_identify && !window) || (quit_after != 0 && !window))
    return usage();

  if (const std::string problem = tools::map_file_problem(doc); !problem.empty()) {
    std::fprintf(stderr, "maprender: %s: %s\n", doc.c_str(), problem.c_str());
    return 1;
  }
  // The picture never replaces the document, and a target that cannot be written is told
  // before anything is drawn.
  if (!out.empty()) {
    if (const std::string refused = tools::output_is_input(out, {doc}); !refused.empty()) {
      std::fprintf(stderr, "maprender: %s\n", refused.c_str());
      return 1;
    }
    // The hits would be mixed into the picture.
    if (has_identify && tools::is_standard_output(out)) {
      std::fprintf(stderr, "maprender: %s: is the standard output --identify prints to; nothing written\n", out.c_str());
      return 1;
    }
    if (const std::string problem = tools::output_problem(out); !problem.empty()) {
      tell_cannot_write(out, problem);
      return 1;
    }
  }
  uint8_t digest[sunvex::kMd5DigestSize] = {};
  const bool keyed = has_password && sunvex::md5_of_units(platform::utf8_to_utf16(password), digest);
  std::vector<std::unique_ptr<MapObject>> maps;
  std::string reason;
  const MapLoadOutcome outcome = load_map_project(maps, str_t(platform::utf8_to_utf16(doc)), nullptr, 6,
                                                  keyed ? digest : nullptr, keyed ? sunvex::kMd5DigestSize : 0, &reason);
  sunvex::wipe_secret(digest, sizeof digest);
  if (outcome != MapLoadOutcome::Opened || maps.empty()) {
    std::fprintf(stderr, "maprender: %s: %s\n", doc.c_str(), tools::map_outcome_problem(outcome, reason).c_str());
    return 1;
  }

  // The layers left out when the project was read are told first: a map whose every layer
  // was left out has no extent for that reason.
  bool clean = report_errors(*maps.front(), doc);
  if (!has_extent && maps.front()->GetFullExtent().kind != sunvex::kBoxFinite) {
    // The layers the project left out come first: they are why there is nothing to fit.
    report_errors(*maps.front(), doc);
    std::fprintf(stderr, "maprender: %s: the map has no extent of its own; give --extent\n", doc.c_str());
    return 1;
  }

  const RectF device{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const auto view_of = [&](MapObject& map) {
    auto t = std::make_unique<DisplayTransform>(device, map.GetMapUnits(), 96.0, 1.0);
    t->spatial_reference = map.GetSpatialReference();
    const sunvex::bbox_t box =
        has_extent ? sunvex::finite_bbox(extent[0], extent[1], extent[2], extent[3]) : map.GetFullExtent();
    t->FitExtent(box);
    return t;
  };

  const auto draw = [&](Canvas& canvas) {
    MapObject& map = *maps.front();
    std::unique_ptr<DisplayTransform> t = view_of(map);
    if (threads) {
      clean = draw_threaded(maps, *t, canvas) && clean;
      for (auto& copy : maps) clean = report_errors(*copy, doc) && clean;
      return;
    }
    DrawContext ctx;
    ctx.canvas = &canvas;
    ctx.transformation = t.get();
    DrawProgress progress;
    map.Draw(kDrawAll, ctx, &progress);
    clean = report_errors(map, doc) && clean;
  };
  if (window) {
    // Drawn into a 32-bit surface of the window layer's own kind, copied into the window
    // at each paint.
    Dib32Canvas canvas(static_cast<float>(width), static_cast<float>(height), false);
    draw(canvas);
    if (!show_window(canvas.surface(), "maprender: " + doc, quit_after, out)) return 1;
  } else if (!out.empty()) {
    BitmapCanvas canvas(static_cast<float>(width), static_cast<float>(height), false);
    draw(canvas);
    if (std::string reason; !write_canvas_png(canvas, out, &reason)) {
      tell_cannot_write(out, reason);
      return 1;
    }
  }

  if (has_identify) {
    MapObject& map = *maps.back();
    std::unique_ptr<DisplayTransform> t = view_of(map);
    std::vector<IdentifyHit> hits;
    map.Identify(hits, point[0], point[1], *t);
    clean = report_errors(map, doc) && clean;
    for (const IdentifyHit& hit : hits) {
      std::printf("%s\t%lld\t%s\t%.6g\n", platform::utf16_to_utf8(hit.layer_name.view()).c_str(),
                  static_cast<long long>(hit.feature_id), platform::utf16_to_utf8(hit.label.view()).c_str(),
                  hit.distance);
    }
  }
  return clean ? 0 : 3;
}
