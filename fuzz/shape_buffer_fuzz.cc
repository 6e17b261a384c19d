// Shape buffers from outside bytes: the header reader, the whole check, the curve walker
// and the extent code must stay inside the buffer whatever it holds, and agree with
// each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/shape.h"
#include "core/shape_buffer.h"

using namespace sunvex;

volatile double g_sink;  // keeps the reads from being optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized heap copy, so that any read past the end is caught; writable for
  // the extent update.
  std::vector<uint8_t> b(data, data + size);
  uint8_t* p = b.empty() ? nullptr : b.data();

  const bool ok = shape_buffer_check(p, size);
  shape_layout_t l;
  const bool header = shape_layout_read(p, size, &l);
  if (ok && !header) std::abort();
  if (header && l.fixed_end > size) std::abort();

  for (int32_t i = 0; i < 8; ++i) {
    const uint64_t off = shape_curve_offset(p, size, l, i);
    if (off != 0 && off + 8 > size) std::abort();
  }

  if (ok) {
    // Part starts of an accepted buffer bound every part within the points.
    for (int32_t i = 0; i < l.num_parts; ++i) {
      const int32_t start = load_le_i32(p + l.parts + 4 * static_cast<uint64_t>(i));
      if (start < 0 || start > l.num_points) std::abort();
    }
  }

  bbox_t box;
  if (!shape_buffer_extent(p, size, &box)) {
    // A NaN in the header: after an update the header box and ranges hold none.
    shape_buffer_update_extent(p, size);
    if (!shape_buffer_extent(p, size, &box)) std::abort();
  } else {
    shape_buffer_update_extent(p, size);
    shape_buffer_extent(p, size, &box);
  }
  // The update writes only the box and ranges: the verdict stays the same.
  if (shape_buffer_check(p, size) != ok) std::abort();

  // A shape borrowing the bytes: a damaged header reads as nothing, and an accepted one
  // can be walked part by part through its own readers. (No bytes at all make the null
  // shape, which is sound.)
  shp_t shape(p, static_cast<uint32_t>(size));
  if (size > 0 && shape.check() != ok) std::abort();
  if (ok) {
    for (int32_t part = 0; part < shape.num_parts(); ++part) {
      const int32_t first = shape.part_start(part);
      const int32_t count = shape.part_size(part);
      if (count < 0 || first + static_cast<int64_t>(count) > shape.num_points()) std::abort();
    }
  }
  double sum = 0;
  for (int32_t i = 0; i < shape.num_points(); ++i) sum += shape.point(i).x;
  for (int32_t i = 0; i < 4; ++i) {
    if (const uint8_t* seg = shape.curve(i)) sum += seg[0];
  }
  // Value arrays hold num_points values (a point its single one).
  const int64_t values = shape.num_points();
  if (const uint8_t* z = shape.z_values()) {
    for (int64_t i = 0; i < values; ++i) sum += load_le_f64(z + 8 * i);
  }
  if (const uint8_t* m = shape.m_values()) {
    for (int64_t i = 0; i < values; ++i) sum += load_le_f64(m + 8 * i);
  }
  g_sink = sum + shape.extent().xmin;
  return 0;
}
