// A canvas that draws nothing and logs every call with its arguments, one text line per
// call, for tests of code that draws (symbols, elements, helpers). Text is measured as
// `advance` pixels per unit, `line_height` high with an ascent of 0.8 of that.
//
// Line forms (numbers with %g):
//   DrawPolyline pen{style,colour,width,cap,join,offset} n=2 (0,0)(10,0)
//   DrawPolyPolygon pen{...} brush{style,colour,colour2} rings=[5] (..)..
// A null pen or brush is logged as "pen{}" / "brush{}".
#pragma once

#include <string>
#include <vector>

#include "core/canvas.h"

// Test double for code that draws through the Canvas interface: run the code on it, then compare
// `calls` with the expected lines. Calls that draw or change state are logged, and so are the
// device, measuring and compatible-canvas requests; the plain getters, GetPixel and the type
// queries are not. The public fields may be changed by a test at any time and take effect from the
// next call.
class RecordingCanvas : public Canvas {
 public:
  RecordingCanvas(float width = 100, float height = 100);

  // Lines in call order. Nothing here empties it, so a test that checks several steps on one
  // canvas has to clear it between them.
  std::vector<std::string> calls;
  // Width of one UTF-16 unit, whatever the character: at 6, a text of four units is 24 wide.
  float advance = 6;
  float line_height = 12;
  // What TypeId reports. A test can set another value to pose as a different kind of canvas;
  // QueryType does not look at it.
  int32_t type_id = type_ids::kCanvas;

  // Answers for the base canvas type alone; any other id gets null, even one that was put in
  // type_id.
  void* QueryType(int32_t id) override { return id == type_ids::kCanvas ? this : nullptr; }
  int32_t TypeId() const override { return type_id; }
  int32_t GetDeviceKind() override;
  void BeginDraw() override;
  void EndDraw() override;
  RectF GetClipRect() override;
  void SetClipRect(const RectF& rect) override;
  void SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) override;
  void ResetClip() override;
  void Clear(const Colour& colour, const RectF* rect) override;
  Canvas* CreateCompatible(float width, float height) override;
  void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) override;
  void DrawPoint(const Pen* pen, const Brush* brush, float x, float y) override;
  void SetPixel(float x, float y, const Colour& colour) override;
  void DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) override;
  void DrawPolyline(const Pen* pen, const PointF* points, int32_t n) override;
  void DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& rect, float radius) override;
  void DrawRect(const Pen* pen, const Brush* brush, const RectF& rect) override;
  void DrawGradientRect(const Pen* pen, const Brush* brush, const RectF& rect, const PointF* from,
                        const PointF* to) override;
  void DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) override;
  void DrawPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n) override;
  void DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                       int32_t rings) override;
  void DrawGradientPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n, const PointF* from,
                           const PointF* to) override;
  void DrawGradientPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                               int32_t rings, const PointF* from, const PointF* to) override;
  void MeasureText(const Font& font, const char16_t* text, int32_t count, float* width, float* height,
                   float* ascent) override;
  void GetFontMetrics(const Font& font, float* height, float* ascent, float* size) override;
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor, uint32_t flags) override;
  void DrawTextAlongLine(const Font& font, const char16_t* text, int32_t count, const PointF* points,
                         int32_t n) override;
  void DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) override;
  void DrawBitmapTransformed(const Bitmap* bitmap, const PointF& centre, double angle, bool top_down, uint8_t alpha,
                             double scale_x, double scale_y, bool clip_edges, bool snap) override;
  Colour GetPixel(float x, float y) override;
  // Returns the origin set last, (0, 0) at first, and leaves no line in the log.
  PointF GetViewportOrg() override { return origin_; }
  void SetViewportOrg(const PointF& origin) override;
  PointF GetBrushOrg() override { return brush_origin_; }
  void SetBrushOrg(const PointF& origin) override;
  // Both bitmap getters give the same member, which the canvas owns, so the pointer is valid only
  // as long as the canvas lives. No drawing method changes it.
  Bitmap* GetBitmap() override { return &bitmap_; }
  Bitmap* GetTargetBitmap() override { return &bitmap_; }

 private:
  // The single place where lines are added, so one logged call makes exactly one entry.
  void Log(std::string line) { calls.push_back(std::move(line)); }
  // The current clip rectangle, changed by SetClipRect and ResetClip but not by SetClipPolygons.
  RectF clip_;
  // The full canvas area, fixed at construction; ResetClip copies it back into clip_.
  RectF size_;
  PointF origin_{0, 0};
  PointF brush_origin_{0, 0};
  Bitmap bitmap_;
};
