// Input scripts from arbitrary bytes (mapshot --events reads them from a file): the parser
// either refuses the text with a line number or gives events within the script's bounds,
// which then replay on a headless window without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/headless_window.h"
#include "platform/input_script.h"

namespace {

struct Quiet : platform::WindowHandler {
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::InputScript s =
      platform::parse_input_script(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.ok() && !s.events.empty()) __builtin_trap();
  if (!s.ok() || s.events.size() > 64) return 0;
  for (const platform::InputEvent& e : s.events) {
    if (e.point.x < -100000 || e.point.x > 100000 || e.point.y < -100000 || e.point.y > 100000) __builtin_trap();
    if (e.kind == platform::InputEvent::Kind::kWait && (e.amount < 0 || e.amount > 86400000)) __builtin_trap();
  }
  platform::HeadlessWindowSystem system;
  Quiet handler;
  platform::WindowOptions o;
  o.flags = platform::kWindowDoubleClicks;
  o.rect = {0, 0, 64, 48};
  const platform::WindowId w = system.create_window(o, &handler);
  system.show(w, true);
  system.set_focus(w);
  platform::replay_input_script(system, s);
  return 0;
}
