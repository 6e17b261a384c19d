// Line symbols: polylines and polygon boundaries.
//
//   LineSymbol (4001, abstract)
//   +- StrokeLineSymbol (4002, abstract)
//      +- SimpleLineSymbol (4003)           stroked with a pen style
//      +- CartographicLineSymbol (4004)     dash pattern in millimetres and a parallel offset
//         +- SteppedLineSymbol (abstract, reports 4004): something at the centre of every mark
//         |  +- TickLineSymbol (4014)        a tick drawn by a line symbol
//         |  +- MarkerStepLineSymbol (4015)  a marker turned along the line
//         +- BitmapLineSymbol (4019)         stroke textured with a picture
//
// Stored chunks (version 1 each; each begins with its base's whole chunk):
//   LineSymbol              Symbol chunk; u32 Color; f64 Width (mm); LineDecoration chunk
//   StrokeLineSymbol        LineSymbol chunk; u8 Cap; u8 Join
//   SimpleLineSymbol        StrokeLineSymbol chunk; u8 Type
//   CartographicLineSymbol  StrokeLineSymbol chunk; count n; n pairs f64 mark, f64 gap (mm);
//                           f64 Offset (mm); f64 Interval
//   SteppedLineSymbol       CartographicLineSymbol chunk
//   TickLineSymbol          SteppedLineSymbol chunk; symbol reference (tick); f64 TickAngle
//   MarkerStepLineSymbol    SteppedLineSymbol chunk; symbol reference (step marker)
//   BitmapLineSymbol        CartographicLineSymbol chunk; picture source chunk
#pragma once

#include <cstdint>
#include <vector>

#include "core/shape.h"
#include "draw/draw_records.h"
#include "draw/picture_source.h"
#include "draw/symbol.h"
#include "draw/symbol_list.h"

class LineSymbol : public Symbol {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  // A visible colour, a positive width and at least 2 points.
  bool CanDraw(const sunvex::shp_t& shape) override;
  LineDecoration* GetDecorations() override { return &decorations_; }

  Colour Color;       // random line colour
  double Width = 0.1;  // millimetres

 protected:
  LineSymbol();

 private:
  LineDecoration decorations_;
};

class StrokeLineSymbol : public LineSymbol {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kStrokeLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  int32_t Cap = kCapFlat;
  int32_t Join = kJoinMiter;

 protected:
  StrokeLineSymbol() = default;
};

class SimpleLineSymbol : public StrokeLineSymbol {
 public:
  SimpleLineSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kSimpleLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  int32_t Type = kPenSolid;  // the pen style
  const Pen& PreparedPen() const { return pen_; }

 private:
  Pen pen_;
};

// One dash of a cartographic pattern, in millimetres.
struct PatternPair {
  double mark;
  double gap;
  friend bool operator==(const PatternPair&, const PatternPair&) = default;
};

class CartographicLineSymbol : public StrokeLineSymbol {
 public:
  CartographicLineSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kCartographicLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  std::vector<PatternPair> Pattern;
  double Offset = 0;    // millimetres, to the left of the drawing direction
  double Interval = 1;  // factor on every pattern length
  const Pen& PreparedPen() const { return pen_; }

 protected:
  Pen pen_;
};

class SteppedLineSymbol : public CartographicLineSymbol {
 public:
  void Prepare(DrawContext& ctx) override;
  // Walks every part and calls `DrawStep` at each step; the line itself is not stroked.
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  // Draws at one step point P; t is the segment's device direction in radians.
  virtual void DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) = 0;
  // How far from a step point its drawing can reach, in pixels.
  virtual float StepReach(DrawContext& ctx) = 0;

  const std::vector<float>& Steps() const { return steps_; }
  bool NoSteps() const { return no_steps_; }
  // A pattern with a shorter step draws no steps.
  static constexpr float kMinStepPixels = 0.5f;
  // Work bound of one `DrawDevice` call: each step costs the area its drawing can cover on
  // the visible part of the canvas (at least one pixel). Once the steps have covered the
  // visible area this many times over, further steps would only paint the same pixels
  // again (a huge marker at every half pixel), and the rest of the line draws no steps.
  static constexpr double kMaxStepOverdraw = 64;
  // The budget in pixels when the canvas shows no clip rectangle.
  static constexpr double kUnclippedStepBudget = double(1 << 26);

 protected:
  SteppedLineSymbol() = default;

 private:
  // Walks C -> B, drawing at every step.
  void Walk(DrawContext& ctx, PointF c, PointF b, double t);
  // Advances the walk by a distance without drawing.
  void Skip(float distance);

  std::vector<float> steps_;
  int32_t next_step_ = 0;
  float remaining_ = 0;
  bool no_steps_ = true;
  double step_cost_ = 1;    // working: pixels one step can cover
  double step_budget_ = 0;  // working: pixels the steps of this call may still cover
};

class TickLineSymbol final : public SteppedLineSymbol {
 public:
  TickLineSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kTickLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void Flush(DrawContext& ctx, DrawProgress* progress) override;
  void DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) override;
  float StepReach(DrawContext& ctx) override;

  Symbol* Tick() const { return tick_.get(); }
  void SetTick(SymbolPtr tick);
  double TickAngle = 0;  // degrees

 private:
  SymbolPtr tick_;
  double tick_radians_ = 0;
  sunvex::shp_t tick_shape_;  // two-point polyline reused for every tick
};

class MarkerStepLineSymbol final : public SteppedLineSymbol {
 public:
  MarkerStepLineSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kMarkerStepLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) override;
  float StepReach(DrawContext& ctx) override;

  Symbol* Marker() const { return marker_.get(); }
  void SetMarker(SymbolPtr marker);

 private:
  SymbolPtr marker_;
  double last_angle_ = 0;  // degrees already added to the marker's angle
};

class BitmapLineSymbol final : public CartographicLineSymbol {
 public:
  BitmapLineSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kBitmapLineSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;

  PictureSource& Source() { return source_; }

 private:
  PictureSource source_;
};
