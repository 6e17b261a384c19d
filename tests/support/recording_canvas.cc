/*
 * Turns canvas calls into text lines that a test can compare. The helpers at the top format
 * numbers, colours, points, pens, brushes and text, and the drawing methods join their output into
 * one line and hand it to Log without touching a pixel. Clip rectangle and origins are also kept,
 * so that the getters return what was set last. Text measurement answers from the two public
 * metrics rather than from a real font, which keeps layouts predictable.
 */
#include "tests/support/recording_canvas.h"

#include <cstdio>

#include "draw/draw_records.h"

namespace {

// %g keeps six significant digits and drops trailing zeros: 10.0 gives "10", 0.5 gives "0.5", but
// 1234567 gives "1.23457e+06". Counts, flags and styles pass through here too, so large ones are
// rounded the same way.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// Padded to eight digits, so the value 255 reads "000000ff".
std::string hex(Colour c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", c);
  return buf;
}
std::string point(const PointF& p) { return "(" + num(p.x) + "," + num(p.y) + ")"; }
// A null array gives an empty string whatever n says; the callers still log the count they were
// given.
std::string points(const PointF* p, size_t n) {
  std::string s;
  for (size_t i = 0; p && i < n; ++i) s += point(p[i]);
  return s;
}
std::string rect(const RectF& r) { return "[" + num(r.x0) + "," + num(r.y0) + "," + num(r.x1) + "," + num(r.y1) + "]"; }
std::string pen_text(const Pen* p) {
  if (!p) return "pen{}";
  return "pen{" + num(p->style) + "," + hex(p->colour) + "," + num(p->width) + "," + num(p->cap) + "," +
         num(p->join) + "," + num(p->offset) + "}";
}
std::string brush_text(const Brush* b) {
  if (!b) return "brush{}";
  return "brush{" + num(b->style) + "," + hex(b->colour) + "," + hex(b->colour2) + "}";
}
std::string text_of(const char16_t* t, int32_t n) {
  std::string out;
  for (int32_t i = 0; t && i < n; ++i) out += t[i] < 128 ? static_cast<char>(t[i]) : '?';
  return "\"" + out + "\"";
}
// The points of all rings lie one after another in p, so the counts are summed to know how many to
// print: counts 5 and 4 give "rings=[5,4] " and then nine points with no break between the rings.
// A negative count is printed but adds nothing to the sum.
std::string rings_text(const PointF* p, const int32_t* counts, int32_t rings) {
  std::string s = "rings=[";
  size_t total = 0;
  for (int32_t i = 0; counts && i < rings; ++i) {
    s += (i ? "," : "") + num(counts[i]);
    total += counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
  }
  return s + "] " + points(p, total);
}

}  // namespace

// The clip starts as the whole canvas. The bitmap only gets its dimensions here, with fractions
// cut off: a width of 100.5 becomes 100.
RecordingCanvas::RecordingCanvas(float width, float height) : clip_{0, 0, width, height}, size_{0, 0, width, height} {
  bitmap_.width = static_cast<int32_t>(width);
  bitmap_.height = static_cast<int32_t>(height);
}

int32_t RecordingCanvas::GetDeviceKind() {
  Log("GetDeviceKind");
  return kDeviceScreen;
}
void RecordingCanvas::BeginDraw() { Log("BeginDraw"); }
void RecordingCanvas::EndDraw() { Log("EndDraw"); }
// Not logged, so code that merely asks for the clip leaves no trace in the expected lines.
RectF RecordingCanvas::GetClipRect() { return clip_; }
// Replaces the clip as given; it is neither intersected with the old one nor limited to the canvas
// size.
void RecordingCanvas::SetClipRect(const RectF& r) {
  clip_ = r;
  Log("SetClipRect " + rect(r));
}
// Only logged: GetClipRect goes on returning the rectangle that was in force before.
void RecordingCanvas::SetClipPolygons(const PointF* p, const int32_t* counts, int32_t rings) {
  Log("SetClipPolygons " + rings_text(p, counts, rings));
}
// Goes back to the full size given at construction, not to an earlier clip.
void RecordingCanvas::ResetClip() {
  clip_ = size_;
  Log("ResetClip");
}
void RecordingCanvas::Clear(const Colour& c, const RectF* r) { Log("Clear " + hex(c) + (r ? " " + rect(*r) : "")); }
// The new canvas has its own log and the default text metrics, so drawing on it adds nothing to
// this canvas's lines, and changed metrics do not carry over.
Canvas* RecordingCanvas::CreateCompatible(float w, float h) {
  Log("CreateCompatible " + num(w) + "x" + num(h));
  return new RecordingCanvas(w, h);
}
// Records only whether there was a source, not what had been drawn on it.
void RecordingCanvas::DrawCanvas(Canvas* source, const PointF& o, const RectF& t, bool blend) {
  Log(std::string("DrawCanvas ") + (source ? "source" : "null") + " " + point(o) + " " + rect(t) +
      (blend ? " blend" : ""));
}
void RecordingCanvas::DrawPoint(const Pen* pen, const Brush* brush, float x, float y) {
  Log("DrawPoint " + pen_text(pen) + " " + brush_text(brush) + " " + point({x, y}));
}
void RecordingCanvas::SetPixel(float x, float y, const Colour& c) { Log("SetPixel " + point({x, y}) + " " + hex(c)); }
void RecordingCanvas::DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) {
  Log("DrawLine " + pen_text(pen) + " " + point({x0, y0}) + point({x1, y1}));
}
// A negative n is logged as it came but prints no points.
void RecordingCanvas::DrawPolyline(const Pen* pen, const PointF* p, int32_t n) {
  Log("DrawPolyline " + pen_text(pen) + " n=" + num(n) + " " + points(p, n > 0 ? static_cast<size_t>(n) : 0));
}
void RecordingCanvas::DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& r, float radius) {
  Log("DrawRoundRect " + pen_text(pen) + " " + brush_text(brush) + " " + rect(r) + " r=" + num(radius));
}
void RecordingCanvas::DrawRect(const Pen* pen, const Brush* brush, const RectF& r) {
  Log("DrawRect " + pen_text(pen) + " " + brush_text(brush) + " " + rect(r));
}
// A missing gradient end is logged as "-", so two missing ends read "--".
void RecordingCanvas::DrawGradientRect(const Pen* pen, const Brush* brush, const RectF& r, const PointF* from,
                                       const PointF* to) {
  Log("DrawGradientRect " + pen_text(pen) + " " + brush_text(brush) + " " + rect(r) + " " +
      (from ? point(*from) : "-") + (to ? point(*to) : "-"));
}
void RecordingCanvas::DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) {
  Log("DrawEllipse " + pen_text(pen) + " " + brush_text(brush) + " " + rect({x0, y0, x1, y1}));
}
void RecordingCanvas::DrawPolygon(const Pen* pen, const Brush* brush, const PointF* p, int32_t n) {
  Log("DrawPolygon " + pen_text(pen) + " " + brush_text(brush) + " n=" + num(n) + " " +
      points(p, n > 0 ? static_cast<size_t>(n) : 0));
}
void RecordingCanvas::DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* p, const int32_t* counts,
                                      int32_t rings) {
  Log("DrawPolyPolygon " + pen_text(pen) + " " + brush_text(brush) + " " + rings_text(p, counts, rings));
}
void RecordingCanvas::DrawGradientPolygon(const Pen* pen, const Brush* brush, const PointF* p, int32_t n,
                                          const PointF* from, const PointF* to) {
  Log("DrawGradientPolygon " + pen_text(pen) + " " + brush_text(brush) + " n=" + num(n) + " " +
      points(p, n > 0 ? static_cast<size_t>(n) : 0) + " " + (from ? point(*from) : "-") + (to ? point(*to) : "-"));
}
void RecordingCanvas::DrawGradientPolyPolygon(const Pen* pen, const Brush* brush, const PointF* p,
                                              const int32_t* counts, int32_t rings, const PointF* from,
                                              const PointF* to) {
  Log("DrawGradientPolyPolygon " + pen_text(pen) + " " + brush_text(brush) + " " + rings_text(p, counts, rings) +
      " " + (from ? point(*from) : "-") + (to ? point(*to) : "-"));
}
// The font plays no part. With the default metrics, three units measure 18 wide and 12 high with
// an ascent of 9.6; a negative count measures 0 wide. Outputs passed as null are skipped.
void RecordingCanvas::MeasureText(const Font& font, const char16_t* text, int32_t count, float* width,
                                  float* height, float* ascent) {
  Log("MeasureText " + text_of(text, count));
  if (width) *width = advance * static_cast<float>(count > 0 ? count : 0);
  if (height) *height = line_height;
  if (ascent) *ascent = 0.8f * line_height;
}
// Height and ascent match MeasureText; only the size comes from the font.
void RecordingCanvas::GetFontMetrics(const Font& font, float* height, float* ascent, float* size) {
  Log("GetFontMetrics");
  if (height) *height = line_height;
  if (ascent) *ascent = 0.8f * line_height;
  if (size) *size = font.size;
}
// Of the font only the angle is logged, so a change of face or size does not show in this line.
// The flags appear in decimal.
void RecordingCanvas::DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor,
                               uint32_t flags) {
  Log("DrawText " + text_of(text, count) + " " + point(anchor) + " flags=" + num(flags) + " angle=" + num(font.angle));
}
void RecordingCanvas::DrawTextAlongLine(const Font& font, const char16_t* text, int32_t count, const PointF* p,
                                        int32_t n) {
  Log("DrawTextAlongLine " + text_of(text, count) + " n=" + num(n) + " " + points(p, n > 0 ? static_cast<size_t>(n) : 0));
}
void RecordingCanvas::DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) {
  Log("DrawBitmap " + (bitmap ? num(bitmap->width) + "x" + num(bitmap->height) : std::string("null")) + " " +
      rect(target) + (top_down ? " top_down" : "") + " alpha=" + num(alpha));
}
// The words top_down, clip and snap appear only when their flag is set, while angle, alpha and
// scale are present in each line.
void RecordingCanvas::DrawBitmapTransformed(const Bitmap* bitmap, const PointF& centre, double angle, bool top_down,
                                            uint8_t alpha, double sx, double sy, bool clip_edges, bool snap) {
  Log("DrawBitmapTransformed " + (bitmap ? num(bitmap->width) + "x" + num(bitmap->height) : std::string("null")) +
      " " + point(centre) + " angle=" + num(angle) + (top_down ? " top_down" : "") + " alpha=" + num(alpha) +
      " scale=" + num(sx) + "," + num(sy) + (clip_edges ? " clip" : "") + (snap ? " snap" : ""));
}
// Nothing is drawn, so the answer is the same constant for any position, and the call is not
// logged.
Colour RecordingCanvas::GetPixel(float x, float y) { return 0x00ffffff; }
// The origin is stored for the getter and logged, but later coordinates are logged as passed,
// without being shifted by it.
void RecordingCanvas::SetViewportOrg(const PointF& o) {
  origin_ = o;
  Log("SetViewportOrg " + point(o));
}
void RecordingCanvas::SetBrushOrg(const PointF& o) {
  brush_origin_ = o;
  Log("SetBrushOrg " + point(o));
}
