#include "app/viewer.h"

#include <memory>

#include "platform/text_convert.h"
#include "platform/timer_service.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::App {

namespace {

// The top-level window: every event goes to the map window; closing ends the loop. It is
// also the map window's frame: maximise and restore (the size of `kMaximizedRect`, then
// back), minimise (nothing more than the state: the plain window has no task bar to come
// back from) and the drag-move that follows the pointer until the left button is released.
class ViewerWindow final : public platform::WindowHandler, public UI::FrameHost {
 public:
  explicit ViewerWindow(UI::MapWnd& map, platform::WindowSystem& system) : map_(map), system_(system) {}

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) override {
    window_ = window;
    if (e.kind == platform::EventKind::kCancel && map_.boxing()) {
      map_.OnKey(27, UI::kWmKeyDown);  // Escape ends a zoom box before it closes anything
      return true;
    }
    if (e.kind == platform::EventKind::kClose || e.kind == platform::EventKind::kCancel) {
      if (system.modal_depth() == 0) system.quit(status_);
      return true;
    }
    if (dragging_ && (e.kind == platform::EventKind::kMouseMove || e.kind == platform::EventKind::kButtonUp)) {
      const platform::DcPoint now = system.to_screen(window, e.point);
      const platform::DcRect r = system.window_rect(window);
      const int32_t dx = now.x - drag_from_.x, dy = now.y - drag_from_.y;
      if (dx != 0 || dy != 0) system.move(window, platform::DcRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, false);
      drag_from_ = now;
      if (e.kind == platform::EventKind::kButtonUp) {
        dragging_ = false;
        system.release_capture(0);
      }
      return true;
    }
    return map_.on_event(system, window, e);
  }

  void BeginDragMove() override {
    if (!window_ || maximized_) return;
    dragging_ = true;
    drag_from_ = system_.cursor_pos();
    system_.capture(window_);
  }
  void ToggleMaximize() override {
    if (!window_) return;
    if (maximized_) {
      system_.move(window_, restored_, true);
    } else {
      restored_ = system_.window_rect(window_);
      system_.move(window_, kMaximizedRect, true);
    }
    maximized_ = !maximized_;
  }
  void Minimize() override { minimized_ = true; }
  UI::LeftPanel* GetLeftPanel() override { return nullptr; }
  bool IsMaximized() override { return maximized_; }

  int status_ = 0;

 private:
  static constexpr platform::DcRect kMaximizedRect{0, 0, 1920, 1080};
  UI::MapWnd& map_;
  platform::WindowSystem& system_;
  platform::WindowId window_ = 0;
  bool maximized_ = false;
  bool minimized_ = false;
  bool dragging_ = false;
  platform::DcPoint drag_from_{};
  platform::DcRect restored_{};
};

platform::WindowSystem* g_quit_system = nullptr;

void quit_tick(platform::TimerId, uint32_t) {
  if (g_quit_system) g_quit_system->quit(0);
}

}  // namespace

std::u16string open_failure_text(MapLoadOutcome outcome) {
  switch (outcome) {
    case MapLoadOutcome::NoDatabase: return u"This program carries no map document, or the document is damaged.";
    case MapLoadOutcome::KeyRefused:
      return u"The map document is protected by a password, which this version cannot ask for yet.";
    case MapLoadOutcome::NoProject:
    case MapLoadOutcome::ProjectUnreadable: return u"The map document is damaged: its map cannot be read.";
    default: return u"The map document could not be opened.";
  }
}

int run_viewer(platform::WindowSystem& system, const ViewerOptions& options) {
  auto map = std::make_unique<UI::MapWnd>();
  if (!options.document.empty()) map->SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(options.document)));
  ViewerWindow frame(*map, system);
  map->SetFrameHost(&frame);
  platform::WindowOptions o;
  o.flags = platform::kWindowDoubleClicks;
  o.rect = options.rect;
  o.title = u"Trelmoss";
  const platform::WindowId window = system.create_window(o, &frame);
  if (!window) return 1;
  system.show(window, true);
  system.set_focus(window);
  int status = 0;
  system.post([&] {
    if (map->OpenDocument(sunvex::str_t(u""))) return;
    status = 1;
    UI::MessageWnd box(sunvex::str_t(u"mb_error_header"), 0, sunvex::str_t(open_failure_text(map->last_outcome())));
    box.DoModal(system, window);
    system.quit(1);
  });
  if (options.quit_after_ms > 0) {
    g_quit_system = &system;
    platform::timer_service().set_timer(options.quit_after_ms, quit_tick);
  }
  const int32_t code = system.run();
  g_quit_system = nullptr;
  if (status == 0 && code > 0) status = code;
  // The window goes first (the map window stops its render threads), then the map window,
  // which stores the view's extent.
  if (system.is_window(window)) system.destroy_window(window);
  map.reset();
  return status;
}

}  // namespace Pexlor::App
