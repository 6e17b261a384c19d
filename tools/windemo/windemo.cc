// windemo [--quit-after MS] [--png FILE]: opens a real window through the window layer's SDL back end and
// paints a picture into it with the GDI canvas over the window's back store. The pointer,
// the buttons and the wheel move and resize a disc; the blue box has a tooltip; Escape or
// closing the window ends the program. With --quit-after it ends by itself after MS
// milliseconds (for runs without a person, e.g. under SDL_VIDEODRIVER=offscreen); --png
// writes the window's last picture to FILE when it ends (whole through a new file beside
// it, renamed over FILE; a device or a pipe is written as it is). Once ended (and the picture
// written) it says so on standard error ("windemo: closed (dpi N)"): its standard output may
// be the picture.
//
// A window that cannot be opened, and a FILE that cannot be written, print one line to
// standard error with the file system's reason ("windemo: FILE: cannot write (No space left
// on device)") with status 1, and an existing FILE is kept as it was;
// bad arguments give the usage and status 2, --help the usage on standard output and 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>
#include <string>

#include "draw/draw_records.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "draw/surface_png.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/timer_service.h"
#include "tools/command_line.h"

namespace {

platform::WindowSystem* g_system = nullptr;

void quit_tick(platform::TimerId, uint32_t) {
  if (g_system) g_system->quit(0);
}

class DemoWindow final : public platform::WindowHandler {
 public:
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) override {
    using platform::EventKind;
    switch (e.kind) {
      case EventKind::kPaint:
        paint(*e.surface);
        return true;
      case EventKind::kMouseMove:
        pointer_ = e.point;
        system.track_leave(window);
        system.invalidate(window);
        status_ = u"pointer " + number(e.point.x) + u", " + number(e.point.y);
        return true;
      case EventKind::kButtonDown:
      case EventKind::kDoubleClick:
        disc_ = e.point;
        status_ = e.kind == EventKind::kDoubleClick ? u"double click" : u"press";
        held_ = system.capture(window);
        system.invalidate(window);
        return true;
      case EventKind::kButtonUp:
        system.release_capture(held_);
        status_ = u"release";
        system.invalidate(window);
        return true;
      case EventKind::kWheel:
        radius_ = std::max(4, std::min(200, radius_ + e.wheel_delta / 12));
        status_ = u"wheel " + number(e.wheel_delta);
        system.invalidate(window);
        return true;
      case EventKind::kMouseLeave:
        status_ = u"the pointer left";
        system.invalidate(window);
        return true;
      case EventKind::kCancel:
      case EventKind::kClose:
        system.quit(0);
        return true;
      default:
        return false;
    }
  }

 private:
  static std::u16string number(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }

  void paint(platform::MemorySurface& surface) {
    SoftDeviceContext dc(surface);
    GdiCanvas canvas(dc);
    canvas.BeginDraw();
    canvas.Clear(0xffffffff, nullptr);
    Pen pen;
    pen.colour = 0xff202020;
    Brush box;
    box.colour = 0xffc06030;  // colours are 0xAABBGGRR
    canvas.DrawRect(&pen, &box, RectF{20, 20, 140, 60});
    Brush disc;
    disc.colour = 0xff2080e0;
    canvas.DrawEllipse(&pen, &disc, static_cast<float>(disc_.x - radius_), static_cast<float>(disc_.y - radius_),
                       static_cast<float>(disc_.x + radius_), static_cast<float>(disc_.y + radius_));
    Font font;
    font.size = 16;
    const std::u16string title = u"Trelmoss window layer";
    canvas.DrawText(font, title.data(), static_cast<int32_t>(title.size()), PointF{160, 24}, 2);
    canvas.DrawText(font, status_.data(), static_cast<int32_t>(status_.size()), PointF{20, 80}, 2);
    canvas.EndDraw();
  }

  platform::DcPoint pointer_{};
  platform::DcPoint disc_{320, 240};
  int32_t radius_ = 40;
  platform::WindowId held_ = 0;
  std::u16string status_ = u"move the pointer, click, turn the wheel; Escape ends";
};

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: windemo [--quit-after MS] [--png FILE]\n";
  uint32_t quit_after = 0;
  std::string png;
  platform::watch_output_signals();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    char* end = nullptr;
    if (std::strcmp(argv[i], "--quit-after") == 0 && i + 1 < argc) {
      const unsigned long ms = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || ms == 0 || ms > 86400000) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      quit_after = static_cast<uint32_t>(ms);
    } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc && argv[i + 1][0] != 0) {
      png = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  try {
    platform::SdlWindowSystem system;
    g_system = &system;
    DemoWindow demo;
    platform::WindowOptions options;
    options.rect = {100, 100, 740, 580};
    options.flags = platform::kWindowDoubleClicks;
    options.title = u"Trelmoss window demo";
    const platform::WindowId window = system.create_window(options, &demo);
    if (!window) {
      std::fprintf(stderr, "windemo: cannot open a window\n");
      return 1;
    }
    system.add_tool(window, 1, {20, 20, 140, 60}, u"A box with a tooltip");
    system.set_tooltip_max_width(window, 300);
    system.show(window, true);
    system.set_focus(window);
    if (quit_after) platform::timer_service().set_timer(quit_after, quit_tick);
    const int32_t code = system.run();
    g_system = nullptr;
    if (!png.empty()) {
      const platform::MemorySurface* picture = system.back_store(window);
      if (picture == nullptr) {
        std::fprintf(stderr, "windemo: %s: not written (the window has no picture)\n", png.c_str());
        return 1;
      }
      if (std::string reason; !write_surface_png(*picture, png, &reason)) {
        std::fprintf(stderr, "windemo: %s: cannot write (%s)\n", png.c_str(), reason.c_str());
        return 1;
      }
    }
    std::fprintf(stderr, "windemo: closed (dpi %d)\n", system.screen_dpi());
    return code < 0 ? 0 : code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "windemo: %s\n", e.what());
    return 1;
  }
}
