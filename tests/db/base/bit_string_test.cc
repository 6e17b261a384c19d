// test-label: engine
#include "db/base/bit_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/base/engine_services.h"

namespace {

using qzd::BitString;

// Owns a bit string for a test.
struct Bits {
  // Calls that grow the string take this pointer itself and may store another block in it, so
  // tests go through p rather than a copy.
  BitString* p = nullptr;
  ~Bits() { BitString::free(p); }
};

// Collects the engine's diagnostic lines while alive.
class LogCapture {
 public:
  LogCapture() { qzd::set_log_sink(&LogCapture::add, this); }
  // Removes the sink so that no later line reaches a destroyed object; a sink installed earlier is
  // not put back.
  ~LogCapture() { qzd::set_log_sink(nullptr, nullptr); }
  std::vector<std::u16string> lines;

 private:
  static void add(bool, const char16_t* line, void* self) {
    static_cast<LogCapture*>(self)->lines.push_back(line);
  }
};

std::vector<int64_t> set_bits(const BitString* b) {
  std::vector<int64_t> out;
  // find_next searches strictly after i, so the walk advances, and -1 past the last set bit ends
  // it.
  for (int64_t i = BitString::find_first(b, true); i >= 0; i = BitString::find_next(b, i, true))
    out.push_back(i);
  return out;
}

TEST(BitString, CapacityInWordsForBitCounts) {
  struct Case {
    int64_t bits;
    uint32_t words;
  };
  // The sizes run 5, 13, 29, 61, where the next is twice the last plus 3. A size of w words serves
  // bit counts below 32 * (w - 1): 127 still gives 5, while 128 = 32 * 4 gives 13 and 384 = 32 *
  // 12 gives 29.
  const Case cases[] = {{0, 5},    {1, 5},    {32, 5},   {127, 5},   {128, 13},
                        {383, 13}, {384, 29}, {895, 29}, {896, 61}};
  for (const Case& c : cases) {
    BitString* b = BitString::alloc(c.bits);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BitString::capacity(b), c.words) << c.bits;
    EXPECT_EQ(BitString::count(b), 0u);
    BitString::free(b);
    EXPECT_EQ(b, nullptr);
  }
}

TEST(BitString, SettingABitOfAnEmptyStringGrowsIt) {
  for (BitString* start : {static_cast<BitString*>(nullptr), BitString::empty()}) {
    Bits b{start};
    ASSERT_TRUE(BitString::set(b.p, 100));
    // Growth must move to a block of its own, because the empty string is shared.
    EXPECT_NE(b.p, BitString::empty());
    // The count is the highest index written plus one, so bit 100 gives 101.
    EXPECT_EQ(BitString::count(b.p), 101u);
    EXPECT_EQ(set_bits(b.p), (std::vector<int64_t>{100}));
    EXPECT_TRUE(BitString::get(b.p, 100));
    EXPECT_FALSE(BitString::get(b.p, 99));
    EXPECT_EQ(BitString::find_first(b.p, false), 0);
  }
  // The shared empty string stays empty and is never freed.
  EXPECT_EQ(BitString::count(BitString::empty()), 0u);
  EXPECT_EQ(BitString::capacity(BitString::empty()), 1u);
  BitString* shared = BitString::empty();
  BitString::free(shared);
  // With a count of 0 there is no zero bit to find, hence -1 and not 0.
  EXPECT_EQ(BitString::find_first(BitString::empty(), false), -1);
}

TEST(BitString, GrowthKeepsBitsAndShrinkingClearsThem) {
  Bits b;
  for (int64_t i : {0, 31, 32, 126}) ASSERT_TRUE(BitString::set(b.p, i));
  EXPECT_EQ(BitString::capacity(b.p), 5u);
  ASSERT_TRUE(BitString::set(b.p, 1000));  // moves to a bigger block
  EXPECT_GE(BitString::capacity(b.p), 1000u / 32 + 1);
  EXPECT_EQ(set_bits(b.p), (std::vector<int64_t>{0, 31, 32, 126, 1000}));

  // Shrink across several words, then grow again: the cut bits read as 0.
  ASSERT_TRUE(BitString::flip_range(b.p, 0, 999));
  BitString::resize(b.p, 40);
  EXPECT_EQ(BitString::count(b.p), 40u);
  BitString::resize(b.p, 1001);
  // Before the cut, bits such as 40 and 999 were 1; -1 shows that growing back does not expose
  // them.
  EXPECT_EQ(BitString::find_next(b.p, 39, true), -1);
  EXPECT_EQ(BitString::find_first(b.p, false), 0);  // bit 0 was flipped off
  // Bits 31 and 32 were set before the flip, so they are the next zeros after bit 0.
  EXPECT_EQ(BitString::find_next(b.p, 0, false), 31);

  BitString::resize(b.p, -5);
  EXPECT_EQ(BitString::count(b.p), 0u);
  EXPECT_EQ(BitString::find_first(b.p, true), -1);
  ASSERT_TRUE(BitString::assign(b.p, 3, true));
  ASSERT_TRUE(BitString::assign(b.p, 3, false));
  // Clearing beyond the end still extends the string: bit 64 makes the count 65.
  ASSERT_TRUE(BitString::clear(b.p, 64));
  EXPECT_EQ(BitString::count(b.p), 65u);
  EXPECT_EQ(set_bits(b.p), std::vector<int64_t>{});
}

TEST(BitString, FindZeroNeverPassesTheCount) {
  // Lengths such as 31 and 33 leave unused bits in the last word, which must not be reported as
  // zeros.
  for (int64_t n : {1, 31, 32, 33, 63, 64, 100}) {
    Bits b;
    ASSERT_TRUE(BitString::flip_range(b.p, 0, n - 1));
    EXPECT_EQ(BitString::count(b.p), static_cast<uint32_t>(n));
    EXPECT_EQ(BitString::find_first(b.p, false), -1) << n;
    // For n = 1 the start is -1, which makes find_next begin at bit 0.
    EXPECT_EQ(BitString::find_next(b.p, n - 2, true), n - 1) << n;
    EXPECT_EQ(BitString::find_next(b.p, n - 1, true), -1) << n;
  }
}

TEST(BitString, FlipRangeAndFindAgainstAReference) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    Bits b;
    std::vector<bool> ref;
    for (int op = 0; op < 20; ++op) {
      // Ranges start at 0 to 299 and span 1 to 100 bits, so the last index can reach 398 and pass
      // the growth limits at 128 and 384.
      const int64_t a = rng() % 300;
      const int64_t e = a + rng() % 100;
      ASSERT_TRUE(BitString::flip_range(b.p, a, e));
      if (ref.size() < static_cast<size_t>(e + 1)) ref.resize(e + 1);
      for (int64_t i = a; i <= e; ++i) ref[i] = !ref[i];
    }
    const auto n = static_cast<int64_t>(ref.size());
    ASSERT_EQ(BitString::count(b.p), static_cast<uint32_t>(n));
    for (bool value : {false, true}) {
      for (int64_t i = -1; i < n + 2; ++i) {
        int64_t expected = -1;
        for (int64_t k = i + 1; k < n; ++k)
          if (ref[k] == value) {
            expected = k;
            break;
          }
        ASSERT_EQ(BitString::find_next(b.p, i, value), expected) << "round " << round << " i " << i;
      }
    }
  }
}

TEST(BitString, IllegalIndexesAreReportedAndChangeNothing) {
  LogCapture log;
  Bits b;
  ASSERT_TRUE(BitString::set(b.p, 5));
  BitString* before = b.p;
  EXPECT_FALSE(BitString::set(b.p, -1));
  EXPECT_FALSE(BitString::clear(b.p, -7));
  EXPECT_FALSE(BitString::flip_range(b.p, -1, 3));
  EXPECT_FALSE(BitString::flip_range(b.p, 9, 8));
  EXPECT_FALSE(BitString::set(b.p, int64_t{1} << 33));
  EXPECT_FALSE(BitString::flip_range(b.p, 0, int64_t{1} << 32));
  EXPECT_EQ(BitString::alloc(int64_t{1} << 32), nullptr);
  EXPECT_EQ(b.p, before);
  EXPECT_EQ(BitString::count(b.p), 6u);
  EXPECT_EQ(set_bits(b.p), (std::vector<int64_t>{5}));
  EXPECT_FALSE(BitString::get(b.p, -1));
  const std::u16string illegal = u"BitString (Illegal bit index)";
  const std::u16string range = u"BitString: Requested length out of range";
  // The first four refusals are index errors and the next three length errors; get(-1) returns
  // false without adding a line.
  EXPECT_EQ(log.lines, (std::vector<std::u16string>{illegal, illegal, illegal, illegal, range, range, range}));
}

}  // namespace
