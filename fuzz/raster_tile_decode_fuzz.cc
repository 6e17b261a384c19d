// Raster tile records from arbitrary bytes: decoding ends in pixels or the engine's error,
// never reading outside the stream or the mask, looping without end or allocating more
// than the largest tile the decoder accepts.
//
// Input: byte 0 the samples per pixel (low 4 bits, 1..10) with bit 4 for 16-bit samples
// and bit 5 for colour model 1; byte 1 bit 0-3 the levels to drop; bytes 2-3 the length M
// of a mask (little-endian, 0 = no mask); then the M mask bytes (fewer when the input
// ends) and the rest as the tile stream. The record's side words take the stream's side
// so that the mask is read at the tile's size; tiles of more than 256 x 256 x 4 samples are
// skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/variant.h"
#include "db/codecs/raster_tile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int channels = std::max(1, data[0] & 15);
  const int bits = (data[0] & 16) ? 16 : 8;
  const int reduce = data[1] & 15;
  const size_t mask_length = std::min<size_t>(data[2] | (data[3] << 8), size - 4);
  const uint8_t* mask = data + 4;
  const uint8_t* stream = mask + mask_length;
  const size_t stream_length = size - 4 - mask_length;

  qzd::raster_record_t stored;
  stored.words[2] = channels;
  stored.words[3] = channels * bits;
  stored.words[5] = (data[0] & 32) ? 1 : 0;
  stored.words[6] = 2;
  const int side = stream_length >= 3 ? static_cast<int16_t>(stream[1] | (stream[2] << 8)) : 0;
  // Tiles up to the decoder's limit of 4096 x 4096 take seconds each under the sanitizers
  // (512 x 512 with 10 channels: 3.5 s). Every input stays well under a second with at most
  // 256 x 256 x 4 samples; larger tiles run the same code and are left to the unit tests.
  if (side > 512 || static_cast<int64_t>(side) * side * channels > int64_t{256} * 256 * 4) return 0;
  stored.words[0] = stored.words[1] = side;
  stored.samples = sunvex::blob_t(stream, stream_length);
  if (mask_length > 0) stored.mask = sunvex::blob_t(mask, mask_length);
  try {
    qzd::raster_record_t out;
    qzd::raster_tile_decode(stored, reduce, out);
  } catch (const char*) {
  }
  return 0;
}
