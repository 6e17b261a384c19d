// A device context that draws nothing and logs every drawing call with the state it would
// draw with, one text line per call, for tests of code that draws through device contexts
// (the GDI canvas, later widgets and printing). Text is measured as `advance` pixels per
// unit; the metrics are `metrics`.
//
// Line forms:
//   LineTo (0,0)-(10,5) pen{style,width,colour}
//   Polyline (0,0)(10,0) pen{...}           Polygon (..).. pen{...} brush{style,colour} fill=1
//   PolyPolygon [3,4] (..).. pen{...} brush{...} fill=1
//   Rectangle (l,t,r,b) pen{...} brush{...}  Ellipse (l,t,r,b) pen{...} brush{...}
//   FillRect (l,t,r,b) brush{...}            SetPixel (x,y) 0xbbggrr
//   TextOut (x,y) "text" font{height,escapement,orientation,weight,italic,underline,charset,face}
//       align=N bk=mode,0xbbggrr colour=0xbbggrr path=0|1
//   StrokePath pen{...} vertices=N
//   BitBlt (x,y) WxH from (sx,sy)            DrawDib (x,y) WxH from (sx,sy) dib{w,h,bpp}
// Coordinates are logged as given (logical); the viewport origin is logged as origin=(x,y)
// when it is not (0,0). Colours are hexadecimal COLORREF values.
#pragma once

#include <string>
#include <vector>

#include "platform/device_context.h"

class RecordingDeviceContext : public platform::DeviceContext {
 public:
  RecordingDeviceContext(int32_t width = 1024, int32_t height = 768,
                         platform::DeviceTechnology technology = platform::DeviceTechnology::kRasterDisplay);

  std::vector<std::string> calls;
  int32_t advance = 6;
  platform::TextMetrics metrics{15, 12, 3};
  bool clip_box_fails = false;  // GetClipBox answers -1

  int32_t GetClipBox(platform::DcRect* box) const override;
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
  platform::TextMetrics GetTextMetrics() override { return metrics; }
  platform::DcRect MeasureText(std::u16string_view text) override;
  void TextOut(int32_t x, int32_t y, std::u16string_view text) override;
  void BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const platform::MemorySurface& source, int32_t sx,
              int32_t sy) override;
  void DrawDib(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
               const platform::DibDescription& description, const uint8_t* bits) override;
  std::unique_ptr<platform::DeviceContext> CreateCompatible(int32_t width, int32_t height) override;

 private:
  void Log(std::string line);
  std::string PenText() const;
  std::string BrushText() const;
};
