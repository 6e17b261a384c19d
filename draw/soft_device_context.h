// `SoftDeviceContext`: the device context that renders into a memory surface (32-bit or
// RGB565) with AGG's rasterizer and the raster canvases' pixel writers.
//
// - Shapes are drawn without anti-aliasing (a pixel is covered when half of it lies in the
//   shape). Fills cover the device area [left, right) x [top, bottom), so their right and
//   bottom edges are exclusive; outlines run through pixel centres with the pen's width:
//   a rectangle's and an ellipse's inside the area, a polygon's through its points. Lines
//   cover their first point and stop short of their last. Dashed styles apply to pens one
//   pixel wide; wider pens draw solid.
// - Text comes from the same font file lookup and FreeType engine as the raster canvases
//   (draw/outline_font.h), anti-aliased, turned counter-clockwise by the escapement. The
//   metrics are the face's ascent and descent rounded up; a positive font height is a cell
//   height (ascent + descent), a negative one the character (em) height.
// - Between BeginPath and EndPath, text outlines go into the path; StrokePath draws the path
//   anti-aliased with the selected pen (round joins and caps).
// - Every operation is clipped to the surface and the clip region.
//
// A window's device context is one over the window's back buffer; a printer's is one over a
// page-sized surface with the printer technology.
#pragma once

#include <memory>

#include "platform/device_context.h"

class SoftDeviceContext final : public platform::DeviceContext {
 public:
  // Draws into `surface`, which the caller keeps alive. The capabilities report the
  // surface's size.
  explicit SoftDeviceContext(platform::MemorySurface& surface,
                             platform::DeviceTechnology technology = platform::DeviceTechnology::kRasterDisplay);
  // Draws into a surface of its own: width x height pixels in `layout`.
  SoftDeviceContext(int32_t width, int32_t height, platform::PixelLayout layout,
                    platform::DeviceTechnology technology = platform::DeviceTechnology::kRasterDisplay);
  ~SoftDeviceContext() override;

  void StrokePath() override;
  void LineTo(int32_t x, int32_t y) override;
  void Polyline(std::span<const platform::DcPoint> points) override;
  void Polygon(std::span<const platform::DcPoint> points) override;
  void PolyPolygon(std::span<const platform::DcPoint> points, std::span<const int32_t> counts) override;
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void FillRect(const platform::DcRect& rect, const platform::DcBrush& brush) override;
  platform::ColourRef SetPixel(int32_t x, int32_t y, platform::ColourRef colour) override;
  platform::ColourRef GetPixel(int32_t x, int32_t y) const override;
  platform::TextMetrics GetTextMetrics() override;
  platform::DcRect MeasureText(std::u16string_view text) override;
  void TextOut(int32_t x, int32_t y, std::u16string_view text) override;
  void BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const platform::MemorySurface& source, int32_t sx,
              int32_t sy) override;
  void DrawDib(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
               const platform::DibDescription& description, const uint8_t* bits) override;
  std::unique_ptr<platform::DeviceContext> CreateCompatible(int32_t width, int32_t height) override;

 private:
  struct Impl;
  std::unique_ptr<platform::MemorySurface> owned_;
  std::unique_ptr<Impl> impl_;
};
