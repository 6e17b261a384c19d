// test-label: core
#include "core/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/shape_builder.h"

namespace {

using namespace sunvex;
using shape_test::Shape;

// Checks shp_t, a handle on the bytes of one shape, which may be owned and shared between copies,
// borrowed from a caller's buffer, or absent for the null shape. Readers answer from those bytes
// and give zeros or null pointers for what is not there. Writers on a shared copy first move it to
// bytes of its own, while writers on a borrowed buffer change the caller's memory. Direct writing
// goes through writable_data and ends with refresh, and until then new copies do not share.
// Recomputed extents are stored back in the header.
const Shape kTwoPartLine{.code = 13, .kind = 50, .z = true, .m = true, .parts = {0, 2},
                         .xy = {0, 0, 1, 1, 2, 0, 3, 1}, .zv = {1, 2, 3, 4},
                         .mv = {5, 6, 7, 8}};

// A null shape owns no bytes and reports size 0, yet data() still points at a readable four-byte
// type word of 0, so callers can read the type without testing for null first. writable_data gives
// null instead, as there is nothing to write into.
TEST(Shape, NullShapeReadsAsAFourByteNullBuffer) {
  const shp_t s;
  EXPECT_EQ(s.type(), 0);
  EXPECT_EQ(s.general_type(), 0);
  EXPECT_EQ(s.size(), 0u);
  ASSERT_NE(s.data(), nullptr);
  EXPECT_EQ(shape_test::i32_at(s.data(), 0), 0);
  EXPECT_EQ(s.num_points(), 0);
  EXPECT_EQ(s.num_parts(), 0);
  EXPECT_EQ(s.points(), nullptr);
  EXPECT_EQ(s.parts(), nullptr);
  EXPECT_EQ(s.z_values(), nullptr);
  EXPECT_TRUE(s.check());

  // A copy reads its own null header, not the source's.
  const shp_t copy(s);
  // Starting from a point shows that assigning a null shape drops what the target held before.
  shp_t assigned = make_point_shape(1, 2);
  assigned = s;
  EXPECT_NE(copy.data(), s.data());
  EXPECT_NE(assigned.data(), s.data());
  EXPECT_EQ(assigned.type(), 0);
  EXPECT_TRUE(copy == s);
  shp_t mutable_null;
  EXPECT_EQ(mutable_null.writable_data(), nullptr);
  EXPECT_EQ(mutable_null.extent().kind, kBoxEmpty);
}

// Sizes follow the same sums as shape_buffer_size: a multipoint of 5 points takes 40 + 80 = 120
// bytes, and code 32 takes 140 plus the 7 extra. Creating type 0 gives a real four-byte buffer,
// unlike a default-constructed shape, whose size is 0.
TEST(Shape, CreateSizesAndHeaders) {
  struct Case {
    uint32_t code;
    int32_t n, p, c, extra;
    uint32_t size;
    int32_t kind, points, parts;
  };
  const Case cases[] = {
      {13, 3, 1, 0, 0, 176, 50, 3, 1},
      {1, 1, 0, 0, 0, 20, 52, 1, 0},
      {11, 1, 0, 0, 0, 36, 52, 1, 0},
      {0x30000034, 1, 0, 0, 0, 24, 52, 1, 0},
      {0, 0, 0, 0, 0, 4, 0, 0, 0},
      {8, 5, 0, 0, 0, 120, 53, 5, 0},
      {32, 3, 1, 0, 7, 147, 54, 3, 1},
  };
  for (const auto& c : cases) {
    shp_t s;
    ASSERT_TRUE(s.create(static_cast<int32_t>(c.code), c.n, c.p, c.c, c.extra)) << c.code;
    EXPECT_EQ(s.size(), c.size) << c.code;
    EXPECT_EQ(static_cast<uint32_t>(s.type()), c.code);
    EXPECT_EQ(s.general_type(), c.kind) << c.code;
    EXPECT_EQ(s.num_points(), c.points) << c.code;
    EXPECT_EQ(s.num_parts(), c.parts) << c.code;
  }
}

// A failed create does not keep the old contents: the point is gone and the handle is null
// afterwards. The second call would need about 77 billion bytes, more than the 32-bit size can
// express.
TEST(Shape, CreateRefusesImpossibleSizes) {
  shp_t s = make_point_shape(1, 2);
  EXPECT_FALSE(s.create(8, -1, 0, 0));
  EXPECT_EQ(s.type(), 0);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_FALSE(s.create(13, 0x7FFFFFFF, 0x7FFFFFFF, 0));  // beyond 32 bits
  EXPECT_EQ(s.type(), 0);
}

// create leaves the empty marker in all four box fields, and set_points does not have to fill them
// in. The first extent() call finds the markers, works out the box from the points and writes it
// to the header.
TEST(Shape, NewMultipointRecomputesItsEmptyBox) {
  shp_t s;
  ASSERT_TRUE(s.create(8, 3, 0, 0));
  for (size_t off : {4, 12, 20, 28})
    EXPECT_EQ(shape_test::bits_at(s.data(), off), shape_test::kEmptyBits) << off;
  const double xy[] = {0, 5, -1, 2, 3, 4};
  s.set_points(xy);
  const bbox_t b = s.extent();
  EXPECT_EQ(b.kind, kBoxFinite);
  EXPECT_EQ(b.xmin, -1);
  EXPECT_EQ(b.xmax, 3);
  EXPECT_EQ(b.ymin, 2);
  EXPECT_EQ(b.ymax, 5);
  // The recomputed box is now in the header.
  EXPECT_EQ(shape_test::f64_at(s.data(), 4), -1);
  EXPECT_EQ(shape_test::f64_at(s.data(), 28), 5);
}

// A point has no box in its bytes, so its extent is the point itself: minimum and maximum
// coincide, for M as well as for x and y.
TEST(Shape, PointExtents) {
  std::vector<uint8_t> with_m = shape_test::build(
      Shape{.code = 21, .kind = 52, .m = true, .xy = {3, 4}, .mv = {9}});
  // This constructor borrows the vector's bytes without copying them, so the vector has to outlive
  // the handle.
  shp_t s(with_m.data(), static_cast<uint32_t>(with_m.size()));
  const bbox_t b = s.extent();
  EXPECT_EQ(b.kind, 0x40000002);
  EXPECT_EQ(b.mmin, 9);
  EXPECT_EQ(b.mmax, 9);
  EXPECT_EQ(b.xmin, 3);
  EXPECT_EQ(b.ymax, 4);
  EXPECT_EQ(load_le_f64(s.m_values()), 9);
  EXPECT_EQ(s.z_values(), nullptr);

  const shp_t p = make_point_shape(-2.5, 7);
  EXPECT_EQ(p.type(), 1);
  EXPECT_EQ(p.size(), 20u);
  EXPECT_EQ(p.point(0).x, -2.5);
  EXPECT_EQ(p.point_y(0), 7);
  shp_t q = p;
  EXPECT_EQ(q.extent().kind, kBoxFinite);
  EXPECT_EQ(q.extent().xmin, -2.5);
}

// The expected pointers are fixed offsets into the borrowed bytes: part starts at 44, then points
// at 44 + 2 x 4 = 52. The z and m pointers lead to the values, past the 16 bytes of minimum and
// maximum.
TEST(Shape, Readers) {
  std::vector<uint8_t> bytes = shape_test::build(kTwoPartLine);
  const shp_t s(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(s.type(), 13);
  EXPECT_TRUE(s.has_z());
  EXPECT_TRUE(s.has_m());
  EXPECT_EQ(s.num_points(), 4);
  EXPECT_EQ(s.num_parts(), 2);
  EXPECT_EQ(s.parts(), bytes.data() + 44);
  EXPECT_EQ(s.part_start(1), 2);
  EXPECT_EQ(s.part_start(2), 0);
  // A part ends where the next one starts, and the last ends at the point count: part 1 has 4 - 2
  // = 2 points. Indexes outside the parts give 0 and do not read neighbouring bytes.
  const int32_t sizes[] = {s.part_size(-1), s.part_size(0), s.part_size(1), s.part_size(2)};
  EXPECT_EQ(sizes[0], 0);
  EXPECT_EQ(sizes[1], 2);
  EXPECT_EQ(sizes[2], 2);
  EXPECT_EQ(sizes[3], 0);
  EXPECT_EQ(s.part_types(), nullptr);
  EXPECT_EQ(s.points(), bytes.data() + 52);
  EXPECT_EQ(s.point(2).x, 2);
  EXPECT_EQ(s.point_y(3), 1);
  EXPECT_EQ(s.point(4).x, 0);  // out of range
  EXPECT_EQ(s.point(-1).y, 0);
  EXPECT_EQ(load_le_f64(s.z_values()), 1);
  EXPECT_EQ(load_le_f64(s.m_values() + 24), 8);
  EXPECT_EQ(s.curve(0), nullptr);
  EXPECT_TRUE(s.check());

  std::vector<uint8_t> patch = shape_test::build(
      Shape{.code = 31, .kind = 54, .z = true, .m = true, .parts = {0}, .part_types = {3},
            .xy = {0, 0, 1, 0, 0, 1}, .zv = {1, 2, 3}, .mv = {4, 5, 6}});
  const shp_t mp(patch.data(), static_cast<uint32_t>(patch.size()));
  ASSERT_NE(mp.part_types(), nullptr);
  EXPECT_EQ(load_le_i32(mp.part_types()), 3);
  EXPECT_EQ(load_le_f64(mp.z_values() + 16), 3);
  EXPECT_EQ(load_le_f64(mp.m_values()), 4);

  std::vector<uint8_t> multi = shape_test::build(Shape{.code = 8, .kind = 53, .xy = {1, 2}});
  const shp_t m(multi.data(), static_cast<uint32_t>(multi.size()));
  EXPECT_EQ(m.num_parts(), 0);
  EXPECT_EQ(m.parts(), nullptr);
  EXPECT_EQ(m.part_size(0), 0);
}

// curve(i) walks the segments by length, so the Bezier lies 28 bytes, one arc, after the first.
// The arc takes the box to -1 in x and y. The Bezier runs from (0, 1) to (0, 2) with both control
// points at x = 5, so x = 15t(1 - t), which is 3.75 at its peak.
TEST(Shape, CurveSegmentsAndTheirExtent) {
  using shape_test::arc;
  using shape_test::bezier;
  std::vector<uint8_t> bytes = shape_test::build(
      Shape{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
            .xy = {1, 0, 0, 1, 0, 2},
            .segments = {arc(0, -1, 0, 0), bezier(1, 5, 1, 5, 2)}});
  shp_t s(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_NE(s.curve(0), nullptr);
  ASSERT_NE(s.curve(1), nullptr);
  EXPECT_EQ(s.curve(1) - s.curve(0), 28);
  EXPECT_EQ(load_le_i32(s.curve(1) + 4), kCurveBezier);
  EXPECT_EQ(s.curve(2), nullptr);
  const bbox_t b = s.extent();
  EXPECT_EQ(b.kind, kBoxFinite);
  EXPECT_NEAR(b.xmin, -1, 1e-12);
  EXPECT_NEAR(b.ymin, -1, 1e-12);
  EXPECT_NEAR(b.xmax, 3.75, 1e-12);  // the Bezier's x peaks at t = 1/2
  EXPECT_NEAR(b.ymax, 2, 1e-12);
}

TEST(Shape, CopiesShareUntilWritten) {
  shp_t a;
  ASSERT_TRUE(a.create(8, 2, 0, 0));
  const double xy[] = {1, 2, 3, 4};
  a.set_points(xy);
  a.update_extent();

  shp_t b = a;
  EXPECT_EQ(b.data(), a.data());  // one shared buffer

  // Writing through one handle leaves the other's bytes alone.
  uint8_t* w = b.writable_data();
  EXPECT_NE(w, a.data());
  // Offset 40 is the first x of a multipoint. It is stored before the next copy is made, which is
  // why that copy also reads 100.
  store_le_f64(w + 40, 100);
  // While b is being written, a copy of it takes its own bytes.
  shp_t during = b;
  EXPECT_NE(during.data(), b.data());
  b.refresh();
  EXPECT_EQ(a.point(0).x, 1);
  EXPECT_EQ(b.point(0).x, 100);
  EXPECT_EQ(during.point(0).x, 100);

  // After refresh, copies share again.
  shp_t after = b;
  EXPECT_EQ(after.data(), b.data());

  // Writers and extent updates unshare as well.
  shp_t c = a;
  const double other[] = {-5, -6, 7, 8};
  c.set_points(other);
  c.update_extent();
  EXPECT_EQ(a.point(0).x, 1);
  EXPECT_EQ(c.point(0).x, -5);
  EXPECT_EQ(a.extent().xmin, 1);
  EXPECT_EQ(c.extent().xmin, -5);
}

// A writer on a copy that shares its source's bytes gives the copy bytes of its own: the
// copy's header and point positions follow them there, the source keeps its own.
TEST(Shape, WritersOnASharedCopyMoveItsReadingsToItsOwnBytes) {
  const double points[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double other[] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
  const double z[] = {11, 12, 13, 14, 15};
  // The number lists hold five points or values, enough for the largest case; smaller shapes take
  // only as many as their count asks for. The cases cover different kinds and writers, since each
  // writer has to separate the bytes by itself.
  const struct {
    const char* what;
    int32_t code, n, parts;
    std::function<void(shp_t&)> write;
  } cases[] = {
      {"a point, its point set", 1, 1, 0, [&](shp_t& s) { s.set_points(other); }},
      {"a multipoint with z, its values set", 18, 3, 0, [&](shp_t& s) { s.set_z_values(z); }},
      {"a polygon, its points set", 5, 5, 2, [&](shp_t& s) { s.set_points(other); }},
      {"a polyline, its extent updated", 3, 4, 1, [&](shp_t& s) { s.update_extent(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shp_t source;
    ASSERT_TRUE(source.create(c.code, c.n, c.parts, 0));
    source.set_points(points);
    shp_t copy = source;
    ASSERT_EQ(copy.data(), source.data());
    c.write(copy);
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(copy.type(), source.type());
    EXPECT_EQ(copy.general_type(), source.general_type());
    EXPECT_EQ(copy.num_points(), c.n);
    EXPECT_EQ(copy.num_parts(), source.num_parts());
    ASSERT_NE(copy.points(), nullptr);
    // Equal distances from each buffer's start show that the copy's positions were moved to its
    // new bytes, and are not left pointing into the source's.
    EXPECT_EQ(copy.points() - copy.data(), source.points() - source.data());
    // The copy reads its own bytes, as a shape parsed afresh from them does.
    shp_t fresh;
    // Parsing the copy's bytes anew gives a reference with no remembered positions, so a stale one
    // in the copy would show as a difference.
    fresh.assign_bytes(copy.data(), copy.size());
    for (int32_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(copy.point(i).x, fresh.point(i).x);
      EXPECT_EQ(copy.point(i).y, fresh.point(i).y);
      EXPECT_EQ(source.point(i).x, points[2 * i]);
    }
    if (copy.z_values() != nullptr) {
      EXPECT_EQ(copy.z_values() - copy.data(), fresh.z_values() - fresh.data());
    }
  }
}

// A copy, made or assigned, reads its own bytes as the source reads its: header, parts
// and points, whether the bytes are owned, borrowed, a point or nothing.
TEST(Shape, CopiesReadTheirOwnBytesAsTheSourceReadsIts) {
  std::vector<uint8_t> borrowed(200, 0);
  shp_t polygon, polyline, point = make_point_shape(3, 4), null;
  ASSERT_TRUE(polygon.create(5, 5, 2, 0));
  const double ring[] = {0, 0, 0, 4, 4, 4, 4, 0, 1, 1};
  polygon.set_points(ring);
  polygon.update_extent();
  // The buffer is zero-filled and attach does not write part starts, so the polyline's only part
  // starts at 0, as a valid shape needs.
  ASSERT_TRUE(polyline.attach(borrowed.data(), 200, 3, 3, 1, 0));
  const double line[] = {1, 2, 3, 4, 5, 6};
  polyline.set_points(line);
  polyline.update_extent();
  for (const shp_t* source : {&polygon, &polyline, &point, &null}) {
    const shp_t made(*source);
    // The target first shares the polygon's buffer, so the assignment has to let go of shared
    // bytes; for the polygon itself it assigns a buffer that is already shared.
    shp_t assigned = polygon;
    assigned = *source;
    // A braced list needs one element type: &made is already a pointer to const, and the cast
    // makes the other match.
    for (const shp_t* copy : {&made, static_cast<const shp_t*>(&assigned)}) {
      EXPECT_EQ(copy->type(), source->type());
      EXPECT_EQ(copy->general_type(), source->general_type());
      EXPECT_EQ(copy->num_points(), source->num_points());
      EXPECT_EQ(copy->num_parts(), source->num_parts());
      EXPECT_EQ(copy->size(), source->size());
      EXPECT_TRUE(*copy == *source);
      ASSERT_EQ(copy->points() == nullptr, source->points() == nullptr);
      if (source->points() != nullptr) EXPECT_EQ(copy->points() - copy->data(), source->points() - source->data());
      for (int32_t i = 0; i < source->num_points(); ++i) {
        EXPECT_EQ(copy->point(i).x, source->point(i).x);
        EXPECT_EQ(copy->point(i).y, source->point(i).y);
      }
      for (int32_t i = 0; i < source->num_parts(); ++i) EXPECT_EQ(copy->part_start(i), source->part_start(i));
      // The two results are compared with each other and not with true, because this test never
      // sets the polygon's part starts.
      EXPECT_TRUE(copy->check() == source->check());
    }
  }
  // The null shape's copy reads its own null header.
  const shp_t copy_of_null(null);
  EXPECT_NE(copy_of_null.data(), null.data());
}

// Between writable_data and refresh a reader must not rely on what it remembered: the count and
// type stored here count at once, and z_values turns null along with the type. The buffer stays
// larger than the new header needs, which does no harm.
TEST(Shape, StaleCacheIsReadFromTheBytes) {
  shp_t s;
  ASSERT_TRUE(s.create(18, 2, 0, 0));
  EXPECT_TRUE(s.has_m());
  uint8_t* w = s.writable_data();
  store_le_i32(w + 36, 1);  // fewer points than the buffer holds
  store_le_i32(w, 8);       // now without Z and M
  EXPECT_EQ(s.num_points(), 1);
  EXPECT_EQ(s.type(), 8);
  EXPECT_FALSE(s.has_m());
  EXPECT_EQ(s.z_values(), nullptr);
  s.refresh();
  EXPECT_EQ(s.num_points(), 1);
  EXPECT_EQ(s.type(), 8);
}

// attach writes a fresh header into the caller's buffer and takes no ownership, so the buffer must
// outlive the shape and its copies. size() stays the 200 bytes given, although 3 points with Z and
// M need only 176.
TEST(Shape, BorrowedBuffers) {
  std::vector<uint8_t> buf(200, 0xEE);
  shp_t s;
  ASSERT_TRUE(s.attach(buf.data(), 200, 13, 3, 1, 0));
  EXPECT_EQ(s.data(), buf.data());
  EXPECT_EQ(s.size(), 200u);
  EXPECT_EQ(shape_test::i32_at(buf.data(), 0), 13);  // the header went into the buffer
  EXPECT_EQ(shape_test::i32_at(buf.data(), 40), 3);
  EXPECT_EQ(buf[44], 0xEE);                          // part starts are not written

  const double xy[] = {0, 0, 4, 1, 2, 9};
  s.set_points(xy);
  const double z[] = {3, 1, 2};
  s.set_z_values(z);
  s.update_extent();
  EXPECT_EQ(shape_test::f64_at(buf.data(), 20), 4);  // xmax, in the caller's buffer
  EXPECT_EQ(shape_test::f64_at(buf.data(), 96), 1);  // zmin

  // A copy borrows the same bytes.
  const shp_t copy = s;
  EXPECT_EQ(copy.data(), buf.data());

  // Too small for the header asked for: nothing is written.
  std::vector<uint8_t> small(100, 0xEE);
  // The need of 176 bytes is compared with the 100 given before anything is stored, so a refused
  // buffer keeps its contents. The shape does not stay on its earlier buffer but becomes null.
  EXPECT_FALSE(s.attach(small.data(), 100, 13, 3, 1, 0));
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(s.type(), 0);
  EXPECT_EQ(s.size(), 0u);
}

// A reset polygon or polyline has one part and no points, 44 + 4 = 48 bytes, so 64 borrowed bytes
// are reused and 20 are not. The part start must be written as 0 too: the 0xEE left in the buffer
// would read as a negative start and fail the check.
TEST(Shape, Reset) {
  // In place in a borrowed buffer large enough.
  std::vector<uint8_t> buf(64, 0xEE);
  shp_t s(buf.data(), 64);
  s.reset(5);
  EXPECT_EQ(s.data(), buf.data());
  EXPECT_EQ(s.type(), 5);
  EXPECT_EQ(s.num_points(), 0);
  EXPECT_EQ(s.num_parts(), 1);
  EXPECT_EQ(s.part_size(0), 0);
  EXPECT_TRUE(s.check());
  EXPECT_EQ(s.extent().kind, kBoxEmpty);

  // Too small: a new owned buffer.
  std::vector<uint8_t> tiny(20, 0xEE);
  shp_t t(tiny.data(), 20);
  t.reset(3);
  EXPECT_NE(t.data(), tiny.data());
  EXPECT_EQ(t.size(), 48u);
  EXPECT_EQ(t.type(), 3);
  EXPECT_TRUE(t.check());
  EXPECT_EQ(tiny[0], 0xEE);

  shp_t owned = make_point_shape(1, 1);
  owned.reset(0);
  EXPECT_EQ(owned.type(), 0);
  EXPECT_EQ(owned.num_points(), 0);
}

TEST(Shape, AssignBytesCopies) {
  std::vector<uint8_t> bytes = shape_test::build(kTwoPartLine);
  shp_t s;
  s.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_NE(s.data(), bytes.data());
  // Byte 52 belongs to the first x, after two part starts. Changing it in the source must not
  // reach the shape.
  bytes[52] ^= 0xFF;
  EXPECT_EQ(s.point(0).x, 0);
  EXPECT_EQ(s.size(), bytes.size());
  s.assign_bytes(nullptr, 0);
  EXPECT_EQ(s.type(), 0);
  EXPECT_EQ(s.size(), 0u);
}

// Comparison goes by the bytes and never needs them to form a shape. The first difference decides,
// with bytes taken as unsigned, and otherwise the shorter one comes first. An empty shape is less
// than a single zero byte, so it is size() that counts and not the null header data() points at.
TEST(Shape, CompareBytewise) {
  const auto from = [](std::vector<uint8_t> b) {
    shp_t s;
    // The vector ends with this lambda, so the bytes have to be copied; a borrowing shape would be
    // left pointing at freed memory.
    s.assign_bytes(b.data(), static_cast<uint32_t>(b.size()));
    return s;
  };
  struct Case {
    std::vector<uint8_t> a, b;
    bool equal, less;
  };
  const Case cases[] = {
      {{1, 2}, {1, 2, 3}, false, true},
      {{1, 3}, {1, 2, 3}, false, false},
      {{1, 2, 3}, {1, 2}, false, false},
      {{0x80}, {0x7F}, false, false},  // unsigned bytes
      {{1, 2, 3}, {1, 2, 3}, true, false},
      {{}, {}, true, false},
      {{}, {0}, false, true},
  };
  for (const auto& c : cases) {
    const shp_t a = from(c.a), b = from(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a < b, c.less);
  }
}

// When the counts ask for more than the bytes hold, the shape reads as if it had no contents: no
// kind, points or parts. Only type() still gives the stored word, 13. update_extent must then
// leave the bytes as they are.
TEST(Shape, DamagedBytesReadAsNothing) {
  Shape bad = kTwoPartLine;
  bad.stored_n = 1000;  // far more points than the bytes hold
  std::vector<uint8_t> bytes = shape_test::build(bad);
  shp_t s(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(s.type(), 13);
  EXPECT_EQ(s.general_type(), 0);
  EXPECT_EQ(s.num_points(), 0);
  EXPECT_EQ(s.num_parts(), 0);
  EXPECT_EQ(s.points(), nullptr);
  EXPECT_EQ(s.z_values(), nullptr);
  EXPECT_EQ(s.parts(), nullptr);
  EXPECT_FALSE(s.check());
  EXPECT_EQ(s.extent().kind, kBoxEmpty);
  const std::vector<uint8_t> before = bytes;
  s.update_extent();
  EXPECT_EQ(bytes, before);

  // Part starts out of order pass the header read but not the whole check.
  Shape disordered = kTwoPartLine;
  disordered.parts = {2, 0};
  std::vector<uint8_t> d = shape_test::build(disordered);
  shp_t t(d.data(), static_cast<uint32_t>(d.size()));
  // The layout depends on the counts alone, which are correct here, so the points can be read.
  // Only check() goes through the part starts and finds that 0 follows 2.
  EXPECT_EQ(t.num_points(), 4);
  EXPECT_FALSE(t.check());

  // Fewer than four bytes.
  uint8_t two[2] = {1, 0};
  // A type word needs four bytes; with two, the type reads as 0 and the bytes beyond the buffer
  // are not touched.
  shp_t u(two, 2);
  EXPECT_EQ(u.type(), 0);
  EXPECT_EQ(u.general_type(), 0);
}

}  // namespace
