// A drawing setup for label tests: a W x H device whose pixels are map units (resolution
// 1, device y = H - map y), a recording canvas that measures every UTF-16 unit as `advance`
// x `line_height` units (the fixed-metric measurer), a text symbol, and shapes given in
// device points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/shape.h"
#include "draw/display_transform.h"
#include "draw/text_symbol.h"
#include "map/label_candidate.h"
#include "map/label_geometry.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/shape_builder.h"

struct LabelScene {
  LabelScene(float width = 1000, float height = 1000, float advance = 10, float line_height = 12)
      : height_(height), transform({0, 0, width, height}, 1, 96, 96) {
    transform.SetCentreAndScale(width / 2.0, height / 2.0, 0);
    canvas.advance = advance;
    canvas.line_height = line_height;
    ctx.canvas = &canvas;
    ctx.transformation = &transform;
    measurer = Ref<TextMeasurer>(new TextMeasurer(&canvas, &symbol));
  }

  // A polyline (`polygon` false) or polygon of the given parts, in device points.
  sunvex::shp_t shape(const std::vector<std::vector<PointF>>& parts, bool polygon = false) const {
    shape_test::Shape s;
    s.code = polygon ? 5 : 3;
    s.kind = polygon ? 51 : 50;
    int32_t start = 0;
    for (const auto& part : parts) {
      s.parts.push_back(start);
      for (const PointF& p : part) {
        s.xy.push_back(p.x);
        s.xy.push_back(static_cast<double>(height_) - p.y);
      }
      start += static_cast<int32_t>(part.size());
    }
    const std::vector<uint8_t> bytes = shape_test::build(s);
    sunvex::shp_t out;
    out.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return out;
  }
  sunvex::shp_t point(PointF p) const { return sunvex::make_point_shape(p.x, static_cast<double>(height_) - p.y); }

  float height_;
  RecordingCanvas canvas;
  DisplayTransform transform;
  DrawContext ctx;
  TextSymbol symbol;
  Ref<TextMeasurer> measurer;
};

inline Ref<LabelGeometry> label_line(std::vector<LabelXY> points) {
  return Ref<LabelGeometry>(new LabelLine(std::move(points)));
}
inline Ref<LabelGeometry> label_ring(std::vector<LabelXY> ring) {
  std::vector<std::vector<LabelXY>> rings;
  rings.push_back(std::move(ring));
  return Ref<LabelGeometry>(new LabelPolygon(std::move(rings)));
}
