/*
 * Encodes small pictures as PNG bytes in memory and can rework or store the result. A picture
 * description goes through libpng, whose output callback appends to a byte vector. The animated
 * variant works on such finished bytes: it walks the chunk list and splices one in without
 * encoding again. The bitmap export builds a picture description from the pixels, runs it through
 * the same encoder and writes the bytes to disk.
 */
#include "tests/support/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

// libpng hands back the pointer registered with png_set_write_fn, here the output vector, so the
// pieces land in it in the order they are produced.
void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush(png_structp) {}

// Most significant byte first, as PNG stores its integers: 8 becomes 00 00 00 08.
void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

}  // namespace

std::vector<uint8_t> write_png(const PngPicture& p) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports an error by jumping back here with a non-zero
  // value; both structs are freed before the error goes on as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), p.bit_depth,
               p.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Takes whole triples only: 7 bytes give two entries and the last byte is dropped.
  for (size_t i = 0; i + 2 < p.palette.size(); i += 3) palette.push_back({p.palette[i], p.palette[i + 1], p.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!p.transparency.empty())
    png_set_tRNS(png, info, p.transparency.data(), static_cast<int>(p.transparency.size()), nullptr);
  // Writes the chunks that precede the image data, so palette and transparency have to be set by
  // now.
  png_write_info(png, info);
  // libpng reads a full packed row from each pointer, so a row must be long enough: 5 pixels of
  // 4-bit grey need 3 bytes.
  for (const auto& row : p.rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> make_animated(const std::vector<uint8_t>& png) {
  size_t at = 8;
  // A chunk is length, type, data and CRC, so the next one starts 12 + length bytes on. After the
  // 8-byte signature, IHDR with its 13 data bytes leads to offset 33.
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
    const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    at += 12 + length;
  }
  std::vector<uint8_t> chunk;
  // The length counts the data alone (two 4-byte numbers), while the CRC below covers the type as
  // well, 12 bytes in all.
  put_be32(chunk, 8);
  const uint8_t body[] = {'a', 'c', 'T', 'L', 0, 0, 0, 1, 0, 0, 0, 0};
  chunk.insert(chunk.end(), body, body + sizeof body);
  put_be32(chunk, static_cast<uint32_t>(crc32(0, body, sizeof body)));
  std::vector<uint8_t> out(png.begin(), png.begin() + static_cast<long>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<long>(at), png.end());
  return out;
}

bool write_bitmap_png_file(const Bitmap& bitmap, const std::string& path) {
  if (!bitmap.pixels || bitmap.format != kBitmap32 || bitmap.width <= 0 || bitmap.height <= 0) return false;
  PngPicture png;
  png.width = bitmap.width;
  png.height = bitmap.height;
  png.colour_type = 6;
  for (int y = 0; y < bitmap.height; ++y) {
    // The bitmap's rows run bottom-up and PNG's top-down: with height 3, y = 0 reads stored row 2.
    const uint8_t* row = bitmap.pixels + bitmap.Stride() * static_cast<size_t>(bitmap.height - 1 - y);
    std::vector<uint8_t> out;
    out.reserve(4 * static_cast<size_t>(bitmap.width));
    // Swaps the stored blue, green, red order to red, green, blue and puts 255 in place of the
    // fourth byte, so the picture is opaque whatever the bitmap held there.
    for (int x = 0; x < bitmap.width; ++x) out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], 255});
    png.rows.push_back(std::move(out));
  }
  const std::vector<uint8_t> bytes = write_png(png);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}
