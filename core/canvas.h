// `Canvas`: the one drawing interface of the system. Map tiles, the overview, legend
// swatches, widgets, overlay elements, printing and pushpin icons all draw through it. The
// drawing layer (draw/) holds the records it takes (`Pen`, `Brush`, `Font`) and its
// implementations; the interface sits here so that the core helpers can measure text.
//
// Conventions every implementation keeps:
// - A null `Pen` or a pen of style 5 draws no outline; a null `Brush` or a brush of style 1
//   fills nothing. Shape operations with a pen and a brush fill first and outline second.
// - Points, counts and rectangles are read during the call only; a canvas never keeps a
//   record it was given.
// - Drawing takes no lock: a caller that shares a canvas between threads brackets its
//   drawing with `Lock` / `Unlock` (re-entrant).
// Coordinates are device pixels (`PointF`, `RectF`), x right, y down.
#pragma once

#include <cstdint>

#include "core/bitmap.h"
#include "core/point_rect.h"
#include "core/typed_object.h"
#include "platform/sync.h"

class Font;
class Pen;
class Brush;
class DisplayTransform;

// u32 colour: red in the low byte, then green, blue, and alpha in the high byte.
using Colour = uint32_t;

// White with no coverage: what transparent layers (a label tile, a back buffer) start as.
inline constexpr Colour kTransparentWhite = 0x00FFFFFFu;

// `c` with its alpha byte replaced.
constexpr Colour with_alpha(Colour c, uint8_t alpha) { return (c & 0x00FFFFFFu) | (static_cast<Colour>(alpha) << 24); }

namespace type_ids {
inline constexpr int32_t kCanvas = 4022;
inline constexpr int32_t kGdiCanvas = 4023;
inline constexpr int32_t kBitmapSurface = 4032;
inline constexpr int32_t kDeviceSurface = 4033;
inline constexpr int32_t kBitmapCanvas = 4034;
inline constexpr int32_t kDib32Canvas = 4035;
inline constexpr int32_t kDib565Canvas = 4036;
inline constexpr int32_t kDib565AlphaCanvas = 4039;
}  // namespace type_ids

// What kind of device a canvas draws on (`Canvas::GetDeviceKind`).
enum DeviceKind : int32_t {
  kDeviceScreen = 0,
  kDevicePrinter = 1,
  kDevicePlotter = 2,
  kDeviceOther = 3,
};

class Canvas : public TypedObject {
 public:
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() override = default;

  virtual int32_t GetDeviceKind() = 0;
  virtual void BeginDraw() = 0;
  virtual void EndDraw() = 0;

  virtual RectF GetClipRect() = 0;
  virtual void SetClipRect(const RectF& rect) = 0;
  // Clips to the inside of the rings (odd number of crossings); the points of all rings
  // one after another, `counts[i]` points in ring i.
  virtual void SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) = 0;
  virtual void ResetClip() = 0;

  // Fills `rect` (or the whole surface when null) with the colour, without blending.
  virtual void Clear(const Colour& colour, const RectF* rect) = 0;
  // A new canvas of the same kind; the caller owns it.
  virtual Canvas* CreateCompatible(float width, float height) = 0;
  // Copies the block of `source` that starts at `source_origin` and has the size of
  // `target` into `target`.
  virtual void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) = 0;

  virtual void DrawPoint(const Pen* pen, const Brush* brush, float x, float y) = 0;
  virtual void DrawPointAt(const Pen* pen, const Brush* brush, const PointF& p) { DrawPoint(pen, brush, p.x, p.y); }
  virtual void SetPixel(float x, float y, const Colour& colour) = 0;
  virtual void DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) = 0;
  virtual void DrawLineAt(const Pen* pen, const PointF& a, const PointF& b) { DrawLine(pen, a.x, a.y, b.x, b.y); }
  virtual void DrawPolyline(const Pen* pen, const PointF* points, int32_t n) = 0;
  virtual void DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& rect, float radius) = 0;
  virtual void DrawRect(const Pen* pen, const Brush* brush, const RectF& rect) = 0;
  virtual void DrawGradientRect(const Pen* pen, const Brush* brush, const RectF& rect, const PointF* from,
                                const PointF* to) {
    DrawRect(pen, brush, rect);
  }
  virtual void DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) = 0;
  virtual void DrawEllipseAt(const Pen* pen, const Brush* brush, const PointF& a, const PointF& b) {
    DrawEllipse(pen, brush, a.x, a.y, b.x, b.y);
  }
  virtual void DrawPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n) = 0;
  virtual void DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                               int32_t rings) = 0;
  virtual void DrawGradientPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n,
                                   const PointF* from, const PointF* to) {
    DrawPolygon(pen, brush, points, n);
  }
  virtual void DrawGradientPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points,
                                       const int32_t* counts, int32_t rings, const PointF* from, const PointF* to) {
    DrawPolyPolygon(pen, brush, points, counts, rings);
  }

  // Text: UTF-16 units. Each output pointer may be null.
  virtual void MeasureText(const Font& font, const char16_t* text, int32_t count, float* width, float* height,
                           float* ascent) = 0;
  virtual void GetFontMetrics(const Font& font, float* height, float* ascent, float* size) = 0;
  // `flags` bit 0 (1) draws the halo, bit 1 (2) the glyphs.
  virtual void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor,
                        uint32_t flags) = 0;
  virtual void DrawTextAlongLine(const Font& font, const char16_t* text, int32_t count, const PointF* points,
                                 int32_t n) = 0;

  virtual void DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) = 0;
  // `snap` draws on whole pixels (no partly covered edge pixels) so that pictures laid edge
  // to edge, such as imagery tiles, leave no seam between them.
  virtual void DrawBitmapTransformed(const Bitmap* bitmap, const PointF& centre, double angle, bool top_down,
                                     uint8_t alpha, double scale_x, double scale_y, bool clip_edges,
                                     bool snap) = 0;

  virtual Colour GetPixel(float x, float y) = 0;
  virtual PointF GetViewportOrg() = 0;
  virtual void SetViewportOrg(const PointF& origin) = 0;
  virtual PointF GetBrushOrg() = 0;
  virtual void SetBrushOrg(const PointF& origin) = 0;
  virtual Bitmap* GetBitmap() = 0;
  virtual Bitmap* GetTargetBitmap() = 0;

  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }

 private:
  platform::CriticalSection lock_;
};

// What drawing code passes around: the canvas and the display transformation.
struct DrawContext {
  Canvas* canvas = nullptr;
  DisplayTransform* transformation = nullptr;
};

// Something that draws text: a canvas and the font it draws in.
struct TextHolder {
  Canvas* canvas = nullptr;
  const Font* font = nullptr;
};
