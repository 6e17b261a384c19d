// test-label: codecs
#include <gtest/gtest.h>

#include "tests/support/hex_bytes.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/int_compressors.h"

namespace {

using qzd::baseInt64Data;
using qzd::baseIntCompressorImpl;
using qzd::baseIntData;
using qzd::bit_reader_t;
using qzd::bit_writer_t;
using Bytes = std::vector<uint8_t>;
using Impl32 = baseIntCompressorImpl<baseIntData>;
using Impl64 = baseIntCompressorImpl<baseInt64Data>;

using test_hex::hex;

using test_hex::engine_error_of;

// An encoded section together with its exact length. The byte vector is rounded up to whole bytes,
// so the bit count is kept apart for the tests that compare it with size_bits() and for decode(),
// which checks where the reader stops.
struct Stream {
  Bytes bytes;
  size_t bits;
};

// Counts the values in order, writes header and values, and returns the stream.
template <class Impl>
Stream encode(Impl& impl, const std::vector<typename Impl::value_t>& values) {
  // Lets a test reuse one scheme object. GoldenSections encodes {7, 7, 7} and then {10, 12} with
  // the same one, and leftover counts would change the second base and width.
  impl.reset();
  for (auto v : values) impl.add_value(v);
  // Nine bytes per value exceed the 64 bits of the widest field. The 32 spare bytes hold the
  // header, at most 2 + 7 + 128 bits for 64-bit delta mode.
  Stream s{Bytes(values.size() * 9 + 32), 0};
  bit_writer_t w(s.bytes.data(), s.bytes.size());
  impl.write_header(w);
  impl.write_values(w, values.data(), values.size(), 1);
  // Taken before finish(), so it counts field bits without the padding of the last byte.
  s.bits = w.bit_count();
  s.bytes.resize(static_cast<size_t>(w.finish()));
  return s;
}

// Decodes with a fresh scheme, so mode, width and base can come from nothing but the header. The
// stream holds neither the value count nor W, so the caller must pass n and the W used to encode.
template <class Impl>
std::vector<typename Impl::value_t> decode(const Stream& s, size_t n, int W = 6) {
  Impl impl(W);
  bit_reader_t r(s.bytes.data(), s.bytes.size());
  impl.read_header(r);
  std::vector<typename Impl::value_t> out(n);
  impl.read_values(r, out.data(), n, 1);
  // Equal values alone would not show a reader that took too many or too few bits, which would
  // upset whatever follows the section in a longer stream.
  EXPECT_EQ(r.bit_position(), s.bits);
  return out;
}

TEST(BaseWidthScheme, GoldenSections) {
  Impl32 impl;
  // All values equal: base mode, w = 0, nothing per value.
  Stream s = encode(impl, {7, 7, 7});
  // The first byte holds, from the low bit, 0, 1 and the six-bit width 0, giving 02. The base 7
  // follows as a 32-bit word, low byte first.
  EXPECT_EQ(s.bytes, hex("02 07 00 00 00"));
  EXPECT_EQ(impl.size_bits(), 40);

  // 10 and 12: base 6 + 2 x 2 + 34 = 44 against delta 6 + 0 x 1 + 66 = 72; base mode,
  // w = 2, values 0 and 2.
  s = encode(impl, {10, 12});
  EXPECT_TRUE(impl.base_mode());
  EXPECT_EQ(impl.width(), 2);
  EXPECT_EQ(impl.size_bits(), 44);
  EXPECT_EQ(s.bits, 44u);
  // The first byte is 0, 1 and width 2, or 2 << 2 | 2 = 0a. After the base word 10, the two-bit
  // values 0 and 2 share the last byte as 2 << 2 = 08.
  EXPECT_EQ(s.bytes, hex("0a 0a 00 00 00 08"));

  // No value: W + V + 2.
  impl.reset();
  EXPECT_EQ(impl.size_bits(), 40);
  Impl64 impl64;
  EXPECT_EQ(impl64.size_bits(), 72);
}

// Delta mode costs 6 + 0 x (n - 1) + 66 = 72 bits for a constant step, and base mode costs 40 + w
// x n. Six values span 25, so 40 + 5 x 6 = 70 keeps base mode. Seven span 30, so 40 + 5 x 7 = 75
// loses to delta with width 0.
TEST(BaseWidthScheme, ConstantStepTurnsToDeltaWhenWidthTimesCountReachesV) {
  struct Case {
    int n;
    bool base;
    int width;
  };
  // Steps of 5: the value range needs bit_length(5 (n - 1)) bits per value.
  const Case cases[] = {{4, true, 4}, {5, true, 5}, {6, true, 5}, {7, false, 0}, {8, false, 0}};
  for (const auto& c : cases) {
    std::vector<int32_t> values;
    for (int i = 0; i < c.n; ++i) values.push_back(1000 + 5 * i);
    Impl32 impl;
    const Stream s = encode(impl, values);
    EXPECT_EQ(impl.base_mode(), c.base) << c.n;
    EXPECT_EQ(impl.width(), c.width) << c.n;
    // The estimate must be exact in both modes, because the mode is chosen by comparing such
    // sizes.
    EXPECT_EQ(s.bits, static_cast<size_t>(impl.size_bits())) << c.n;
    EXPECT_EQ(decode<Impl32>(s, values.size()), values);
  }
}

TEST(BaseWidthScheme, DeltaSectionWithEscapes) {
  // E = 1, M = 0, w = 3, D = 0; escapes are a zero field, |v| as vluint7 and a sign bit,
  // and do not move P.
  Bytes buffer(64);
  bit_writer_t w(buffer.data(), buffer.size());
  // Header order is the two flag bits, the six-bit width, D and then the first value. That value
  // has no field of its own, so the first read_value() returns 100 from the header.
  w.put(1, 1), w.put(0, 1), w.put(3, 6), w.put_word(0);
  w.put_word(100);
  w.put(2, 3);                           // 102
  w.put(3, 3);                           // 105
  // The next field, 1, yields 106 = 105 + 1 and not -6, which shows that the escape left the
  // running value at 105.
  w.put(0, 3), w.put_vluint7(7), w.put(1, 1);     // -7
  w.put(1, 3);                           // 106
  w.put(0, 3), w.put_vluint7(5000), w.put(0, 1);  // 5000
  w.put(4, 3);                           // 110
  buffer.resize(static_cast<size_t>(w.finish()));
  const std::vector<int32_t> want = {100, 102, 105, -7, 106, 5000, 110};
  Impl32 impl;
  bit_reader_t r(buffer.data(), buffer.size());
  impl.read_header(r);
  // One value at a time keeps P between calls.
  for (int32_t v : want) EXPECT_EQ(impl.read_value(r), v);

  // The same in 64 bits, with the 64-bit magnitude form.
  Bytes b64(64);
  bit_writer_t w64(b64.data(), b64.size());
  w64.put(1, 1), w64.put(0, 1), w64.put(2, 6), w64.put_u64(static_cast<uint64_t>(-2));
  w64.put_u64(static_cast<uint64_t>(INT64_MAX));
  // The magnitude 2^63 has no positive int64_t, so it travels unsigned and the sign bit turns it
  // into INT64_MIN.
  w64.put(0, 2), w64.put_vluint7_64(uint64_t{1} << 63), w64.put(1, 1);
  // With D = -2 a field of 1 means a step of -1, taken from INT64_MAX since the escape did not
  // move the running value.
  w64.put(1, 2);
  b64.resize(static_cast<size_t>(w64.finish()));
  Impl64 impl64;
  bit_reader_t r64(b64.data(), b64.size());
  impl64.read_header(r64);
  EXPECT_EQ(impl64.read_value(r64), INT64_MAX);
  EXPECT_EQ(impl64.read_value(r64), INT64_MIN);
  EXPECT_EQ(impl64.read_value(r64), INT64_MAX - 1);
}

// The values 1 to 10 favour delta mode, 72 bits against 40 + 4 x 10 = 80. One counted escape rules
// that mode out, and the range from -1000 to 10 then needs 10 bits for each of 11 values.
TEST(BaseWidthScheme, EscapesCountedForceBaseMode) {
  Impl32 impl;
  for (int32_t v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) impl.add_value(v);
  EXPECT_FALSE(impl.base_mode());
  impl.add_escape(-1000);
  EXPECT_TRUE(impl.base_mode());
  EXPECT_EQ(impl.width(), qzd::bit_length64(1010));
  EXPECT_EQ(impl.size_bits(), 6 + 11 * 10 + 34);
  // add_value_saved() counts a value provisionally. restore_saved() drops just that one, so the
  // ten values and the escape remain.
  impl.add_value_saved(11);
  EXPECT_EQ(impl.count(), 12);
  impl.restore_saved();
  EXPECT_EQ(impl.count(), 11);
}

// INT64_MIN and INT64_MAX together span 2^64 - 1, which needs width 64. A six-bit field stops at
// 63, so the encoder must raise an error there and not write a truncated width.
TEST(BaseWidthScheme, FullRange64NeedsASevenBitWidthField) {
  std::mt19937_64 rng(64);
  std::vector<int64_t> values = {INT64_MIN, INT64_MAX};
  for (int i = 0; i < 10; ++i) values.push_back(static_cast<int64_t>(rng()));
  Impl64 six(6);
  EXPECT_EQ(engine_error_of([&] { encode(six, values); }), "base-width: width does not fit");
  Impl64 seven(7);
  const Stream s = encode(seven, values);
  EXPECT_EQ(seven.width(), 64);
  EXPECT_EQ(s.bits, static_cast<size_t>(seven.size_bits()));
  EXPECT_EQ(decode<Impl64>(s, values.size(), 7), values);
}

TEST(BaseWidthScheme, RandomPagesRoundTripAtTheirEstimate) {
  std::mt19937_64 rng(3104);
  for (int shape = 0; shape < 5; ++shape) {
    std::vector<int32_t> v32;
    std::vector<int64_t> v64;
    int64_t walk = 0;
    for (int i = 0; i < 500; ++i) {
      int64_t v;
      switch (shape) {
        case 0: v = static_cast<int64_t>(rng() % 1000); break;
        // The running sum rises by 0 to 15 each time, so neighbours stay close while the whole
        // range grows.
        case 1: v = walk += static_cast<int64_t>(rng() % 16); break;  // sorted keys
        case 2: v = static_cast<int64_t>(rng()); break;
        // The 64-bit values swing between the extremes. Cut to 32 bits, the same values become 0
        // and -1 to -4, so this shape is narrow for the 32-bit scheme.
        case 3: v = (i & 1) ? INT64_MIN : INT64_MAX - static_cast<int64_t>(rng() % 4); break;
        default: v = walk -= 3; break;
      }
      v64.push_back(v);
      v32.push_back(static_cast<int32_t>(v));
    }
    Impl32 i32;
    Stream s = encode(i32, v32);
    EXPECT_EQ(s.bits, static_cast<size_t>(i32.size_bits())) << shape;
    EXPECT_EQ(decode<Impl32>(s, v32.size()), v32) << shape;
    // Seven width bits are needed because shapes 2 and 3 can spread over the full 64-bit range.
    Impl64 i64(7);
    s = encode(i64, v64);
    EXPECT_EQ(s.bits, static_cast<size_t>(i64.size_bits())) << shape;
    EXPECT_EQ(decode<Impl64>(s, v64.size(), 7), v64) << shape;
  }
}

TEST(BaseWidthScheme, RejectsAWidthAboveTheValueBits) {
  Bytes buffer(64);
  bit_writer_t w(buffer.data(), buffer.size());
  // Width 33 fits the six-bit field but exceeds the 32 value bits, so it has to be caught by a
  // check in read_header().
  w.put(0, 1), w.put(1, 1), w.put(33, 6), w.put_word(0);
  // The extra zero bytes keep the reader from running out of input, so the error can come from the
  // width alone.
  buffer.resize(static_cast<size_t>(w.finish()) + 16);
  Impl32 impl;
  bit_reader_t r(buffer.data(), buffer.size());
  EXPECT_EQ(engine_error_of([&] { impl.read_header(r); }), "base-width: corrupt width");
  Bytes b64(64);
  bit_writer_t w64(b64.data(), b64.size());
  w64.put(0, 1), w64.put(1, 1), w64.put(65, 7), w64.put_u64(0);
  // A six-bit field cannot express 65, hence the seven-bit reader.
  Impl64 impl64(7);
  bit_reader_t r64(b64.data(), b64.size());
  EXPECT_EQ(engine_error_of([&] { impl64.read_header(r64); }), "base-width: corrupt width");
}

}  // namespace

// Both schemes read through the interface the string and shape coders use: the
// base-and-width section with its header, the number-length values after the model its
// owner read.
TEST(GeneralIntCompressor, BothSchemesReadSequencesThroughTheInterface) {
  const std::vector<int32_t> values = {7, -3, 1 << 30, 0, 42, -(1 << 29), 42, 9};
  std::vector<uint8_t> bytes(512);
  qzd::bit_writer_t w(bytes.data(), bytes.size());
  qzd::baseIntCompressorImpl<qzd::baseIntData> scheme(6);
  for (int32_t v : values) scheme.add_value(v);
  scheme.write_header(w);
  for (int32_t v : values) scheme.write_value(w, v);
  // Counting, encoding and reading must start from the same previous value, so it is set to 0
  // before each of the three passes.
  qzd::NumlenCompressor model(32);
  model.set_previous(0);
  for (int32_t v : values) model.add_value(v);
  model.write_model(w);
  model.set_previous(0);
  for (int32_t v : values) model.encode_next(w, v);
  bytes.resize(static_cast<size_t>(w.finish()) + 8);

  // One reader serves both sections in the order they were written. The second starts where the
  // first stopped, so a miscounted bit in the first also breaks the second.
  qzd::bit_reader_t r(bytes.data(), bytes.size());
  qzd::generalStdIntComp std_reader;
  qzd::NumlenCompressor numlen_reader(32);
  for (qzd::generalIntCompressor* c : {static_cast<qzd::generalIntCompressor*>(&std_reader),
                                       static_cast<qzd::generalIntCompressor*>(&numlen_reader)}) {
    if (c == &numlen_reader) {
      numlen_reader.read_model(r);
      numlen_reader.set_previous(0);
    }
    // Called for both schemes. Only the model was written ahead of the number-length values, so
    // for that scheme this call must consume no bits.
    c->read_header(r);
    for (size_t i = 0; i < values.size(); ++i) {
      int32_t v = 0;
      c->read_value(r, &v);
      EXPECT_EQ(v, values[i]) << i;
    }
  }
}
