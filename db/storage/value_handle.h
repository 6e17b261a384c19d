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
// This file holds the handles' data and the copies the record layer's slot functions make;
// reading paged values belongs to the coders of each family.
#pragma once

#include <cstdint>

namespace sunvex {
class shp_t;
}

namespace qzd {

class arena_t;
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

 private:
  void copy_summary(const shape_handle_t& source);
};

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
  // Frees owned data; all sizes and pointers 0, mask size -1.
  void reset();

 private:
  void copy_summary(const raster_handle_t& source);
  void copy_bytes_of(const raster_handle_t& source, arena_t* arena, bool any_size_in_arena);
};

}  // namespace qzd
