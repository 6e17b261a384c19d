// What the element tests share: a log of an element's seven standard events (and of any
// own event the test adds with `Note`), grey picture templates, and a clock the test moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/picture_helpers.h"
#include "platform/tick.h"
#include "ui/mapwindow/elements/map_element.h"

namespace element_test {

using Pexlor::UI::MapElement;

struct ElementLog {
  std::vector<std::string> log;
  std::vector<std::string> tips;
  int invalidations = 0;
  RectF last_invalidated = RectF::EmptyValue();

  void Capture(MapElement*) { log.push_back("capture"); }
  void Release(MapElement*) { log.push_back("release"); }
  void Start(MapElement*, uint32_t ms) { log.push_back("start " + std::to_string(ms)); }
  void Stop(MapElement*) { log.push_back("stop"); }
  void TipAdd(MapElement*, RectF r, uint32_t id) {
    tips.push_back("add " + std::to_string(id) + " " + std::to_string(static_cast<int>(r.x0)) + "," +
                   std::to_string(static_cast<int>(r.y0)) + "," + std::to_string(static_cast<int>(r.x1)) + "," +
                   std::to_string(static_cast<int>(r.y1)));
  }
  void TipRemove(MapElement*, uint32_t id) { tips.push_back("remove " + std::to_string(id)); }
  void Invalidate(MapElement*, const RectF* r, bool) {
    ++invalidations;
    last_invalidated = r != nullptr ? *r : RectF::EmptyValue();
  }
  void Note(const std::string& what) { log.push_back(what); }

  void Listen(MapElement& e) {
    event_subscribe(e.capture, make_member_delegate(this, &ElementLog::Capture));
    event_subscribe(e.release, make_member_delegate(this, &ElementLog::Release));
    event_subscribe(e.animation_start, make_member_delegate(this, &ElementLog::Start));
    event_subscribe(e.animation_stop, make_member_delegate(this, &ElementLog::Stop));
    event_subscribe(e.tooltip_add, make_member_delegate(this, &ElementLog::TipAdd));
    event_subscribe(e.tooltip_remove, make_member_delegate(this, &ElementLog::TipRemove));
    event_subscribe(e.invalidate, make_member_delegate(this, &ElementLog::Invalidate));
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  bool Saw(const std::string& what) const {
    for (const std::string& s : log)
      if (s == what) return true;
    return false;
  }
};

// A w x h 32-bit picture: every pixel `grey` in blue, green and red, opaque.
inline Bitmap grey_picture(int32_t w, int32_t h, uint8_t grey = 0) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) {
    b.pixels[4 * i] = b.pixels[4 * i + 1] = b.pixels[4 * i + 2] = grey;
    b.pixels[4 * i + 3] = 255;
  }
  return b;
}

// The clock of the element tests: starts at 5000 ms and moves only when told.
struct TestClock : platform::ManualTickSource {
  TestClock() : platform::ManualTickSource(5000) {}
  void Advance(uint32_t ms) { advance(ms); }
};

}  // namespace element_test
