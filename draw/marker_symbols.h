// Marker symbols: something drawn at each point of a shape.
//
//   MarkerSymbol (4008, abstract)
//   +- SimpleMarkerSymbol (4009)     circle, square, cross, x or diamond
//   +- PictureMarkerSymbol (4011)    a picture scaled to the marker size
//   +- CharacterMarkerSymbol (4012)  a glyph outline rendered to a picture
//   +- ArrowheadMarkerSymbol (4018)  a filled arrowhead
//
// Stored chunks (each begins with its base's whole chunk):
//   MarkerSymbol           v2  Symbol chunk; f64 Angle; u32 Color; f64 Size (mm); f64 OffsetX;
//                              f64 OffsetY (mm); bool IgnoreMapRotation (only in v2 and later)
//   SimpleMarkerSymbol     v1  MarkerSymbol chunk; u8 Type; bool Outline; when Outline:
//                              u32 OutlineColor, f64 OutlineSize (mm)
//   PictureMarkerSymbol    v1  MarkerSymbol chunk; bool has picture; Bitmap chunk (only when
//                              has picture); u32 BackgroundColor; u32 TransparentColor
//   CharacterMarkerSymbol  v1  MarkerSymbol chunk; count n and n bytes of glyph path;
//                              u32 HaloColor; f64 HaloSize (mm); u32 BgColor; u8 VAlignment;
//                              u8 HAlignment; bool Transparent; i32 BoundingRectMaxx,
//                              BoundingRectMaxy, BoundingRectMinx, BoundingRectMiny (whole
//                              numbers, kept as read); f64 BaseSize; f64 BaseWidth;
//                              f64 BaseHeigh; Font chunk; u32 holding the bits of the font's
//                              f32 size
//   ArrowheadMarkerSymbol  v1  MarkerSymbol chunk; f64 ArrowLength (mm); f64 ArrowWidth (mm)
//
// Glyph path bytes: 8-byte vertices, two little-endian i32 words wx, wy with 6 fraction bits
// above a command bit each: x = (wx >> 1) / 64, y = (wy >> 1) / 64 (arithmetic shifts);
// command (wx & 1) | ((wy & 1) << 1): 0 move to, 1 line to, 2 quadratic control point,
// 3 cubic control point. A contour of at least 3 vertices is closed at the next move-to and
// at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "draw/draw_records.h"
#include "draw/picture_source.h"
#include "draw/symbol.h"

class MarkerSymbol : public Symbol {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kMarkerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  // Half size, offset and total angle in device terms.
  void Prepare(DrawContext& ctx) override;

  double Angle = 0;   // degrees, added to the map rotation
  Colour Color;       // random fill colour
  double Size = 8.0;  // millimetres
  double OffsetX = 0;  // millimetres to the right
  double OffsetY = 0;  // millimetres upwards on the screen
  bool IgnoreMapRotation = false;

  double TotalAngle() const { return total_angle_; }
  float SizePixels() const { return size_px_; }
  float OffsetPixelsX() const { return dx_; }
  float OffsetPixelsY() const { return dy_; }

 protected:
  MarkerSymbol();

  double total_angle_ = 0;
  float size_px_ = 0;
  float dx_ = 0;
  float dy_ = 0;
};

enum SimpleMarkerType : int32_t {
  kMarkerCircle = 0,
  kMarkerSquare = 1,
  kMarkerCross = 2,
  kMarkerX = 3,
  kMarkerDiamond = 4,
};

class SimpleMarkerSymbol final : public MarkerSymbol {
 public:
  SimpleMarkerSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kSimpleMarkerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  virtual int32_t GetType() const { return type_; }
  virtual void SetType(int32_t type);
  virtual void SetOutline(bool on);
  virtual bool GetOutline() const { return outline_; }
  virtual Colour GetOutlineColor() const { return outline_colour_; }
  virtual void SetOutlineColor(Colour c);
  virtual double GetOutlineSize() const { return outline_size_; }
  virtual void SetOutlineSize(double mm);

  const Pen& LinePen() const { return line_pen_; }
  const Pen& OutlinePen() const { return outline_pen_; }
  const Brush& PreparedBrush() const { return brush_; }

 private:
  void DrawLines(Canvas* canvas, const Pen* pen, const PointF* ends, const PointF& centre);

  int32_t type_ = kMarkerCircle;
  bool outline_ = true;
  Colour outline_colour_;
  double outline_size_ = 0.1;
  Pen line_pen_;
  Pen outline_pen_;
  Brush brush_;
};

class PictureMarkerSymbol final : public MarkerSymbol {
 public:
  PictureMarkerSymbol() = default;
  ~PictureMarkerSymbol() override;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kPictureMarkerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  const Bitmap* Picture() const { return picture_.get(); }
  // Replaces the picture (owned) and drops the prepared one.
  void SetBitmap(std::unique_ptr<Bitmap> picture);
  const Bitmap* Prepared() const { return prepared_; }

  Colour TransparentColor = 0;
  Colour BackgroundColor = 0xff000000;

 private:
  void DropPrepared();

  std::unique_ptr<Bitmap> picture_;
  Bitmap* prepared_ = nullptr;  // owned unless it is the picture itself
  PictureCharge charge_;        // what an owned prepared picture holds of the budget
};

class CharacterMarkerSymbol final : public MarkerSymbol {
 public:
  CharacterMarkerSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kCharacterMarkerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;
  // The two halves of `DrawDevice`, which a multi-layer symbol draws in separate rounds.
  void DrawHalos(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts);
  void DrawGlyphs(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts);

  std::vector<uint8_t> GlyphPath;
  Colour HaloColor = 0xff000000;
  double HaloSize = 0;  // millimetres
  Colour BgColor = 0xff000000;
  int32_t VAlignment = 1;
  int32_t HAlignment = 1;
  bool Transparent = false;
  // The glyph box in glyph units, stored as 32-bit integers and kept as such, so every
  // stored value writes back as it was read.
  int32_t BoundingRectMinx = 0;
  int32_t BoundingRectMiny = 0;
  int32_t BoundingRectMaxx = -1;
  int32_t BoundingRectMaxy = -1;
  double BaseSize = 0;
  double BaseWidth = 0;
  double BaseHeigh = 0;
  Font GlyphFont;

  const Bitmap* GlyphPicture() const { return glyph_.get(); }
  const Bitmap* HaloPicture() const { return halo_.get(); }

 private:
  void DrawPicture(Canvas* canvas, const Bitmap* picture, const PointF* points, const int32_t* counts,
                   int32_t parts);

  std::unique_ptr<Bitmap> glyph_;
  std::unique_ptr<Bitmap> halo_;
  PictureCharge glyph_charge_;
  PictureCharge halo_charge_;
};

class ArrowheadMarkerSymbol final : public MarkerSymbol {
 public:
  ArrowheadMarkerSymbol();
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kArrowheadMarkerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void Prepare(DrawContext& ctx) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;

  double ArrowLength = 0;  // millimetres
  double ArrowWidth = 0;   // millimetres

 private:
  // The five outline points turned by the total angle about P.
  void Place(const PointF& p, PointF* out) const;

  PointF outline_[5];
  Brush brush_;
};

// Decodes a glyph path into contours of points (curves flattened), in glyph units.
std::vector<std::vector<PointF>> decode_glyph_path(const std::vector<uint8_t>& bytes);
