#include "map/raster_renderer.h"

#include <cstdlib>
#include <cstring>

#include "draw/display_transform.h"
#include "geodata/geodatabase.h"

namespace {

// A tile's samples (three 8-bit bands per pixel) as 32-bit pixels: the three bytes in their
// order, then the mask's byte, or 255 without a mask. Four pixels are three whole words in
// (and a word of four mask bytes) and four out.
void expand_samples(const uint8_t* from, const uint8_t* mask, uint8_t* to, size_t pixels) {
  const auto four = [](const uint8_t* in, uint32_t alphas, uint8_t* out) {
    uint32_t w0, w1, w2;
    std::memcpy(&w0, in, 4);
    std::memcpy(&w1, in + 4, 4);
    std::memcpy(&w2, in + 8, 4);
    const uint32_t o0 = (w0 & 0xFFFFFFu) | (alphas << 24);
    const uint32_t o1 = (((w0 >> 24) | (w1 << 8)) & 0xFFFFFFu) | ((alphas & 0xFF00u) << 16);
    const uint32_t o2 = (((w1 >> 16) | (w2 << 16)) & 0xFFFFFFu) | ((alphas & 0xFF0000u) << 8);
    const uint32_t o3 = (w2 >> 8) | (alphas & 0xFF000000u);
    const uint64_t low = o0 | (uint64_t{o1} << 32), high = o2 | (uint64_t{o3} << 32);
    std::memcpy(out, &low, 8);
    std::memcpy(out + 8, &high, 8);
  };
  size_t i = 0;
  if (mask != nullptr) {
    for (; i + 4 <= pixels; i += 4) {
      uint32_t alphas;
      std::memcpy(&alphas, mask + i, 4);
      four(from + 3 * i, alphas, to + 4 * i);
    }
  } else {
    for (; i + 4 <= pixels; i += 4) four(from + 3 * i, 0xFFFFFFFFu, to + 4 * i);
  }
  for (; i < pixels; ++i) {
    to[4 * i] = from[3 * i];
    to[4 * i + 1] = from[3 * i + 1];
    to[4 * i + 2] = from[3 * i + 2];
    to[4 * i + 3] = mask != nullptr ? mask[i] : 255;
  }
}

}  // namespace

void* RasterRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kRasterRenderer || id == type_ids::kStreamSerialize) return this;
  return nullptr;
}

void* RasterRGBRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kRasterRGBRenderer) return this;
  return RasterRenderer::QueryType(id);
}

void RasterRGBRenderer::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u8(archive, opacity_);
  end_chunk_write(chunk);
}

void RasterRGBRenderer::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  opacity_ = archive_read_u8(archive);
  end_chunk_read(chunk);
}

void RasterRGBRenderer::DrawTile(Pexlor::GeoDatabase::RasterTileCursor& cursor, DrawContext& ctx) {
  if (ctx.canvas == nullptr || ctx.transformation == nullptr) return;
  const qzd::raster_record_t* raster = cursor.Raster();
  const sunvex::bbox_t* rect = cursor.TileExtent();
  if (raster == nullptr || rect == nullptr) return;
  if (raster->kind() != 1 || raster->bands() != 3 || raster->bits() != 24) return;
  const int32_t width = raster->width(), height = raster->height();
  if (width <= 0 || height <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const sunvex::blob_t& samples = raster->pixels();
  const sunvex::blob_t& mask = raster->mask_r();
  const bool has_mask = mask.size() != 0;
  if (samples.size() != pixels * 3 || (has_mask && mask.size() != pixels)) return;

  if (bitmap_ == nullptr || bitmap_->width != width || bitmap_->height != height) {
    auto made = std::make_unique<Bitmap>();
    made->width = width;
    made->height = height;
    made->format = kBitmap32;
    made->pixels = static_cast<uint8_t*>(std::malloc(pixels * 4));
    if (made->pixels == nullptr) return;
    made->owns = 1;
    bitmap_ = std::move(made);
  }
  expand_samples(samples.data(), has_mask ? mask.data() : nullptr, bitmap_->pixels, pixels);

  const DisplayTransform& t = *ctx.transformation;
  const RectF device = t.MapRectToDevice(*rect);
  const PointF centre{(device.x0 + device.x1) / 2, (device.y0 + device.y1) / 2};
  const double scale_x = (rect->xmax - rect->xmin) / t.resolution / width;
  const double scale_y = (rect->ymax - rect->ymin) / t.resolution / height;
  // On whole pixels, with the samples beyond the tile's edge clamped to it: a pixel on the
  // edge two neighbouring tiles share is taken by at least one of them, so no pixel of the
  // background shows between them, whatever the zoom, pan or rotation.
  ctx.canvas->DrawBitmapTransformed(bitmap_.get(), centre, -t.rotation, true, opacity_, scale_x, scale_y, false,
                                    true);
}
