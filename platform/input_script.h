// A text script of input events, replayed on the headless back end: how tests and
// `mapshot --events` drive a window without a person. One event per line, screen pixels,
// '#' starts a comment, blank lines are skipped:
//
//   move X Y                  the pointer moves to (X, Y)
//   press X Y [BUTTON]        a press (BUTTON: left, right or middle; left by default)
//   release X Y [BUTTON]
//   click X Y                 press and release with the left button
//   dblclick X Y              press, release, second press (a double click), release
//   wheel X Y NOTCHES         the wheel turned by NOTCHES (negative: towards the user)
//   escape                    the Escape key
//   key VK                    the key with virtual key code VK (0-255) goes down and up
//   keydown VK / keyup VK     the key goes down / comes up
//   wait MS                   the clock moves on by MS milliseconds (timers fire)
//
// Coordinates are integers within +-100000, waits at most one day, notches within +-100;
// a script holds at most 100000 events. Anything else is an error naming the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless_window.h"

namespace platform {

struct InputEvent {
  enum class Kind { kMove, kPress, kRelease, kClick, kDoubleClick, kWheel, kEscape, kWait, kKey, kKeyDown, kKeyUp };
  Kind kind = Kind::kMove;
  DcPoint point;
  MouseButton button = MouseButton::kLeft;
  int32_t amount = 0;  // notches, milliseconds or a virtual key code
  int32_t line = 0;
};

struct InputScript {
  std::vector<InputEvent> events;
  std::string error;  // "line N: ..." when the text is not a script; then `events` is empty
  bool ok() const { return error.empty(); }
};

InputScript parse_input_script(std::string_view text);

// Delivers one event, then runs one turn of the loop. `held` carries the buttons held down
// from one event to the next (moves report them, as a drag needs).
void replay_input_event(HeadlessWindowSystem& system, const InputEvent& event, uint32_t& held);
void replay_input_script(HeadlessWindowSystem& system, const InputScript& script);

}  // namespace platform
