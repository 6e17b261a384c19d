/*
 * Converts one raster tile at a time into a 32-bit bitmap and places it on the canvas, and stores
 * the opacity used for that. DrawTile first rejects tiles it cannot read, then fills the bitmap,
 * then derives centre and scale from the tile's extent and the view. The bitmap outlives the call,
 * so two calls on one renderer must not overlap.
 */
#include "map/raster_renderer.h"

#include <cstdlib>
#include <cstring>

#include "draw/display_transform.h"
#include "draw/pixel_writers.h"
#include "geodata/geodatabase.h"

void* RasterRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kRasterRenderer || id == type_ids::kStreamSerialize) return this;
  return nullptr;
}

void* RasterRGBRenderer::QueryType(int32_t id) {
  if (id == map_type_ids::kRasterRGBRenderer) return this;
  // Ids not matched here fall through to the base class, which answers for the general renderer
  // and for serialization.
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
  // Widened before multiplying: 50000 x 50000 is 2500000000, more than an int32_t holds.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const sunvex::blob_t& samples = raster->pixels();
  const sunvex::blob_t& mask = raster->mask_r();
  const bool has_mask = mask.size() != 0;
  // The expansion below gets only a pixel count, so both buffer lengths are settled here; a 256 x
  // 256 tile needs 196608 sample bytes and, if masked, 65536 mask bytes.
  if (samples.size() != pixels * 3 || (has_mask && mask.size() != pixels)) return;

  if (bitmap_ == nullptr || bitmap_->width != width || bitmap_->height != height) {
    auto made = std::make_unique<Bitmap>();
    made->width = width;
    made->height = height;
    made->format = kBitmap32;
    made->pixels = static_cast<uint8_t*>(std::malloc(pixels * 4));
    if (made->pixels == nullptr) return;
    made->owns = 1;
    // Replaced only after the allocation succeeded, so a failure keeps the previous bitmap with
    // its matching size.
    bitmap_ = std::move(made);
  }
  pixel_formula::expand_samples_row32(samples.data(), has_mask ? mask.data() : nullptr, bitmap_->pixels, pixels);

  const DisplayTransform& t = *ctx.transformation;
  const RectF device = t.MapRectToDevice(*rect);
  const PointF centre{(device.x0 + device.x1) / 2, (device.y0 + device.y1) / 2};
  // Device pixels per tile pixel: an extent 512 map units wide at resolution 4 covers 128 device
  // pixels, so 256 tile pixels give 0.5.
  const double scale_x = (rect->xmax - rect->xmin) / t.resolution / width;
  const double scale_y = (rect->ymax - rect->ymin) / t.resolution / height;
  // On whole pixels, with the samples beyond the tile's edge clamped to it: a pixel on the
  // edge two neighbouring tiles share is taken by at least one of them, so no pixel of the
  // background shows between them, whatever the zoom, pan or rotation.
  ctx.canvas->DrawBitmapTransformed(bitmap_.get(), centre, -t.rotation, true, opacity_, scale_x, scale_y, false,
                                    true);
}
