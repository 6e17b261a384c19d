// Fill symbols: polygons, each with an optional outline symbol drawn over the fill.
//
//   FillSymbol (4005, abstract)
//   +- SimpleFillSymbol (4006)       solid, hollow or an 8 x 8 hatch
//   +- PictureFillSymbol (4013)      a tiled picture
//   +- LineFillSymbol (4020)         parallel lines drawn by a line symbol
//   +- TextPatternFillSymbol (4021)  a grid of text marks
//
// Stored chunks (each begins with its base's whole chunk):
//   FillSymbol             v1  Symbol chunk; u32 Color; bool has outline; outline reference
//                              (only when has outline)
//   SimpleFillSymbol       v1  FillSymbol chunk; u32 ColorBack; u8 Type
//   PictureFillSymbol      v3  FillSymbol chunk; picture source chunk
//                          v1  FillSymbol chunk; bool has picture; Bitmap chunk (only when has
//                              picture); u32 ForegroundColor; u32 TransparentColor
//                          v2  as v1, then f64 ScaleX; f64 ScaleY
//   LineFillSymbol         v1  FillSymbol chunk; f64 Angle; f64 Offset (mm); f64 Separation
//                              (mm); bool has line; line reference (only when has line)
//   TextPatternFillSymbol  v1  FillSymbol chunk; pattern text reference (type id 0: none)
//
// Hatch cells of `SimpleFillSymbol` (row i, column j of 8 x 8; `Color` where the rule holds,
// `ColorBack` elsewhere): 2 i = 0; 3 j = 0; 4 i = 7 - j; 5 i = j; 6 i = 0 or j = 0;
// 7 i = 0 or i = 7 - j. Type 0 is a solid brush, 1 hollow.
#pragma once

#include <cstdint>
#include <memory>

#include "core/bitmap.h"
#include "draw/draw_records.h"
#include "draw/picture_source.h"
#include "draw/symbol.h"

class TextSymbol;

class FillSymbol : public Symbol {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kFillSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  // The outline's `Prepare`.
  void Prepare(DrawContext& ctx) override;
  // Every point, widened by half the outline's width (measured on a horizontal test line).
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  Symbol* Outline() const { return outline_.get(); }
  void SetOutline(SymbolPtr outline);

  Colour Color;  // random fill colour

 protected:
  FillSymbol();
  void DrawOutline(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts);

 private:
  SymbolPtr outline_;
};

class SimpleFillSymbol final : public FillSymbol {
 public:
  SimpleFillSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kSimpleFillSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;

  int32_t Type() const { return type_; }
  // A different type drops the hatch picture.
  void SetFillType(int32_t type);
  Colour ColorBack = 0xff000000;

  const Brush& PreparedBrush() const { return brush_; }
  const Bitmap* Hatch() const { return hatch_.get(); }

 private:
  int32_t type_ = 0;
  Brush brush_;
  std::unique_ptr<Bitmap> hatch_;
  Pen pen_;  // draws nothing: the outline symbol draws the border
};

class PictureFillSymbol final : public FillSymbol {
 public:
  PictureFillSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kPictureFillSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;

  PictureSource& Source() { return source_; }
  const Brush& PreparedBrush() const { return brush_; }

 private:
  PictureSource source_;
  Brush brush_;
};

class LineFillSymbol final : public FillSymbol {
 public:
  LineFillSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kLineFillSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;

  Symbol* Line() const { return line_.get(); }
  void SetLine(SymbolPtr line);
  double Angle = 0;       // degrees
  double Offset = 0;      // millimetres (stored and converted, not used in drawing)
  double Separation = 0;  // millimetres between hatch lines
  float OffsetPixels() const { return offset_px_; }
  float SeparationPixels() const { return separation_px_; }

 private:
  SymbolPtr line_;
  float offset_px_ = 0;
  float separation_px_ = 0;
};

class TextPatternFillSymbol final : public FillSymbol {
 public:
  TextPatternFillSymbol();
  ~TextPatternFillSymbol() override;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kTextPatternFillSymbol; }
  void Write(Archive& archive) override;
  // Keeps the stored symbol only when it is a `TextSymbol`.
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;

  TextSymbol* PatternText() const { return text_.get(); }
  void SetPatternText(std::unique_ptr<TextSymbol> text);

  // Work bounds of one fill: cells smaller than this many square pixels are not drawn, nor
  // a fill that would need more than `kMaxPatternCells` text drawings (the outline still is).
  static constexpr double kMinPatternCellPixels = 16;
  static constexpr double kMaxPatternCells = 1 << 16;

 private:
  std::unique_ptr<TextSymbol> text_;
};
