// A drawing setup for symbol tests: a 200 x 200 device whose pixels are map units (resolution 1,
// device y = 200 - map y), a recording canvas that also keeps the lock calls and the points
// of the calls symbols make most, and shapes given in device points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/shape.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/shape_builder.h"

class CapturingCanvas : public RecordingCanvas {
 public:
  struct Polyline {
    Pen pen;
    std::vector<PointF> points;
  };

  std::vector<Polyline> polylines;
  std::vector<PointF> text_anchors;
  std::vector<RectF> ellipses;
  std::vector<std::vector<PointF>> polygons;

  void Lock() override {
    calls.push_back("Lock");
    Canvas::Lock();
  }
  void Unlock() override {
    calls.push_back("Unlock");
    Canvas::Unlock();
  }
  void DrawPolyline(const Pen* pen, const PointF* p, int32_t n) override {
    polylines.push_back({pen != nullptr ? *pen : Pen(true), {p, p + n}});
    RecordingCanvas::DrawPolyline(pen, p, n);
  }
  void DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) override {
    ellipses.push_back({x0, y0, x1, y1});
    RecordingCanvas::DrawEllipse(pen, brush, x0, y0, x1, y1);
  }
  void DrawPolygon(const Pen* pen, const Brush* brush, const PointF* p, int32_t n) override {
    polygons.emplace_back(p, p + n);
    RecordingCanvas::DrawPolygon(pen, brush, p, n);
  }
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor, uint32_t flags) override {
    text_anchors.push_back(anchor);
    RecordingCanvas::DrawText(font, text, count, anchor, flags);
  }
  // The recorded calls whose text starts with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
};

struct SymbolScene {
  explicit SymbolScene(double dpi = 96) : transform({0, 0, 200, 200}, 1, dpi, dpi) {
    transform.SetCentreAndScale(100, 100, 0);
    ctx.canvas = &canvas;
    ctx.transformation = &transform;
  }

  // A polyline (`polygon` false) or polygon of the given parts, in device points.
  static sunvex::shp_t shape(const std::vector<std::vector<PointF>>& parts, bool polygon = false) {
    shape_test::Shape s;
    s.code = polygon ? 5 : 3;
    s.kind = polygon ? 51 : 50;
    int32_t start = 0;
    for (const auto& part : parts) {
      s.parts.push_back(start);
      for (const PointF& p : part) {
        s.xy.push_back(p.x);
        s.xy.push_back(200.0 - p.y);
      }
      start += static_cast<int32_t>(part.size());
    }
    const std::vector<uint8_t> bytes = shape_test::build(s);
    sunvex::shp_t out;
    out.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return out;
  }
  static sunvex::shp_t point(PointF p) { return sunvex::make_point_shape(p.x, 200.0 - p.y); }

  CapturingCanvas canvas;
  DisplayTransform transform;
  DrawContext ctx;
};

// One millimetre is one pixel at this resolution (within float rounding).
inline constexpr double kPixelPerMillimetreDpi = 1 / 0.03937;
