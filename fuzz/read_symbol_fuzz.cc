// Reading a symbol reference from arbitrary bytes ends in a symbol, in null, or in a clean
// GisException. A symbol that was read writes bytes that read back and write the same bytes
// again, and it draws a line, a polygon and a point on a small raster canvas and flushes
// without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "core/shape.h"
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

void draw(Symbol& symbol) {
  BitmapCanvas canvas(48, 48, true);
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

  draw(*symbol);
  return 0;
}
