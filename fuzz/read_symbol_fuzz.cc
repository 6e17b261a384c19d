// Reading a symbol reference from arbitrary bytes ends in a symbol, in null, or in a clean
// GisException. A symbol that was read writes bytes that read back and write the same bytes
// again, and it draws a line, a polygon and a point and flushes without crashing or hanging,
// twice: on a canvas that only checks what it is given (finite coordinates, sane counts), so
// the symbols' own arithmetic and loops run alone, and on a small real raster canvas, so the
// rasterizer, text, pictures and dashes run too (hangs and blow-ups show under -timeout and
// -rss_limit_mb).
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "core/canvas.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/symbol_archive.h"

namespace {

std::vector<uint8_t> write(Symbol* symbol) {
  MemoryArchive archive;
  write_symbol_ref(symbol, archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

sunvex::shp_t polyline(bool polygon) {
  const double xy[] = {2, 2, 40, 5, 30, 40, 2, 2};
  sunvex::shp_t s;
  s.create(polygon ? 5 : 3, 4, 1, 0);
  s.set_points(xy);
  s.update_extent();
  return s;
}

// Accepts every drawing call and aborts on coordinates that are not finite numbers.
class CheckingCanvas final : public Canvas {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kCanvas ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kCanvas; }
  int32_t GetDeviceKind() override { return kDeviceScreen; }
  void BeginDraw() override {}
  void EndDraw() override {}
  RectF GetClipRect() override { return clip_; }
  void SetClipRect(const RectF& rect) override { clip_ = rect; }
  void SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) override { rings_(points, counts, rings); }
  void ResetClip() override { clip_ = {0, 0, 48, 48}; }
  void Clear(const Colour&, const RectF*) override {}
  Canvas* CreateCompatible(float, float) override { return nullptr; }
  void DrawCanvas(Canvas*, const PointF&, const RectF&, bool) override {}
  void DrawPoint(const Pen*, const Brush*, float x, float y) override { check(x, y); }
  void SetPixel(float x, float y, const Colour&) override { check(x, y); }
  void DrawLine(const Pen*, float x0, float y0, float x1, float y1) override {
    check(x0, y0);
    check(x1, y1);
  }
  void DrawPolyline(const Pen* pen, const PointF* points, int32_t n) override { many(points, n); }
  void DrawRoundRect(const Pen*, const Brush*, const RectF& r, float) override { rect(r); }
  void DrawRect(const Pen*, const Brush*, const RectF& r) override { rect(r); }
  void DrawEllipse(const Pen*, const Brush*, float x0, float y0, float x1, float y1) override { rect({x0, y0, x1, y1}); }
  void DrawPolygon(const Pen*, const Brush*, const PointF* points, int32_t n) override { many(points, n); }
  void DrawPolyPolygon(const Pen*, const Brush*, const PointF* points, const int32_t* counts, int32_t rings) override {
    rings_(points, counts, rings);
  }
  void MeasureText(const Font& font, const char16_t*, int32_t count, float* width, float* height, float* ascent) override {
    if (width) *width = font.size * static_cast<float>(count);
    if (height) *height = font.size;
    if (ascent) *ascent = font.size * 0.8f;
  }
  void GetFontMetrics(const Font& font, float* height, float* ascent, float* size) override {
    if (height) *height = font.size;
    if (ascent) *ascent = font.size * 0.8f;
    if (size) *size = font.size;
  }
  void DrawText(const Font&, const char16_t*, int32_t, const PointF& anchor, uint32_t) override { check(anchor.x, anchor.y); }
  void DrawTextAlongLine(const Font&, const char16_t*, int32_t, const PointF* points, int32_t n) override { many(points, n); }
  void DrawBitmap(const Bitmap*, const RectF& target, bool, uint8_t) override { rect(target); }
  void DrawBitmapTransformed(const Bitmap*, const PointF& centre, double angle, bool, uint8_t, double sx, double sy, bool,
                             bool) override {
    check(centre.x, centre.y);
    if (!std::isfinite(angle) || !std::isfinite(sx) || !std::isfinite(sy)) std::abort();
  }
  Colour GetPixel(float, float) override { return 0; }
  PointF GetViewportOrg() override { return {0, 0}; }
  void SetViewportOrg(const PointF&) override {}
  PointF GetBrushOrg() override { return {3, 5}; }
  void SetBrushOrg(const PointF&) override {}
  Bitmap* GetBitmap() override { return nullptr; }
  Bitmap* GetTargetBitmap() override { return nullptr; }

 private:
  static void check(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) std::abort();
  }
  static void many(const PointF* p, int32_t n) {
    if (n < 0) std::abort();
    for (int32_t i = 0; i < n; ++i) check(p[i].x, p[i].y);
  }
  static void rect(const RectF& r) {
    check(r.x0, r.y0);
    check(r.x1, r.y1);
  }
  static void rings_(const PointF* p, const int32_t* counts, int32_t rings) {
    for (int32_t i = 0; i < rings; ++i) {
      many(p, counts[i]);
      p += counts[i];
    }
  }
  RectF clip_{0, 0, 48, 48};
};

void draw(Symbol& symbol, Canvas& canvas) {
  DisplayTransform transform({0, 0, 48, 48}, 1, 96, 96);
  transform.SetCentreAndScale(24, 24, 0);
  DrawContext ctx{&canvas, &transform};
  symbol.Draw(ctx, polyline(false));
  symbol.Draw(ctx, polyline(true));
  symbol.Draw(ctx, sunvex::make_point_shape(20, 20));
  DrawProgress progress;
  symbol.Flush(ctx, &progress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Symbol> symbol;
  try {
    MemoryArchive archive(sunvex::blob_t(data, size));
    symbol = read_symbol(archive);
  } catch (const Pexlor::GisException&) {
    return 0;
  }
  if (symbol == nullptr) return 0;

  const std::vector<uint8_t> first = write(symbol.get());
  MemoryArchive again(sunvex::blob_t(first.data(), first.size()));
  std::unique_ptr<Symbol> back = read_symbol(again);
  if (back == nullptr || again.Tell() != first.size()) std::abort();
  if (write(back.get()) != first) std::abort();

  CheckingCanvas checking;
  draw(*symbol, checking);
  BitmapCanvas raster(48, 48, false);
  draw(*symbol, raster);
  return 0;
}
