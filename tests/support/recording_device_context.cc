/*
 * Turns the drawing calls overridden here into lines of text in `calls`, so a test can compare
 * what was drawn without any pixels. An override reads the pen, brush, font or path from the base
 * class's state at the moment of the call, formats it and hands the line to Log, which alone
 * appends to `calls`. Later changes of state therefore do not alter lines already logged. Text
 * size comes from plain arithmetic on `advance` and `metrics`, not from the selected font.
 */
#include "tests/support/recording_device_context.h"

#include <cstdio>

#include "platform/text_convert.h"

using platform::DcPoint;

namespace {

// The arguments go through C varargs, so they must be plain numbers or pointers that match the
// pattern. One piece holds at most 255 characters; callers join text of open length, such as
// strings and point lists, outside this function.
std::string format(const char* pattern, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

std::string points_text(std::span<const DcPoint> points) {
  std::string out;
  for (const DcPoint& p : points) out += format("(%d,%d)", p.x, p.y);
  return out;
}

}  // namespace

RecordingDeviceContext::RecordingDeviceContext(int32_t width, int32_t height, platform::DeviceTechnology technology)
    : DeviceContext(nullptr, {technology, width, height}) {}

// The suffix comes from the viewport origin in force now, and only a non-zero one is written: an
// origin of (5,0) adds " origin=(5,0)", while (0,0) leaves the line as it is.
void RecordingDeviceContext::Log(std::string line) {
  const DcPoint o = state().viewport_origin;
  if (o.x != 0 || o.y != 0) line += format(" origin=(%d,%d)", o.x, o.y);
  calls.push_back(std::move(line));
}

// The colour is padded to six hexadecimal digits, so a value of 0xff reads 0x0000ff and lines
// compare as plain text.
std::string RecordingDeviceContext::PenText() const {
  const platform::PenRecord& p = state().pen->record();
  return format("pen{%d,%d,0x%06x}", p.style, p.width, p.colour);
}

std::string RecordingDeviceContext::BrushText() const {
  const platform::BrushRecord& b = state().brush->record();
  return format("brush{%d,0x%06x}", b.style, b.colour);
}

// The failure switch leaves `box` untouched, which lets a test check that its caller looks at the
// result before using the box.
int32_t RecordingDeviceContext::GetClipBox(platform::DcRect* box) const {
  if (clip_box_fails) return -1;
  return DeviceContext::GetClipBox(box);
}

// The vertices are counted before AbortPath ends the path; the other way round the line could no
// longer tell what was stroked.
void RecordingDeviceContext::StrokePath() {
  Log("StrokePath " + PenText() + format(" vertices=%zu", state().path.size()));
  AbortPath();
}

// The start point is the current position, so the line is logged before MoveTo replaces it. Calls
// to (10,5) and then (20,5) from (0,0) log (0,0)-(10,5) and (10,5)-(20,5).
void RecordingDeviceContext::LineTo(int32_t x, int32_t y) {
  Log(format("LineTo (%d,%d)-(%d,%d) ", state().position.x, state().position.y, x, y) + PenText());
  MoveTo(x, y);
}

void RecordingDeviceContext::Polyline(std::span<const DcPoint> points) {
  Log("Polyline " + points_text(points) + " " + PenText());
}

void RecordingDeviceContext::Polygon(std::span<const DcPoint> points) {
  Log("Polygon " + points_text(points) + " " + PenText() + " " + BrushText() +
      format(" fill=%d", static_cast<int>(state().fill_mode)));
}

// The points are logged as one run, with the ring sizes in front: counts of 3 and 4 give "[3,4]",
// meaning that the first three points form one ring and the next four another.
void RecordingDeviceContext::PolyPolygon(std::span<const DcPoint> points, std::span<const int32_t> counts) {
  std::string rings = "[";
  for (size_t i = 0; i < counts.size(); ++i) rings += (i ? "," : "") + std::to_string(counts[i]);
  Log("PolyPolygon " + rings + "] " + points_text(points) + " " + PenText() + " " + BrushText() +
      format(" fill=%d", static_cast<int>(state().fill_mode)));
}

void RecordingDeviceContext::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Log(format("Rectangle (%d,%d,%d,%d) ", left, top, right, bottom) + PenText() + " " + BrushText());
}

void RecordingDeviceContext::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Log(format("Ellipse (%d,%d,%d,%d) ", left, top, right, bottom) + PenText() + " " + BrushText());
}

void RecordingDeviceContext::FillRect(const platform::DcRect& r, const platform::DcBrush& brush) {
  Log(format("FillRect (%d,%d,%d,%d) brush{%d,0x%06x}", r.left, r.top, r.right, r.bottom, brush.record().style,
             brush.record().colour));
}

platform::ColourRef RecordingDeviceContext::SetPixel(int32_t x, int32_t y, platform::ColourRef colour) {
  Log(format("SetPixel (%d,%d) 0x%06x", x, y, colour));
  return colour;
}

// The answer is fixed and does not reflect an earlier SetPixel, which only logs and returns the
// colour it was given.
platform::ColourRef RecordingDeviceContext::GetPixel(int32_t, int32_t) const { return 0x123456; }

// The widest line sets the width and the number of lines the height. With an advance of 6, "ab", a
// line feed and "cde" give a width of 18 and a height of twice `metrics.height`. A break at the
// very end still opens one more, empty line; empty text gives an empty rectangle.
platform::DcRect RecordingDeviceContext::MeasureText(std::u16string_view text) {
  if (text.empty()) return {};
  int32_t widest = 0, lines = 0;
  size_t at = 0;
  while (true) {
    size_t stop = at;
    while (stop < text.size() && text[stop] != 10 && text[stop] != 13) ++stop;
    widest = std::max(widest, static_cast<int32_t>(stop - at) * advance);
    ++lines;
    if (stop == text.size()) break;
    // A carriage return directly followed by a line feed is one break and skips two units; either
    // of them alone skips one.
    at = stop + (text[stop] == 13 && stop + 1 < text.size() && text[stop + 1] == 10 ? 2 : 1);
  }
  return {0, 0, widest, lines * metrics.height};
}

void RecordingDeviceContext::TextOut(int32_t x, int32_t y, std::u16string_view text) {
  const platform::DcState& s = state();
  const platform::FontRecord& f = s.font->record();
  Log(format("TextOut (%d,%d) \"", x, y) + platform::utf16_to_utf8(text) +
      format("\" font{%d,%d,%d,%d,%d,%d,%d,", f.height, f.escapement, f.orientation, f.weight, f.italic ? 1 : 0,
             f.underline ? 1 : 0, f.charset) +
      platform::utf16_to_utf8(f.face) +
      format("} align=%u bk=%d,0x%06x colour=0x%06x path=%d", s.text_align, static_cast<int>(s.background_mode),
             s.background_colour, s.text_colour, s.path_open ? 1 : 0));
  // With a path open, the text leaves a single vertex at its origin in place of glyph outlines, so
  // a later StrokePath counts one vertex for it.
  if (s.path_open) mutable_state().path.push_back({double(x), double(y), platform::PathVertex::kMoveTo});
}

void RecordingDeviceContext::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const platform::MemorySurface& source,
                                    int32_t sx, int32_t sy) {
  Log(format("BitBlt (%d,%d) %dx%d from (%d,%d) of %dx%d", x, y, w, h, sx, sy, source.width(), source.height()));
}

// Only the geometry and the description are logged; the pixel pointer is never read, so tests may
// pass any value for it.
void RecordingDeviceContext::DrawDib(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                                     const platform::DibDescription& d, const uint8_t*) {
  Log(format("DrawDib (%d,%d) %dx%d from (%d,%d) dib{%d,%d,%d}", x, y, w, h, sx, sy, d.width, d.height,
             d.bits_per_pixel));
}

std::unique_ptr<platform::DeviceContext> RecordingDeviceContext::CreateCompatible(int32_t width, int32_t height) {
  Log(format("CreateCompatible %dx%d", width, height));
  // The new context has its own empty `calls` and the default `advance` and `metrics`; settings a
  // test changed on this one do not carry over.
  return std::make_unique<RecordingDeviceContext>(width, height, caps().technology);
}
