// One proposed placement of a label and what proposes it.
//
// - `TextMeasurer`: the size of a text in a text symbol's font on a canvas, in whole device
//   units (one per text symbol and drawing).
// - `LabelCandidate`: the glyph boxes of one placement, each with the range of the label's
//   UTF-16 units it shows, and the working state of the along-the-line layout.
// - `CandidateStrategy`: the base of the position strategies; after `Setup` each `Next`
//   fills the candidate with the next proposal until there is none left.
// - `place_text_on_line`: lays a text out glyph by glyph along a polyline.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "map/label_geometry.h"

class TextSymbol;

class TextMeasurer final : public RefCounted {
 public:
  TextMeasurer(Canvas* canvas, TextSymbol* symbol) : canvas_(canvas), symbol_(symbol) {}
  // The extent of the first `count` units of `text` in the symbol's font, each side
  // truncated to whole units (and kept within +-1e9). The last text measured and single
  // units are remembered (a label's strategy measures its text for every candidate, a
  // following label each unit), as long as the font's face, size and style stay.
  void Measure(const char16_t* text, int32_t count, int32_t* width, int32_t* height) const;
  void Measure(const sunvex::str_t& text, int32_t* width, int32_t* height) const {
    Measure(text.c_str(), text.length(), width, height);
  }
  TextSymbol* Symbol() const { return symbol_; }
  Canvas* GetCanvas() const { return canvas_; }

  // Canvas calls made (for tests).
  int64_t CanvasCalls() const { return canvas_calls_; }

 private:
  struct Size {
    int32_t width;
    int32_t height;
  };
  bool FontChanged() const;

  Canvas* canvas_;
  TextSymbol* symbol_;
  // The font the remembered sizes were measured in.
  mutable sunvex::str_t face_;
  mutable float size_ = -1;
  mutable uint32_t style_ = 0;
  mutable std::u16string last_text_;
  mutable Size last_size_{0, 0};
  mutable bool has_last_ = false;
  mutable std::unordered_map<char16_t, Size> units_;
  mutable int64_t canvas_calls_ = 0;
};

struct TextRange {
  int32_t first = 0;
  int32_t count = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

class LabelCandidate final : public RefCounted {
 public:
  std::vector<GlyphBox> boxes;
  std::vector<TextRange> ranges;  // one per box
  // Read positions while drawing.
  int32_t box_read = 0;
  int32_t range_read = 0;
  void ResetReadPositions() { box_read = range_read = 0; }

  // Working state of `place_text_on_line`.
  struct LineLayout {
    std::vector<PointF> path;
    int32_t first = 0;  // index of the path's first point in use
    int32_t count = 0;  // path points in use
    PointF visited[2];  // V
    int32_t visited_count = 0;
    PointF end;  // E
    int32_t segment = 0;  // k, relative to `first`
    PointF bottom;  // Bp: the previous glyph's right edge
    PointF top;     // Tp
    double max_bend = 0.34906584;
  } layout;
};

// Empties the candidate and, for a text that is not empty, stores one box {x, y, width,
// height, angle} covering the whole text with the range {0, length}. False for an empty text.
bool layout_straight_text(LabelCandidate& candidate, const sunvex::str_t& text, int32_t x, int32_t y, int32_t angle,
                          const TextMeasurer& measurer);
// The same for a text of `length` units already measured as `width` x `height`.
bool layout_measured_text(LabelCandidate& candidate, int32_t length, int32_t x, int32_t y, int32_t width,
                          int32_t height, int32_t angle);

// Lays the text out one unit per glyph box along the points, starting at distance `start`
// from the first point; false when it does not fit. A stretch that would read from right
// to left is reversed (once) so that the text reads from left to right.
bool place_text_on_line(LabelCandidate& candidate, const sunvex::str_t& text, const std::vector<LabelXY>& points,
                        double start, const TextMeasurer& measurer);

// The signed offsets from a middle position: 0, then the magnitude grows by `step` every
// second value and the side alternates, the first side given by `first_sign`:
// 0, -10, +10, -20, ... (first_sign -1) or 0, +10, -10, +20, ... (first_sign +1).
class OffsetSequence {
 public:
  OffsetSequence(double step, int32_t first_sign) : step_(step), sign_(first_sign) {}
  void Reset() { n_ = 0; }
  double Next();

 private:
  double step_;
  int32_t sign_;
  int64_t n_ = 0;
};

class CandidateStrategy : public RefCounted {
 public:
  // Stores the three; subclasses then precompute.
  virtual void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer);
  // The next proposal into the candidate; false when there is none left.
  virtual bool Next(LabelCandidate& candidate) = 0;

 protected:
  sunvex::str_t text_;
  Ref<LabelGeometry> geometry_;
  Ref<TextMeasurer> measurer_;
};
