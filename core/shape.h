// `shp_t`: the handle over one shape buffer (layout in core/shape_buffer.h). It either
// owns the bytes, shared copy-on-write through a `blob_t`, or borrows a buffer owned
// elsewhere, which must outlive every shape that borrows it. It caches the parse of the
// buffer's header: type, general kind, counts and the pointers to the bytes and points.
//
// Filling a shape: `create` or `attach` it, write through `writable_data` (which marks
// the cache stale; readers then parse the buffer on each call), then `refresh`, and only
// then copy it.
//
// Bytes from outside: a header whose fixed sections do not fit the bytes is read as a
// shape with nothing to read (general kind 0, no points, no sections); `type` still
// reports the stored code. `check` runs the whole check of `shape_buffer_check` (part
// starts, curve segments) for callers that must refuse a damaged buffer.
//
// A shape is used by one thread at a time: its owned buffer's count is not atomic.
#pragma once

#include <cstdint>

#include "core/bbox.h"
#include "core/blob.h"
#include "core/curve_extent.h"
#include "core/shape_buffer.h"

namespace sunvex {

class shp_t {
 public:
  shp_t();  // the null shape
  shp_t(const shp_t& other);
  // Borrows `size` bytes at `data`.
  shp_t(uint8_t* data, uint32_t size);
  shp_t& operator=(const shp_t& other);
  ~shp_t() = default;

  // An owned buffer of `shape_buffer_size(code, n, p, c, extra)` bytes, zero-filled, with
  // a fresh header. False, leaving the null shape, when a count is negative or the size
  // is beyond what a byte buffer holds (`blob_data_t::kMaxCapacity`).
  bool create(int32_t code, int32_t n, int32_t p, int32_t c, int32_t extra = 0);
  // Drops owned bytes and borrows `size` bytes at `data`.
  void attach(uint8_t* data, uint32_t size);
  // The same, writing a fresh header into the borrowed buffer first. False, leaving the
  // null shape, when the buffer is smaller than `shape_buffer_size(code, n, p, c)`.
  bool attach(uint8_t* data, uint32_t size, int32_t code, int32_t n, int32_t p, int32_t c);
  // Copies `size` bytes into an owned buffer.
  void assign_bytes(const uint8_t* bytes, uint32_t size);
  // An empty shape of `code`: no points, one part (starting at 0). A borrowed buffer large
  // enough gets the header in place; otherwise a new owned buffer is created.
  void reset(int32_t code);

  // The bytes: the borrowed or owned buffer, or a 4-byte null header for the null shape.
  const uint8_t* data() const;
  // Bytes of the borrowed or owned buffer; 0 for the null shape.
  uint32_t size() const;
  // For writing the bytes (null for the null shape): unshares owned bytes and marks the
  // cache stale until `refresh`.
  uint8_t* writable_data();
  // Parses the header again after the bytes were written; owned bytes may be shared
  // again. Without any bytes the shape becomes the null shape.
  void refresh();

  // Equal sizes and bytes.
  bool operator==(const shp_t& other) const;
  // Bytewise unsigned over the shorter size, then the shorter shape first.
  bool operator<(const shp_t& other) const;

  int32_t type() const;          // as stored; 0 for the null shape
  int32_t general_type() const;  // 50..54, or 0 when there is nothing to read
  bool has_z() const;
  bool has_m() const;
  int32_t num_points() const;  // 1 for a point
  int32_t num_parts() const;   // polylines, polygons and multipatches; else 0
  // Part starts (i32 each, unaligned), or null when the kind has no parts.
  const uint8_t* parts() const;
  int32_t part_start(int32_t i) const;  // 0 when i is out of range
  // Points of part i: the next part's start, or the point count for the last part,
  // minus this part's start; 0 when i is out of range or there are no parts.
  int32_t part_size(int32_t i) const;
  const uint8_t* part_types() const;  // multipatches only, else null
  // The first point (x then y, 16 bytes a point, unaligned), or null.
  const uint8_t* points() const;
  xy_t point(int32_t i) const;     // (0, 0) when i is out of range
  double point_y(int32_t i) const;  // 0 when i is out of range
  // The first value after the range (a point's single value), or null without Z or M.
  const uint8_t* z_values() const;
  const uint8_t* m_values() const;
  // Curve segment i, found by walking the curve section; null when there is none.
  const uint8_t* curve(int32_t i) const;

  // Copy `num_points()` x, y pairs or z values in.
  void set_points(const double* xy);
  void set_z_values(const double* z);

  // Recomputes the header box and ranges from the points, values and curve segments.
  void update_extent();
  // The extent from the header, recomputing it first when it holds the empty marker.
  bbox_t extent();

  // The whole check of the bytes (`shape_buffer_check`).
  bool check() const;

 private:
  // The header as parsed from the bytes.
  struct header_t {
    const uint8_t* data = nullptr;
    uint32_t size = 0;  // 4 for the null header
    int32_t type = 0;
    int32_t general_kind = 0;
    int32_t point_count = 0;
    int32_t part_count = 0;
  };

  header_t bytes() const;   // where the bytes are, without parsing
  header_t header() const;  // from the cache, or parsed now when the cache is stale
  shape_layout_t layout() const;
  static header_t parse(header_t h);
  void parse_into_cache();
  // The cache of a copy of `other`, whose bytes this shape now holds.
  void copy_cache(const shp_t& other);
  void become_null();
  // Writable bytes that keep the cache valid (unsharing owned bytes), or null.
  uint8_t* mutable_bytes();

  blob_t owned_;
  uint8_t* external_ = nullptr;
  uint32_t external_size_ = 0;
  // The header cache.
  int32_t type_ = 0;
  int32_t general_kind_ = 0;
  int32_t point_count_ = 0;
  int32_t part_count_ = 0;
  const uint8_t* buffer_ = null_header_;
  const uint8_t* points_ = nullptr;
  bool cache_valid_ = true;
  // What the null shape reads: a 4-byte type 0.
  uint8_t null_header_[4] = {0, 0, 0, 0};
};

// A point shape (basic code 1) holding (x, y).
shp_t make_point_shape(double x, double y);

}  // namespace sunvex
