#include "app/frame_wnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/about_wnd.h"
#include "app/goto_xy_wnd.h"
#include "app/password_wnd.h"
#include "app/viewer.h"
#include "core/delegate.h"
#include "core/md5.h"
#include "platform/text_convert.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/message_wnd.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::App {

using sunvex::str_t;

// --- MainWnd ---

MainWnd::MainWnd(UI::FrameHost* frame) : frame_(frame), map_(std::make_unique<UI::MapWnd>()) {
  exit_process = [](int32_t code) { end_process_now(code); };
  startup_timer_.interval_ms = kStartupDelayMs;
  event_subscribe(startup_timer_.tick, make_member_delegate(this, &MainWnd::OnStartupTimer));
  // The title strip's window buttons and drag act on the frame.
  map_->SetFrameHost(frame_);
  map_->SetDialogHost(this);
  left_.main_width = [this] { return width_; };
  left_.width_changed = [this] { left_width_ = left_.width(); };
  // What the panel's field does not take is the map's.
  left_.forward_key = [this](platform::WindowEvent& e) { return ForwardToMap(e); };
  // After a change of language in the settings window the legend shows its rows anew.
  map_->retranslate_legend = [this] {
    left_.RetranslateLegend();
    left_.RetranslateResults();
  };
}

MainWnd::~MainWnd() {
  *alive_ = false;
  event_unsubscribe(startup_timer_.tick, make_member_delegate(this, &MainWnd::OnStartupTimer));
  startup_timer_.Stop();
  // The map window last: its destructor stores the view and the settings. The legend lets
  // the map's layers go first.
  left_.DetachMap();
  map_.reset();
}

void MainWnd::OnCreate(platform::WindowSystem& system, platform::WindowId window) {
  system_ = &system;
  window_ = window;
  startup_timer_.Start();
  const platform::DcRect c = system.client_rect(window);
  const int32_t left = std::min(LeftWnd::kDefaultWidth, c.right);
  left_.Create(system, window, platform::DcRect{0, 0, left, c.bottom});
  platform::WindowOptions o;
  o.flags = platform::kWindowChild | platform::kWindowDoubleClicks;
  o.owner = window;
  o.rect = platform::DcRect{left, 0, std::max(left, c.right), c.bottom};
  map_window_ = system.create_window(o, map_.get());
  if (map_window_) system.show(map_window_, true);
  OnSize(c.right, c.bottom);
}

void MainWnd::OnFramePainted() {
  if (startup_posted_ || startup_result_ >= 0 || system_ == nullptr || !startup_timer_.running()) return;
  // The windows are on the screen, empty: the map need not wait out the rest of the delay.
  // The step runs at the loop's next turn, once this painting has been presented.
  startup_posted_ = true;
  std::shared_ptr<bool> alive = alive_;
  system_->post([this, alive] {
    if (*alive && startup_result_ < 0 && startup_timer_.running()) OnStartupTimer(&startup_timer_);
  });
}

void MainWnd::EndAtPrompt(int32_t status) {
  if (!prompt_up_ || status <= 0 || system_ == nullptr) return;
  prompt_end_status_ = status;
  system_->quit(status);
}

void MainWnd::OnSize(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  // The panel keeps its width while it fits in half of the window; it never widens by itself.
  left_width_ = std::max(0, std::min(left_.width(), width / 2));
  if (system_ == nullptr) return;
  if (map_window_ && system_->is_window(map_window_))
    system_->move(map_window_, platform::DcRect{left_width_, 0, std::max(left_width_, width), height}, true);
  if (left_.window() && system_->is_window(left_.window()))
    system_->move(left_.window(), platform::DcRect{0, 0, left_width_, height}, true);
}

bool MainWnd::ForwardToMap(platform::WindowEvent& e) {
  if (system_ == nullptr || !map_window_ || !system_->is_window(map_window_)) return false;
  return map_->on_event(*system_, map_window_, e);
}

void MainWnd::OnClose() { map_->view().StopRendering(); }

bool MainWnd::RouteMouseWheel(platform::WindowEvent& e) {
  if (system_ == nullptr) return false;
  const platform::DcPoint screen = system_->to_screen(window_, e.point);
  const platform::DcRect l = left_.window() ? system_->window_rect(left_.window()) : platform::DcRect{};
  if (left_.window() && system_->is_visible(left_.window()) && screen.x >= l.left && screen.x < l.right &&
      screen.y >= l.top && screen.y < l.bottom) {
    left_.OnMouseWheel(screen, e.wheel_delta);
    return true;
  }
  if (map_->panning()) return true;  // ignored while the map is being dragged
  platform::WindowEvent wheel = e;
  wheel.point = system_->to_client(map_window_, screen);
  return ForwardToMap(wheel);
}

int32_t MainWnd::RunGotoXY(UI::MapHost& host, UI::GotoXYOutcome& outcome) {
  if (system_ == nullptr) return 1;
  GotoXYWnd wnd(&host);
  if (on_goto) on_goto(wnd);
  const int32_t code = wnd.DoModal(*system_, map_window_ ? map_window_ : window_);
  if (code == 0) {
    outcome.x = wnd.x();
    outcome.y = wnd.y();
    outcome.add_pushpin = wnd.IsAddPushpinChecked();
  }
  return code;
}

int32_t MainWnd::RunPrint(UI::MapHost& host) {
  if (system_ == nullptr) return 1;
  if (print_ == nullptr) print_ = std::make_unique<PrintWnd>();
  print_->job().CreatePrinter(&host);
  print_->SetHost(&host);
  if (on_print) on_print(*print_);
  return print_->DoModal(*system_, map_window_ ? map_window_ : window_);
}

int32_t MainWnd::RunAbout(UI::MapHost& host) {
  if (system_ == nullptr) return 1;
  AboutWnd wnd;
  wnd.SetHost(&host);
  wnd.LoadLogo();
  if (on_about) on_about(wnd);
  return wnd.DoModal(*system_, map_window_ ? map_window_ : window_);
}

bool MainWnd::HasLogo() const {
  const PropertySet* p = map_->program_properties();
  return p != nullptr && p->Has(u"LOGO");
}

void MainWnd::OnStartupTimer(TimerObject* timer) {
  if (timer) timer->Stop();
  if (system_ == nullptr || startup_result_ >= 0) return;
  platform::WindowSystem& system = *system_;
  bool opened = map_->OpenDocument(str_t(u""));
  while (!opened) {
    if (map_->last_outcome() != MapLoadOutcome::KeyRefused) {
      // Nothing a password could mend: say why and end the run. A damaged or cut-short map
      // is told as such (also on standard error), never as one that wants a password; the
      // engine's reason goes to standard error only, the box is in the user's language.
      startup_result_ = 1;
      const MapLoadOutcome outcome = map_->last_outcome();
      const bool damaged = outcome == MapLoadOutcome::Damaged || outcome == MapLoadOutcome::CutShort;
      const std::u16string why = damaged ? open_damage_text(outcome) : open_failure_text(outcome);
      tell_startup_failure(why, damaged ? map_->last_failure_reason() : std::string());
      UI::MessageWnd box(str_t(u"mb_error_header"), 0, str_t(std::u16string_view(why)));
      box.DoModal(system, window_);
      system.quit(1);
      return;
    }
    PasswordWnd prompt;
    prompt.exit_process = exit_process;
    if (on_prompt) on_prompt(prompt);
    prompt_up_ = true;
    const int32_t code = prompt.DoModal(system, window_);
    prompt_up_ = false;
    if (prompt.cancelled()) {
      startup_result_ = 0;  // reached only where ending the process was replaced (tests)
      return;
    }
    if (prompt_end_status_ > 0) {
      // The prompt was ended with the run: the document did not open, and the run ends with
      // that status as a failed start does.
      startup_result_ = prompt_end_status_;
      return;
    }
    if (code != 0) {
      startup_result_ = 0;
      exit_process(0);
      return;
    }
    str_t password(std::u16string_view(prompt.GetPassword()));
    prompt.WipePassword();
    opened = map_->OpenDocument(password);
    if (!password.empty()) sunvex::wipe_secret(password.buffer(), static_cast<size_t>(password.length()) * 2);
  }
  startup_result_ = 0;
  if (MapObject* map = map_->GetMap()) system.set_title(window_, std::u16string(map->GetName().view()));
  left_.LoadCustomSearches(map_.get());
  if (HasLogo() && UI::app_settings().first_run) map_->OnElementClick(nullptr, str_t(u"ABOUT_BUTTON"));
}

// --- HostFrameWnd ---

HostFrameWnd::HostFrameWnd() : main_(this) {}

HostFrameWnd::~HostFrameWnd() {
  if (system_ && window_ && system_->is_window(window_)) system_->destroy_window(window_);
}

platform::WindowId HostFrameWnd::Create(platform::WindowSystem& system, const platform::DcRect& rect) {
  system_ = &system;
  platform::WindowOptions o;
  o.flags = platform::kWindowBorderless | platform::kWindowDoubleClicks;
  o.rect = rect;
  window_ = system.create_window(o, this);
  if (window_ == 0) return 0;
  system.set_min_size(window_, MainWnd::kMinWidth, MainWnd::kMinHeight);
  system.set_resize_border(window_, kResizeBorder);
  return window_;
}

bool HostFrameWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  system_ = &system;
  switch (e.kind) {
    case EventKind::kCreate:
      window_ = window;
      main_.OnCreate(system, window);
      return true;
    case EventKind::kSize:
      main_.OnSize(e.width, e.height);
      return true;
    case EventKind::kPaint:
      main_.OnFramePainted();
      return true;  // the children cover the whole window
    case EventKind::kEraseBackground:
      return true;
    case EventKind::kClose:
      main_.OnClose();
      if (system.modal_depth() == 0) system.quit(0);
      return true;
    case EventKind::kMouseMove:
      if (dragging_) {
        OnDragMove(e.point);
        return true;
      }
      break;
    case EventKind::kButtonUp:
      if (dragging_ && e.button == platform::MouseButton::kLeft) {
        system.release_capture(previous_capture_);
        dragging_ = false;
        return true;
      }
      break;
    case EventKind::kWheel:
      return main_.RouteMouseWheel(e);
    case EventKind::kDestroy:
      main_.OnClose();
      break;
    default:
      break;
  }
  // Keys are the map window's.
  if (e.kind == EventKind::kKeyDown || e.kind == EventKind::kKeyUp) return main_.ForwardToMap(e);
  return false;
}

void HostFrameWnd::OnSysCommand(SysCommand command) {
  if (!system_ || !window_) return;
  switch (command) {
    case SysCommand::kMinimize:
      minimised_ = true;
      system_->minimize(window_);
      break;
    case SysCommand::kMaximize:
      minimised_ = false;
      maximised_ = true;
      system_->maximize(window_);
      break;
    case SysCommand::kRestore:
      if (minimised_) {
        // A frame that was maximised before it was minimised comes back maximised.
        minimised_ = false;
        if (maximised_) {
          system_->maximize(window_);
        } else {
          system_->restore(window_);
        }
      } else {
        maximised_ = false;
        system_->restore(window_);
      }
      break;
    case SysCommand::kClose:
      system_->post([this] {
        if (system_) {
          main_.OnClose();
          system_->quit(0);
        }
      });
      break;
  }
}

void HostFrameWnd::Activate() {
  ++activations_;
  if (!system_ || !window_) return;
  if (system_->state(window_) == platform::WindowState::kMinimized || minimised_) OnSysCommand(SysCommand::kRestore);
  system_->raise(window_);
}

void HostFrameWnd::BeginDragMove() {
  if (!system_ || !window_ || maximised_ || minimised_ || IsMaximized()) return;
  if (dragging_) return;
  drag_start_cursor_ = system_->cursor_pos();
  drag_start_rect_ = system_->window_rect(window_);
  previous_capture_ = system_->capture(window_);
  dragging_ = true;
}

void HostFrameWnd::OnDragMove(platform::DcPoint client) {
  const platform::DcPoint screen = system_->to_screen(window_, client);
  const int32_t dx = screen.x - drag_start_cursor_.x, dy = screen.y - drag_start_cursor_.y;
  const platform::DcRect& r = drag_start_rect_;
  system_->move(window_, platform::DcRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, true);
}

void HostFrameWnd::ToggleMaximize() { OnSysCommand(maximised_ ? SysCommand::kRestore : SysCommand::kMaximize); }

void HostFrameWnd::Minimize() { OnSysCommand(SysCommand::kMinimize); }

bool HostFrameWnd::IsMaximized() {
  return system_ && window_ && system_->state(window_) == platform::WindowState::kMaximized;
}

}  // namespace Pexlor::App
