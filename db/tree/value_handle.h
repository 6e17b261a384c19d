// Value handles: what a row slot of a blob, shape or raster column holds. The value's
// bytes either lie in memory (`data`, owned or borrowed) or in the tree's chain of data
// pages, which the column coders of those families read and write.
//
// Common head, in field order:
//   first_page, last_page     i32   first and last data page of a paged value
//   start_offset, end_offset  i32   where the value starts in its first page and ends in
//                                   its last page
//   size                      i32   byte size of the value
//   data                      ptr   in-memory bytes, or null when the value is only in pages
//   owned                     u8    data is this handle's own engine-heap block
//   in_pages                  u8    the bytes are read from the page chain, not from data
//
// This file holds the handles' data, the copies the record layer's slot functions make,
// and the reads of whole values; the chains of data pages are read by
// db/tree/blob_stream.h and written by the blob family's column coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bbox.h"

namespace sunvex {
class blob_t;
class shp_t;
}  // namespace sunvex

namespace qzd {

class aggr_t;
class arena_t;
class blobio_t;
class schema_base_t;
class storage;
struct huff_shape_state_t;
struct raster_record_t;
struct shape_handle_t;

// In-memory copies up to this size may go into an arena; larger ones always go to the heap.
inline constexpr int32_t kArenaCopyLimit = 128;

struct value_head_t {
  int32_t first_page = 0;
  int32_t last_page = 0;
  int32_t start_offset = 0;
  int32_t end_offset = 0;
  int32_t size = 0;
  uint8_t* data = nullptr;
  uint8_t owned = 0;
  uint8_t in_pages = 0;

  // Frees data when owned; data null, owned 0.
  void release();
};

// Blob and serialized-object columns (codes 9 and 12).
struct blob_handle_t : value_head_t {
  // Without `copy`: the head, sharing the source's data (not owned). With it: a copy of
  // the source's bytes (above 128 bytes on the heap, else in the arena when given, else on
  // the heap; owned when on the heap); a source without data raises "can not copy blob
  // handle".
  void copy_from(const blob_handle_t& source, arena_t* arena, bool copy);
  // A paged source gets its head copied; otherwise its bytes are copied into the arena
  // (not owned), or data stays null when it has none.
  void copy_into_arena(const blob_handle_t& source, arena_t* arena);
  // size = count; without `copy` the bytes are shared, with it copied as in copy_from.
  void assign_bytes(const uint8_t* bytes, int32_t count, arena_t* arena, bool copy);

  // The whole value in a buffer of size + 1 bytes (the last one 0): in the arena when
  // given, else an engine-heap block the caller frees with `engine_free`. The bytes come
  // from the data, or from the page chain through `store`. Returns true; raises "blob
  // reading failed" (nothing allocated is left behind) when the chain cannot be read or
  // a value without data is not in pages either.
  bool read_all(storage* store, const aggr_t* layout, uint8_t** bytes, int32_t* count, arena_t* arena) const;
  // A blob stream over the value, at its first byte, linked into the schema's cursors:
  // an in-memory value is copied into the stream, a paged one is read from the schema's
  // storage piece by piece.
  std::unique_ptr<blobio_t> open_stream(schema_base_t* schema, const aggr_t* layout) const;
};

// The shape coder behind a shape handle decoded from a page: its grid and the hooks that
// rebuild the shape. Provided by the shape coders; the first field tells whether the
// coder keeps points in grid cells.
struct shape_value_hooks_t {
  uint8_t grid = 0;
  double x_origin = 0;
  double x_cell = 0;
  double y_origin = 0;
  double y_cell = 0;
  // Loads the handle's shape; the bytes may live in the arena (when given) and be borrowed.
  bool (*load)(const shape_handle_t& handle, sunvex::shp_t& shape, arena_t* arena) = nullptr;
  // Copies the handle's shape into the shape's own buffer.
  bool (*copy)(const shape_handle_t& handle, sunvex::shp_t& shape) = nullptr;
  // The shape's extent.
  bool (*bbox)(const shape_handle_t& handle, sunvex::bbox_t& box) = nullptr;
  // Prepares the state (already bound to the handle, with its counts) for reading points.
  bool (*open_reader)(const shape_handle_t& handle, huff_shape_state_t& state) = nullptr;
  // Reads up to `count` points as (x, y) doubles into `output`; with a negative count the
  // next single point as (x, y) grid cells (two int64) instead. Returns the points read,
  // 0 once every point was read.
  int32_t (*read_points)(const shape_handle_t& handle, huff_shape_state_t& state, void* output,
                         int32_t count) = nullptr;
};

// A cursor over a coded point stream: the 32-bit word it reads, the bit position in it,
// the word's remaining bits and how many are left.
struct shape_bit_cursor_t {
  const uint32_t* word = nullptr;
  int32_t bit = 0;
  uint32_t current = 0;
  int32_t left = 0;
};

// What a shape's point reader keeps between reads. The shape coder that opens it decides
// how the cursors, the buffer and the running point are used.
struct huff_shape_state_t {
  const shape_handle_t* handle = nullptr;
  shape_bit_cursor_t x_cursor;
  shape_bit_cursor_t y_cursor;
  int32_t part_count = 0;
  int32_t point_count = 0;
  uint8_t owned = 0;            // buffer is an engine-heap block of this state
  uint8_t* buffer = nullptr;
  int32_t next_point = 0;
  const uint8_t* part_starts = nullptr;  // part_count i32 (unaligned), or null
  int64_t cell_x = 0;           // the last point read, in cells and as doubles
  int64_t cell_y = 0;
  double x = 0;
  double y = 0;

  huff_shape_state_t() = default;
  ~huff_shape_state_t() { release(); }
  huff_shape_state_t(const huff_shape_state_t&) = delete;
  huff_shape_state_t& operator=(const huff_shape_state_t&) = delete;

  // Frees an owned buffer and clears every field.
  void release();
};

// Shape columns (code 8).
struct shape_handle_t : value_head_t {
  const shape_value_hooks_t* coder = nullptr;  // null for a shape assigned from plain data
  double first_x = 0;
  double first_y = 0;
  int64_t first_cell_x = 0;
  int64_t first_cell_y = 0;
  int32_t shape_type = 0;
  int32_t point_count = 0;
  int32_t part_count = 0;

  // Every field 0 (owned data is not freed).
  void zero();
  // Releases owned data and borrows the shape's bytes (not in pages, no coder); type,
  // counts and first point from the shape.
  void assign_shape(const sunvex::shp_t& shape);
  // Summary fields always. Without `copy`: the head and the coder, sharing the data. With
  // it: the shape's record bytes (loaded through the coder when paged or kept in grid
  // cells), into the arena when given and at most 128 bytes, else onto the heap (owned);
  // no bytes raises "can not copy shape handle".
  void copy_from(const shape_handle_t& source, arena_t* arena, bool copy);
  // Summary fields; a paged source gets its head and coder copied; otherwise its bytes
  // are copied into the arena (not owned).
  void copy_into_arena(const shape_handle_t& source, arena_t* arena);
  // The shape through the coder's load hook; without a coder a copy of the record bytes
  // (into the arena when given, borrowed by the shape), false for fewer than 4 bytes.
  bool load_shape(sunvex::shp_t& shape, arena_t* arena) const;
  // The shape through the coder's copy hook; without a coder a copy of the record bytes
  // into the shape's own buffer, false for fewer than 4 bytes.
  bool copy_shape_to(sunvex::shp_t& shape) const;
  // A coder that keeps grid cells holds the value, and the value is in pages.
  bool is_compressed() const { return coder != nullptr && coder->grid && in_pages; }
  // Releases the state's owned buffer and binds the state to this handle. With a coder:
  // the point and part counts into the state, then its open hook. Without one: true when
  // at least 4 bytes of data are present.
  bool open_reader(huff_shape_state_t& state) const;
  // The coder's read-points hook (0 without one).
  int32_t read_points(huff_shape_state_t& state, void* output, int32_t count) const;

 private:
  void copy_summary(const shape_handle_t& source);
};

// Raw shape records (the extended shape-record layout of core/shape_buffer.h) of `size`
// bytes: the record's byte size from its type and counts (0 for the null shape, and for
// a record whose header does not fit `size`), the address of its point array and of its
// part-start array (null when it has none or its header does not fit).
size_t shape_record_size(const uint8_t* record, size_t size);
const uint8_t* shape_record_points(const uint8_t* record, size_t size);
const uint8_t* shape_record_parts(const uint8_t* record, size_t size);

// Raster columns (code 10). The mask bytes follow the sample stream in the same block.
struct raster_handle_t : value_head_t {
  uint8_t* mask = nullptr;
  int32_t raw_mask_size = 0;
  int32_t sample_size = 0;   // sample-stream size
  int32_t mask_size = -1;    // -1 while the mask is raw (also when empty); presence word of
                             // the raster coders' masks
  int32_t words[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // w0..w7 of the raster record

  // Sizes, header words and the in-pages flag always. Without `copy`: the head and the
  // mask pointer, shared. With it: a copy of the coded bytes (sample stream then mask);
  // a source without data raises "can not copy raster handle".
  void copy_from(const raster_handle_t& source, arena_t* arena, bool copy);
  // As copy_from without the flag for a paged source; otherwise the bytes go into the
  // arena (not owned).
  void copy_into_arena(const raster_handle_t& source, arena_t* arena);
  // Frees owned data (which holds the mask too); data and a mask inside it null.
  void release();
  // `release`, and size 0.
  void clear();
  // Frees owned data; all sizes and pointers 0, mask size -1.
  void reset();
  // Releases owned data and borrows the record's buffers: header words from the record,
  // the samples as data and sample stream, the record's mask as a raw mask (mask size -1,
  // raw mask size its length); size = both.
  void set_from_record(const raster_record_t& record);
  // The header words and the still coded bytes into the record (see
  // `raster_decode_handle` in db/tree/blob_stream.h); raises "decompress Raster
  // failed" when they cannot be read.
  bool decompress(storage* store, const aggr_t* layout, raster_record_t& record) const;

 private:
  void copy_summary(const raster_handle_t& source);
  void copy_bytes_of(const raster_handle_t& source, arena_t* arena, bool any_size_in_arena);
};

// Owning cells of cursors and the query machine: a leading word copied with the cell and
// an owned value (or none).
struct shape_cell_t {
  int32_t word = 0;
  sunvex::shp_t* shape = nullptr;

  shape_cell_t() = default;
  // Copies the word; a deep copy of the other's shape.
  shape_cell_t(const shape_cell_t& other);
  shape_cell_t& operator=(const shape_cell_t& other) {
    assign(other);
    return *this;
  }
  ~shape_cell_t();
  // Copies the word; assigns into the existing shape, creates one, or frees it when the
  // other has none.
  void assign(const shape_cell_t& other);
};

struct blob_cell_t {
  int32_t word = 0;
  sunvex::blob_t* blob = nullptr;

  blob_cell_t() = default;
  blob_cell_t(const blob_cell_t& other);
  blob_cell_t& operator=(const blob_cell_t& other) {
    assign(other);
    return *this;
  }
  ~blob_cell_t();
  void assign(const blob_cell_t& other);
};

}  // namespace qzd
