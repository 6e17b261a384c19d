// Label geometry and positions from outside shapes: any shape buffer becomes a label
// geometry inside the view (or none), every candidate strategy runs on it and on raw
// figures read from the same bytes, and the label engine places and draws them, with the
// fixed-metric measurer. Every call must end, every figure stay inside the view, and every
// proposal name units of its own text.
//
// Input: u8 options | u8 view width / 8 | u8 view height / 8 | u8 advance | u8 text length
// (low 5 bits) | the text's units (u8 each) | the shape buffer (the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/shape.h"
#include "draw/display_transform.h"
#include "draw/text_symbol.h"
#include "map/label_engine.h"
#include "map/labeling_options.h"
#include "map/line_label_strategy.h"
#include "map/point_label_strategy.h"
#include "tests/support/recording_canvas.h"

namespace {

constexpr int kProposals = 200;

// The fixed-metric measurer without the call log.
class FixedCanvas final : public RecordingCanvas {
 public:
  void MeasureText(const Font&, const char16_t*, int32_t count, float* width, float* height, float* ascent) override {
    if (width) *width = advance * static_cast<float>(count > 0 ? count : 0);
    if (height) *height = line_height;
    if (ascent) *ascent = 0.8f * line_height;
  }
};

void check_candidate(const LabelCandidate& c, int32_t text_length) {
  if (c.boxes.size() != c.ranges.size()) std::abort();
  for (const TextRange& r : c.ranges) {
    if (r.first < 0 || r.count < 0 || r.first + r.count > text_length) std::abort();
  }
}

void run_strategy(CandidateStrategy& s, const sunvex::str_t& text, const Ref<LabelGeometry>& g,
                  const Ref<TextMeasurer>& m, LabelCollisionGrid& grid) {
  s.Setup(text, g, m);
  LabelCandidate c;
  for (int i = 0; i < kProposals && s.Next(c); ++i) {
    check_candidate(c, text.length());
    (void)candidate_extent(c);
    if (grid.IsFree(c.boxes)) grid.Mark(c.boxes);
  }
}

void run_strategies(const sunvex::str_t& text, const Ref<LabelGeometry>& g, const Ref<TextMeasurer>& m,
                    LabelCollisionGrid& grid, uint8_t options) {
  int32_t priorities[9];
  for (int i = 0; i < 9; ++i) priorities[i] = (options >> (i % 4)) & 3;
  PointLabelStrategy point(priorities);
  SingleAnchorStrategy single;
  LineHorizontalStrategy horizontal;
  LineFollowStrategy follow;
  PolygonScanStrategy scan((options & 8) != 0);
  PolygonAxisStrategy axis((options & 8) != 0);
  for (CandidateStrategy* s : std::initializer_list<CandidateStrategy*>{&point, &single, &horizontal, &follow, &scan, &axis}) {
    run_strategy(*s, text, g, m, grid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t options = data[0];
  const float width = 8.0f * (data[1] + 1), height = 8.0f * (data[2] + 1);
  const float advance = static_cast<float>(data[3] % 16 + 1);
  const size_t length = data[4] & 31;
  if (size < 5 + length) return 0;
  std::vector<char16_t> units;
  for (size_t i = 0; i < length; ++i) units.push_back(static_cast<char16_t>(data[5 + i]));
  const sunvex::str_t text(std::u16string_view(units.data(), units.size()));  // NULs kept
  // An exactly sized heap copy of the shape, so that any read past its end is caught.
  std::vector<uint8_t> bytes(data + 5 + length, data + size);
  sunvex::shp_t shape;
  if (!bytes.empty()) shape.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));

  FixedCanvas canvas;
  canvas.advance = advance;
  DisplayTransform transform({0, 0, width, height}, 1, 96, 96);
  transform.SetCentreAndScale(width / 2.0, height / 2.0, 0);
  DrawContext ctx{&canvas, &transform};
  TextSymbol symbol;
  const Ref<TextMeasurer> measurer(new TextMeasurer(&canvas, &symbol));
  LabelCollisionGrid grid;
  grid.Resize(static_cast<int32_t>(width), static_cast<int32_t>(height));

  // The shape's own label geometry lies inside the view.
  if (const Ref<LabelGeometry> g = label_geometry_from_shape(ctx, shape)) {
    struct Inside final : PointVisitor {
      float w, h;
      void Visit(LabelXY& p) override {
        if (p.x < -1 || p.y < -1 || p.x > w + 1 || p.y > h + 1) std::abort();
      }
    } inside;
    inside.w = width;
    inside.h = height;
    g->ForEachPoint(inside);
    run_strategies(text, g, measurer, grid, options);
  }

  // Raw figures: the shape bytes read as 16-bit coordinate pairs scaled to +-2048 (a large
  // view), as a line and a ring.
  std::vector<LabelXY> raw;
  for (size_t i = 0; i + 4 <= bytes.size() && raw.size() < 64; i += 4) {
    int16_t x, y;
    std::memcpy(&x, bytes.data() + i, 2);
    std::memcpy(&y, bytes.data() + i + 2, 2);
    raw.push_back({x / 16, y / 16});
  }
  run_strategies(text, Ref<LabelGeometry>(new LabelLine(raw)), measurer, grid, options);
  std::vector<std::vector<LabelXY>> rings{raw};
  run_strategies(text, Ref<LabelGeometry>(new LabelPolygon(rings)), measurer, grid, options);

  // The engine with the shape, twice (the duplicate rules see the first placement).
  LabelEngine engine;
  engine.SetDrawContext(&ctx);
  LabelingOptions o;
  o.DuplicateStrategy = options % 3;
  o.LineLabelOrientation = (options >> 2) % 5;
  o.PolygonAlongAxis = (options >> 4) & 1;
  o.PolygonAllowLabelOutside = (options >> 5) & 1;
  engine.AddFeatureLabel(text, shape, &symbol, 0, &o);
  engine.AddFeatureLabel(text, shape, &symbol, 1, &o);
  canvas.calls.clear();
  engine.DrawLabels(&ctx, nullptr);
  for (const auto& label : engine.Labels()) {
    if (label->candidate) check_candidate(*label->candidate, label->text.length());
  }
  return 0;
}
