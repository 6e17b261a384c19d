#include "app/viewer.h"

#include <cstdio>

#include "app/frame_wnd.h"
#include "app/password_wnd.h"
#include "platform/text_convert.h"
#include "platform/timer_service.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/text_painters.h"

namespace Pexlor::App {

namespace viewer_detail {

platform::WindowSystem* g_quit_system = nullptr;

void quit_tick(platform::TimerId, uint32_t) {
  if (g_quit_system) g_quit_system->quit(0);
}

// The first-frame watch: how often it looks, and what it looks at.
constexpr uint32_t kFirstFramePollMs = 1;
platform::WindowSystem* g_watch_system = nullptr;
MainWnd* g_watch_main = nullptr;
const std::function<void(platform::WindowSystem&)>* g_watch_callback = nullptr;
platform::TimerId g_watch_timer = 0;

void first_frame_tick(platform::TimerId, uint32_t) {
  if (!g_watch_system || !g_watch_main || !g_watch_callback) return;
  if (g_watch_main->startup_result() > 0) {
    // The map did not open: no frame will come. The run ends with the start-up failure's
    // status once its box is up, as a run's own time limit ends it (the quit ends the box).
    platform::timer_service().kill_timer(g_watch_timer);
    g_watch_timer = 0;
    g_watch_system->quit(g_watch_main->startup_result());
    return;
  }
  if (g_watch_main->prompt_up()) {
    // The map waits for its password: no frame comes until someone types it. The run ends
    // as a start whose map did not open, once the prompt is up (the quit ends the prompt).
    platform::timer_service().kill_timer(g_watch_timer);
    g_watch_timer = 0;
    tell_startup_failure(std::u16string(UI::translate(u"startup_password_unanswered").view()));
    g_watch_main->EndAtPrompt(1);
    return;
  }
  UI::MapWnd& map = g_watch_main->map();
  if (map.GetMap() == nullptr || map.render_finished_count() == 0 || map.view().busy() ||
      map.view().scheduler().redraw_pending())
    return;
  platform::timer_service().kill_timer(g_watch_timer);
  g_watch_timer = 0;
  // The loop paints after its timers: the callback runs at the next turn, after that paint.
  g_watch_system->post([] {
    if (g_watch_system && g_watch_callback) (*g_watch_callback)(*g_watch_system);
  });
}

}  // namespace viewer_detail

const char16_t* open_failure_key(MapLoadOutcome outcome) {
  switch (outcome) {
    case MapLoadOutcome::NoDatabase: return u"startup_no_document";
    case MapLoadOutcome::KeyRefused: return u"startup_key_refused";
    case MapLoadOutcome::NoProject:
    case MapLoadOutcome::ProjectUnreadable: return u"startup_map_unreadable";
    default: return u"startup_not_opened";
  }
}

std::u16string open_failure_text(MapLoadOutcome outcome) {
  return std::u16string(UI::translate(open_failure_key(outcome)).view());
}

void tell_startup_failure(const std::u16string& text, const std::string& reason) {
  std::fprintf(stderr, "trelmoss: %s\n", platform::utf16_to_utf8(text).c_str());
  if (!reason.empty()) std::fprintf(stderr, "trelmoss: %s\n", reason.c_str());
  std::fflush(stderr);
}

int run_app(platform::WindowSystem& system, const AppOptions& options) {
  // Tooltips and menus show their texts in the skin's face.
  UI::install_text_painters(system);
  HostFrameWnd frame;
  MainWnd& main = frame.main();
  if (options.exit_process) main.exit_process = options.exit_process;
  main.on_prompt = options.on_prompt;
  if (!options.document.empty())
    main.map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(options.document)));
  const platform::WindowId window = frame.Create(system, options.rect);
  if (!window) return 0;  // no window: nothing to run
  system.show(window, true);
  system.set_focus(window);
  if (options.on_frame) options.on_frame(frame);
  platform::TimerId quit_timer = 0;
  if (options.quit_after_ms > 0) {
    viewer_detail::g_quit_system = &system;
    quit_timer = platform::timer_service().set_timer(options.quit_after_ms, viewer_detail::quit_tick);
  }
  if (options.on_first_frame) {
    viewer_detail::g_watch_system = &system;
    viewer_detail::g_watch_main = &main;
    viewer_detail::g_watch_callback = &options.on_first_frame;
    viewer_detail::g_watch_timer =
        platform::timer_service().set_timer(viewer_detail::kFirstFramePollMs, viewer_detail::first_frame_tick);
  }
  const int32_t code = system.run();
  if (quit_timer) platform::timer_service().kill_timer(quit_timer);
  viewer_detail::g_quit_system = nullptr;
  if (viewer_detail::g_watch_timer) platform::timer_service().kill_timer(viewer_detail::g_watch_timer);
  viewer_detail::g_watch_timer = 0;
  viewer_detail::g_watch_system = nullptr;
  viewer_detail::g_watch_main = nullptr;
  viewer_detail::g_watch_callback = nullptr;
  int status = main.startup_result() > 0 ? main.startup_result() : 0;
  if (status == 0 && code > 0) status = code;
  // The window goes first (the map window stops its render threads), then the frame with
  // the map window, which stores the view's extent and the settings.
  if (system.is_window(window)) system.destroy_window(window);
  return status;
}

std::u16string open_damage_text(MapLoadOutcome outcome) {
  return std::u16string(
      UI::translate(outcome == MapLoadOutcome::CutShort ? u"map_open_cut_short" : u"map_open_damaged").view());
}

}  // namespace Pexlor::App
