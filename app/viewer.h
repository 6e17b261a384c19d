// The program's run: one copy per program file, the frame with the map window, the map
// document appended to the program's own file (or another file, for tests and tools)
// opened by the start-up step after the password prompt where one is needed, and the
// settings stored when the window is closed.
//
// Exit status: 0 after a normal end (the window closed, or Cancel in the password prompt,
// which ends the process at once and stores nothing), 1 when no window could be made or the
// document did not open (the message box said why, in the user's language, and standard
// error has the same line).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "map/map_document.h"
#include "platform/window.h"

namespace Pexlor::App {

class PasswordWnd;
class HostFrameWnd;

struct AppOptions {
  std::string document;  // UTF-8 path; empty: the program's own file
  platform::DcRect rect{100, 100, 1000, 800};
  uint32_t quit_after_ms = 0;  // > 0: the run ends by itself after that long (smoke tests)
  // How Cancel in the password prompt ends the process (tests replace it); empty: at once.
  std::function<void(int32_t code)> exit_process;
  // Called with every password prompt before it runs (tests drive it).
  std::function<void(PasswordWnd&)> on_prompt;
  // Called once the frame exists (tests and the single-instance wake-up).
  std::function<void(HostFrameWnd&)> on_frame;
  // Called once, on the loop's thread, when the map's first full frame is on the screen: the
  // document open, every tile drawn and none pending, and the window painted since (start-up
  // measurements).
  std::function<void(platform::WindowSystem&)> on_first_frame;
};

// Why a document did not open, for the user: the language key, and its text in the
// current language.
const char16_t* open_failure_key(MapLoadOutcome outcome);
std::u16string open_failure_text(MapLoadOutcome outcome);
// Prints a start-up failure on standard error ("trelmoss: TEXT", UTF-8), for whoever
// started the program from a terminal or a script; the message box shows it too. The
// engine's own reason, when there is one, follows on a line of its own in its English
// words ("trelmoss: REASON"): the box stays in the user's language throughout.
void tell_startup_failure(const std::u16string& text, const std::string& reason = std::string());
// A document whose database did not open for another reason than its key (`Damaged`,
// `CutShort`), in the user's language.
std::u16string open_damage_text(MapLoadOutcome outcome);

// Runs the program's loop on `system` until the window is closed; the exit status.
int run_app(platform::WindowSystem& system, const AppOptions& options);

}  // namespace Pexlor::App
