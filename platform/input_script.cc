/*
 * Turns a text of input events into a list and plays that list on a headless window system.
 * Parsing goes line by line and is all or nothing: the first bad line empties the list and leaves
 * only an error. Replay does not check ranges again, so each value has to be bounded while it is
 * parsed. The mask of held buttons is the one state handed from event to event, and every event
 * ends with one turn of the loop.
 */
#include "platform/input_script.h"

#include <charconv>

namespace platform {

namespace {

// These limits all fit an int32_t, which is what lets `integer` narrow its result without loss.
constexpr int64_t kMaxCoordinate = 100000;
constexpr int64_t kMaxScriptWaitMs = 86400000;
constexpr int64_t kMaxNotches = 100;
constexpr size_t kMaxEvents = 100000;
constexpr int64_t kMaxKeyCode = 255;

// The words are views into the caller's text and hold only as long as it does. '\r' counts as a
// blank, so lines ending in "\r\n" read like those ending in "\n".
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Takes a word only when the whole of it is a decimal number from `low` to `limit`: "12x", "+5"
// and a value too big for 64 bits are refused. `out` is written on success only.
bool integer(std::string_view word, int64_t limit, int64_t low, int32_t& out) {
  int64_t v = 0;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, v);
  if (ec != std::errc() || ptr != end || v > limit || v < low) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

InputScript parse_input_script(std::string_view text) {
  InputScript script;
  int32_t line_no = 0;
  size_t pos = 0;
  // Drops the events read so far, so that a caller never gets half a script.
  auto fail = [&](const std::string& why) {
    script.events.clear();
    script.error = "line " + std::to_string(line_no) + ": " + why;
    return script;
  };
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further newline `pos` goes one past the size, which ends the loop. A text that
    // ends in a newline yields one more, empty line, which is skipped below.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string_view> w = words_of(line);
    if (w.empty()) continue;
    // Tested after the skip, so blank and comment lines do not use up the limit, although they do
    // count in `line_no`.
    if (script.events.size() >= kMaxEvents) return fail("more than 100000 events");
    InputEvent e;
    e.line = line_no;
    const std::string_view verb = w[0];
    // Reads X and Y from words `i` and `i + 1`; the size test comes first, so that a missing word
    // is never looked up.
    auto point_at = [&](size_t i) {
      return w.size() > i + 1 && integer(w[i], kMaxCoordinate, -kMaxCoordinate, e.point.x) &&
             integer(w[i + 1], kMaxCoordinate, -kMaxCoordinate, e.point.y);
    };
    if (verb == "move" || verb == "click" || verb == "dblclick") {
      if (w.size() != 3 || !point_at(1)) return fail(std::string(verb) + " takes X Y");
      e.kind = verb == "move" ? InputEvent::Kind::kMove
               : verb == "click" ? InputEvent::Kind::kClick
                                 : InputEvent::Kind::kDoubleClick;
    } else if (verb == "press" || verb == "release") {
      if ((w.size() != 3 && w.size() != 4) || !point_at(1)) return fail(std::string(verb) + " takes X Y [BUTTON]");
      e.kind = verb == "press" ? InputEvent::Kind::kPress : InputEvent::Kind::kRelease;
      if (w.size() == 4) {
        if (w[3] == "left") e.button = MouseButton::kLeft;
        else if (w[3] == "right") e.button = MouseButton::kRight;
        else if (w[3] == "middle") e.button = MouseButton::kMiddle;
        else return fail("unknown button " + std::string(w[3]));
      }
    } else if (verb == "wheel") {
      if (w.size() != 4 || !point_at(1) || !integer(w[3], kMaxNotches, -kMaxNotches, e.amount))
        return fail("wheel takes X Y NOTCHES");
      e.kind = InputEvent::Kind::kWheel;
    } else if (verb == "escape") {
      if (w.size() != 1) return fail("escape takes nothing");
      e.kind = InputEvent::Kind::kEscape;
    } else if (verb == "key" || verb == "keydown" || verb == "keyup") {
      if (w.size() != 2 || !integer(w[1], kMaxKeyCode, 1, e.amount)) return fail(std::string(verb) + " takes VK");
      e.kind = verb == "key" ? InputEvent::Kind::kKey
               : verb == "keydown" ? InputEvent::Kind::kKeyDown
                                   : InputEvent::Kind::kKeyUp;
    } else if (verb == "wait") {
      if (w.size() != 2 || !integer(w[1], kMaxScriptWaitMs, 0, e.amount)) return fail("wait takes MS");
      e.kind = InputEvent::Kind::kWait;
    } else {
      return fail("unknown event " + std::string(verb));
    }
    script.events.push_back(e);
  }
  return script;
}

void replay_input_event(HeadlessWindowSystem& system, const InputEvent& e, uint32_t& held) {
  const uint32_t bit = e.button == MouseButton::kRight    ? kKeyRightButton
                        : e.button == MouseButton::kMiddle ? kKeyMiddleButton
                                                           : kKeyLeftButton;
  switch (e.kind) {
    case InputEvent::Kind::kMove: system.move_mouse(e.point, held); break;
    case InputEvent::Kind::kPress:
      // The mask changes before the call: a press is delivered with its own button already in it,
      // a release with that button gone. With left and right held, releasing right still reports
      // left.
      held |= bit;
      system.press(e.point, e.button, 1, held);
      break;
    case InputEvent::Kind::kRelease:
      held &= ~bit;
      system.release(e.point, e.button, held);
      break;
    case InputEvent::Kind::kClick: system.click(e.point); break;
    case InputEvent::Kind::kDoubleClick:
      system.click(e.point);
      // The count of 2 makes this the second press of a double click; no turn of the loop runs
      // between the two clicks.
      system.press(e.point, MouseButton::kLeft, 2, kKeyLeftButton);
      system.release(e.point);
      break;
    case InputEvent::Kind::kWheel: system.wheel(e.point, e.amount); break;
    case InputEvent::Kind::kEscape: system.press_escape(); break;
    case InputEvent::Kind::kKey:
      system.key(e.amount, true);
      system.key(e.amount, false);
      break;
    case InputEvent::Kind::kKeyDown: system.key(e.amount, true); break;
    case InputEvent::Kind::kKeyUp: system.key(e.amount, false); break;
    // `advance` runs a turn itself, so this returns instead of reaching `pump`, which would run a
    // second one.
    case InputEvent::Kind::kWait: system.advance(static_cast<uint32_t>(e.amount)); return;
  }
  system.pump();
}

// Each replay starts with no button held. A script that failed to parse has no events, so nothing
// is delivered.
void replay_input_script(HeadlessWindowSystem& system, const InputScript& script) {
  uint32_t held = 0;
  for (const InputEvent& e : script.events) replay_input_event(system, e, held);
}

}  // namespace platform
