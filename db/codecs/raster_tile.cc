/*
 * Turns square samples into wavelet coefficients, writes the chosen code blocks as a tile stream,
 * and rebuilds samples from such a stream at full or reduced size. For encoding, transform_tile
 * fills a coded_tile_t, and write_tile_stream then sends the blocks that its block list marks
 * present. The stream runs from coarse to fine, with all planes of one step before the next step,
 * so a reader can stop early and have a smaller image. wavelet_decode must read its presence bits
 * in exactly the order write_step puts them. raster_tile_decode handles stored records, raw or
 * coded, and thins the mask to match.
 */
#include "db/codecs/raster_tile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "core/engine_error.h"
#include "db/codecs/bilevel_mask.h"
#include "db/codecs/code_block.h"
#include "db/codecs/wavelet.h"

namespace qzd {

int coded_tile_t::blocks_per_plane() const {
  // Block numbers run on from band to band, so the end of the last band is the count for the
  // plane.
  const std::vector<band_t> bands = plane_bands(side, levels);
  return bands.back().first_block + bands.back().block_count();
}

int tile_levels(int side) {
  int levels = 0;
  // Halves the side until it is 8 or less: 256 takes 5 levels, 8 takes none.
  for (int n = side; n > 8; n /= 2) ++levels;
  return levels;
}

// Returns 0 on success, -1 for a side that is not positive, -2 for one that is not a power of two
// and -3 for other input it cannot hold. A -3 from the 16-bit checks comes after the tile has been
// partly filled, so its contents count only after a 0.
int transform_tile(const void* samples, int side, int channels, int bits_per_sample, int levels,
                   bool colour_mode, coded_tile_t& tile) {
  if (side <= 0) return -1;
  if (!std::has_single_bit(static_cast<unsigned>(side))) return -2;
  if (channels < 1 || channels > kMaxTilePlanes || (colour_mode && channels != 3 && channels != 4)) return -3;
  // The range of levels is tested before the shift uses it. The last test keeps the lowest band at
  // least one sample wide.
  if (side > kMaxTileSide || levels < 0 || levels > kMaxTileLevels || (1 << levels) > side) return -3;
  tile.side = side;
  tile.levels = levels;
  tile.planes = channels;
  tile.colour_mode = colour_mode;
  const size_t area = static_cast<size_t>(side) * static_cast<size_t>(side);
  tile.coefficients.assign(area * static_cast<size_t>(channels), 0);
  if (bits_per_sample == 8) {
    tile.depth_byte = 8;
    planes_from_bytes(static_cast<const uint8_t*>(samples), colour_mode, side, channels, tile.coefficients.data());
  } else {
    const std::span<const int16_t> words(static_cast<const int16_t*>(samples), area * static_cast<size_t>(channels));
    if (std::any_of(words.begin(), words.end(), [](int16_t v) { return v < 0; })) return -3;
    const int depth = sample_depth(words);
    if (depth > max_wavelet_depth(colour_mode)) return -3;
    // The top bit marks 16-bit input and the low seven bits hold the depth: depth 12 is stored as
    // 0x8c, and wavelet_decode masks it back to 12.
    tile.depth_byte = 0x80 + depth;
    // Half the sample range, 2048 for depth 12. Depth 0 is split off because it would shift by -1.
    const int shift = depth > 0 ? 1 << (depth - 1) : 0;
    planes_from_words(words.data(), colour_mode, side, channels, shift, tile.coefficients.data());
  }
  std::vector<int16_t> scratch(area);
  for (int p = 0; p < channels; ++p) forward_wavelet(tile.plane(p).data(), scratch.data(), side, levels);
  // Choices lie plane after plane, blocks_per_plane() for each, which is how write_step finds its
  // slice.
  tile.blocks.assign(static_cast<size_t>(tile.blocks_per_plane()) * static_cast<size_t>(channels), block_choice_t{});
  return 0;
}

namespace {

// ---- Writing ----

bool any_present(std::span<const block_choice_t> blocks, const band_t& band) {
  for (int b = 0; b < band.block_count(); ++b)
    if (blocks[static_cast<size_t>(band.first_block + b)].present) return true;
  return false;
}

void write_band(tile_bit_writer_t& w, const int16_t* plane, std::span<const block_choice_t> blocks,
                const band_t& band) {
  const int bs = band.block_side();
  const size_t block_size = static_cast<size_t>(bs) * static_cast<size_t>(bs);
  for (int b = 0; b < band.block_count(); ++b) {
    const block_choice_t& choice = blocks[static_cast<size_t>(band.first_block + b)];
    // A band of one block is only sent when its block is present.
    w.put_bit(choice.present);
    if (!choice.present) continue;
    // Coefficients are stored block by block, not in image rows: with a block side of 32, block 3
    // starts 3072 values after the band's offset.
    encode_block(bs, plane + band.offset + static_cast<size_t>(b) * block_size, choice.shift, choice.flag, w);
  }
}

void write_step(tile_bit_writer_t& w, const coded_tile_t& tile, int p, const std::vector<band_t>& bands, int step) {
  const size_t n = static_cast<size_t>(tile.side) * static_cast<size_t>(tile.side);
  const int16_t* plane = tile.coefficients.data() + static_cast<size_t>(p) * n;
  const size_t per_plane = static_cast<size_t>(tile.blocks_per_plane());
  const std::span<const block_choice_t> blocks(tile.blocks.data() + static_cast<size_t>(p) * per_plane, per_plane);
  if (step == 0) {
    const band_t& ll = bands[0];
    const bool present = any_present(blocks, ll);
    w.put_bit(present);
    if (!present) return;
    // The reader tests two bits before the lowest band, so this second one is sent although it is
    // always 1.
    w.put_bit(true);
    write_band(w, plane, blocks, ll);
    return;
  }
  // Band 0 is the lowest one and each later step owns three bands, so step 2 uses bands 4 to 6.
  const band_t* level = &bands[static_cast<size_t>(1 + 3 * (step - 1))];
  const bool present = any_present(blocks, level[0]) || any_present(blocks, level[1]) || any_present(blocks, level[2]);
  // A 0 here stands for the whole step, and the three band bits are then not sent.
  w.put_bit(present);
  if (!present) return;
  for (int k = 0; k < 3; ++k) {
    const bool band_present = any_present(blocks, level[k]);
    w.put_bit(band_present);
    if (band_present) write_band(w, plane, blocks, level[k]);
  }
}

// ---- Reading ----

[[noreturn]] void bad_record(const char* what) { raise_error(what); }

void zero_area(int16_t* at, ptrdiff_t stride, int side) {
  for (int y = 0; y < side; ++y) std::memset(at + y * stride, 0, sizeof(int16_t) * static_cast<size_t>(side));
}

// Reads a band's blocks into the natural image at `origin`.
void read_band(bit_reader_t& r, int16_t* origin, ptrdiff_t stride, int side) {
  // A band smaller than a code block is read as one block of its own side.
  const int bs = std::min(side, kCodeBlockSide);
  const int across = side / bs;
  for (int by = 0; by < across; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      int16_t* at = origin + by * bs * stride + bx * bs;
      if (r.get_bit()) {
        decode_block(at, stride, bs, r);
      } else {
        // The plane buffer starts uninitialised, so an absent block has to be cleared before the
        // inverse transform reads it.
        zero_area(at, stride, bs);
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> write_tile_stream(const coded_tile_t& tile) {
  tile_stream ts;
  ts.side = tile.side;
  ts.levels = tile.levels;
  // In colour mode the first three planes form one group and a fourth plane its own, so 4 planes
  // make 2 groups.
  ts.groups = tile.colour_mode ? tile.planes - 2 : tile.planes;
  ts.depth_byte = tile.depth_byte;
  const std::vector<band_t> bands = plane_bands(tile.side, tile.levels);
  for (int step = 0; step <= tile.levels; ++step) {
    for (int p = 0; p < tile.planes; ++p) {
      write_step(ts.writer(), tile, p, bands, step);
      const bool group_ends = !tile.colour_mode || p >= 2;
      // Offsets are marked after each group of every step but the last: 5 levels with 2 groups
      // give 10 marks.
      if (step < tile.levels && group_ends) ts.mark_offset();
    }
  }
  return ts.emit();
}

// Here n is the side of the output and levels the number of steps to undo. For a 256 tile with 5
// levels reduced by 2, the caller passes 64 and 3; the lowest band is still 64 >> 3 = 8 wide, and
// the finer steps are never read.
void wavelet_decode(tile_stream& stream, void* pixels, int n, int planes, int levels, int bytes_per_sample,
                    bool colour_mode) {
  const size_t area = static_cast<size_t>(n) * static_cast<size_t>(n);
  // Every sample is written before it is read: decoded, or zeroed for absent data.
  const std::unique_ptr<int16_t[]> planes_buffer = std::make_unique_for_overwrite<int16_t[]>(area * static_cast<size_t>(planes + 1));
  int16_t* const base = planes_buffer.get();
  // The extra area behind the last plane is the work space for the inverse lifting.
  int16_t* scratch = base + area * static_cast<size_t>(planes);
  const ptrdiff_t stride = n;
  bit_reader_t& r = stream.reader();
  int e = n >> levels;
  for (int p = 0; p < planes; ++p) {
    int16_t* plane = base + area * static_cast<size_t>(p);
    // The second bit is read only after a 1, just as write_step sends it; reading it regardless
    // would shift all that follows.
    if (r.get_bit() && r.get_bit()) {
      if (e <= kCodeBlockSide) {
        r.get_bit();  // the bit of the band's only block, always 1
        decode_block(plane, stride, e, r);
      } else {
        read_band(r, plane, stride, e);
      }
    } else {
      zero_area(plane, stride, e);
    }
  }
  // At the start of each level the top left e x e corner holds the image so far. The three detail
  // bands fill the other quarters, and the lifting merges them in place into a 2e x 2e image, the
  // corner for the next level.
  for (int level = 0; level < levels; ++level, e *= 2) {
    for (int p = 0; p < planes; ++p) {
      int16_t* plane = base + area * static_cast<size_t>(p);
      int16_t* hl = plane + e;
      int16_t* lh = plane + e * stride;
      int16_t* hh = plane + e * stride + e;
      if (r.get_bit()) {
        for (int16_t* band : {hl, lh, hh}) {
          if (r.get_bit()) {
            read_band(r, band, stride, e);
          } else {
            zero_area(band, stride, e);
          }
        }
      } else {
        zero_area(hl, stride, e);
        zero_area(lh, stride, e);
        zero_area(hh, stride, e);
      }
      inverse_lifting_53(plane, stride, e, scratch);
    }
  }
  if (bytes_per_sample == 1) {
    inverse_colour_transform(base, colour_mode, planes, static_cast<uint8_t*>(pixels), n);
  } else {
    planes_to_words(base, colour_mode, planes, static_cast<int16_t*>(pixels), n, stream.depth_byte & 0x7f);
  }
}

namespace {

// Every step-th sample of every step-th row.
void subsample(const uint8_t* in, int width, int height, size_t pixel_bytes, int step, uint8_t* out) {
  // Leftover columns and rows are dropped: width 10 with step 4 gives 2 samples, from columns 0
  // and 4.
  const int w = width / step, h = height / step;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = in + static_cast<size_t>(y) * static_cast<size_t>(step) * static_cast<size_t>(width) * pixel_bytes;
    for (int x = 0; x < w; ++x) {
      std::memcpy(out, row + static_cast<size_t>(x) * static_cast<size_t>(step) * pixel_bytes, pixel_bytes);
      out += pixel_bytes;
    }
  }
}

}  // namespace

void raster_tile_decode(const raster_record_t& stored, int reduce, raster_record_t& out) {
  const int channels = stored.words[2];
  if (channels < 1 || channels > kMaxTilePlanes) bad_record("raster tile: too many planes");
  const int bytes_per_sample = stored.words[3] / channels / 8;
  if (bytes_per_sample != 1 && bytes_per_sample != 2) bad_record("raster tile: bad sample size");
  const size_t pixel_bytes = static_cast<size_t>(channels) * static_cast<size_t>(bytes_per_sample);
  const bool colour_mode = tile_colour_mode(stored.words[5], channels);
  reduce = std::max(reduce, 0);

  int width = 0, height = 0, drop = 0;
  sunvex::blob_t samples;
  if (stored.words[6] == 0) {
    width = stored.words[0];
    height = stored.words[1];
    // The sides are bounded before they are multiplied. Raw rasters need not be square or a power
    // of two.
    if (width <= 0 || height <= 0 || width > kMaxTileSide || height > kMaxTileSide ||
        stored.samples.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * pixel_bytes)
      bad_record("raster tile: bad raw samples");
    // Raw samples stop shrinking where a tile of that size would: a shorter side of 100 allows 4
    // halvings, so a request for 6 uses step 16.
    drop = std::min(reduce, tile_levels(std::min(width, height)));
    const int step = 1 << drop;
    samples = sunvex::blob_t(static_cast<size_t>(width / step) * static_cast<size_t>(height / step) * pixel_bytes);
    subsample(stored.samples.data(), width, height, pixel_bytes, step, samples.buffer());
  } else if (stored.words[6] == 2) {
    tile_stream stream;
    stream.open(stored.samples.view());
    width = height = stream.side;
    drop = std::min(reduce, stream.levels);
    // Dropping a level halves the side, so no samples need thinning afterwards as they do in the
    // raw case.
    const int n = stream.side >> drop;
    samples = sunvex::blob_t(static_cast<size_t>(n) * static_cast<size_t>(n) * pixel_bytes);
    wavelet_decode(stream, samples.buffer(), n, channels, stream.levels - drop, bytes_per_sample, colour_mode);
  } else {
    bad_record("raster tile: unknown compression");
  }
  samples.release_buffer();

  const int step = 1 << drop;
  const int out_w = width / step, out_h = height / step;
  sunvex::blob_t mask;
  const bool has_mask = !stored.mask.empty();
  if (has_mask) {
    const size_t full = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> decoded;
    // A mask of exactly one byte per pixel is still raw: the coder leaves a mask raw
    // whenever its code would not be shorter.
    if (stored.mask.size() == full) {
      decoded.assign(stored.mask.data(), stored.mask.data() + full);
    } else {
      bilevel_mask_decode(decoded, stored.mask.view(), width, height);
    }
    mask = sunvex::blob_t(static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
    // The mask is decoded at full size and thinned by the same step, so it keeps one byte per
    // output pixel.
    subsample(decoded.data(), width, height, 1, step, mask.buffer());
    mask.release_buffer();
  }

  out.words[0] = out_w;
  out.words[1] = out_h;
  out.words[2] = stored.words[2];
  out.words[3] = stored.words[3];
  // The result is marked raw, whichever form the stored samples had.
  out.words[6] = 0;
  out.words[7] = stored.words[7];
  out.samples = std::move(samples);
  if (has_mask) out.mask = std::move(mask);
}

}  // namespace qzd
