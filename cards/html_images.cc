/*
 * Decodes the pictures of an HTML document and keeps them by URL within a fixed budget of pixel
 * bytes. Add tells a PNG by its signature and checks the stated size before decoding; other bytes
 * go to decode_jpeg, which runs libjpeg behind a setjmp so that a library error becomes a false
 * return. What succeeds is brought to 32 bits, charged to `used_` and stored. A failed picture
 * leaves a null entry, so Known answers true while Find gives null.
 */
#include "cards/html_images.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Pixels as `Bitmap` owns them (the C heap).
uint8_t* allocate_pixels(size_t bytes) {
  // malloc may return null for zero bytes, which would read as a failure here, so an empty picture
  // still asks for one byte.
  auto* p = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// `manager` must stay the first member: libjpeg holds only its address, and jpeg_fail casts that
// back to the whole struct to reach `jump`.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires this hook not to return; the jump lands in jpeg_guarded, whose frame is still
// live while jpeg_steps runs.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

// Takes the place of libjpeg's message hook, so warnings about damaged data print nothing and do
// not fail the decoding.
void jpeg_quiet(j_common_ptr, int) {}

// The picture size a PNG's header states (IHDR), or false.
bool png_size(const uint8_t* bytes, size_t size, uint32_t* w, uint32_t* h) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature 8, chunk length 4, chunk type 4, width 4 and height 4 make up the 24 bytes needed.
  if (size < 24 || std::memcmp(bytes, kSignature, 8) != 0) return false;
  auto be32 = [&](size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
  };
  *w = be32(16);
  *h = be32(20);
  return true;
}

}  // namespace

namespace {

// One decoding: every object that must outlive a failed step lives here, so that the jump
// out of the library skips no destructor.
struct JpegJob {
  jpeg_decompress_struct info;
  JpegError error;
  size_t max_pixels = 0;
  std::vector<uint8_t> row;
  Bitmap out;
};

// The steps that may fail inside the library; no object with a destructor lives in this
// frame.
bool jpeg_steps(JpegJob* job, const uint8_t* bytes, size_t size) {
  jpeg_decompress_struct& info = job->info;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Set after the header is read, because jpeg_read_header fills in default output settings.
  info.out_color_space = JCS_RGB;
  // Widened to 64 bits before multiplying, and checked before decompression starts and pixels are
  // allocated.
  const uint64_t pixels = uint64_t{info.image_width} * info.image_height;
  if (pixels == 0 || pixels > job->max_pixels) return false;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) return false;
  const auto w = static_cast<int32_t>(info.output_width), h = static_cast<int32_t>(info.output_height);
  Bitmap& out = job->out;
  out.width = w;
  out.height = h;
  out.format = kBitmap32;
  const size_t stride = out.Stride();
  out.pixels = allocate_pixels(stride * static_cast<size_t>(h));
  out.owns = 1;
  job->row.resize(static_cast<size_t>(w) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {job->row.data()};
    const auto y = static_cast<int32_t>(info.output_scanline);
    if (jpeg_read_scanlines(&info, rows, 1) != 1) return false;
    const uint8_t* src = job->row.data();
    // libjpeg delivers the top line first and the bitmap is bottom-up: with h = 3, scanline 0 goes
    // to row 2.
    uint8_t* dst = out.pixels + stride * static_cast<size_t>(h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      dst[4 * x] = src[3 * x + 2];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x];
      dst[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool jpeg_guarded(JpegJob* job, const uint8_t* bytes, size_t size) {
  if (setjmp(job->error.jump) != 0) return false;
  return jpeg_steps(job, bytes, size);
}

}  // namespace

namespace {

// A 24-bit picture as a 32-bit opaque one (the canvases draw 32-bit pictures).
Bitmap to_32_bits(const Bitmap& in) {
  Bitmap out;
  out.width = in.width;
  out.height = in.height;
  out.format = kBitmap32;
  const size_t in_stride = in.Stride(), out_stride = out.Stride();
  out.pixels = allocate_pixels(out_stride * static_cast<size_t>(in.height));
  out.owns = 1;
  for (int32_t y = 0; y < in.height; ++y) {
    const uint8_t* src = in.pixels + in_stride * static_cast<size_t>(y);
    uint8_t* dst = out.pixels + out_stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < in.width; ++x) {
      dst[4 * x] = src[3 * x];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  return out;
}

}  // namespace

bool decode_jpeg(const uint8_t* bytes, size_t size, size_t max_pixels, Bitmap* bmp) {
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  auto job = std::make_unique<JpegJob>();
  job->max_pixels = max_pixels;
  job->info.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = jpeg_fail;
  job->error.manager.emit_message = jpeg_quiet;
  const bool ok = jpeg_guarded(job.get(), bytes, size);
  // Runs after success and failure alike, since a jump out of a step leaves libjpeg's own memory
  // allocated.
  jpeg_destroy_decompress(&job->info);
  if (ok) *bmp = job->out;
  return ok;
}

void HtmlImageCache::Add(const std::string& url, std::string_view bytes) {
  auto& slot = pictures_[url];
  if (bytes.empty()) return;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // `used_` stays within the budget, so the subtraction cannot wrap. With nothing used, 67,108,864
  // / 4 leaves 16,777,216 pixels, one 4096 by 4096 picture.
  const size_t left_pixels = (kHtmlImageBudget - used_) / 4;
  auto picture = std::make_unique<Bitmap>();
  uint32_t w = 0, h = 0;
  bool ok = false;
  if (png_size(data, bytes.size(), &w, &h)) {
    ok = uint64_t{w} * h <= left_pixels && decode_png(data, bytes.size(), picture.get());
  } else {
    ok = decode_jpeg(data, bytes.size(), left_pixels, picture.get());
  }
  if (!ok) return;
  if (picture->format == kBitmap24) *picture = to_32_bits(*picture);
  const size_t cost = picture->Stride() * static_cast<size_t>(picture->height);
  if (cost > kHtmlImageBudget - used_) return;
  used_ += cost;
  slot = std::move(picture);
}

const Bitmap* HtmlImageCache::Find(const std::string& url) const {
  const auto it = pictures_.find(url);
  return it != pictures_.end() ? it->second.get() : nullptr;
}

void HtmlImageCache::Clear() {
  pictures_.clear();
  used_ = 0;
}
