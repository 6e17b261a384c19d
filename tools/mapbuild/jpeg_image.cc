/*
 * Decodes a JPEG file through libjpeg into one packed RGB buffer. libjpeg reports fatal errors
 * through a callback that must not return, so a long jump brings control back into load_jpeg,
 * which frees the decoder and closes the file before throwing.
 */
#include "tools/mapbuild/jpeg_image.h"

#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mapbuild {

namespace {

struct jpeg_failure_t {
  // Must stay the first member: the error callback casts libjpeg's pointer to it back to the whole
  // struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

}  // namespace

rgb_image_t load_jpeg(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
  jpeg_decompress_struct info;
  jpeg_failure_t failure;
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<jpeg_failure_t*>(c->err)->jump, 1); };
  failure.base.output_message = [](j_common_ptr) {};
  rgb_image_t image;
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    throw std::runtime_error(path + ": cannot decode the JPEG image");
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Has to come after the header is read, which sets a default, and before decompression starts,
  // which fixes the output format.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // Checked before the buffer is sized, and in 64 bits so the product cannot wrap: 20000 x 20000
  // is 400000000, above 268435456, and is refused.
  if (static_cast<uint64_t>(info.output_width) * info.output_height > (uint64_t{1} << 28)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    throw std::runtime_error(path + ": the image is larger than 2^28 pixels");
  }
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row's address is worked out anew each
    // turn.
    JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(image.width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return image;
}

}  // namespace mapbuild
