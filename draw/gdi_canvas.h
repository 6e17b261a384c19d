// `GdiCanvas`: the `Canvas` interface over a device context (platform/device_context.h):
// a window's, a memory one or a printer's. It draws without anti-aliasing through the
// context's pens, brushes, fonts and clip region, is the blit source and target of DC-based
// code (dialogs, widgets, printing), draws text with a halo through path capture, and draws
// no pictures and no text along lines.
//
// Type id 4023; `QueryType` answers 4022 and 4023 with the canvas and 4033 with its
// `DeviceSurface`, whose surface is the context's.
//
// Pens, brushes and fonts are handed to the context lazily: a record is turned into a
// context object only when a different record (by address; for fonts also a different angle)
// comes than last time, so a record changed in place keeps drawing with its old object until
// `BeginDraw` or another record intervenes. Coordinates are truncated to whole pixels.
#pragma once

#include <memory>

#include "core/canvas.h"
#include "draw/agg_canvas.h"
#include "draw/draw_records.h"
#include "platform/device_context.h"

class GdiCanvas final : public Canvas {
 public:
  // Draws on `dc`, which the caller keeps alive and releases.
  explicit GdiCanvas(platform::DeviceContext& dc);
  // Draws on `dc` and deletes it with the canvas.
  explicit GdiCanvas(std::unique_ptr<platform::DeviceContext> dc);
  ~GdiCanvas() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kGdiCanvas; }
  platform::DeviceContext& dc() { return *dc_; }

  // Where `DrawCanvas` would copy a block onto `target` as it is: the context's 32-bit
  // surface, the surface pixel that takes the block's top-left pixel (`corner`) and the part
  // of the surface the copy writes (`written`: inside the surface and the clip rectangle,
  // possibly empty). Null when the copy is not a plain one: a context other than the
  // software one, no surface, another layout or clip polygons. A caller that draws those
  // pixels itself leaves what the copy would have left.
  platform::MemorySurface* CopyDestination(const RectF& target, platform::DcPoint* corner, platform::DcRect* written);

  int32_t GetDeviceKind() override;
  void BeginDraw() override;
  void EndDraw() override;

  RectF GetClipRect() override;
  void SetClipRect(const RectF& rect) override;
  void SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) override;
  void ResetClip() override;

  void Clear(const Colour& colour, const RectF* rect) override;
  Canvas* CreateCompatible(float width, float height) override;
  void DrawCanvas(Canvas* source, const PointF& source_origin, const RectF& target, bool blend) override;

  void DrawPoint(const Pen* pen, const Brush* brush, float x, float y) override;
  void SetPixel(float x, float y, const Colour& colour) override;
  void DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) override;
  void DrawPolyline(const Pen* pen, const PointF* points, int32_t n) override;
  void DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& rect, float radius) override;
  void DrawRect(const Pen* pen, const Brush* brush, const RectF& rect) override;
  void DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) override;
  void DrawPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n) override;
  void DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                       int32_t rings) override;

  void MeasureText(const Font& font, const char16_t* text, int32_t count, float* width, float* height,
                   float* ascent) override;
  void GetFontMetrics(const Font& font, float* height, float* ascent, float* size) override;
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor,
                uint32_t flags) override;
  void DrawTextAlongLine(const Font&, const char16_t*, int32_t, const PointF*, int32_t) override {}
  void DrawBitmap(const Bitmap*, const RectF&, bool, uint8_t) override {}
  void DrawBitmapTransformed(const Bitmap*, const PointF&, double, bool, uint8_t, double, double, bool,
                             bool) override {}

  // The context's pixel with alpha 255.
  Colour GetPixel(float x, float y) override;
  PointF GetViewportOrg() override;
  void SetViewportOrg(const PointF& origin) override;
  PointF GetBrushOrg() override;
  void SetBrushOrg(const PointF& origin) override;
  // An empty 32-bit record: the canvas has no picture of its own.
  Bitmap* GetBitmap() override { return &bitmap_; }
  Bitmap* GetTargetBitmap() override { return &bitmap_; }

 private:
  void SelectPen(const Pen* pen);
  void SelectBrush(const Brush* brush);
  void SelectFont(const Font& font);
  void TextLine(const Font& font, std::u16string_view line, float x, float y, uint32_t flags);

  std::unique_ptr<platform::DeviceContext> owned_dc_;
  platform::DeviceContext* dc_;
  DeviceSurface device_;

  // The records last handed over (compared by address) and the font's angle then.
  const Pen* last_pen_ = nullptr;
  const Brush* last_brush_ = nullptr;
  const Font* last_font_ = nullptr;
  double last_angle_ = 0;
  int32_t saved_level_ = 0;
  Bitmap bitmap_;

  // The objects this canvas made and selected, and those the context had before.
  platform::PenHandle pen_, earlier_pen_;
  platform::BrushHandle brush_, earlier_brush_;
  platform::FontHandle font_, earlier_font_;
};
