// Format: doc/file-format.md, section 16 'Rectangle and shape column sections'.
// Shape column coders: the shape family of the factory tables.
//   kind  class                 scheme
//   1     stdShapeCompressor    base-and-width blocks (W = 6); one extra 32-bit block header
//                               after the grid bit, read and ignored
//   2     huffShapeCompressor   number-length coders (db/codecs/numlen_huffman.h)
//   3     stdShapeCompressor1   as kind 1, without the extra header
//
// Only the two-dimensional geometry is coded with a grid (db/codecs/shape_grid.h): the
// stored type, the counts, the first point in cells, the cell deltas of the other points
// and the part lengths (part starts s0 = 0, s1, ... as s1 - s0, s2 - s1, ...). A shape
// read back has the XY form of its stored type; Z, M, curves and ids are dropped.
//
// Standard section (kinds 1 and 3; after the coder kind and the presence mask, only when
// values follow). Blocks are 32-bit base-and-width sections, "64" marks 64-bit ones:
//   G                1     a grid is in use
//   kind 1 only      one 32-bit block header, ignored
//   headers          type, point count, part count
//   G = 1            headers first x (64), first y (64), x delta (64), y delta (64);
//                    origin x, origin y, cell width, cell height (raw doubles);
//                    headers stored size, start offset, first page, last page
//   header           part length
//   per shape        type, n, k; n > 0: first point (G: cells from the first-point
//                    blocks, else raw doubles x, y); P (1 bit, in pages);
//                    P = 1: stored size, start offset, 1 bit (1: first page = the previous
//                    stored shape's last page, else from its block), 1 bit (1: last page
//                    = first page, else from its block); end offset = (start + size)
//                    mod (page size - 16);
//                    P = 0, n > 1: the n - 1 x deltas then the n - 1 y deltas (G), else
//                    the n - 1 x then y coordinates as raw doubles; k > 1: the k - 1 part
//                    lengths
//   stored stream    (bytes in the column's chain of data pages) headers of a 64-bit
//                    x-delta and y-delta block, k > 1: header of a part-length block and
//                    the lengths, then the deltas of points 1..n-1 interleaved (x, y)
//   A shape goes to pages (G = 1 only) when its inline deltas and lengths would take
//   more than 24 * (page size / 8) bits.
//
// Huffman section (kind 2; number-length model headers "model"):
//   G                1
//   G = 0            per shape: the record's byte size (32 bits), the record (size / 4
//                    words, then size mod 4 bytes): records come back whole, Z and M too
//   G = 1            P (1 bit); P = 1: models first page, last page, stored size;
//                    models type, n, k, first x, first y, x delta, y delta, part length;
//                    raw doubles origin x, origin y, cell width, cell height;
//                    per shape: type, n, k; n > 0: first x, y cells; n > 1 and P: stored
//                    size, then the first stored shape its first page and a 13-bit start
//                    offset, a later one starts at the previous end offset, its first page
//                    following only when that offset is 0; end = start + size; when it
//                    exceeds page size - 16 the last page follows, and an end of at least
//                    page size - 16 is taken modulo it;
//                    n > 1 and not P: the n - 1 x deltas then the n - 1 y deltas (each
//                    coder's previous value 0 first), k > 1: the k - 1 part lengths
//                    (previous 0 first)
//   stored stream    coded with the column's models: k > 1 the lengths, then the x
//                    deltas, then the y deltas (previous values 0 first)
//
// Reading refuses what cannot be a shape instead of trusting the page: negative counts,
// more parts than points, counts the rest of the stream cannot hold, part lengths that do
// not fit the point count, page references without a grid and a stored shape whose stream
// does not hold its points raise "shape: corrupt value".
//
// Writing: the size queries (`total_size_bits`, `recompute_size`, and the additions and
// removals, which answer the new size) gather the page's shapes through their handles,
// search the grid (unless one was kept by `reset_statistics` or taken by `copy_state`),
// snap, place stored shapes in the context's storage and measure the section exactly;
// `encode` writes what was measured. A grid whose cell numbers would exceed 2^52 for
// some shape of the page is not used: the page keeps its coordinates. Each placement
// gives back the data pages the coder's previous placement wrote, so writing a page
// again does not leak pages (a handle read from an earlier version of the page may then
// no longer be readable).
//
// The Huffman coder switches a page with a grid into pages mode when its inline shapes
// would take more than 24 * (page size / 8) bits and a storage is there: the part-length
// and delta codes are then frozen from the statistics of every shape, and every shape of
// two or more points is coded with them into its stream and stored in the chain (the
// first stored shape starts a new page at offset 0, so its 13-bit start offset always
// fits). It only appends: `add_value` on a page read and not reset raises "rand insert
// in RightInsertMode", `add_value_saved` without a grid "bad compressedFlag in
// huffShapeCompressor", `add_value_inserted` "rand insert in RightInsertMode" and
// `remove_value_estimate` "delete in RightInsertMode".
//
// Point readers (the open and read hooks): a shape stored by the Huffman coder is read
// with two cursors over its stream, one at the x deltas and one at the y deltas
// (positioned by passing over the x deltas), decoding points as they are asked for; an
// inline shape is read from its handle's deltas or record; a shape stored by a standard
// coder (whose stream interleaves x and y) is decoded when the reader opens.
#pragma once

#include <cstdint>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/int_compressors.h"
#include "db/codecs/numlen_huffman.h"
#include "db/codecs/shape_grid.h"
#include "db/tree/value_handle.h"

namespace qzd {

class shapeCompressorBase;

// The hooks a decoded handle points to, with the coder behind them.
struct shape_coder_hooks_t : shape_value_hooks_t {
  shapeCompressorBase* owner = nullptr;
};

// A shape's geometry as the coders see it.
struct shape_geometry_t {
  int32_t type = 0;  // as stored
  int32_t n = 0;
  int32_t k = 0;
  std::vector<shape_point_t> points;  // n
  std::vector<int32_t> starts;        // k part starts
};

class shapeCompressorBase : public maskedCompressor, public gridInfo {
 public:
  int32_t add_value(const page_row_t& row) override;
  // As `add_value`; the first shape with points counted this way on a kept grid gives the
  // first-point shift: the origins move to its first point's cells, and every first
  // point is stored less the shift.
  int32_t add_value_saved(const page_row_t& row) override;
  // Keeps the grid for the next pages: it is not searched again while kept.
  void reset_statistics(bool keep) override;
  // Takes the other shape coder's grid (kept as with `reset_statistics`).
  void copy_state(const stdACompressor* other) override;
  // The page is split: the next size query places the stored shapes of the rows left
  // anew (each coder places its shapes in pages of its own, so two pages never share one).
  void refresh_size(int32_t split_row) override;
  int32_t add_value_inserted(const page_row_t& row) override;
  int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t remove_value(const page_row_t& row, bool restore) override;
  void reset() override;
  int32_t total_size_bits() override;
  int32_t recompute_size() override;
  void encode(bit_writer_t& w) override;

  // The shape of a handle decoded by this coder: its geometry (points rebuilt from the
  // grid). False when a stored shape cannot be read or its stream is damaged.
  bool geometry(const shape_handle_t& h, shape_geometry_t& out) const;
  const shape_value_hooks_t* hooks() const { return &hooks_; }

 protected:
  shapeCompressorBase();

  // One present shape prepared for writing.
  struct coded_t {
    int32_t type = 0, n = 0, k = 0;
    shape_cells_t first;
    shape_point_t raw_first;
    std::vector<shape_cells_t> deltas;  // n - 1 (grid)
    std::vector<shape_point_t> raw;     // points 1..n-1 (no grid)
    std::vector<int32_t> lengths;       // k - 1
    std::vector<uint8_t> record;        // Huffman without a grid: the record itself
    bool paged = false;
    value_head_t pages;                 // where a paged shape's stream lies
  };

  shape_handle_t& handle_of(const page_row_t& row) const;
  int32_t mask_bits() const { return presence_.value_count() == 0 ? presence_.header_bits() + 1 : presence_.size_bits(); }
  bool values_follow() const { return presence_.absent_count() == 0 || !presence_.all_absent(); }
  int32_t page_size() const;
  // The stored stream of a paged shape, read from the chain.
  bool read_stream(const shape_handle_t& h, std::vector<uint8_t>& bytes) const;
  // Allocates in the page's arena.
  uint8_t* arena_bytes(size_t n) const;
  // Fills the handle of a decoded inline shape: deltas (grid) or raw points, and lengths.
  void store_inline(shape_handle_t& h, const shape_cells_t* deltas, const shape_point_t* raw,
                    const int32_t* lengths) const;
  // Deltas and lengths of a decoded handle (inline or stored).
  virtual bool stored_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                            std::vector<int32_t>& lengths) const = 0;
  // Deltas and lengths of an inline shape decoded with a grid.
  static bool inline_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                           std::vector<int32_t>& lengths);
  // The whole record of a handle read without a grid by the Huffman coder (null when the
  // handle holds points instead).
  virtual bool raw_records() const { return false; }
  // Counts the prepared shapes into the coder's blocks and writes the section body.
  virtual void prepare_blocks() = 0;
  virtual void write_body(bit_writer_t& w) = 0;
  // The bits `write_body` would write now, worked out from the prepared blocks without
  // writing them; -1 when only writing tells.
  virtual int64_t body_bits() { return -1; }
  // Page storage of large shapes (standard coders; the Huffman coder places its shapes
  // while preparing its models).
  virtual void place_shapes() {}
  // Fewest and most points of a page the grid search looks at.
  virtual size_t grid_min_points() const { return kMinPoints; }
  virtual size_t grid_max_points() const { return kMaxPoints; }
  // Gives back the data pages the previous placement wrote, and notes those of a new one.
  void release_written_pages();
  void note_written(uint32_t first_page, uint32_t last_page);
  // Snaps the prepared shapes to the grid; false when a cell number leaves the grid's range.
  bool snap_shapes(std::vector<shape_geometry_t>& shapes);
  void begin_decode(shape_handle_t& h, int32_t type, int32_t n, int32_t k);
  // Forgets the previous page and reads the presence mask and the grid flag of a section;
  // false when no value follows.
  bool begin_section(bit_reader_t& r);
  // Counts read from a page: checked against what the stream can hold.
  void check_counts(bit_reader_t& r, int32_t n, int32_t k, int32_t bits_per_point) const;
  static void check_lengths(const int32_t* lengths, int32_t k, int32_t n);

  shape_coder_hooks_t hooks_;
  std::vector<coded_t> coded_;
  bool prepared_ = false;
  // The body `write_body` wrote when the size was last measured (its stored words, then
  // the bits after them), written again by `encode` while the page stays prepared.
  bool body_kept_ = false;
  std::vector<uint8_t> body_words_;
  uint32_t body_tail_ = 0;
  int body_tail_bits_ = 0;
  int64_t body_bits_ = 0;          // the body's length when the size was last measured
  bool keep_grid_ = false;         // the grid is kept, not searched
  gridInfo kept_grid_;             // the kept grid, without a shift
  bool shift_ = false;             // the kept grid is shifted by the first first point
  storage* store_ = nullptr;       // kept from the context for the hooks
  int32_t page_size_ = 8192;
  std::vector<uint32_t> written_pages_;  // data pages of the last placement
  storage* written_store_ = nullptr;
};

class stdShapeCompressor : public shapeCompressorBase {
 public:
  int32_t kind() const override { return 1; }
  void decode(bit_reader_t& r) override;

 protected:
  bool stored_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                    std::vector<int32_t>& lengths) const override;
  void prepare_blocks() override;
  void write_body(bit_writer_t& w) override;
  void place_shapes() override;
  virtual bool extra_header() const { return true; }

 private:
  using block32 = baseIntCompressorImpl<baseIntData>;
  using block64 = baseIntCompressorImpl<baseInt64Data>;
  void reset_blocks();
  // A shape's stored stream.
  static std::vector<uint8_t> stream_of(const coded_t& c);

  block32 type_{6}, count_{6}, parts_{6}, lengths_{6};
  block64 first_x_{6}, first_y_{6}, dx_{6}, dy_{6};
  block32 size_{6}, start_{6}, first_page_{6}, last_page_{6};
};

class stdShapeCompressor1 final : public stdShapeCompressor {
 public:
  int32_t kind() const override { return 3; }

 protected:
  bool extra_header() const override { return false; }
};

class huffShapeCompressor final : public shapeCompressorBase {
 public:
  huffShapeCompressor();
  int32_t kind() const override { return 2; }
  void decode(bit_reader_t& r) override;
  int32_t add_value(const page_row_t& row) override;
  int32_t add_value_saved(const page_row_t& row) override;
  int32_t add_value_inserted(const page_row_t& row) override;
  int32_t remove_value_estimate(const page_row_t& row) override;
  bool pages_mode() const { return pages_mode_; }

  // The two-cursor reader of a stored shape: opens on the stream's bytes (part lengths,
  // x deltas, y deltas), and reads up to `count` points from it (see the hooks).
  bool open_stream_reader(const shape_handle_t& h, huff_shape_state_t& state) const;
  int32_t read_stream_points(const shape_handle_t& h, huff_shape_state_t& state, void* output, int32_t count) const;

 protected:
  bool stored_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                    std::vector<int32_t>& lengths) const override;
  bool raw_records() const override { return !has_grid; }
  void prepare_blocks() override;
  void write_body(bit_writer_t& w) override;
  int64_t body_bits() override;
  size_t grid_min_points() const override { return kHuffMinPoints; }
  size_t grid_max_points() const override { return kHuffMaxPoints; }

 private:
  void reset_models();
  // Counts one prepared shape into the models.
  void count_row(const coded_t& c);
  // Pages mode: codes every shape of two or more points with the frozen part-length and
  // delta codes into its stream and stores the streams one after another.
  void store_streams();
  NumlenCompressor type_{32}, count_{32}, parts_{32};
  NumlenCompressor first_x_{64}, first_y_{64};
  mutable NumlenCompressor dx_{64}, dy_{64}, lengths_{32};
  NumlenCompressor size_{32}, first_page_{32}, last_page_{32};
  bool pages_mode_ = false;
};

}  // namespace qzd
