// test-label: persist
#include "core/value_visitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/guid.h"
#include "core/variant.h"

namespace {

using Pexlor::DoubleVisitor;
using Pexlor::NumericVisitor;
using Pexlor::ToStrVisitor;
using qzd::qzd_variant_t;
using sunvex::bbox_t;
using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::guid_t;
using sunvex::shp_t;
using sunvex::str_t;

// Feeds sample variants to a visitor that yields a double, one that yields an int and one that
// yields text, and compares what each ends up holding. A value goes in through accept, which calls
// the visit operation of its type, and the outcome is read from result or Result(). A visitor
// keeps its last outcome when the type means nothing to it, so the tests preload a known value to
// tell ignored types from handled ones. Rectangles are handed to the text visitor directly, and
// the GUID layout is also checked on its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::u16string text(const str_t& s) { return std::u16string(s.view()); }

// Bytes are stored in list order, with no reordering. The loop writes as many as the list holds,
// so a caller passes exactly the 16 that a GUID has.
guid_t guid_from(std::initializer_list<uint8_t> bytes) {
  guid_t g;
  int i = 0;
  for (uint8_t b : bytes) g.bytes[i++] = b;
  return g;
}

// The order matters: create sets up room for the single point, set_points fills in its
// coordinates, and refresh runs last, when they are in place.
shp_t point_shape(double x, double y) {
  shp_t s;
  s.create(sunvex::kShapePoint, 1, 0, 0);
  const double xy[2] = {x, y};
  s.set_points(xy);
  s.refresh();
  return s;
}

// One sample of every variant type, in type order.
std::vector<qzd_variant_t> one_of_each() {
  // Element 0 is left as constructed and serves as the empty sample. The index of each other
  // element equals its type code, which lets the table test pair values[t] with rows[t].
  std::vector<qzd_variant_t> v(qzd::kVariantTypeCount);
  const uint8_t bytes[] = {1, 2, 3};
  v[1].set_int16(-3);
  v[2].set_int32(-7);
  // Chosen outside the 32-bit range, so the int visitor has to drop high bits: -5000000000 +
  // 4294967296 = -705032704.
  v[3].set_int64(INT64_C(-5000000000));
  v[4].set_float(1.5f);
  v[5].set_double(2.25);
  v[6].set_string(str_t(u"text"));
  v[7].set_shape(point_shape(1, 2));
  v[8].set_blob(blob_t(bytes, 3));
  v[9].set_guid(guid_from({0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD}));
  v[10].set_datetime(datetime_t(2012, 3, 5, 14, 7, 9));
  qzd::raster_record_t raster;
  raster.words[0] = 4;
  v[11].set_raster(raster);
  v[12].set_blob_stream(qzd::blob_io_t::from_bytes(bytes));
  return v;
}

// Every variant type through every visitor. A visitor's result starts at a sentinel, so a
// blank cell of the table (the operation does nothing) shows as the sentinel.
TEST(ValueVisitors, EveryTypeThroughEveryVisitor) {
  // The sentinels differ from every real result in their columns, so a visit that wrongly writes,
  // or wrongly does nothing, cannot pass unnoticed.
  constexpr double kDoubleBefore = 99.5;
  constexpr int kIntBefore = 1234;
  const std::u16string kTextBefore = u"before";
  struct Row {
    double as_double;  // NaN for NaN
    int as_int;
    std::u16string as_text;
  };
  const std::u16string keep = kTextBefore;
  // An empty value is not ignored: it writes NaN, 0 and an empty text over the sentinels. Only the
  // raster leaves all three visitors untouched.
  const Row rows[] = {
      /* 0 empty    */ {kNaN, 0, u""},
      /* 1 i16      */ {-3.0, -3, u"-3"},
      /* 2 i32      */ {-7.0, -7, u"-7"},
      /* 3 i64      */ {-5000000000.0, -705032704, u"-5000000000"},
      /* 4 float    */ {1.5, 1, u"                 1.5"},
      /* 5 double   */ {2.25, 2, u"                2.25"},
      /* 6 string   */ {kDoubleBefore, kIntBefore, u"text"},
      /* 7 shape    */ {kDoubleBefore, kIntBefore, u"<shape>"},
      /* 8 bytes    */ {kDoubleBefore, kIntBefore, u"<blob>"},
      /* 9 GUID     */ {kDoubleBefore, kIntBefore, u"{030201ab-0504-0706-0809-0a0b0c0d0ecd}"},
      /* 10 date    */ {kDoubleBefore, kIntBefore, u"2012.03.05 14:07:09"},
      /* 11 raster  */ {kDoubleBefore, kIntBefore, keep},
      /* 12 stream  */ {kDoubleBefore, kIntBefore, u"<blob>"},
  };
  // The text visitor offers no assignable result here, so its sentinel is put in by visiting this
  // string before the value under test.
  qzd_variant_t before;
  before.set_string(str_t(kTextBefore));
  const std::vector<qzd_variant_t> values = one_of_each();
  for (int32_t t = 0; t < qzd::kVariantTypeCount; ++t) {
    SCOPED_TRACE("type " + std::to_string(t));
    DoubleVisitor d;
    d.result = kDoubleBefore;
    values[t].accept(d);
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(rows[t].as_double)) {
      EXPECT_TRUE(std::isnan(d.result));
    } else {
      EXPECT_EQ(d.result, rows[t].as_double);
    }

    NumericVisitor<int> n;
    n.result = kIntBefore;
    values[t].accept(n);
    EXPECT_EQ(n.result, rows[t].as_int);

    ToStrVisitor s;
    before.accept(s);
    values[t].accept(s);
    EXPECT_EQ(text(s.Result()), rows[t].as_text);
  }
}

// Pins the starting values that callers see when a visitor has met nothing, or only types it
// ignores: NaN, 0 and an empty text.
TEST(ValueVisitors, FreshResults) {
  EXPECT_TRUE(std::isnan(DoubleVisitor().result));
  EXPECT_EQ(NumericVisitor<int>().result, 0);
  EXPECT_TRUE(ToStrVisitor().Result().empty());

  qzd_variant_t s;
  s.set_string(str_t(u"x"));
  DoubleVisitor d;
  s.accept(d);
  EXPECT_TRUE(std::isnan(d.result));  // a text is not a number
}

// Converting an out-of-range double to int is undefined in C++, so the visitor has to check the
// range first. The rows sit on both sides of each limit: 2147483647.9 still truncates to INT_MAX,
// while 2147483648.0 is already too large and is clamped to the same number. NaN gives 0.
TEST(NumericVisitor, DoublesTruncateTowardZeroAndSaturate) {
  struct Case {
    double value;
    int expected;
  } const cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {0.0, 0},
      {2147483647.0, INT_MAX},
      {2147483647.9, INT_MAX},
      {2147483648.0, INT_MAX},
      {-2147483648.0, INT_MIN},
      {-2147483648.9, INT_MIN},
      {-2147483649.0, INT_MIN},
      {1e300, INT_MAX},
      {-1e300, INT_MIN},
      {kInf, INT_MAX},
      {-kInf, INT_MIN},
      {kNaN, 0},
      {-kNaN, 0},
  };
  for (const Case& c : cases) {
    qzd_variant_t v;
    v.set_double(c.value);
    NumericVisitor<int> visitor;
    v.accept(visitor);
    EXPECT_EQ(visitor.result, c.expected) << c.value;
  }
  // Floats arrive through a visit operation of their own, so the same rules are checked again: 3e9
  // is above INT_MAX and clamps, 7.75 truncates to 7.
  const float floats[] = {3e9f, -3e9f, static_cast<float>(kNaN), 7.75f};
  const int float_expected[] = {INT_MAX, INT_MIN, 0, 7};
  for (int i = 0; i < 4; ++i) {
    qzd_variant_t v;
    v.set_float(floats[i]);
    NumericVisitor<int> visitor;
    v.accept(visitor);
    EXPECT_EQ(visitor.result, float_expected[i]) << floats[i];
  }
}

// Unlike doubles, integers wrap instead of saturating: 2^32 + 5 becomes 5 and 0x80000000 becomes
// INT_MIN. One visitor serves all the steps, and neighbouring expectations differ, so a visit that
// wrote nothing would show.
TEST(NumericVisitor, IntegersKeepTheirLowBits) {
  qzd_variant_t v;
  NumericVisitor<int> visitor;
  v.set_int64((INT64_C(1) << 32) + 5);
  v.accept(visitor);
  EXPECT_EQ(visitor.result, 5);
  v.set_int64(-1);
  v.accept(visitor);
  EXPECT_EQ(visitor.result, -1);
  v.set_int64(INT64_C(0x80000000));
  v.accept(visitor);
  EXPECT_EQ(visitor.result, INT_MIN);
  v.set_int16(INT16_MIN);
  v.accept(visitor);
  EXPECT_EQ(visitor.result, -32768);
  v.set_int32(INT_MAX);
  v.accept(visitor);
  EXPECT_EQ(visitor.result, INT_MAX);
}

// Integers print without padding, floating-point values right-aligned in 20 units.
TEST(ToStrVisitor, Numbers) {
  struct Case {
    qzd_variant_t value;
    std::u16string expected;
  };
  std::vector<Case> cases(12);
  cases[0].value.set_int32(-7), cases[0].expected = u"-7";
  // INT_MIN and INT64_MIN have no positive counterpart in their own type, so a formatter that
  // simply negates the value fails here.
  cases[1].value.set_int32(INT_MIN), cases[1].expected = u"-2147483648";
  cases[2].value.set_int64(INT64_MIN), cases[2].expected = u"-9223372036854775808";
  cases[3].value.set_int64(INT64_C(-3000000000)), cases[3].expected = u"-3000000000";
  cases[4].value.set_int64(INT64_MAX), cases[4].expected = u"9223372036854775807";
  cases[5].value.set_int16(INT16_MIN), cases[5].expected = u"-32768";
  // "%20.20lf": at most 17 significant digits, padded to 20 units.
  cases[6].value.set_double(0.1), cases[6].expected = u" 0.10000000000000001";
  cases[7].value.set_double(1234.5), cases[7].expected = u"              1234.5";
  cases[8].value.set_double(-0.25), cases[8].expected = u"               -0.25";
  // The width is a minimum: this text has 23 units and is neither padded nor cut.
  cases[9].value.set_double(1e300), cases[9].expected = u"1.0000000000000001e+300";
  // The float is widened to double before printing, which brings out the digits of its nearest
  // binary value.
  cases[10].value.set_float(0.1f), cases[10].expected = u" 0.10000000149011612";
  cases[11].value.set_double(kNaN), cases[11].expected = u"                 nan";
  for (const Case& c : cases) {
    ToStrVisitor visitor;
    c.value.accept(visitor);
    EXPECT_EQ(text(visitor.Result()), c.expected);
  }
}

// The time of day picks the form. Without one, the text is day.month.year with no leading zeros;
// otherwise it is year first, zero-padded, with the year filled to four digits (205 gives 0205).
// Milliseconds appear only when they are not zero, and a single one after midnight is enough to
// select the long form.
TEST(ToStrVisitor, DateTimes) {
  struct Case {
    datetime_t value;
    const char16_t* expected;
  } const cases[] = {
      {datetime_t(2012, 3, 5), u"5.3.2012"},
      {datetime_t(2012, 3, 5, 14, 7, 9), u"2012.03.05 14:07:09"},
      {datetime_t(2012, 3, 5, 14, 7, 9, 250), u"2012.03.05 14:07:09.250"},
      {datetime_t(2012, 3, 5, 14, 7, 9, 5), u"2012.03.05 14:07:09.005"},
      {datetime_t(2012, 3, 5, 0, 0, 0, 1), u"2012.03.05 00:00:00.001"},
      {datetime_t(1999, 12, 31, 0, 0, 1), u"1999.12.31 00:00:01"},
      {datetime_t(1900, 1, 1), u"1.1.1900"},
      {datetime_t(205, 2, 3, 4, 5, 6), u"0205.02.03 04:05:06"},
  };
  for (const Case& c : cases) {
    const qzd_variant_t v = qzd_variant_t::from_datetime(c.value);
    ToStrVisitor visitor;
    v.accept(visitor);
    EXPECT_EQ(text(visitor.Result()), c.expected);
  }
}

// No variant type holds a rectangle, so visit_rect is called directly. The numbers come out as
// xmin, ymin, xmax, ymax, each formatted like a double; four different values reveal any swap.
TEST(ToStrVisitor, Rectangles) {
  bbox_t box;
  box.kind = sunvex::kBoxFinite;
  box.xmin = 1;
  box.xmax = 3;
  box.ymin = 2;
  box.ymax = 0.1;
  ToStrVisitor visitor;
  visitor.visit_rect(&box);
  EXPECT_EQ(text(visitor.Result()),
            u"{                   1;                   2;                   3; 0.10000000000000001}");

  // The Z flag adds nothing to the text. Changing xmin makes sure the second result is not a
  // leftover of the first.
  box.kind = sunvex::kBoxFinite | sunvex::kBoxHasZ;
  box.xmin = -1.5;
  visitor.visit_rect(&box);
  EXPECT_EQ(text(visitor.Result()),
            u"{                -1.5;                   2;                   3; 0.10000000000000001}");

  // The kind decides alone: the coordinates still hold numbers, yet the text is emptied.
  box.kind = sunvex::kBoxEmpty;
  visitor.visit_rect(&box);
  EXPECT_TRUE(visitor.Result().empty());
}

TEST(ToStrVisitor, StringIsASharedCopyAndEmptyClears) {
  qzd_variant_t v;
  v.set_string(str_t(u"Main street"));
  ToStrVisitor visitor;
  v.accept(visitor);
  const str_t result = visitor.Result();
  EXPECT_EQ(text(result), u"Main street");
  // Equal record pointers show that the visitor took a reference to the same string record and did
  // not duplicate the characters.
  EXPECT_EQ(result.record(), v.Get<str_t>().record());

  qzd_variant_t empty;
  empty.accept(visitor);
  EXPECT_TRUE(visitor.Result().empty());
}

// The first three groups are stored low byte first and print reversed (40 FC 29 6B gives 6b29fc40,
// 47 CA gives ca47); the last eight bytes print in stored order. Hex digits are lower case.
TEST(GuidToText, Layout) {
  struct Case {
    guid_t value;
    const char16_t* expected;
  } const cases[] = {
      {guid_from({0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10, 0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06,
                  0x62, 0xDA}),
       u"{6b29fc40-ca47-1067-b31d-00dd010662da}"},
      {guid_t{}, u"{00000000-0000-0000-0000-000000000000}"},
      {guid_from({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0xFF}),
       u"{ffffffff-ffff-ffff-ffff-ffffffffffff}"},
      {guid_from({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       u"{04030201-0605-0807-090a-0b0c0d0e0f10}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(sunvex::guid_to_text(c.value)), c.expected);
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(sunvex::guid_to_text(c.value).length(), 38);
  }
}

}  // namespace
