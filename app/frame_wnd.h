// The program's frame: one borderless top-level window that carries the taskbar entry and
// the title, and inside it the main window's content, the left panel and the map window
// side by side. (The design has a frame window that is never seen and a main window that
// always covers it exactly; here they are one window with both roles.)
//
// `HostFrameWnd` is the window's handler and the `FrameHost` the map window acts through:
// maximise and restore (a restore after minimising a maximised frame returns to
// maximised), minimise, and a drag-move that follows the pointer from the press on the map
// window's title strip until the button is released (nothing while maximised or
// minimised). The window is sized by its edges (the back end's hit test), never below
// 400 x 400 and never while maximised. Closing it stops the map's rendering and ends the
// loop.
//
// `MainWnd` holds the left panel (`LeftWnd`, 194 pixels wide at first) and the map window
// as child windows side by side, and the one-shot start-up step that opens the map document
// (`OnStartupTimer`). It runs once the windows are on the screen: at the loop's turn after the
// frame was first painted, and at the latest on the tick of the 50 ms start-up timer (a frame
// that is not painted, being hidden or minimised):
// with no password first; while it fails because the document wants a password, the
// password prompt is shown and the document opened with what was typed (a wrong password
// shows the prompt again, empty); Cancel ends the process at once with code 0, and so does
// the loop's quit while the prompt is open, unless the prompt was ended by `EndAtPrompt` (a
// run asked to end at its first frame, which no unanswered prompt lets come): the loop then
// ends with that status, the document unopened. A document
// that is missing, damaged or unreadable is told in a message box and the loop ends with
// code 1. Once open, the frame is titled with the map's name; on the first run of a map
// whose program file has a logo, the about window is shown (by clicking the map window's
// about button).
//
// Keys go to the window holding the keyboard focus: a press on the map window gives it the
// focus, a press in the left panel's search field gives it to the panel, and what reaches
// the frame or the panel without a field taking it is passed to the map window; the wheel goes to the left panel when the pointer is over it,
// else to the map window unless the map is being dragged. When the main window narrows, the
// left panel shrinks to at most half its width, and it does not widen again by itself; the
// width the panel takes itself (its splitter, folding away) is the one kept from then on.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/timer_object.h"
#include "platform/window.h"
#include "app/left_wnd.h"
#include "app/print_wnd.h"
#include "ui/mapwindow/dialog_host.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/map_wnd.h"

namespace Pexlor::App {

// The system commands the frame tracks.
enum class SysCommand { kMinimize, kMaximize, kRestore, kClose };

class MainWnd final : public UI::DialogHost {
 public:
  static constexpr uint32_t kStartupDelayMs = 50;
  static constexpr int32_t kMinWidth = 400;
  static constexpr int32_t kMinHeight = 400;

  explicit MainWnd(UI::FrameHost* frame);
  ~MainWnd() override;
  MainWnd(const MainWnd&) = delete;
  MainWnd& operator=(const MainWnd&) = delete;

  // The window exists: starts the start-up timer, creates the left panel and then the map
  // window beside it, and shows both.
  void OnCreate(platform::WindowSystem& system, platform::WindowId window);
  // The client size changed: the panels are laid out again.
  void OnSize(int32_t width, int32_t height);
  // Keys and other input the main window passes to the map window.
  bool ForwardToMap(platform::WindowEvent& event);
  // The window is closing: the map stops rendering.
  void OnClose();
  // The wheel at `screen`: the left panel's when the pointer is over it, else the map's.
  bool RouteMouseWheel(platform::WindowEvent& event);
  // The start-up step (see the file comment).
  void OnStartupTimer(TimerObject* timer);
  // The frame was painted: the first time, the start-up step is posted to run at the next
  // turn, instead of at the start-up timer's tick.
  void OnFramePainted();
  // True when the document's property block has "LOGO".
  bool HasLogo() const;

  UI::MapWnd& map() { return *map_; }
  platform::WindowId map_window() const { return map_window_; }
  UI::FrameHost* frame() const { return frame_; }
  LeftWnd& left() { return left_; }
  int32_t left_width() const { return left_width_; }
  TimerObject& startup_timer() { return startup_timer_; }
  // The outcome of the start-up step: -1 while it has not ended, else 0 (opened) or the
  // loop's exit code (1: the document did not open).
  int32_t startup_result() const { return startup_result_; }
  // True while the start-up step's password prompt is open (its modal loop runs).
  bool prompt_up() const { return prompt_up_; }
  // Ends the open password prompt and the loop with `status` > 0: the document stays
  // unopened and the start-up step ends with that status, as a failed start does.
  void EndAtPrompt(int32_t status);
  // How the start-up step ends the process (Cancel in the password prompt); by default at
  // once with no destructor run.
  std::function<void(int32_t code)> exit_process;
  // Called with every password prompt before it runs (tests drive it).
  std::function<void(class PasswordWnd&)> on_prompt;

  // --- DialogHost ---
  // The go-to window, modal over the map window.
  int32_t RunGotoXY(UI::MapHost& host, UI::GotoXYOutcome& outcome) override;
  // Called with every go-to window before it runs (tests drive it).
  std::function<void(class GotoXYWnd&)> on_goto;
  // The print window, modal over the map window, with a fresh printer device.
  int32_t RunPrint(UI::MapHost& host) override;
  // Called with the print window before every opening (tests drive it).
  std::function<void(PrintWnd&)> on_print;
  // Null until the print window first opens.
  PrintWnd* print_window() { return print_.get(); }
  // The about window, modal over the map window, with its logo loaded.
  int32_t RunAbout(UI::MapHost& host) override;
  // Called with every about window before it runs (tests drive it).
  std::function<void(class AboutWnd&)> on_about;

 private:
  UI::FrameHost* frame_;
  std::unique_ptr<UI::MapWnd> map_;  // constructed first
  LeftWnd left_;
  std::unique_ptr<PrintWnd> print_;  // made at its first opening
  TimerObject startup_timer_;
  platform::WindowSystem* system_ = nullptr;
  platform::WindowId window_ = 0;
  platform::WindowId map_window_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t left_width_ = 0;
  int32_t startup_result_ = -1;
  bool startup_posted_ = false;
  bool prompt_up_ = false;
  int32_t prompt_end_status_ = 0;  // set by EndAtPrompt
  // False once the window is gone: a start-up step posted to the loop then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HostFrameWnd final : public platform::WindowHandler, public UI::FrameHost {
 public:
  // The mark the design puts in the frame's user data for a second copy to find it.
  static constexpr uint32_t kInstanceMark = 0x55555555;
  // How close to an edge a press sizes the window.
  static constexpr int32_t kResizeBorder = 4;

  HostFrameWnd();
  ~HostFrameWnd() override;

  // Creates the window (hidden, untitled) at `rect` (client area, screen pixels); 0 when the
  // back end refuses.
  platform::WindowId Create(platform::WindowSystem& system, const platform::DcRect& rect);
  platform::WindowId window() const { return window_; }
  MainWnd& main() { return main_; }

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // Tracks the maximised and minimised flags, then lets the window take the state.
  void OnSysCommand(SysCommand command);
  // Another copy of the program asked this one to come forward: a minimised frame is
  // restored, then raised.
  void Activate();

  // --- FrameHost ---
  void SetFollowing(bool following) override { following_ = following; }
  void BeginDragMove() override;
  void ToggleMaximize() override;
  void Minimize() override;
  UI::LeftPanel* GetLeftPanel() override { return &main_.left(); }
  bool IsMaximized() override;

  bool maximised_flag() const { return maximised_; }
  bool minimised_flag() const { return minimised_; }
  bool dragging() const { return dragging_; }
  uint32_t activations() const { return activations_; }

 private:
  void OnDragMove(platform::DcPoint client);

  platform::WindowSystem* system_ = nullptr;
  platform::WindowId window_ = 0;
  MainWnd main_;
  platform::WindowId previous_capture_ = 0;
  bool dragging_ = false;
  platform::DcPoint drag_start_cursor_;
  platform::DcRect drag_start_rect_;
  bool following_ = true;
  bool maximised_ = false;
  bool minimised_ = false;
  uint32_t activations_ = 0;
};

}  // namespace Pexlor::App
