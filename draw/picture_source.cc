/*
 * Derives the 32-bit picture that is drawn from a stored one, within a byte budget shared by the
 * process. `Prepare` converts, recolours and scales in that order and keeps the result; setters
 * and reading discard it through `DropPrepared`, which also returns its charge. A 32-bit source at
 * scale 1 is its own prepared picture and is charged nothing, so comparing the two pointers tells
 * whether the prepared one is owned.
 */
#include "draw/picture_source.h"

#include <atomic>
#include <cmath>

#include "core/archive.h"
#include "core/picture_helpers.h"
#include "core/point_rect.h"
#include "draw/agg_canvas.h"
#include "draw/draw_records.h"
#include "draw/symbol_archive.h"

namespace {

std::atomic<uint64_t> picture_bytes_in_use{0};

}  // namespace

uint64_t symbol_picture_bytes_in_use() { return picture_bytes_in_use.load(std::memory_order_relaxed); }

PictureCharge& PictureCharge::operator=(PictureCharge&& other) noexcept {
  // Assigning to itself would otherwise give the bytes back while their picture is still held.
  if (this != &other) {
    Release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

bool PictureCharge::Take(double width, double height) {
  Release();
  const double most = double(kMaxSymbolPicturePixels);
  // The negated test also refuses NaN. 2048 x 2048 is exactly the limit and takes 16 MB; 2049 x
  // 2048 is refused.
  if (!(width >= 0 && height >= 0 && width <= most && height <= most) || width * height > most) return false;
  const uint64_t bytes = 4 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t used = picture_bytes_in_use.load(std::memory_order_relaxed);
  do {
    // The total never passes the budget, so the subtraction cannot wrap. A failed exchange reloads
    // `used`, and the test runs again on the new total.
    if (bytes > kSymbolPictureBudgetBytes - used) return false;
  } while (!picture_bytes_in_use.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  bytes_ = bytes;
  return true;
}

void PictureCharge::Release() {
  if (bytes_ != 0) picture_bytes_in_use.fetch_sub(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
}

void PictureSource::DropPrepared() {
  if (prepared_ != nullptr && prepared_ != picture_.get()) delete prepared_;
  prepared_ = nullptr;
  charge_.Release();
}

void PictureSource::SetPicture(std::unique_ptr<Bitmap> picture) {
  // Must come before the source changes: a prepared pointer to the old source would no longer
  // match `picture_` and would be deleted a second time.
  DropPrepared();
  picture_ = std::move(picture);
}

void PictureSource::SetForegroundColor(Colour c) {
  DropPrepared();
  foreground_ = c;
}

void PictureSource::SetTransparentColor(Colour c) {
  DropPrepared();
  transparent_ = c;
}

void PictureSource::SetScaleX(double s) {
  DropPrepared();
  scale_x_ = s;
}

void PictureSource::SetScaleY(double s) {
  DropPrepared();
  scale_y_ = s;
}

Bitmap* picture_to_32(const Bitmap& source) {
  if (source.width <= 0 || source.height <= 0) return nullptr;  // nothing to show
  auto* out = new Bitmap;
  if (!sunvex::alloc_raster(out, source.width, source.height, kBitmap32) || !copy_image_to_argb32(*out, source)) {
    delete out;
    return nullptr;
  }
  return out;
}

void replace_transparent_colour(Bitmap& picture, Colour transparent, Colour replacement) {
  if (picture.format != kBitmap32 || picture.pixels == nullptr || picture.width <= 0) return;
  const size_t stride = picture.Stride();
  for (int32_t y = 0; y < picture.height; ++y) {
    uint8_t* px = picture.pixels + stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < picture.width; ++x, px += 4) {
      // Bytes lie blue, green, red, alpha; the pixel's own alpha is not compared.
      if (px[0] != colour_blue(transparent) || px[1] != colour_green(transparent) || px[2] != colour_red(transparent)) {
        continue;
      }
      if (colour_alpha(replacement) == 0) {
        px[3] = 0;
      } else {
        px[0] = colour_blue(replacement);
        px[1] = colour_green(replacement);
        px[2] = colour_red(replacement);
        px[3] = colour_alpha(replacement);
      }
    }
  }
}

const Bitmap* PictureSource::Prepare(Colour colour) {
  if (prepared_ != nullptr) return prepared_;
  if (picture_ == nullptr) return nullptr;
  Bitmap& source = *picture_;
  if (source.format == kBitmap32) {
    prepared_ = &source;
  } else {
    if (source.format == kBitmap1 && source.palette != nullptr) {
      // The conversion below reads these entries, so they are set first. Clearing `transparent_`
      // keeps the replacement step from touching the two colours.
      source.palette[0] = colour;
      source.palette[1] = foreground_;
      transparent_ = 0;
    }
    // Charged before the copy is allocated; on failure `prepared_` stays null, so the next call
    // tries again.
    if (!charge_.Take(source.width, source.height)) return nullptr;
    prepared_ = picture_to_32(source);
    if (prepared_ == nullptr) {
      charge_.Release();
      return nullptr;
    }
  }
  if (colour_alpha(transparent_) != 0) replace_transparent_colour(*prepared_, transparent_, foreground_);
  if (!near_equal_1e5(scale_x_, 1) || !near_equal_1e5(scale_y_, 1)) {
    // A scaled copy that the budget cannot hold leaves the picture at its own size.
    PictureCharge scaled_charge;
    // Both charges are held while both pictures exist. Sizes are cut to whole pixels: 15 wide at
    // 0.5 counts as 7.
    if (scaled_charge.Take(std::trunc(prepared_->width * scale_x_), std::trunc(prepared_->height * scale_y_))) {
      if (Bitmap* scaled = scale_rotate_bitmap(*prepared_, scale_x_, scale_y_, 0)) {
        // Only now is the unscaled picture no longer read. Dropping it releases `charge_`, so the
        // new charge moves in afterwards.
        DropPrepared();
        prepared_ = scaled;
        charge_ = std::move(scaled_charge);
      }
    }
  }
  return prepared_;
}

void PictureSource::WriteFields(Archive& archive) const {
  archive_write_bool(archive, picture_ != nullptr);
  if (picture_ != nullptr) write_bitmap_chunk(archive, *picture_);
  archive_write_u32(archive, foreground_);
  archive_write_u32(archive, transparent_);
  archive_write_double(archive, scale_x_);
  archive_write_double(archive, scale_y_);
}

void PictureSource::Write(Archive& archive) const {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  WriteFields(archive);
  end_chunk_write(chunk);
}

void PictureSource::ReadFields(Archive& archive, bool with_scale) {
  DropPrepared();
  picture_.reset();
  if (archive_read_bool(archive)) picture_ = read_bitmap_chunk(archive);
  foreground_ = archive_read_u32(archive);
  transparent_ = archive_read_u32(archive);
  // Without stored scales, the current ones stay as they are.
  if (with_scale) {
    scale_x_ = archive_read_finite(archive);
    scale_y_ = archive_read_finite(archive);
  }
}

void PictureSource::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  ReadFields(archive, true);
  end_chunk_read(chunk);
}
