/*
 * Turns a tile's header fields and coded bits into one byte string and parses such a string back.
 * Writing goes through the bit writer and mark_offset before emit joins the parts; open checks a
 * stored header, then leaves the reader at the first coded bit. The two directions share the
 * header fields but not the bits: emit copies what was written, not what was opened.
 */
#include "db/codecs/tile_stream.h"

#include <bit>

#include "core/engine_error.h"

namespace qzd {

std::vector<uint8_t> tile_bit_writer_t::bytes() const {
  std::vector<uint8_t> out = bytes_;
  uint64_t acc = acc_;
  // Works on a copy of the pending bits, so writing can continue afterwards; 11 pending bits give
  // two bytes, the second holding 3 bits.
  for (int left = bits_; left > 0; left -= 8) {
    out.push_back(static_cast<uint8_t>(acc));
    acc >>= 8;
  }
  return out;
}

void tile_stream::open(std::span<const uint8_t> bytes) {
  auto bad = [] { raise_error("raster tile: bad header"); };
  if (bytes.size() < 4) bad();
  format = bytes[0];
  side = static_cast<int16_t>(bytes[1] | (bytes[2] << 8));
  levels = bytes[3];
  size_t at = 4;
  groups = 1;
  depth_byte = 8;
  if (format > 2) bad();
  if (format >= 1) {
    if (bytes.size() < at + 1) bad();
    groups = bytes[at++];
  }
  if (format == 2) {
    if (bytes.size() < at + 1) bad();
    depth_byte = bytes[at++];
  }
  if (side <= 0 || side > kMaxTileSide || !std::has_single_bit(static_cast<unsigned>(side))) bad();
  // The limit is tested first, which keeps the shift small. Side 64 allows 6 levels (1 << 6 = 64),
  // not 7.
  if (levels > kMaxTileLevels || (1 << levels) > side) bad();
  if (groups < 1 || groups > kMaxTilePlanes) bad();
  if (depth_byte != 8 && (depth_byte < 0x80 || depth_byte > 0x80 + 16)) bad();
  // With 3 levels and 2 groups this skips 18 bytes, or 6 in format 0.
  const size_t offset_bytes = format == 0 ? 2 * static_cast<size_t>(levels)
                                          : 3 * static_cast<size_t>(levels) * static_cast<size_t>(groups);
  if (bytes.size() < at + offset_bytes) bad();
  at += offset_bytes;
  offsets.clear();
  header_size_ = at;
  reader_ = bit_reader_t(bytes.data() + at, bytes.size() - at);
}

std::vector<uint8_t> tile_stream::emit() const {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> bits = writer_.bytes();
  out.reserve(6 + 3 * offsets.size() + bits.size());
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(side));
  out.push_back(static_cast<uint8_t>(side >> 8));
  out.push_back(static_cast<uint8_t>(levels));
  out.push_back(static_cast<uint8_t>(groups));
  out.push_back(static_cast<uint8_t>(depth_byte));
  // open derives the table's length from levels and groups, so exactly levels * groups offsets
  // must have been marked, or the bit stream would be read from the wrong byte.
  for (uint32_t o : offsets) {
    out.push_back(static_cast<uint8_t>(o));
    out.push_back(static_cast<uint8_t>(o >> 8));
    out.push_back(static_cast<uint8_t>(o >> 16));
  }
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

}  // namespace qzd
