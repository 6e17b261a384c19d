// test-label: persist
#include "core/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <string>
#include <vector>

#include "core/value_visitor.h"

namespace {

using qzd::blob_io_t;
using qzd::qzd_variant_t;
using qzd::raster_record_t;
using qzd::variant_type;
using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::guid_t;
using sunvex::shp_t;
using sunvex::str_t;

// Checks a variant that holds one of several payload types: setting, typed reading, copying,
// assigning, clearing, comparing and handing the payload to a visitor, as well as the byte stream
// that is one of those payloads. Most loops rest on one_of_each, whose index equals the type code,
// and on expect_sample, which knows the value stored at each index. The two must change together,
// and a new type needs an entry in both. Later tests cover failing allocation, values that lie
// inside the payload they replace, and the order between types.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

blob_t bytes(std::vector<uint8_t> b) { return blob_t(b.data(), static_cast<uint32_t>(b.size())); }

// Two shapes built here from the same coordinates compare equal, which expect_sample and the
// comparison cases rely on.
shp_t point_shape(double x, double y) {
  shp_t s;
  s.create(sunvex::kShapePoint, 1, 0, 0);
  const double xy[2] = {x, y};
  s.set_points(xy);
  s.refresh();
  return s;
}

// Bytes 1 to 14 hold their own index, so two of these differ only at the ends. That lets a
// comparison be decided by the first byte or, when those agree, by the last.
guid_t guid(uint8_t first, uint8_t last) {
  guid_t g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  g.bytes[0] = first;
  g.bytes[15] = last;
  return g;
}

// Only the two leading words depend on the argument; samples and mask are fixed, so expect_sample
// can test them against literals.
raster_record_t raster(int32_t width) {
  raster_record_t r;
  r.words[0] = width;
  r.words[1] = width;
  r.samples = bytes({1, 2, 3});
  r.mask = bytes({255, 0});
  return r;
}

blob_io_t stream(std::vector<uint8_t> b) { return blob_io_t::from_bytes(b); }

// One sample value of every variant type, in type order.
std::vector<qzd_variant_t> one_of_each() {
  // Element 0 keeps its default state and stands for the empty type.
  std::vector<qzd_variant_t> v(qzd::kVariantTypeCount);
  v[1].set_int16(-3);
  v[2].set_int32(-7);
  v[3].set_int64(INT64_C(-5000000000));
  v[4].set_float(1.5f);
  v[5].set_double(2.25);
  v[6].set_string(str_t(u"text"));
  v[7].set_shape(point_shape(1, 2));
  v[8].set_blob(bytes({1, 2, 3}));
  v[9].set_guid(guid(0xAB, 0xCD));
  // Built by the static maker and then assigned, so this sample also passes through variant
  // assignment, while the others use a setter directly.
  v[10] = qzd_variant_t::from_datetime(datetime_t(2012, 3, 5, 14, 7, 9));
  v[11].set_raster(raster(16));
  v[12].set_blob_stream(stream({9, 8, 7}));
  return v;
}

// Checks that `v` holds the sample value of type `t` from one_of_each.
void expect_sample(const qzd_variant_t& v, int32_t t) {
  // A fatal assertion returns from this helper at once, so the typed reads below are not tried on
  // a wrong type, where Get would throw. It ends only the helper, not the calling test.
  ASSERT_EQ(qzd::code_of(v.type()), t);
  switch (static_cast<variant_type>(t)) {
    case variant_type::kEmpty: break;
    case variant_type::kInt16: EXPECT_EQ(v.Get<int16_t>(), -3); break;
    case variant_type::kInt32: EXPECT_EQ(v.Get<int32_t>(), -7); break;
    case variant_type::kInt64: EXPECT_EQ(v.Get<int64_t>(), INT64_C(-5000000000)); break;
    case variant_type::kFloat: EXPECT_EQ(v.Get<float>(), 1.5f); break;
    case variant_type::kDouble: EXPECT_EQ(v.Get<double>(), 2.25); break;
    case variant_type::kString: EXPECT_TRUE(v.Get<str_t>() == u"text"); break;
    case variant_type::kShape: EXPECT_TRUE(v.Get<shp_t>() == point_shape(1, 2)); break;
    case variant_type::kBytes: EXPECT_TRUE(v.Get<blob_t>() == bytes({1, 2, 3})); break;
    case variant_type::kGuid: EXPECT_EQ(v.Get<guid_t>(), guid(0xAB, 0xCD)); break;
    case variant_type::kDateTime:
      EXPECT_EQ(v.Get<datetime_t>(), datetime_t(2012, 3, 5, 14, 7, 9));
      break;
    case variant_type::kRaster: {
      // Checked part by part, because two raster variants compare equal whatever they contain and
      // a whole-value comparison would prove nothing.
      const raster_record_t& r = v.Get<raster_record_t>();
      EXPECT_EQ(r.words[0], 16);
      EXPECT_EQ(r.words[1], 16);
      EXPECT_TRUE(r.samples == bytes({1, 2, 3}));
      EXPECT_TRUE(r.mask == bytes({255, 0}));
      break;
    }
    // Only the length is compared here; the contents of streams are read in the BlobStream test.
    case variant_type::kBlobStream: EXPECT_EQ(v.Get<blob_io_t>().size(), 3); break;
  }
}

TEST(Variant, DefaultIsEmpty) {
  qzd_variant_t v;
  EXPECT_EQ(v.type(), variant_type::kEmpty);
  EXPECT_TRUE(v.empty());
}

TEST(Variant, SettersStoreTheirTypeAndValue) {
  const std::vector<qzd_variant_t> v = one_of_each();
  for (int32_t t = 0; t < qzd::kVariantTypeCount; ++t) {
    SCOPED_TRACE(t);
    expect_sample(v[t], t);
  }
}

TEST(Variant, Int32ThenString) {
  qzd_variant_t v;
  // A setter returns the variant it was called on, so calls can be chained.
  EXPECT_EQ(&v.set_int32(42), &v);
  EXPECT_EQ(v.type(), variant_type::kInt32);
  EXPECT_EQ(v.Get<int32_t>(), 42);
  v.set_string(str_t(u"abc"));
  EXPECT_EQ(v.type(), variant_type::kString);
  EXPECT_TRUE(v.Get<str_t>() == u"abc");
}

// Get never converts, not even between integer widths: an int16 or int64 read as int32 raises too.
// What is thrown is a plain C string, so a handler for std::exception would not catch it.
TEST(Variant, GetOfAnotherTypeRaises) {
  const std::vector<qzd_variant_t> v = one_of_each();
  for (int32_t t = 0; t < qzd::kVariantTypeCount; ++t) {
    // Type 2 is int32 itself, the one read that succeeds.
    if (t == 2) continue;
    try {
      (void)v[t].Get<int32_t>();
      // Reached only when Get returned normally.
      ADD_FAILURE() << "type " << t << " read as i32";
    } catch (const char* text) {
      EXPECT_STREQ(text, "qzd_variant_t::Get() Invalid variant type");
    }
  }
  EXPECT_THROW((void)v[6].Get<shp_t>(), const char*);
  // A raster record contains blobs, but that does not make it readable as one.
  EXPECT_THROW((void)v[11].Get<blob_t>(), const char*);
}

// Every type assigned over every type, and copy-constructed; under the sanitizers this
// also shows that each change of type releases the old payload exactly once.
TEST(Variant, AssignAndCopyBetweenAllTypes) {
  const std::vector<qzd_variant_t> samples = one_of_each();
  for (int32_t from = 0; from < qzd::kVariantTypeCount; ++from) {
    for (int32_t to = 0; to < qzd::kVariantTypeCount; ++to) {
      SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
      // Each pair starts from a fresh copy, since the assignment below destroys the payload type
      // that the pair is meant to replace.
      qzd_variant_t target = samples[to];
      expect_sample(target, to);
      // The address check shows that assignment returns the target itself. When both indices are
      // equal this takes the path that assigns payload to payload; otherwise the old payload goes
      // and a new one is constructed.
      EXPECT_EQ(&(target = samples[from]), &target);
      expect_sample(target, from);
      expect_sample(samples[from], from);  // the source is unchanged
    }
    qzd_variant_t copy(samples[from]);
    expect_sample(copy, from);
  }
}

// Sharing is seen through record(): two strings with the same record pointer use one block of
// characters, so neither way of assigning copied the text.
TEST(Variant, SameTypeAssignmentSharesTheString) {
  qzd_variant_t source;
  source.set_string(str_t(u"shared text"));
  qzd_variant_t target;
  target.set_string(str_t(u"old"));
  target = source;
  EXPECT_EQ(target.Get<str_t>().record(), source.Get<str_t>().record());
  // A shape replaced by a string: the string is copy-constructed (shared as well).
  qzd_variant_t shape = qzd_variant_t::from_shape(point_shape(3, 4));
  shape = source;
  EXPECT_EQ(shape.type(), variant_type::kString);
  EXPECT_EQ(shape.Get<str_t>().record(), source.Get<str_t>().record());
}

TEST(Variant, SelfAssignmentKeepsTheValue) {
  std::vector<qzd_variant_t> v = one_of_each();
  for (int32_t t = 0; t < qzd::kVariantTypeCount; ++t) {
    SCOPED_TRACE(t);
    qzd_variant_t& x = v[t];
    // Source and target are one object. An assignment that released the old payload before reading
    // the source would lose the value, and for strings, shapes and blobs would read freed memory.
    x = *&x;
    expect_sample(x, t);
  }
}

TEST(Variant, SettingFromAPartOfTheOwnPayload) {
  // The new value lives inside the payload it replaces: it must be copied out first.
  qzd_variant_t v;
  v.set_raster(raster(8));
  // The argument is a reference to a member of the raster that this very call replaces.
  v.set_blob(v.Get<raster_record_t>().samples);
  EXPECT_EQ(v.type(), variant_type::kBytes);
  EXPECT_TRUE(v.Get<blob_t>() == bytes({1, 2, 3}));
}

// Hands out memory until its budget of blocks is spent, then fails.
class BudgetAllocator : public BufferAllocator {
 public:
  // Counts allocations still allowed, not bytes. Tests set it to 0 at the moment when the next
  // request has to fail.
  int budget = 1000;
  void* alloc(uint32_t size) override {
    // Reports failure by returning null; the std::bad_alloc that the tests expect is raised by the
    // code that asked for the memory.
    if (budget <= 0) return nullptr;
    --budget;
    return std::malloc(size);
  }
  // Freeing does not give budget back, so releasing an old payload cannot pay for the new one.
  void free(void* p) override { std::free(p); }
};

TEST(Variant, AFailedCopyLeavesTheVariantEmpty) {
  // Declared before every string that uses it, so it is destroyed last and is still there when
  // they return their blocks.
  BudgetAllocator allocator;
  str_t text(u"unshared", &allocator);
  text.buffer();  // a record with a write pointer out is copied, not shared
  // Lowered only now, when the text already has its own block; from here on any copy needs memory
  // and fails.
  allocator.budget = 0;

  qzd_variant_t v;
  v.set_blob(bytes({1, 2, 3}));
  EXPECT_THROW(v.set_string(text), std::bad_alloc);
  EXPECT_TRUE(v.empty());  // the old payload is gone and nothing half-made is left
  // The variant is still usable after the failure, not merely destructible.
  v.set_int32(5);
  EXPECT_EQ(v.Get<int32_t>(), 5);

  qzd_variant_t holder;
  // The budget is restored so that the holder can get its own copy. Asking that copy for its
  // buffer then makes it unshareable as well, which forces the copy constructor below to allocate
  // and fail.
  allocator.budget = 1000;
  holder.set_string(text);
  holder.Get<str_t>().buffer();
  allocator.budget = 0;
  // A constructor that throws leaves no object, so no destructor runs for the variant; whatever it
  // had begun must already be undone.
  EXPECT_THROW(qzd_variant_t copy(holder), std::bad_alloc);
}

TEST(Variant, GetGivesAWritablePayload) {
  qzd_variant_t v;
  v.set_int64(1);
  // Get returns a reference into the variant, so the assignment changes the stored value in place
  // and the type stays int64.
  v.Get<int64_t>() = INT64_MIN;
  EXPECT_EQ(v.Get<int64_t>(), INT64_MIN);
}

TEST(Variant, ClearReleasesThePayload) {
  qzd_variant_t v;
  v.set_blob(bytes({1, 2}));
  v.clear();
  EXPECT_TRUE(v.empty());
  // Clearing an empty variant is allowed and changes nothing.
  v.clear();
  EXPECT_TRUE(v.empty());
}

TEST(Variant, BlobStreamAssignedIntoAStream) {
  blob_io_t first = stream({1, 2, 3, 4});
  uint8_t buffer[2];
  // Moves the position to 2 before the stream is stored, so the test can tell a copied position
  // from a reset one.
  first.read(buffer, 2);
  qzd_variant_t v;
  v.set_blob_stream(first);
  EXPECT_EQ(v.Get<blob_io_t>().position(), 2);  // a copy reads on where the original was
  v.set_blob_stream(stream({5}));                // a stream over a stream: assignment
  EXPECT_EQ(v.type(), variant_type::kBlobStream);
  EXPECT_EQ(v.Get<blob_io_t>().size(), 1);
  // The position comes from the new stream as well. Had the assignment replaced only the bytes, it
  // would still be 2, past the end of a one-byte stream.
  EXPECT_EQ(v.Get<blob_io_t>().position(), 0);
}

// One comparison with its exact expected result, -1, 0 or 1; the text is printed when the check
// fails.
struct CompareCase {
  const char* what;
  qzd_variant_t left, right;
  int expected;
};

// Both sides start as empty variants and each callable fills its own, so a lambda with an empty
// body yields an empty operand.
template <class F, class G>
CompareCase make_case(const char* what, F set_left, G set_right, int expected) {
  CompareCase c{what, {}, {}, expected};
  set_left(c.left);
  set_right(c.right);
  return c;
}

TEST(Variant, Compare) {
  // Different types are ordered by type code alone, so int32 100 comes after int16 1, whose code
  // is lower. Within a type, NaN on either side gives 1, so swapping the operands does not flip
  // the sign. Blobs are decided at the first differing byte ({1, 3} is above {1, 2, 3}) and by
  // length only when one is a prefix of the other. GUID bytes count as unsigned. Rasters compare
  // equal to each other whatever they hold, and so do streams.
  const std::vector<CompareCase> cases = {
      make_case("empty, empty", [](qzd_variant_t&) {}, [](qzd_variant_t&) {}, 0),
      make_case("i16 signed", [](qzd_variant_t& v) { v.set_int16(-1); }, [](qzd_variant_t& v) { v.set_int16(1); }, -1),
      make_case("i16 equal", [](qzd_variant_t& v) { v.set_int16(7); }, [](qzd_variant_t& v) { v.set_int16(7); }, 0),
      make_case("i32 signed", [](qzd_variant_t& v) { v.set_int32(INT32_MAX); }, [](qzd_variant_t& v) { v.set_int32(INT32_MIN); }, 1),
      make_case("i64 full width", [](qzd_variant_t& v) { v.set_int64(INT64_C(1) << 32); },
                [](qzd_variant_t& v) { v.set_int64((INT64_C(1) << 32) + 1); }, -1),
      make_case("i64 signed", [](qzd_variant_t& v) { v.set_int64(-1); }, [](qzd_variant_t& v) { v.set_int64(INT64_MAX); }, -1),
      make_case("float", [](qzd_variant_t& v) { v.set_float(2.5f); }, [](qzd_variant_t& v) { v.set_float(-2.5f); }, 1),
      make_case("float NaN", [](qzd_variant_t& v) { v.set_float(NAN); }, [](qzd_variant_t& v) { v.set_float(0); }, 1),
      make_case("double less", [](qzd_variant_t& v) { v.set_double(-0.5); }, [](qzd_variant_t& v) { v.set_double(0.5); }, -1),
      make_case("double equal zeros", [](qzd_variant_t& v) { v.set_double(0.0); }, [](qzd_variant_t& v) { v.set_double(-0.0); }, 0),
      make_case("1.0 with NaN", [](qzd_variant_t& v) { v.set_double(1.0); }, [](qzd_variant_t& v) { v.set_double(kNaN); }, 1),
      make_case("NaN with 1.0", [](qzd_variant_t& v) { v.set_double(kNaN); }, [](qzd_variant_t& v) { v.set_double(1.0); }, 1),
      make_case("NaN with NaN", [](qzd_variant_t& v) { v.set_double(kNaN); }, [](qzd_variant_t& v) { v.set_double(kNaN); }, 1),
      make_case("strings equal", [](qzd_variant_t& v) { v.set_string(str_t(u"abc")); },
                [](qzd_variant_t& v) { v.set_string(str_t(u"abc")); }, 0),
      make_case("strings less", [](qzd_variant_t& v) { v.set_string(str_t(u"abc")); },
                [](qzd_variant_t& v) { v.set_string(str_t(u"abd")); }, -1),
      make_case("strings greater", [](qzd_variant_t& v) { v.set_string(str_t(u"b")); },
                [](qzd_variant_t& v) { v.set_string(str_t(u"abc")); }, 1),
      make_case("shapes equal", [](qzd_variant_t& v) { v.set_shape(point_shape(1, 2)); },
                [](qzd_variant_t& v) { v.set_shape(point_shape(1, 2)); }, 0),
      make_case("shapes differ", [](qzd_variant_t& v) { v.set_shape(point_shape(1, 2)); },
                [](qzd_variant_t& v) { v.set_shape(point_shape(1, 3)); }, -1),
      make_case("bytes shorter prefix", [](qzd_variant_t& v) { v.set_blob(bytes({1, 2})); },
                [](qzd_variant_t& v) { v.set_blob(bytes({1, 2, 3})); }, -1),
      make_case("bytes greater", [](qzd_variant_t& v) { v.set_blob(bytes({1, 3})); },
                [](qzd_variant_t& v) { v.set_blob(bytes({1, 2, 3})); }, 1),
      make_case("bytes empty with bytes", [](qzd_variant_t& v) { v.set_blob(blob_t()); },
                [](qzd_variant_t& v) { v.set_blob(bytes({0})); }, -1),
      make_case("bytes with empty", [](qzd_variant_t& v) { v.set_blob(bytes({0})); },
                [](qzd_variant_t& v) { v.set_blob(blob_t()); }, 1),
      make_case("bytes both empty", [](qzd_variant_t& v) { v.set_blob(blob_t()); },
                [](qzd_variant_t& v) { v.set_blob(blob_t()); }, 0),
      make_case("GUID unsigned bytes", [](qzd_variant_t& v) { v.set_guid(guid(0x80, 0)); },
                [](qzd_variant_t& v) { v.set_guid(guid(0x01, 0xFF)); }, 1),
      make_case("GUID last byte", [](qzd_variant_t& v) { v.set_guid(guid(1, 0x7F)); },
                [](qzd_variant_t& v) { v.set_guid(guid(1, 0x80)); }, -1),
      make_case("GUID equal", [](qzd_variant_t& v) { v.set_guid(guid(5, 6)); }, [](qzd_variant_t& v) { v.set_guid(guid(5, 6)); }, 0),
      make_case("date-times", [](qzd_variant_t& v) { v.set_datetime(datetime_t::from_value(-1)); },
                [](qzd_variant_t& v) { v.set_datetime(datetime_t::from_value(0)); }, -1),
      make_case("rasters", [](qzd_variant_t& v) { v.set_raster(raster(1)); }, [](qzd_variant_t& v) { v.set_raster(raster(2)); }, 0),
      make_case("blob streams", [](qzd_variant_t& v) { v.set_blob_stream(stream({1})); },
                [](qzd_variant_t& v) { v.set_blob_stream(stream({2, 3})); }, 0),
      make_case("types order by code", [](qzd_variant_t& v) { v.set_int32(100); }, [](qzd_variant_t& v) { v.set_int16(1); }, 1),
      make_case("empty before any value", [](qzd_variant_t&) {}, [](qzd_variant_t& v) { v.set_int16(-100); }, -1),
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(c.left.compare(c.right), c.expected) << c.what;
    // Equality must agree with compare returning 0. It follows that a NaN is not equal to itself,
    // while two rasters of different width are.
    EXPECT_EQ(c.left == c.right, c.expected == 0) << c.what;
  }
}

// The position in the table is the field code. Two pairs of codes share an integer type, 9 and 12
// both give bytes, and 0, 11 and 13 have no variant type. No code leads to int16, GUID, date-time
// or stream.
TEST(Variant, FieldTypeMapping) {
  const variant_type expected[] = {
      variant_type::kEmpty,  // 0: not a column type
      variant_type::kInt32,  variant_type::kInt32, variant_type::kInt64, variant_type::kInt64,
      variant_type::kFloat,  variant_type::kDouble, variant_type::kString, variant_type::kShape,
      variant_type::kBytes,  variant_type::kRaster, variant_type::kEmpty, variant_type::kBytes,
      variant_type::kEmpty,  // 13
  };
  for (int32_t code = 0; code <= 13; ++code)
    EXPECT_EQ(qzd::variant_type_of_field(code), expected[code]) << "code " << code;
  // A code below the table is answered with the empty type, not an error.
  EXPECT_EQ(qzd::variant_type_of_field(-1), variant_type::kEmpty);
}

// Records which visit operation a value reached and the pointer it received.
class RecordingVisitor : public qzd::BaseVisitor {
 public:
  // -1 means that no operation has been called yet.
  int slot = -1;
  const void* pointer = nullptr;

  void visit_blob_stream(const qzd::blob_io_t* p) override { hit(0, p); }
  void visit_raster(const qzd::raster_record_t* p) override { hit(1, p); }
  void visit_datetime(const datetime_t* p) override { hit(2, p); }
  void visit_rect(const sunvex::bbox_t* p) override { hit(3, p); }
  void visit_guid(const guid_t* p) override { hit(4, p); }
  void visit_int64(const int64_t* p) override { hit(5, p); }
  void visit_bytes(const blob_t* p) override { hit(6, p); }
  void visit_shape(const shp_t* p) override { hit(7, p); }
  void visit_string(const str_t* p) override { hit(8, p); }
  void visit_double(const double* p) override { hit(9, p); }
  void visit_float(const float* p) override { hit(10, p); }
  void visit_int32(const int32_t* p) override { hit(11, p); }
  void visit_int16(const int16_t* p) override { hit(12, p); }
  // There is no payload to point at, so a null pointer is recorded; payload_address returns the
  // same for an empty variant.
  void visit_empty() override { hit(13, nullptr); }

 private:
  // Accepts one call in the life of a visitor: a second one finds slot already set and fails the
  // test. Each value therefore needs a new visitor.
  void hit(int s, const void* p) {
    EXPECT_EQ(slot, -1) << "visited twice";
    slot = s;
    pointer = p;
  }
};

// Takes the address of what Get refers to, inside the variant, and so gives the pointer that
// accept is expected to pass on.
const void* payload_address(const qzd_variant_t& v) {
  switch (v.type()) {
    case variant_type::kEmpty: return nullptr;
    case variant_type::kInt16: return &v.Get<int16_t>();
    case variant_type::kInt32: return &v.Get<int32_t>();
    case variant_type::kInt64: return &v.Get<int64_t>();
    case variant_type::kFloat: return &v.Get<float>();
    case variant_type::kDouble: return &v.Get<double>();
    case variant_type::kString: return &v.Get<str_t>();
    case variant_type::kShape: return &v.Get<shp_t>();
    case variant_type::kBytes: return &v.Get<blob_t>();
    case variant_type::kGuid: return &v.Get<guid_t>();
    case variant_type::kDateTime: return &v.Get<datetime_t>();
    case variant_type::kRaster: return &v.Get<raster_record_t>();
    case variant_type::kBlobStream: return &v.Get<blob_io_t>();
  }
  // The switch returns for every listed type; this gives a result for a value outside the
  // enumeration.
  return nullptr;
}

TEST(Variant, AcceptCallsTheOperationOfItsType) {
  // Variant type -> visitor slot.
  const int expected_slot[] = {13, 12, 11, 5, 10, 9, 8, 7, 6, 4, 2, 1, 0};
  // The table above is indexed by type code and holds the slot numbers of RecordingVisitor. Slot
  // 3, the rectangle operation, is absent because no variant type holds a rectangle.
  const std::vector<qzd_variant_t> v = one_of_each();
  for (int32_t t = 0; t < qzd::kVariantTypeCount; ++t) {
    RecordingVisitor visitor;
    v[t].accept(visitor);
    EXPECT_EQ(visitor.slot, expected_slot[t]) << "type " << t;
    // Equal addresses show that the visitor sees the stored payload itself and not a temporary
    // copy, so the pointer stays good only as long as the variant keeps that payload.
    EXPECT_EQ(visitor.pointer, payload_address(v[t])) << "type " << t;
  }
}

TEST(BlobStream, ReadRewindPositionSize) {
  blob_io_t s = stream({1, 2, 3, 4, 5});
  EXPECT_EQ(s.size(), 5);
  EXPECT_EQ(s.position(), 0);
  uint8_t buffer[8] = {};
  EXPECT_EQ(s.read(buffer, 3), 3u);
  EXPECT_EQ(s.position(), 3);
  // Asks for 8 with only 2 left: the count returned is what was read, and the position stops at
  // the size.
  EXPECT_EQ(s.read(buffer + 3, 8), 2u);  // fewer only at the end
  // At the end a read returns 0 and leaves the buffer alone. It is aimed at the start of the
  // buffer, so the check of all five bytes below would notice a stray write.
  EXPECT_EQ(s.read(buffer, 8), 0u);
  EXPECT_EQ(s.position(), 5);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  blob_io_t copy = s;  // shares the bytes, keeps its own position
  copy.rewind();
  EXPECT_EQ(copy.position(), 0);
  EXPECT_EQ(s.position(), 5);
  EXPECT_EQ(copy.read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 1);

  // A default stream behaves like one with no bytes: reading gives 0 at once and the position
  // stays at 0.
  blob_io_t none;
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(none.read(buffer, 4), 0u);
  EXPECT_EQ(none.position(), 0);
}

}  // namespace
