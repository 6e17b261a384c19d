// The anti-aliased raster canvases: `AggCanvas`, one class template over a pixel writer, and
// its four surfaces:
//
//   class               type id  surface                                  pixels          QueryType
//   BitmapCanvas        4034     32-bit Bitmap in memory (BitmapSurface)  B, G, R, A      4022, 4034, 4032
//   Dib32Canvas         4035     32-bit memory surface (DeviceSurface)    B, G, R, A      4022, 4035, 4033
//   Dib565Canvas        4036     16-bit memory surface (DeviceSurface)    RGB565          4022, 4036, 4033
//   Dib565AlphaCanvas   4039     as Dib565Canvas plus an alpha plane      RGB565 + 8 bit  4022, 4039, 4033
//
// All four answer 4022 from `TypeId` and 0 (screen) from `GetDeviceKind`. Drawing runs
// through AGG: a scanline rasterizer (non-zero winding) with a clip box, a renderer with an
// integer clip box, and our pixel writers (draw/pixel_writers.h), which also apply the clip
// polygons. Polylines and polygons are emitted at (x + 0.5 + origin, y + 0.5 + origin), so
// integer coordinates address pixel centres; ellipses and rounded rectangles are moved by
// the origin only.
//
// Row order: with bottom_up false, canvas row 0 is the top row of the surface as it is shown
// (for a memory Bitmap: its first stored row); with bottom_up true rows run the other way.
// A new canvas is cleared to 0x00ffffff (white, alpha 0).
//
// One thread at a time draws on a canvas; a shared one is bracketed with Lock / Unlock.
#pragma once

#include "draw/agg_cell_sort.h"  // AGG's rasteriser with our cell sort
#include "draw/band_rasterizer.h"

#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <agg_scanline_u.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>

#include <memory>
#include <vector>

#include "core/canvas.h"
#include "draw/draw_records.h"
#include "draw/pixel_writers.h"
#include "draw/polygon_band_index.h"
#include "draw/polyline_stroke.h"
#include "platform/surface.h"

// A vertex source the pipelines reach through one pointer (AGG's rewind / vertex protocol).
class PathSource {
 public:
  virtual ~PathSource() = default;
  virtual void rewind(unsigned path_id) = 0;
  virtual unsigned vertex(double* x, double* y) = 0;
};

// The caller's points as sub-paths: the first point of a ring moves, the others draw lines;
// each vertex is emitted at (x + 0.5 + origin x, y + 0.5 + origin y). Closed rings end with a
// close command.
class ShapePathSource final : public PathSource {
 public:
  void Set(const PointF* points, const int32_t* counts, int32_t rings, bool closed);
  void SetOrigin(PointF origin) { origin_ = origin; }
  void rewind(unsigned) override;
  unsigned vertex(double* x, double* y) override;

 private:
  const PointF* points_ = nullptr;
  const int32_t* counts_ = nullptr;
  int32_t rings_ = 0;
  bool closed_ = false;
  PointF origin_{0, 0};
  int32_t ring_ = 0;
  int32_t index_ = 0;
  size_t base_ = 0;
  bool close_pending_ = false;
};

// Passes vertices through, or, when armed with a non-zero offset, replaces each sub-path by
// its parallel polyline at that distance (`offset_polyline`).
class OffsetPathAdaptor final : public PathSource {
 public:
  void SetSource(PathSource* source) { source_ = source; }
  void Arm(float offset) { offset_ = offset; }
  float armed() const { return offset_; }
  PathSource* source() const { return source_; }
  void rewind(unsigned path_id) override;
  unsigned vertex(double* x, double* y) override;

 private:
  PathSource* source_ = nullptr;
  float offset_ = 0;
  std::vector<PointF> points_;
  std::vector<int32_t> counts_;
  const PointF* out_ = nullptr;
  size_t out_total_ = 0;
  size_t at_ = 0;
  size_t part_ = 0;
  int32_t in_part_ = 0;
};

// The surface sub-object of a `BitmapCanvas` (4032): its 32-bit `Bitmap`.
class BitmapSurface final : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kBitmapSurface ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kBitmapSurface; }
  Bitmap bitmap;
};

// The surface sub-object of the device-surface canvases (4033): the memory surface other code
// blits from, and a `Bitmap` record describing its bits (not owned).
class DeviceSurface final : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kDeviceSurface ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kDeviceSurface; }
  platform::MemorySurface* surface = nullptr;
  Bitmap bitmap;
};

template <class Writer>
class AggCanvas : public Canvas {
 public:
  ~AggCanvas() override;

  int32_t TypeId() const override { return type_ids::kCanvas; }
  int32_t GetDeviceKind() override { return kDeviceScreen; }
  void BeginDraw() override { ResetClip(); }
  void EndDraw() override { ResetClip(); }

  RectF GetClipRect() override { return clip_rect_; }
  void SetClipRect(const RectF& rect) override;
  void SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) override;
  void ResetClip() override;

  void DrawPoint(const Pen*, const Brush*, float, float) override {}
  void DrawPointAt(const Pen*, const Brush*, const PointF&) override {}
  void SetPixel(float, float, const Colour&) override {}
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

  // Text from outline fonts (FreeType through AGG's font engine), glyphs rasterised once
  // into the shared glyph cache (draw/glyph_cache.h) and blended from there: the width is the sum of
  // the glyph advances (x 1.05 with synthesised bold), the height H = A - D and the ascent A
  // from the face's design values at the font's pixel size; the angle counts as 0.
  void MeasureText(const Font& font, const char16_t* text, int32_t count, float* width, float* height,
                   float* ascent) override;
  void GetFontMetrics(const Font& font, float* height, float* ascent, float* size) override;
  // Text at the anchor (moved by the viewport origin) in the font's colour, alignment and
  // angle; flags bit 0 draws the halo (a contour 2 halo + 1 wide in the back colour), bit 1
  // the glyphs. Carriage returns go back to the line start; line feeds start a new line.
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor,
                uint32_t flags) override;
  // The text placed unit by unit along the polyline (not moved by the viewport origin).
  void DrawTextAlongLine(const Font& font, const char16_t* text, int32_t count, const PointF* points,
                         int32_t n) override;
  // A 32-bit picture into a rectangle (moved by the viewport origin) with a constant alpha:
  // pixel by pixel when the sizes are equal, else resampled (scaled only when both sizes
  // differ). Rows are read first stored row at the top when top_down is set.
  void DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) override;
  // A 32-bit picture centred on a point, turned by `angle` degrees and scaled; with `snap`,
  // on whole pixels: each pixel at least 0.4 covered is the picture's, so neighbouring
  // pictures overlap on shared edge pixels instead of leaving a seam.
  void DrawBitmapTransformed(const Bitmap* bitmap, const PointF& centre, double angle, bool top_down, uint8_t alpha,
                             double scale_x, double scale_y, bool clip_edges, bool snap) override;

  // The pixel at column trunc(x), row trunc(y), alpha included; 0 off the surface.
  Colour GetPixel(float x, float y) override;
  PointF GetViewportOrg() override { return origin_; }
  void SetViewportOrg(const PointF& origin) override;
  PointF GetBrushOrg() override { return brush_origin_; }
  void SetBrushOrg(const PointF& origin) override { brush_origin_ = origin; }
  Bitmap* GetTargetBitmap() override { return GetBitmap(); }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool bottom_up() const { return bottom_up_; }
  // Canvas row y of the surface (counted as written when the canvas keeps its written area).
  uint8_t* Row(int32_t y) {
    if (written_) written_->Mark(0, width_, y);
    return rows_.row_ptr(y);
  }

  // From now on the canvas keeps where its pixels may be other than clear, and a blend of
  // it over another canvas visits only that part (the whole canvas counts as written until
  // it is cleared). Every drawing operation keeps the area; code that writes through the
  // bitmap's pixels must call `MarkWritten`. Only 32-bit canvases keep one.
  void TrackWrittenArea();
  const WrittenArea* written_area() const { return written_.get(); }
  void MarkWritten(const RectF& rect);

  // Fills the current path of `source` with the brush; the gradient runs between `from` and
  // `to` when they are given and differ, else over the path's extent.
  void FillPath(PathSource& source, const Brush& brush, const PointF* from, const PointF* to);
  // Fills the axis-aligned rectangle between (x0, y0) and (x1, y1) in surface coordinates
  // (the viewport origin and the half pixel already added, x0 < x1 and y0 < y1, as the
  // rasterizer would receive the outline of `DrawRect`) with a solid or gradient brush
  // (`from` and `to` as for `FillPath`), straight into the rows: each pixel gets the
  // coverage the rasterizer computes for that rectangle (the product of its horizontal and
  // vertical overlap in 1/256 pixel), cut to the clip box, and the colour `FillPath` gives
  // it, and is blended by the pixel writer. False, drawing nothing, for another brush or
  // a rectangle of another form (reversed or not finite).
  bool FillAlignedRect(double x0, double y0, double x1, double y1, const Brush& brush, const PointF* from,
                       const PointF* to);
  // Strokes a polyline of 2 points or a closed ring of 5 whose segments all run along the
  // axes (a line or `DrawRect`'s outline) with a solid pen, as `StrokePath` would: around
  // each vertex, in a square of whole pixels holding its caps and joins, the stroke is
  // rasterized with the rasterizer's clip box cut to that square; between the squares each
  // segment's body covers whole rows or columns and is filled as a rectangle. False, drawing
  // nothing, for another pen or shape, or segments too short for the squares to keep apart.
  bool StrokeAlignedPath(const PointF* points, int32_t n, const Pen& pen);
  // Strokes the path of `source` with the pen (solid or dashed, caps, joins, pattern).
  void StrokePath(PathSource& source, const Pen& pen);
  // Strokes the polyline `shape_source_` holds with a solid pen of one colour, as
  // `StrokePath` would, its outline going straight to the rasterizer (`PolylineStroke`).
  void StrokeSolidPolyline(const Pen& pen);

 protected:
  template <class... WriterArgs>
  AggCanvas(int32_t width, int32_t height, bool bottom_up, WriterArgs&... writer_args);

  // Points the rendering buffer at the pixel block: `first_row` is the canvas's row 0, and
  // `step` the signed distance from one canvas row to the next.
  void Attach(uint8_t* block, size_t stride, bool flip);
  void FillWhole(Colour colour);  // every pixel, no clip, no blending
  void ClearRect(Colour colour, const RectF& rect);  // pixels of rect inside the clip box
  // Writes the w x h block of `source` at (sx, sy) into (x, y), skipping pixels outside
  // either canvas: each source pixel blended with coverage 255, or copied raw.
  template <class SourceWriter>
  void CopyBlock(AggCanvas<SourceWriter>& source, int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w,
                 int32_t h, bool blend);
  void PixelFallback(Canvas& source, int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h);
  // Makes the font current at the given angle; false without a usable face.
  bool SelectFont(const Font& font, double angle);
  // Adds the dashes of the current path (`offset_`) with a pattern `period` pixels long, only
  // where they can show: the path is cut to the clip box (widened by `margin`), and each
  // piece starts at the pattern's phase at its distance along the path.
  void AddVisibleDashes(double period, double margin);
  // Dash patterns whose dashes along one path would outnumber this are cut to the clip box.
  static constexpr double kMaxDashesPerPath = 1 << 16;
  // Text up to this pixel size (and halo) is drawn through the shared glyph cache
  // (draw/glyph_cache.h); larger text is rasterised from outlines on every draw.
  static constexpr double kMaxCachedGlyphSize = 256;
  void DrawTextAt(const Font& font, const char16_t* text, int32_t count, double x, double y, uint32_t flags);

  struct FontLayer;
  std::unique_ptr<FontLayer> fonts_;        // the current selection
  // The last picture `DrawBitmapTransformed` drew, and the pixels under it once drawing it
  // again there changed none of them.
  struct RepeatedPicture;
  std::unique_ptr<RepeatedPicture> repeated_;
  std::unique_ptr<FontLayer> spare_fonts_;  // the one before, once a second font came

  int32_t width_;
  int32_t height_;
  bool bottom_up_;
  agg::rendering_buffer rows_;
  Writer writer_;
  agg::renderer_base<Writer> renderer_;
  // Clipping in double precision before the rasterizer's 24.8 fixed point: coordinates of
  // any size (a view deep inside a large polygon) stay exact inside the clip box. AGG's
  // scanlines, from cells summed in place rather than sorted.
  BandRasterizer rasterizer_;
  agg::scanline_u8 scanline_;
  // Solid fills and strokes: runs of one coverage stay one span (the insides of shapes are
  // written as runs, not pixel by pixel).
  agg::scanline_p8 solid_scanline_;
  ShapePathSource shape_source_;
  struct StoredVertex {
    double x = 0, y = 0;
    unsigned cmd = 0;
  };
  std::vector<StoredVertex> stroke_outline_;  // `StrokeAlignedPath`'s outline, kept for its capacity
  OffsetPathAdaptor offset_;
  agg::conv_stroke<OffsetPathAdaptor> solid_stroke_;
  PolylineStroke<decltype(rasterizer_)> polyline_stroke_;
  agg::conv_dash<OffsetPathAdaptor> dash_;
  agg::conv_stroke<agg::conv_dash<OffsetPathAdaptor>> dash_stroke_;
  std::unique_ptr<WrittenArea> written_;
  RectF clip_rect_;
  PolygonBandIndex clip_index_;
  bool clip_active_ = false;
  PointF origin_{0, 0};
  PointF brush_origin_{0, 0};

  template <class>
  friend class AggCanvas;
};

class BitmapCanvas final : public AggCanvas<PixelWriter32> {
 public:
  BitmapCanvas(float width, float height, bool bottom_up);
  // Draws into the pixels of `bitmap` (a 32-bit picture, not owned), row 0 its first stored row.
  explicit BitmapCanvas(Bitmap& bitmap);

  void* QueryType(int32_t id) override;
  void Clear(const Colour& colour, const RectF* rect) override;
  Canvas* CreateCompatible(float width, float height) override;
  void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) override;
  Bitmap* GetBitmap() override { return &surface_.bitmap; }

 private:
  BitmapSurface surface_;
};

class Dib32Canvas final : public AggCanvas<PixelWriter32> {
 public:
  // The pixels start transparent white; without `fill` they are left as the memory came, for
  // an owner that clears the canvas before anything reads it (and a large block's pages are
  // filled by that first clear, on the thread that makes it).
  Dib32Canvas(float width, float height, bool bottom_up, bool fill = true);
  // Draws into `surface`, a 32-bit surface it does not own (the caller keeps it alive while
  // the canvas lives): canvas row 0 is the surface's top row, and the pixels stay as they
  // are. Throws std::invalid_argument for a surface of another layout.
  explicit Dib32Canvas(platform::MemorySurface& surface);

  void* QueryType(int32_t id) override;
  void Clear(const Colour& colour, const RectF* rect) override;
  Canvas* CreateCompatible(float width, float height) override;
  void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) override;
  Bitmap* GetBitmap() override { return &device_.bitmap; }
  platform::MemorySurface& surface() { return *memory_; }

  // Until `DrawOwnSurface`, draws into `target` (a 32-bit surface the caller keeps alive and
  // leaves alone meanwhile) instead of its own pixels: canvas pixel (0, 0) is the target's
  // pixel (x, y), and the canvas is w x h pixels, cut to its own size and to the target from
  // (x, y). The clip is reset, and again on the way back; the own pixels stay as they were.
  // Refused (false, nothing changed) for a canvas that runs bottom-up or keeps its written
  // area, a target of another layout or an empty block.
  bool DrawIntoSurface(platform::MemorySurface& target, int32_t x, int32_t y, int32_t w, int32_t h);
  void DrawOwnSurface();

 private:
  std::unique_ptr<platform::MemorySurface> owned_;  // null when drawing into the caller's surface
  platform::MemorySurface* memory_;
  DeviceSurface device_;
  bool elsewhere_ = false;
};

// The two RGB565 canvases share their surface and blits.
template <class Writer>
class Dib565CanvasBase : public AggCanvas<Writer> {
 public:
  void Clear(const Colour& colour, const RectF* rect) override;
  void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) override;
  Bitmap* GetBitmap() override { return &device_.bitmap; }
  platform::MemorySurface& surface() { return *memory_; }

 protected:
  template <class... WriterArgs>
  Dib565CanvasBase(float width, float height, bool bottom_up, WriterArgs&... writer_args);
  virtual void ClearAlpha(uint8_t, const RectF*) {}

  std::unique_ptr<platform::MemorySurface> memory_;
  DeviceSurface device_;
};

class Dib565Canvas final : public Dib565CanvasBase<PixelWriter565> {
 public:
  Dib565Canvas(float width, float height, bool bottom_up);
  void* QueryType(int32_t id) override;
  Canvas* CreateCompatible(float width, float height) override;
};

class Dib565AlphaCanvas final : public Dib565CanvasBase<PixelWriter565Alpha> {
 public:
  Dib565AlphaCanvas(float width, float height, bool bottom_up);
  void* QueryType(int32_t id) override;
  Canvas* CreateCompatible(float width, float height) override;
  // The alpha byte of canvas pixel (x, y).
  uint8_t Alpha(int32_t x, int32_t y) { return alpha_rows_.row_ptr(y)[x]; }

 private:
  void ClearAlpha(uint8_t alpha, const RectF* rect) override;
  agg::rendering_buffer alpha_rows_;
  std::vector<uint8_t> alpha_plane_;
};

// A new 32-bit picture of trunc(w sx) x trunc(h sy) pixels (owned by the caller) holding
// `bitmap` scaled and, beyond 1e-5 degrees, turned by `angle` about its centre; pixels
// mapping outside the source stay zero. Null unless the picture is 32-bit, for negative
// sizes, and for results beyond 2^26 pixels.
Bitmap* scale_rotate_bitmap(const Bitmap& bitmap, double scale_x, double scale_y, double angle);

// `TrackWrittenArea` of a 32-bit raster canvas; nothing for any other canvas.
void track_written_area(Canvas* canvas);

// The raster canvas that matches the screen: a `Dib32Canvas` unless the screen has 16 bits
// per pixel; for RGB565 a `Dib565AlphaCanvas` (with_alpha) or a `Dib565Canvas`; null for any
// other 16-bit layout. The screen's layout comes from `platform::screen_pixel_layout`.
Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha);
// The same; without `fill`, a 32-bit canvas's pixels are left unset (see `Dib32Canvas`).
Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha, bool fill);
