// test-label: tree
// The point-by-point shape reader over plain shape records and over a grid coder's point
// hooks, and the shape-handle operations it uses.
#include "db/tree/shape_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/shape.h"
#include "db/tree/value_handle.h"

namespace {

using qzd::HuffShapeReader;
using qzd::shape_handle_t;

// A two-part polyline: (0, 0) (1, 1) (2, 2) | (10, -10) (-1.3, -0.2).
sunvex::shp_t polyline() {
  sunvex::shp_t s;
  EXPECT_TRUE(s.create(3, 5, 2, 0));
  uint8_t* b = s.writable_data();
  // The part table starts at byte 44 with one 32-bit first-point index per part: part 0 starts at
  // point 0, part 1 at point 3, which leaves 5 - 3 = 2 points for it.
  sunvex::store_le_i32(b + 44, 0);
  sunvex::store_le_i32(b + 48, 3);
  const double xy[] = {0, 0, 1, 1, 2, 2, 10, -10, -1.3, -0.2};
  s.refresh();
  s.set_points(xy);
  return s;
}

TEST(HuffShapeReader, PlainPointInCells) {
  const sunvex::shp_t point = sunvex::make_point_shape(10, 20);
  shape_handle_t h;
  h.assign_shape(point);
  auto reader = qzd::new_huff_shape_reader();
  ASSERT_TRUE(reader->open(h, 0.5, 0, 0));
  const int64_t* p = reader->next_point();
  ASSERT_NE(p, nullptr);
  // With origin 0 and cell size 0.5, x is 10 / 0.5 + 0.5 = 20.5, cut to 20, and y is 20 / 0.5 +
  // 0.5 = 40.5, cut to 40.
  EXPECT_EQ(p[0], 20);
  EXPECT_EQ(p[1], 40);
  EXPECT_EQ(reader->next_point(), nullptr);
  EXPECT_EQ(reader->shape_type(), 1);
  EXPECT_EQ(reader->x_cell_size(), 0.5);
  EXPECT_EQ(reader->y_cell_size(), 0.5);
  // After the end, rewind alone makes the points readable again, without another open.
  reader->rewind();
  ASSERT_NE(reader->next_point(), nullptr);
}

TEST(HuffShapeReader, PlainPolylinePartsAndRounding) {
  const sunvex::shp_t line = polyline();
  shape_handle_t h;
  h.assign_shape(line);
  HuffShapeReader reader;
  ASSERT_TRUE(reader.open(h, 2.0, 1.0, -1.0));
  EXPECT_EQ(reader.part_count(), 2);
  EXPECT_EQ(reader.points_of_part(0), 3);
  EXPECT_EQ(reader.points_of_part(1), 2);
  // A part index past the last one gives 0 points.
  EXPECT_EQ(reader.points_of_part(2), 0);
  EXPECT_EQ(reader.x_origin(), 1.0);
  EXPECT_EQ(reader.y_origin(), -1.0);
  // ((x - 1) / 2 + 0.5, (y + 1) / 2 + 0.5), toward zero.
  const int64_t expected[][2] = {{0, 1}, {0, 1}, {1, 2}, {5, -4}, {0, 0}};
  // Points run on from part 0 into part 1 with no marker between them. The last x tells truncation
  // from floor: (-1.3 - 1) / 2 + 0.5 = -0.65 gives 0, where floor would give -1.
  for (const auto& e : expected) {
    const int64_t* p = reader.next_point();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], e[0]);
    EXPECT_EQ(p[1], e[1]);
  }
  EXPECT_EQ(reader.next_point(), nullptr);
  // Cells beyond the 64-bit range are clamped.
  ASSERT_TRUE(reader.open(h, 1e-300, 0, 0));
  // The first point (0, 0) stays in cell 0 at any cell size, so the check uses the third: 2 /
  // 1e-300 is far above the 64-bit maximum.
  reader.next_point();
  reader.next_point();
  const int64_t* p = reader.next_point();
  EXPECT_EQ(p[0], INT64_MAX);
}

TEST(HuffShapeReader, GridCodersPointsThroughTheirHooks) {
  // A coder keeping points in grid cells: points (3, 4), (5, 6), (7, 8) in cells.
  static qzd::shape_value_hooks_t hooks;
  hooks.grid = 1;
  hooks.x_origin = 100;
  hooks.x_cell = 0.25;
  hooks.y_origin = 200;
  hooks.y_cell = 0.5;
  hooks.open_reader = [](const shape_handle_t&, qzd::huff_shape_state_t& state) {
    state.next_point = 0;
    return true;
  };
  hooks.read_points = [](const shape_handle_t&, qzd::huff_shape_state_t& state, void* out, int32_t count) {
    // A point is served just for a negative count, one per call. The hooks never set point_count,
    // so it must be in the state before the first read.
    if (count >= 0 || state.next_point >= state.point_count) return 0;
    auto* cell = static_cast<int64_t*>(out);
    cell[0] = 3 + 2 * state.next_point;
    cell[1] = 4 + 2 * state.next_point;
    ++state.next_point;
    return 1;
  };
  shape_handle_t h;
  // This handle has no record bytes, so its type and counts are set by hand.
  h.coder = &hooks;
  h.in_pages = 1;
  h.shape_type = 3;
  h.point_count = 3;
  h.part_count = 1;
  EXPECT_TRUE(h.is_compressed());
  HuffShapeReader reader;
  // The cell size 1 and origin 0 passed here give way to the coder's own grid, and its cells come
  // back unscaled.
  ASSERT_TRUE(reader.open(h, 1, 0, 0));
  EXPECT_EQ(reader.shape_type(), 3);
  EXPECT_EQ(reader.x_origin(), 100);
  EXPECT_EQ(reader.y_cell_size(), 0.5);
  EXPECT_EQ(reader.part_count(), 1);
  EXPECT_EQ(reader.points_of_part(0), 3);
  // The second round shows that rewind restarts the hooks' reading at point 0.
  for (int round = 0; round < 2; ++round) {
    for (int64_t k = 0; k < 3; ++k) {
      const int64_t* p = reader.next_point();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p[0], 3 + 2 * k);
      EXPECT_EQ(p[1], 4 + 2 * k);
    }
    EXPECT_EQ(reader.next_point(), nullptr);
    reader.rewind();
  }
  // A coder that cannot open the shape gives no points.
  hooks.open_reader = [](const shape_handle_t&, qzd::huff_shape_state_t&) { return false; };
  // A failed open also clears what the earlier successful open left in the reader.
  EXPECT_FALSE(reader.open(h, 1, 0, 0));
  EXPECT_EQ(reader.next_point(), nullptr);
  EXPECT_EQ(reader.shape_type(), 0);
}

TEST(ShapeHandles, RecordsAndCopies) {
  const sunvex::shp_t line = polyline();
  shape_handle_t h;
  h.assign_shape(line);
  EXPECT_FALSE(h.is_compressed());
  // The size follows from the header's counts: 44 + 2 * 4 + 5 * 16 = 132 bytes.
  EXPECT_EQ(qzd::shape_record_size(line.data(), line.size()), line.size());
  EXPECT_EQ(qzd::shape_record_points(line.data(), line.size()), line.points());
  EXPECT_EQ(qzd::shape_record_parts(line.data(), line.size()), line.parts());
  // A header that does not fit its bytes.
  EXPECT_EQ(qzd::shape_record_size(line.data(), 40), 0u);
  EXPECT_EQ(qzd::shape_record_points(line.data(), 40), nullptr);
  const uint8_t null_shape[4] = {0, 0, 0, 0};
  // A null shape gives size 0 too, so 0 alone does not mean a damaged record.
  EXPECT_EQ(qzd::shape_record_size(null_shape, 4), 0u);

  sunvex::shp_t copy;
  ASSERT_TRUE(h.copy_shape_to(copy));
  EXPECT_TRUE(copy == line);
  qzd::huff_shape_state_t state;
  EXPECT_TRUE(h.open_reader(state));
  // The state keeps the handle's address, so the handle must outlive it.
  EXPECT_EQ(state.handle, &h);
  EXPECT_EQ(h.read_points(state, nullptr, -1), 0);

  // Three bytes cannot hold even the 4-byte shape type, so the copy and both ways of opening must
  // refuse the record.
  const uint8_t three[3] = {1, 0, 0};
  shape_handle_t short_record;
  short_record.data = const_cast<uint8_t*>(three);
  short_record.size = 3;
  EXPECT_FALSE(short_record.copy_shape_to(copy));
  EXPECT_FALSE(short_record.open_reader(state));
  HuffShapeReader reader;
  EXPECT_FALSE(reader.open(short_record, 1, 0, 0));
  EXPECT_EQ(reader.next_point(), nullptr);
}

}  // namespace
