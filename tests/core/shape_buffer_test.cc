// test-label: core
#include "core/shape_buffer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/support/shape_builder.h"

namespace {

using namespace sunvex;
using shape_test::Shape;

// Checks the functions that work on raw shape buffers: splitting and composing type codes,
// computing sizes, writing headers, checking untrusted bytes, walking curve segments and reading
// or recomputing extents. Expected offsets follow one layout: the type word, the XY box at 4, the
// counts at 36 and 40, then parts, points, Z, M and curves. sample_shapes gives the size, point,
// check and mutation tests one common list of well-formed shapes, which shape_test::build turns
// into bytes. Extents take two steps: shape_buffer_extent returns false when the header's box is
// unset, then shape_buffer_update_extent writes it and a second read returns it.
constexpr double kHalf = std::numbers::sqrt2 / 2;

// The small basic codes each stand for a kind, while for larger codes the low byte alone decides:
// 0x12345633 ends in 0x33, which is 51, whatever the bits above it say. A code that names no kind
// gives 0, as 12 and 55 do, and so does 0xFFFFFFFF with its low byte of 0xFF.
TEST(ShapeType, GeneralType) {
  struct Case {
    uint32_t code;
    int32_t kind;
  };
  const Case cases[] = {
      {0, 0},           {1, 52},          {2, 0},           {3, 50},          {5, 51},
      {8, 53},          {9, 52},          {10, 50},         {11, 52},         {12, 0},
      {13, 50},         {15, 51},         {18, 53},         {19, 51},         {20, 53},
      {21, 52},         {22, 0},          {23, 50},         {25, 51},         {28, 53},
      {30, 0},          {31, 54},         {32, 54},         {33, 0},          {50, 50},
      {54, 54},         {55, 0},          {0x80000035, 53}, {0x12345633, 51}, {0x80000037, 0},
      {0xFFFFFFFF, 0},  {0x00000132, 50},
  };
  // The table holds codes as unsigned because a hex value with the top bit set would be a
  // narrowing error in an int32_t field. The cast passes the same 32 bits on to the signed
  // parameter.
  for (const auto& c : cases)
    EXPECT_EQ(shape_general_type(static_cast<int32_t>(c.code)), c.kind) << std::hex << c.code;
}

// In a general code the top four bits are flags: 0x80000000 for Z, 0x40000000 for M, 0x20000000
// for curves and 0x10000000 for IDs. A line or polygon with bits 24 to 29 all clear has curves
// anyway, so 0x32 reports them, while 0x01000032 does not: bit 24 is set there and bit 29 is not.
TEST(ShapeType, Decompose) {
  struct Case {
    uint32_t code;
    int32_t kind;
    bool z, m, curves, ids;
  };
  const Case cases[] = {
      // The basic codes: Z and M from the table, never curves or IDs.
      {3, 50, false, false, false, false},  {23, 50, false, true, false, false},
      {10, 50, true, false, false, false},  {13, 50, true, true, false, false},
      {5, 51, false, false, false, false},  {25, 51, false, true, false, false},
      {19, 51, true, false, false, false},  {15, 51, true, true, false, false},
      {1, 52, false, false, false, false},  {21, 52, false, true, false, false},
      {9, 52, true, false, false, false},   {11, 52, true, true, false, false},
      {8, 53, false, false, false, false},  {28, 53, false, true, false, false},
      {20, 53, true, false, false, false},  {18, 53, true, true, false, false},
      {32, 54, true, false, false, false},  {31, 54, true, true, false, false},
      {0, 0, false, false, false, false},   {7, 0, false, false, false, false},
      // General codes.
      {0x00000032, 50, false, false, true, false},  // no bits 24..29: curves
      {0x20000032, 50, false, false, true, false},
      {0x01000032, 50, false, false, false, false},
      {0x08000033, 51, false, false, false, false},
      {0x10000033, 51, false, false, false, true},
      {0x00000034, 52, false, false, false, false},  // only lines and polygons
      {0x00000036, 54, true, false, false, false},   // a multipatch always has Z
      {0xF0000035, 53, true, true, true, true},
      {0x40000034, 52, false, true, false, false},
  };
  for (const auto& c : cases) {
    const shape_type_info_t t = shape_type_decompose(static_cast<int32_t>(c.code));
    EXPECT_EQ(t.general_kind, c.kind) << std::hex << c.code;
    EXPECT_EQ(t.has_z, c.z) << std::hex << c.code;
    EXPECT_EQ(t.has_m, c.m) << std::hex << c.code;
    EXPECT_EQ(t.has_curves, c.curves) << std::hex << c.code;
    EXPECT_EQ(t.has_ids, c.ids) << std::hex << c.code;
  }
}

// Only the kind is taken from the code passed in; the flags come from the arguments, so 0x80000035
// with everything false becomes plain 8. Without curves or IDs the result is the basic code, and
// either of them forces the general form: 50 with Z gives 10, and 50 with Z and IDs gives
// 0x90000032. The general multipatch code 0x36 stays general and gains Z even when it is not asked
// for. Codes without a kind give 0 whatever the flags.
TEST(ShapeType, Compose) {
  struct Case {
    uint32_t code;
    bool z, m, curves, ids;
    uint32_t want;
  };
  const Case cases[] = {
      {50, true, false, false, false, 10},
      {50, true, false, false, true, 0x90000032},
      {50, false, false, false, false, 3},
      {13, false, false, false, false, 3},  // a basic code stands for its kind
      {51, true, true, false, false, 15},
      {52, false, true, false, false, 21},
      {0x80000035, false, false, false, false, 8},
      {53, false, true, true, false, 0x60000035},
      {32, false, true, false, false, 31},
      {31, false, false, false, false, 32},
      {31, false, false, true, false, 0x20000036},  // basic multipatch: bits as asked
      {0x36, false, false, false, false, 0x80000036},
      {0x36, false, true, true, true, 0xF0000036},
      {0x10000036, true, false, false, false, 0x80000036},
      {0, true, true, true, true, 0},
      {2, true, false, false, false, 0},
      {0x80000037, true, false, true, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(
                  shape_type_compose(static_cast<int32_t>(c.code), c.z, c.m, c.curves, c.ids)),
              c.want)
        << std::hex << c.code;

  // Every basic shape code comes back from its own decomposition, and from its general
  // kind except for multipatches (54 is a general code: it composes to 0x80000036).
  for (int32_t code = 0; code <= 32; ++code) {
    // The loop takes in unused codes below 32 as well as the null shape; they decompose to kind 0
    // and have nothing to compose back to, so they are passed over.
    const shape_type_info_t t = shape_type_decompose(code);
    if (t.general_kind == 0) continue;
    EXPECT_EQ(shape_type_compose(code, t.has_z, t.has_m, false, false), code) << code;
    // For the other kinds the general kind alone is enough: 15 decomposes to 51 with Z and M, and
    // composing 51 with those two flags gives 15 again.
    if (t.general_kind != kShapeMultipatch) {
      EXPECT_EQ(shape_type_compose(t.general_kind, t.has_z, t.has_m, false, false), code)
          << code;
    }
  }
}

// The size is a sum of sections, and a count matters only if the type has a section for it. A
// negative count that is used gives -1, while c = -1 on a type without curves is ignored. Null and
// unknown types take the 4 bytes of the type word whatever the counts.
TEST(ShapeBufferSize, Formulas) {
  struct Case {
    uint32_t code;
    int32_t n, p, c, extra;
    int64_t want;
  };
  // A general multipatch carries two count words that the basic one lacks, one ahead of M and one
  // ahead of the IDs, present even when both sections are empty: 3 points and 1 part take 140
  // bytes as code 32, and 140 + 8 + 5 extra = 153 as 0x80000036. The last row comes to
  // 77,309,411,368 bytes, so the sum has to be done in 64 bits; 32-bit arithmetic would wrap to a
  // small, plausible size.
  const Case cases[] = {
      {13, 3, 1, 0, 0, 176},  // 44 + 4 + 48 + 2 x (16 + 24)
      {1, 0, 0, 0, 0, 20},
      {11, 0, 0, 0, 0, 36},
      {0x30000034, 0, 0, 0, 0, 24},  // point: the curve flag adds nothing, the ID 4
      {0, 5, 5, 5, 5, 4},
      {2, 5, 5, 5, 5, 4},
      {0x80000037, 5, 5, 5, 5, 4},
      {8, 2, 0, 0, 0, 72},
      {18, 2, 0, 0, 0, 136},
      {0x10000035, 2, 0, 0, 0, 80},
      {3, 4, 2, 9, 0, 44 + 8 + 64},
      {0x32, 2, 1, 1, 0, 44 + 4 + 32 + 4 + 52},        // implicit curves
      {0xB0000033, 2, 1, 3, 0, 44 + 4 + 32 + 32 + 160 + 8},
      {32, 3, 1, 0, 7, 140 + 7},
      {31, 3, 1, 0, 0, 180},
      {0x80000036, 3, 1, 0, 5, 153},
      {0xD0000036, 3, 1, 0, 0, 140 + 40 + 12 + 8},
      {0x20000036, 3, 1, 4, 0, 148},  // no curve section for a multipatch
      {8, -1, 0, 0, 0, -1},
      {3, 1, -1, 0, 0, -1},
      {0x32, 1, 1, -1, 0, -1},
      {3, 1, 1, -1, 0, 44 + 4 + 16},  // c unused without curves
      {32, 1, 1, 0, -1, -1},
      {13, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0,
       44 + 4 * int64_t{0x7FFFFFFF} + 16 * int64_t{0x7FFFFFFF} +
           2 * (16 + 8 * int64_t{0x7FFFFFFF})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape_buffer_size(static_cast<int32_t>(c.code), c.n, c.p, c.c, c.extra), c.want)
        << std::hex << c.code;
}

// Buffers of every kind as the test writer lays them out.
std::vector<std::pair<const char*, Shape>> sample_shapes() {
  std::vector<std::pair<const char*, Shape>> v;
  v.push_back({"null", Shape{}});
  v.push_back({"point", Shape{.code = 1, .kind = 52, .xy = {3, 4}}});
  v.push_back({"point ZM", Shape{.code = 11, .kind = 52, .z = true, .m = true, .xy = {3, 4},
                                 .zv = {5}, .mv = {6}}});
  v.push_back({"multipoint", Shape{.code = 8, .kind = 53, .xy = {0, 0, 1, 2, -3, 4}}});
  v.push_back({"multipoint ZM", Shape{.code = 18, .kind = 53, .z = true, .m = true,
                                      .xy = {0, 0, 1, 2}, .zv = {7, 8}, .mv = {9, 10}}});
  v.push_back({"polyline", Shape{.code = 3, .kind = 50, .parts = {0, 2},
                                 .xy = {0, 0, 1, 1, 2, 0, 3, 1}}});
  v.push_back({"polygon ZM", Shape{.code = 15, .kind = 51, .z = true, .m = true,
                                   .parts = {0}, .xy = {0, 0, 1, 0, 1, 1, 0, 0},
                                   .zv = {1, 2, 3, 4}, .mv = {5, 6, 7, 8}}});
  v.push_back({"multipatch", Shape{.code = 32, .kind = 54, .parts = {0}, .part_types = {1},
                                   .xy = {0, 0, 1, 0, 0, 1}, .zv = {1, 2, 3}}});
  v.push_back({"general multipatch M", Shape{.code = 0xC0000036, .kind = 54, .z = true,
                                             .m = true, .general = true, .parts = {0},
                                             .part_types = {1}, .xy = {0, 0, 1, 0, 0, 1},
                                             .zv = {1, 2, 3}, .mv = {4, 5, 6}}});
  using shape_test::arc;
  using shape_test::bezier;
  using shape_test::ellipse;
  // The three segments have different lengths, so a reader has to step by kind to find the second
  // and third. The size test counts on exactly these three: it expects 36 bytes more than are
  // written, 156 reserved less 28 + 40 + 52. Another sample with other segments needs that sum
  // changed too.
  v.push_back({"polyline with curves",
               Shape{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
                     .xy = {1, 0, 0, 1, 5, 5, 6, 6},
                     .segments = {arc(0, -1, 0, 0), bezier(1, 3, 9, 4, 9),
                                  ellipse(2, 5.5, 5.5, 0, 1, 0.5, 0x2000)}}});
  return v;
}

// Ties the size formula to real bytes: for shapes without curves it must equal the length of the
// built buffer exactly. With curves it is an upper bound, since the formula knows only how many
// segments there are and not their kinds.
TEST(ShapeBufferSize, MatchesWrittenBuffers) {
  for (const auto& [name, s] : sample_shapes()) {
    const std::vector<uint8_t> b = shape_test::build(s);
    const int32_t n = static_cast<int32_t>(s.xy.size() / 2);
    // The size reserves 52 bytes for each segment: here an arc, a Bezier and an ellipse.
    const int64_t want =
        static_cast<int64_t>(b.size()) + (s.segments.empty() ? 0 : 3 * 52 - (28 + 40 + 52));
    EXPECT_EQ(shape_buffer_size(static_cast<int32_t>(s.code), n,
                                static_cast<int32_t>(s.parts.size()),
                                static_cast<int32_t>(s.segments.size())),
              want)
        << name;
  }
}

// shape_buffer_init writes the type, the counts and the empty markers of the box and of the Z and
// M ranges, and leaves part starts, points and values to the caller. Each row lists the offsets it
// may touch. For code 13 with 3 points and 1 part the Z range is at 44 + 4 + 48 = 96 and the M
// range at 96 + 16 + 24 = 136. For a point only x, at offset 4, is marked.
TEST(ShapeBufferInit, WritesTheHeaderOnly) {
  struct Case {
    uint32_t code;
    int32_t n, p, c;
    std::vector<size_t> empty_at;                     // doubles set to the empty marker
    std::vector<std::pair<size_t, int32_t>> ints_at;  // words written
  };
  const Case cases[] = {
      {1, 1, 1, 1, {4}, {}},
      {11, 1, 0, 0, {4}, {}},
      {0, 0, 0, 0, {}, {}},
      {8, 2, 0, 0, {4, 12, 20, 28}, {{36, 2}}},
      {18, 2, 0, 0, {4, 12, 20, 28, 72, 80, 104, 112}, {{36, 2}}},
      {13, 3, 1, 0, {4, 12, 20, 28, 96, 104, 136, 144}, {{36, 1}, {40, 3}}},
      {0x20000033, 2, 2, 5, {4, 12, 20, 28}, {{36, 2}, {40, 2}, {84, 5}}},
      {0xF0000032, 1, 1, 2, {4, 12, 20, 28, 64, 72, 88, 96}, {{36, 1}, {40, 1}, {112, 2}}},
      {32, 2, 1, 0, {4, 12, 20, 28, 84, 92}, {{36, 1}, {40, 2}}},
      {0xC0000036, 2, 1, 0, {4, 12, 20, 28, 84, 92, 120, 128}, {{36, 1}, {40, 2}, {116, 2},
                                                               {152, 0}}},
      {0x90000036, 2, 1, 0, {4, 12, 20, 28, 84, 92}, {{36, 1}, {40, 2}, {116, 0}, {120, 2}}},
  };
  for (const auto& c : cases) {
    const int64_t size = shape_buffer_size(static_cast<int32_t>(c.code), c.n, c.p, c.c);
    // The fill makes stray writes visible: a byte that init should leave alone must still read
    // 0xAB afterwards. Zeros would hide a stray write of zero.
    std::vector<uint8_t> b(static_cast<size_t>(size), 0xAB);
    shape_buffer_init(b.data(), static_cast<int32_t>(c.code), c.n, c.p, c.c);
    std::vector<bool> written(b.size(), false);
    EXPECT_EQ(static_cast<uint32_t>(shape_test::i32_at(b.data(), 0)), c.code);
    for (int i = 0; i < 4; ++i) written[i] = true;
    for (size_t off : c.empty_at) {
      EXPECT_EQ(shape_test::bits_at(b.data(), off), shape_test::kEmptyBits)
          << std::hex << c.code << " at " << std::dec << off;
      for (int i = 0; i < 8; ++i) written[off + i] = true;
    }
    for (auto [off, v] : c.ints_at) {
      EXPECT_EQ(shape_test::i32_at(b.data(), off), v) << std::hex << c.code << " at " << off;
      for (int i = 0; i < 4; ++i) written[off + i] = true;
    }
    // Each byte not claimed by the type word or by the row's two lists must be untouched, so a new
    // header field in init fails here until the table lists it.
    for (size_t i = 0; i < b.size(); ++i)
      if (!written[i]) {
        EXPECT_EQ(b[i], 0xAB) << std::hex << c.code << " byte " << std::dec << i;
      }
  }
}

// These two helpers take no size and so cannot tell a short buffer from a whole one; they are
// tried only on complete buffers.
TEST(ShapeBuffer, RawPointHelpers) {
  for (const auto& [name, s] : sample_shapes()) {
    const std::vector<uint8_t> b = shape_test::build(s);
    const int32_t n = s.kind == 0 ? 0 : static_cast<int32_t>(s.xy.size() / 2);
    EXPECT_EQ(shape_buffer_num_points(b.data()), n) << name;
    const uint8_t* pts = shape_buffer_points(b.data());
    if (s.kind == 0) {
      EXPECT_EQ(pts, nullptr) << name;
      continue;
    }
    ASSERT_NE(pts, nullptr) << name;
    EXPECT_EQ(load_le_f64(pts), s.xy[0]) << name;
    // The last y is 16 bytes per earlier point plus 8 for its own x: with 4 points it is 56 bytes
    // past the first.
    EXPECT_EQ(load_le_f64(pts + 16 * (n - 1) + 8), s.xy.back()) << name;
  }
}

TEST(ShapeBufferCheck, AcceptsWholeBuffersAndRejectsEveryCut) {
  for (const auto& [name, s] : sample_shapes()) {
    const std::vector<uint8_t> whole = shape_test::build(s);
    EXPECT_TRUE(shape_buffer_check(whole.data(), whole.size())) << name;
    // Nothing here has IDs, so every byte is needed but a general multipatch's ID count,
    // which comes last. Each cut is its own allocation, so AddressSanitizer sees any
    // read past its end.
    const size_t needed = whole.size() - (s.kind == 54 && s.general ? 4 : 0);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      // Only the general multipatch gets here, for cuts of one to four bytes. For the other
      // samples needed equals the whole size, so each of their cuts must be refused.
      if (cut >= needed) {
        EXPECT_TRUE(shape_buffer_check(whole.data(), cut)) << name << " cut " << cut;
        continue;
      }
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
      EXPECT_FALSE(shape_buffer_check(part.data(), part.size())) << name << " cut " << cut;
    }
  }
}

// Two points make a multipoint of 40 + 32 = 72 bytes, and the IDs add 8. Dropping exactly the IDs
// still passes; one byte less cuts into the last y and fails.
TEST(ShapeBufferCheck, IdsAreNotRequired) {
  Shape s{.code = 0x10000035, .kind = 53, .ids = true, .xy = {1, 2, 3, 4}, .idv = {7, 8}};
  const std::vector<uint8_t> b = shape_test::build(s);
  EXPECT_TRUE(shape_buffer_check(b.data(), b.size()));
  EXPECT_TRUE(shape_buffer_check(b.data(), b.size() - 8));
  EXPECT_FALSE(shape_buffer_check(b.data(), b.size() - 9));
}

// Each case breaks one thing in a shape that is otherwise valid. The two unedited shapes come
// first, so that a rejection below can be put down to the edit and not to the base.
TEST(ShapeBufferCheck, RejectsCorruptHeaders) {
  using shape_test::arc;
  using shape_test::unknown_segment;
  const Shape line{.code = 3, .kind = 50, .parts = {0, 1}, .xy = {0, 0, 1, 1, 2, 2}};
  const Shape curved{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
                     .xy = {1, 0, 0, 1, 2, 2}, .segments = {arc(0, -1, 0, 0)}};
  struct Case {
    const char* name;
    Shape s;
    bool ok;
  };
  std::vector<Case> cases = {
      {"valid line", line, true},
      {"valid curves", curved, true},
  };
  // The shape is taken by value, so an edit changes a copy and the bases stay valid for later
  // cases. The stored_ fields make a count word disagree with the data that is really written.
  auto with = [&](const char* name, Shape s, auto edit, bool ok) {
    edit(s);
    cases.push_back({name, s, ok});
  };
  with("negative point count", line, [](Shape& s) { s.stored_n = INT32_MIN; }, false);
  with("point count beyond the bytes", line, [](Shape& s) { s.stored_n = 0x7FFFFFFF; }, false);
  with("negative part count", line, [](Shape& s) { s.stored_p = -5; },
       false);
  with("part count beyond the bytes", line, [](Shape& s) { s.stored_p = 100; }, false);
  with("part start beyond n", line, [](Shape& s) { s.parts = {0, 4}; }, false);
  // A start equal to the point count is accepted because it describes an empty last part; one
  // more, as in the case above, points past the end.
  with("part start equal to n", line, [](Shape& s) { s.parts = {0, 3}; }, true);
  with("part starts going back", line, [](Shape& s) { s.parts = {1, 0}; }, false);
  with("negative part start", line, [](Shape& s) { s.parts = {-1, 1}; }, false);
  with("negative multipoint count", Shape{.code = 8, .kind = 53, .xy = {}},
       [](Shape& s) { s.stored_n = INT32_MIN; }, false);
  with("negative curve count", curved, [](Shape& s) { s.stored_c = INT32_MIN; }, false);
  with("more curves than bytes", curved, [](Shape& s) { s.stored_c = 2; }, false);
  // A segment runs from its point to the next one, so with 3 points the last index that can start
  // a segment is 1.
  with("segment from the last point", curved,
       [](Shape& s) { s.segments = {arc(2, -1, 0, 0)}; }, false);
  with("segment from a negative index", curved,
       [](Shape& s) { s.segments = {arc(-1, -1, 0, 0)}; }, false);
  with("unknown segment kind needs only its header", curved,
       [](Shape& s) { s.segments = {unknown_segment(1, 9, 0)}; }, true);
  // A segment of unknown kind is stepped over as 52 bytes: its 8 header bytes and 44 more. The arc
  // is found only if it starts right there.
  with("unknown kind followed by an arc 52 bytes on", curved,
       [](Shape& s) { s.segments = {unknown_segment(0, 9, 44), arc(1, 5, 5, 0x20)}; }, true);
  // Kind 1 is an arc, which needs 28 bytes; the header and 19 bytes make 27.
  with("arc cut short", curved, [](Shape& s) { s.segments = {unknown_segment(0, 1, 19)}; },
       false);
  for (const auto& c : cases) {
    const std::vector<uint8_t> b = shape_test::build(c.s);
    EXPECT_EQ(shape_buffer_check(b.data(), b.size()), c.ok) << c.name;
  }
}

// Mutated buffers must never be read out of bounds, whatever the reader.
TEST(ShapeBufferCheck, MutatedBuffersAreReadSafely) {
  // The fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (const auto& [name, s] : sample_shapes()) {
    const std::vector<uint8_t> whole = shape_test::build(s);
    for (int trial = 0; trial < 1500; ++trial) {
      std::vector<uint8_t> b = whole;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !b.empty(); ++e) {
        // Mostly the header and count words, sometimes anywhere.
        const size_t at = (rng() % 3 != 0) ? rng() % std::min<size_t>(b.size(), 48)
                                           : rng() % b.size();
        b[at] = static_cast<uint8_t>(rng());
      }
      if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
      // After a cut the vector may keep its old capacity, and a read past the new end would then
      // land in memory it still owns. Shrinking asks for an allocation that ends with the data, so
      // AddressSanitizer can notice.
      b.shrink_to_fit();
      const bool ok = shape_buffer_check(b.data(), b.size());
      shape_layout_t l;
      const bool header_ok = shape_layout_read(b.data(), b.size(), &l);
      if (ok) {
        // Passing the whole check implies that the header read passes and that the fixed sections
        // fit. The reverse does not hold: part starts in the wrong order fail only the whole
        // check.
        ASSERT_TRUE(header_ok);
        EXPECT_GE(b.size(), l.fixed_end);
      }
      for (int32_t i = 0; i < 4; ++i) {
        // Asked for even when the header was refused, and for indexes beyond the segments present.
        // Zero means there is no such segment; another offset must leave room for the segment's 8
        // header bytes.
        const uint64_t off = shape_curve_offset(b.data(), b.size(), l, i);
        if (off != 0) {
          ASSERT_LE(off + 8, b.size());
        }
      }
      bbox_t box;
      // The results are not compared. These calls matter because they also run on buffers the
      // check refused: reading, writing the box and reading it back must all stay within the given
      // size.
      shape_buffer_extent(b.data(), b.size(), &box);
      shape_buffer_update_extent(b.data(), b.size());
      shape_buffer_extent(b.data(), b.size(), &box);
    }
  }
}

// Offsets are found by stepping over the earlier segments, since each kind has its own length.
// With 5 points the count word is at 44 + 4 + 80 = 128 and the first segment at 132; the arc's 28
// bytes, the Bezier's 40 and the unknown segment's 52 then give 160, 200 and 252.
TEST(ShapeBufferCurves, OffsetsWalkBySegmentKind) {
  using shape_test::arc;
  using shape_test::bezier;
  using shape_test::ellipse;
  using shape_test::unknown_segment;
  const Shape s{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
                .xy = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4},
                .segments = {arc(0, 0, 1, 0), bezier(1, 0, 0, 0, 0),
                             unknown_segment(2, 7, 44), ellipse(3, 0, 0, 0, 1, 1, 0)}};
  const std::vector<uint8_t> b = shape_test::build(s);
  shape_layout_t l;
  ASSERT_TRUE(shape_layout_read(b.data(), b.size(), &l));
  const uint64_t first = 44 + 4 + 16 * 5 + 4;
  EXPECT_EQ(l.curves, first - 4);
  const uint64_t want[] = {first, first + 28, first + 68, first + 120};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(shape_curve_offset(b.data(), b.size(), l, i), want[i]);
  EXPECT_EQ(shape_curve_offset(b.data(), b.size(), l, 4), 0u);
  EXPECT_EQ(shape_curve_offset(b.data(), b.size(), l, -1), 0u);
  // The header of the ellipse still fits here, yet the offset is 0: a known kind has to be present
  // in full, all 52 bytes of it.
  EXPECT_EQ(shape_curve_offset(b.data(), b.size() - 1, l, 3), 0u);  // the ellipse cut short
}

// One shape with the extent it must give, read straight from the header or after one update.
struct ExtentCase {
  const char* name;
  Shape s;
  bool recompute;  // the header holds a NaN, so extent asks for a recompute first
  bbox_t want;
};

// The Z and M ranges can be left out when kind lacks their bits, since expect_box compares them
// only if the computed kind has them.
bbox_t make_box(int32_t kind, double xmin, double ymin, double xmax, double ymax,
                double zmin = 0, double zmax = 0, double mmin = 0, double mmax = 0) {
  bbox_t b;
  b.kind = kind;
  b.xmin = xmin, b.ymin = ymin, b.xmax = xmax, b.ymax = ymax;
  b.zmin = zmin, b.zmax = zmax, b.mmin = mmin, b.mmax = mmax;
  return b;
}

// A box of kind 0 holds nothing, so its numbers are not compared. X and Y get a tolerance because
// curve extremes are computed and may round; Z and M are picked from stored values and must match
// exactly.
void expect_box(const bbox_t& got, const bbox_t& want, const char* name) {
  EXPECT_EQ(got.kind, want.kind) << name;
  if (got.kind == 0) return;
  EXPECT_NEAR(got.xmin, want.xmin, 1e-12) << name;
  EXPECT_NEAR(got.ymin, want.ymin, 1e-12) << name;
  EXPECT_NEAR(got.xmax, want.xmax, 1e-12) << name;
  EXPECT_NEAR(got.ymax, want.ymax, 1e-12) << name;
  if (got.kind & kBoxHasZ) {
    EXPECT_EQ(got.zmin, want.zmin) << name;
    EXPECT_EQ(got.zmax, want.zmax) << name;
  }
  if (got.kind & kBoxHasM) {
    EXPECT_EQ(got.mmin, want.mmin) << name;
    EXPECT_EQ(got.mmax, want.mmax) << name;
  }
}

TEST(ShapeBufferExtent, FromHeaderOrRecomputed) {
  using shape_test::arc;
  using shape_test::bezier;
  using shape_test::ellipse;
  using shape_test::unknown_segment;
  constexpr int32_t Z = kBoxHasZ, M = kBoxHasM, F = kBoxFinite;
  Shape stored_box{.code = 3, .kind = 50, .parts = {0}, .xy = {0, 0, 1, 1}};
  // The box is deliberately larger than the points, which lie between 0 and 1: getting -7 to 8
  // back shows that a header box without NaN is returned as it stands.
  stored_box.box[0] = -7, stored_box.box[1] = -8, stored_box.box[2] = 7, stored_box.box[3] = 8;
  // NaN is skipped for each coordinate separately: in the multipoint (NaN, 5), (-1, NaN), (3, 4)
  // the 5 still counts as the largest y. Curves widen the box past their end points: the arch has
  // y = 3t(1 - t), which peaks at 0.75, and the ellipse about (10, 20) with half-axes 2 and 1
  // reaches x = 12 and y = 21. The last case has a segment that shape_buffer_check would refuse;
  // here it adds nothing.
  const ExtentCase cases[] = {
      {"null", Shape{}, false, make_box(0, 0, 0, 0, 0)},
      {"not a shape", Shape{.code = 7}, false, make_box(0, 0, 0, 0, 0)},
      {"point", Shape{.code = 1, .kind = 52, .xy = {3, 4}}, false, make_box(F, 3, 4, 3, 4)},
      {"point with M", Shape{.code = 21, .kind = 52, .m = true, .xy = {3, 4}, .mv = {9}}, false,
       make_box(0x40000002, 3, 4, 3, 4, 0, 0, 9, 9)},
      {"point ZM", Shape{.code = 11, .kind = 52, .z = true, .m = true, .xy = {3, 4}, .zv = {5},
                         .mv = {6}},
       false, make_box(F | Z | M, 3, 4, 3, 4, 5, 5, 6, 6)},
      {"no points", Shape{.code = 8, .kind = 53}, false, make_box(0, 0, 0, 0, 0)},
      {"stored box is trusted", stored_box, false, make_box(F, -7, -8, 7, 8)},
      {"multipoint with an empty box", Shape{.code = 8, .kind = 53, .xy = {0, 5, -1, 2, 3, 4}},
       true, make_box(F, -1, 2, 3, 5)},
      {"NaN coordinates are passed over",
       Shape{.code = 8, .kind = 53, .xy = {NAN, 5, -1, NAN, 3, 4}}, true,
       make_box(F, -1, 4, 3, 5)},
      {"polyline ZM", Shape{.code = 13, .kind = 50, .z = true, .m = true, .parts = {0},
                            .xy = {0, 0, 2, 1, -1, 3}, .zv = {4, -4, 1}, .mv = {0.5, 0.25, 9}},
       true, make_box(F | Z | M, -1, 0, 2, 3, -4, 4, 0.25, 9)},
      {"general multipatch with M", Shape{.code = 0xC0000036, .kind = 54, .z = true,
                                          .m = true, .general = true, .parts = {0},
                                          .part_types = {1}, .xy = {0, 0, 1, 0, 0, 1},
                                          .zv = {1, 2, 3}, .mv = {4, 5, 6}},
       true, make_box(F | Z | M, 0, 0, 1, 1, 1, 3, 4, 6)},
      {"arc through (-1, 0) clockwise",
       Shape{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
             .xy = {1, 0, 0, 1}, .segments = {arc(0, -1, 0, 0)}},
       true, make_box(F, -1, -1, 1, 1)},
      {"quarter arc stays in its end points' box",
       Shape{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
             .xy = {1, 0, 0, 1}, .segments = {arc(0, kHalf, kHalf, 0x18)}},
       true, make_box(F, 0, 0, 1, 1)},
      {"Bezier arch after an unknown segment",
       Shape{.code = 0x20000033, .kind = 51, .curves = true, .parts = {0}, .xy = {0, 0, 1, 0},
             .segments = {unknown_segment(0, 3, 44), bezier(0, 0, 1, 1, 1)}},
       true, make_box(F, 0, 0, 1, 0.75)},
      {"complete ellipse on one segment",
       Shape{.code = 0x00000032, .kind = 50, .curves = true, .parts = {0},
             .xy = {0, 0, 12, 20, 12, 20},
             .segments = {ellipse(1, 10, 20, 0, 2, 0.5, 0x2000)}},
       true, make_box(F, 0, 0, 12, 21)},
      {"segment from the last point is skipped",
       Shape{.code = 0x20000032, .kind = 50, .curves = true, .parts = {0},
             .xy = {1, 0, 0, 1}, .segments = {arc(1, -1, 0, 0)}},
       true, make_box(F, 0, 0, 1, 1)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = shape_test::build(c.s);
    bbox_t got;
    // False means the header has no usable box yet, not that the buffer is bad. Shapes without
    // points return true with kind 0, as there is nothing to recompute.
    EXPECT_EQ(shape_buffer_extent(b.data(), b.size(), &got), !c.recompute) << c.name;
    if (c.recompute) {
      // Given the points' box worked out by the caller, the same header results.
      std::vector<uint8_t> given = b;
      sunvex::xy_box_t box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
      for (size_t i = 0; i + 1 < c.s.xy.size(); i += 2) {
        sunvex::widen_min(box.xmin, c.s.xy[i]);
        sunvex::widen_max(box.xmax, c.s.xy[i]);
        sunvex::widen_min(box.ymin, c.s.xy[i + 1]);
        sunvex::widen_max(box.ymax, c.s.xy[i + 1]);
      }
      // The box passed in covers the points alone. Matching bytes therefore show that this
      // overload still adds the curves and works out the Z and M ranges itself.
      shape_buffer_update_extent(given.data(), given.size(), box);
      shape_buffer_update_extent(b.data(), b.size());
      EXPECT_EQ(given, b) << c.name;
      ASSERT_TRUE(shape_buffer_extent(b.data(), b.size(), &got)) << c.name;
    }
    expect_box(got, c.want, c.name);
  }
}

// With no number to take in, each minimum ends above its maximum. For one point with Z and M the
// ranges are at 40 + 16 = 56 and at 56 + 16 + 8 = 80.
TEST(ShapeBufferExtent, UpdateStartsFromTheLargestFiniteDouble) {
  // All coordinates NaN: the box keeps its start values.
  std::vector<uint8_t> b = shape_test::build(
      Shape{.code = 18, .kind = 53, .z = true, .m = true, .xy = {NAN, NAN}, .zv = {NAN},
            .mv = {NAN}});
  shape_buffer_update_extent(b.data(), b.size());
  constexpr uint64_t kMax = 0x7FEFFFFFFFFFFFFFull, kMinusMax = 0xFFEFFFFFFFFFFFFFull;
  const size_t want_min[] = {4, 12, 56, 80};   // xmin, ymin, zmin, mmin
  const size_t want_max[] = {20, 28, 64, 88};  // xmax, ymax, zmax, mmax
  // Bit patterns are compared so that only the exact largest double passes, not an infinity or a
  // NaN.
  for (size_t off : want_min) EXPECT_EQ(shape_test::bits_at(b.data(), off), kMax) << off;
  for (size_t off : want_max) EXPECT_EQ(shape_test::bits_at(b.data(), off), kMinusMax) << off;
  EXPECT_EQ(DBL_MAX, std::bit_cast<double>(kMax));
}

// A point has no box in its bytes: the offsets where other kinds keep one hold its coordinates,
// and an update would overwrite them. Shapes with no points keep their empty markers, even when
// the caller passes a box.
TEST(ShapeBufferExtent, UpdateLeavesPointsAndEmptyShapesAlone) {
  const Shape shapes[] = {
      Shape{.code = 11, .kind = 52, .z = true, .m = true, .xy = {3, 4}, .zv = {5}, .mv = {6}},
      Shape{.code = 13, .kind = 50, .z = true, .m = true},
      Shape{},
  };
  for (const Shape& s : shapes) {
    std::vector<uint8_t> b = shape_test::build(s);
    const std::vector<uint8_t> before = b;
    shape_buffer_update_extent(b.data(), b.size());
    EXPECT_EQ(b, before) << s.code;
    shape_buffer_update_extent(b.data(), b.size(), sunvex::xy_box_t{1, 2, 3, 4});
    EXPECT_EQ(b, before) << s.code;
  }
}

// The three points put the Z range at 96 and the M range at 136, each followed by its values.
// Every range is written as minimum then maximum, 8 bytes apart, while the XY box keeps both
// minimums ahead of both maximums.
TEST(ShapeBufferExtent, UpdateWritesEveryRangeOfTheHeader) {
  std::vector<uint8_t> b = shape_test::build(
      Shape{.code = 13, .kind = 50, .z = true, .m = true, .parts = {0},
            .xy = {0, 0, 2, 1, -1, 3}, .zv = {4, -4, 1}, .mv = {0.5, 0.25, 9}});
  shape_buffer_update_extent(b.data(), b.size());
  const struct {
    size_t off;
    double v;
  } fields[] = {{4, -1}, {12, 0}, {20, 2}, {28, 3}, {96, -4}, {104, 4}, {136, 0.25}, {144, 9}};
  for (const auto& f : fields) EXPECT_EQ(shape_test::f64_at(b.data(), f.off), f.v) << f.off;
}

}  // namespace
