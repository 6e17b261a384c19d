// `TextSymbol` (4010): a text drawn for a shape: along a polyline, at a point, or inside a
// polygon at a label point found by scan lines; with an optional halo and an optional
// background symbol (`MarkerTextBackground`) that can grow to fit the text.
//
// Stored chunks:
//   TextSymbol            v1  Symbol chunk; Font chunk; string text; f64 Size (mm);
//                             f64 HaloSize (mm); u32 draw flags; bool has background;
//                             MarkerTextBackground chunk (only when has background)
//   MarkerTextBackground  v1  bool FitToScale; background symbol reference
// The font's size and halo are not stored: `Prepare` computes them from Size and HaloSize.
#pragma once

#include <cstdint>
#include <memory>

#include "core/shape.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "draw/draw_records.h"
#include "draw/symbol.h"

// The background of a text: a symbol (usually a marker) drawn at the centre of the text's
// rectangle, scaled to the text when `FitToScale` is set. A persistent object (1002).
class MarkerTextBackground final : public Pexlor::System::StreamSerialize {
 public:
  MarkerTextBackground() = default;
  MarkerTextBackground(const MarkerTextBackground&) = delete;
  MarkerTextBackground& operator=(const MarkerTextBackground&) = delete;

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Draws the background for the text rectangle `r`, with the map rotation set to 0 for the
  // time of the drawing.
  void Draw(DrawContext& ctx, const RectF& r);

  Symbol* BackgroundSymbol() const { return symbol_.get(); }
  void SetSymbol(SymbolPtr symbol) { symbol_ = std::move(symbol); }
  bool FitToScale = false;
  const RectF& LastRectangle() const { return last_rect_; }

 private:
  SymbolPtr symbol_;
  RectF last_rect_ = RectF::EmptyValue();
};

class TextSymbol final : public Symbol {
 public:
  // The largest text height and halo width drawn, in pixels.
  static constexpr float kMaxTextPixels = 2000;

  TextSymbol();
  ~TextSymbol() override;

  // Answers 4010, 1002 and 4000.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kTextSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  // A visible font colour and a font size that is not 0.
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  // For a single point: the text rectangle there, replacing `bounds`; otherwise unchanged.
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  // Stores the text with every LF made CR LF, then every CR CR made CR.
  void SetText(const sunvex::str_t& text);
  const sunvex::str_t& Text() const { return text_; }
  // The rectangle the text covers at an anchor, by the font's alignments and angle.
  RectF TextRectangle(Canvas* canvas, const PointF& anchor);
  // What `DrawAtShape` draws.
  static constexpr int32_t kPointText = 1;
  // Draws the text at a device point for `kind` 1 (point text), placed by the font's
  // alignments and angle like a point label, with its background; `flags` 1 the halo, 2 the
  // glyphs, 3 both (the halo under the glyphs). Prepares the symbol for the context first.
  // Other kinds and a context without a canvas draw nothing.
  void DrawAtShape(DrawContext& ctx, const PointF& point, int32_t kind, uint32_t flags);

  Font TextFont;       // size and halo are set by `Prepare`
  double Size = 3.0;   // text height in millimetres
  double HaloSize = 0;  // millimetres
  uint32_t DrawFlags = 3;  // 1 halo, 2 text, 3 both
  MarkerTextBackground* Background() const { return background_.get(); }
  void SetBackground(std::unique_ptr<MarkerTextBackground> background);

 private:
  void DrawAt(DrawContext& ctx, const PointF& anchor, uint32_t flags);

  sunvex::str_t text_;
  std::unique_ptr<MarkerTextBackground> background_;
};

// The label point of a polygon in map coordinates: the middle of the widest interior run of
// three horizontal scan lines (at a quarter, half and three quarters of its height), the
// middle line preferred by a tenth of its width; the first point when no line crosses it.
void polygon_label_point(const sunvex::shp_t& shape, double* x, double* y);
