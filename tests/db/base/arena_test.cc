// test-label: engine
#include "db/base/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/base/small_pool.h"

namespace {

using qzd::arena_t;
using qzd::cell_word_t;
using qzd::list_node_t;

// Turns a pointer into an integer so that tests can take it modulo 8 and compare distances between
// blocks.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Copies the values in link order; a null list gives an empty vector. The walk stops only at a
// null `next`, so a relinking error that made a cycle in a reversed or sorted list would hang here
// instead of failing a comparison.
std::vector<cell_word_t> values_of(const list_node_t* list) {
  std::vector<cell_word_t> out;
  for (; list; list = list->next) out.push_back(list->value);
  return out;
}

std::vector<cell_word_t> array_of(const cell_word_t* cell) {
  // The element count comes from the cell itself through `int_array_count`, so an empty array cell
  // yields an empty vector.
  return std::vector<cell_word_t>(cell, cell + qzd::int_array_count(cell));
}

TEST(Arena, BlocksAreAlignedZeroFilledAndCounted) {
  arena_t arena;
  size_t expected_total = 0;
  for (size_t size = 1; size <= 40; ++size) {
    auto* p = static_cast<unsigned char*>(arena.alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 8, 0u) << size;
    EXPECT_TRUE(std::all_of(p, p + size, [](unsigned char b) { return b == 0; })) << size;
    // Dirties the block after its zero check. If a later block overlapped this one, its own zero
    // check would meet 0xAB bytes.
    std::fill(p, p + size, 0xAB);
    // Sizes are counted after rounding up to a multiple of 8: 1 and 8 both add 8, while 9 adds 16.
    expected_total += (size + 7) / 8 * 8;
    EXPECT_EQ(arena.last(), (size + 7) / 8 * 8);
  }
  EXPECT_EQ(arena.total(), expected_total);
}

TEST(Arena, FullChunkAndOwnChunkPlacement) {
  {
    arena_t arena;
    // A standard chunk has 4096 bytes, 16 of which are taken before the first block, so 4080 is
    // the largest request that fits in one.
    ASSERT_NE(arena.alloc(4080), nullptr);
    auto chunks = arena.chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].capacity, 4096u);
    EXPECT_EQ(chunks[0].used, 4096u);  // filled exactly
    // No byte is left in the first chunk, so even a one-byte request has to open another.
    ASSERT_NE(arena.alloc(1), nullptr);
    EXPECT_EQ(arena.chunks().size(), 2u);
  }
  {
    arena_t arena;
    void* small = arena.alloc(8);
    // 4081 rounds up to 4088, and 4088 + 16 = 4104 exceeds 4096, so the block gets a chunk of
    // exactly that size.
    void* big = arena.alloc(4081);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena.last(), 4088u);
    auto chunks = arena.chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].capacity, 4096u);  // still the current chunk
    EXPECT_EQ(chunks[1].capacity, 4104u);  // its own chunk, behind the current one
    EXPECT_EQ(chunks[1].used, 4104u);
    EXPECT_EQ(big, chunks[1].data);
    // The next small block continues in the current chunk.
    void* next = arena.alloc(8);
    // `small` took 8 bytes, so the next block starts right behind it, as if the large request had
    // never come between them.
    EXPECT_EQ(addr(next), addr(small) + 8);
    EXPECT_EQ(arena.total(), 8u + 4088u + 8u);
  }
  {
    // A large block in an empty arena becomes the only chunk; small ones then open a chunk.
    arena_t arena;
    ASSERT_NE(arena.alloc(5000), nullptr);
    ASSERT_EQ(arena.chunks().size(), 1u);
    ASSERT_NE(arena.alloc(16), nullptr);
    auto chunks = arena.chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].capacity, 4096u);
    // 5000 is already a multiple of 8, so the capacity is 5000 + 16. The newly opened small chunk
    // is listed ahead of it.
    EXPECT_EQ(chunks[1].capacity, 5016u);
  }
}

TEST(Arena, UndoLastGivesBackTheMostRecentBlockOnly) {
  arena_t arena;
  void* a = arena.alloc(24);
  void* b = arena.alloc(40);
  arena.undo_last();
  EXPECT_EQ(arena.total(), 24u);
  // Getting the same address again shows that the undo moved the fill position back, not just the
  // total.
  EXPECT_EQ(arena.alloc(40), b);
  arena.undo_last();
  // Undo reaches back one block only. If this second call also took back `a`, the total would fall
  // to 0 instead of staying at 24.
  arena.undo_last();  // nothing more to give back
  EXPECT_EQ(arena.total(), 24u);
  EXPECT_EQ(arena.alloc(8), b);

  // Undoing a block that got its own chunk leaves the current chunk alone.
  void* big = arena.alloc(6000);
  ASSERT_NE(big, nullptr);
  arena.undo_last();
  // The 8-byte block placed at `b` just before the large one is still in use, so the next block
  // follows it at `b` + 8.
  EXPECT_EQ(addr(arena.alloc(8)), addr(b) + 8);
  EXPECT_NE(a, nullptr);
}

TEST(Arena, HugeRequestsFailCleanly) {
  arena_t arena;
  // With 64-bit sizes, adding 7 to round up would wrap these two requests to 6 and 3, which then
  // round down to 0. They must be refused, not treated as tiny blocks.
  EXPECT_EQ(arena.alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(arena.alloc(SIZE_MAX - 3), nullptr);
  EXPECT_EQ(arena.alloc(arena_t::kMaxAlloc + 1), nullptr);
  // Refused requests leave the total untouched, and the arena can still serve the ordinary request
  // that follows.
  EXPECT_EQ(arena.total(), 0u);
  EXPECT_NE(arena.alloc(8), nullptr);
}

TEST(Arena, ChunksGoBackToThePoolAndBlocksAreZeroedAgain) {
  // Declared before the arena so that it outlives it: the arena's destructor hands its chunks back
  // to this pool.
  qzd::small_pool_t pool;
  {
    arena_t arena(&pool);
    auto* p = static_cast<unsigned char*>(arena.alloc(4000));
    std::fill(p, p + 4000, 0xCD);
    ASSERT_NE(arena.alloc(10000), nullptr);  // own chunk of 10016 bytes
    arena.clear();
    EXPECT_EQ(arena.total(), 0u);
    EXPECT_TRUE(arena.chunks().empty());
    EXPECT_EQ(pool.cached_blocks(4096), 1);
    EXPECT_EQ(pool.cached_blocks(10016), 1);
    // The recycled chunk still holds old bytes; the arena zero-fills what it hands out.
    auto* q = static_cast<unsigned char*>(arena.alloc(4000));
    // The one hit is this request, served by the 4096-byte chunk that `clear` returned; the
    // earlier chunks came from an empty pool.
    EXPECT_EQ(pool.hits(), 1);
    EXPECT_TRUE(std::all_of(q, q + 4000, [](unsigned char b) { return b == 0; }));
  }
  EXPECT_EQ(pool.cached_blocks(4096), 1);  // the destructor cleared the arena
  // Nothing is outstanding once the arena is gone, so the standard chunk and the 10016-byte one
  // are both back in the pool.
  EXPECT_EQ(pool.bytes_outstanding(), 0);
}

// Unfilled blocks are placed and counted like filled ones (in the current chunk and in
// chunks of their own), leave recycled bytes as they are, and do not keep later blocks from
// being zero-filled.
TEST(Arena, UnfilledBlocksArePlacedLikeFilledOnes) {
  qzd::small_pool_t pool;
  arena_t arena(&pool);
  auto* p = static_cast<unsigned char*>(arena.alloc(4000));
  // Leaves a recognisable pattern in the chunk, which shows later whether the recycled bytes were
  // touched.
  std::fill(p, p + 4000, 0xCD);
  arena.clear();
  auto* q = static_cast<unsigned char*>(arena.alloc_unfilled(4000));
  ASSERT_EQ(q, p);  // the recycled chunk, its old bytes kept
  EXPECT_TRUE(std::all_of(q, q + 4000, [](unsigned char b) { return b == 0xCD; }));
  EXPECT_EQ(arena.last(), 4000u);
  // The chunk has 4096 - 16 - 4000 = 80 bytes left, so these 64 stay in it.
  auto* r = static_cast<unsigned char*>(arena.alloc(64));  // the rest of the chunk, zeroed
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(std::all_of(r, r + 64, [](unsigned char b) { return b == 0; }));
  // Only placement and accounting are checked for this block, because the content of an unfilled
  // block in a new chunk is unspecified.
  auto* own = static_cast<unsigned char*>(arena.alloc_unfilled(10000));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(addr(own) % 8, 0u);
  EXPECT_EQ(arena.chunks().size(), 2u);
  EXPECT_EQ(arena.total(), 4000u + 64u + 10000u);
  arena.undo_last();
  EXPECT_EQ(arena.total(), 4064u);
  EXPECT_EQ(arena.alloc_unfilled(SIZE_MAX), nullptr);
}

TEST(Cells, TypesLengthsAndAlignment) {
  arena_t arena;
  // One row per kind of cell. `length` is the payload size in bytes as recorded in the cell, not
  // rounded up to 8: the request record keeps 5. Text counts its terminator, so "abc" is (3 + 1) *
  // 2 = 8 and empty text is 2.
  struct Case {
    const char* name;
    void* payload;
    uint8_t type;
    uint32_t length;
  };
  // The content checks below pick rows by index (0, 4, 5 and 7), so a new row belongs at the end.
  // The boxed row needs a value outside -9999..9999; a smaller one would be stored inline and the
  // word would not be a pointer.
  const Case cases[] = {
      {"int array", qzd::make_int_array_cell(arena, {1, 2, 3}), 0x21, 3 * sizeof(cell_word_t)},
      {"empty int array", qzd::make_int_array_cell(arena, {}), 0x21, 0},
      {"node", arena.make_node(7, nullptr), 0x22, sizeof(list_node_t)},
      {"boxed", reinterpret_cast<void*>(arena.box_int(10000)), 0x23, 4},
      {"pair", arena.make_int_pair(-1, 2), 0x24, 8},
      {"text", arena.copy_wstr(u"abc"), 0x25, 8},
      {"empty text", arena.copy_wstr(u""), 0x25, 2},
      {"int64", arena.make_int64(INT64_MIN), 0x26, 8},
      {"request record", arena.alloc_cell(5, 3), 3, 5},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.payload, nullptr) << c.name;
    EXPECT_EQ(addr(c.payload) % 8, 0u) << c.name;
    EXPECT_EQ(qzd::cell_type(c.payload), c.type) << c.name;
    EXPECT_EQ(qzd::cell_length(c.payload), c.length) << c.name;
  }
  EXPECT_EQ(array_of(static_cast<cell_word_t*>(cases[0].payload)), (std::vector<cell_word_t>{1, 2, 3}));
  EXPECT_EQ(static_cast<int32_t*>(cases[4].payload)[0], -1);
  EXPECT_EQ(static_cast<int32_t*>(cases[4].payload)[1], 2);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(cases[5].payload)), u"abc");
  EXPECT_EQ(*static_cast<int64_t*>(cases[7].payload), INT64_MIN);
  EXPECT_EQ(arena.copy_wstr(nullptr), nullptr);
  // 0x1000000 is 2^24, one more than the largest length that 24 bits can hold.
  EXPECT_EQ(arena.alloc_cell(0x1000000, 3), nullptr);  // beyond the 24-bit length
}

TEST(Cells, BoxedIntegersAtTheRangeEdges) {
  arena_t arena;
  // `inline_word` tells whether the word carries the number itself or the address of a boxed cell.
  // The rows sit on both sides of the switch at 9999 and -9999.
  struct Case {
    int32_t value;
    bool inline_word;
  };
  const Case cases[] = {{0, true},      {9999, true},       {-9999, true},      {10000, false},
                        {-10000, false}, {INT32_MAX, false}, {INT32_MIN, false}};
  for (const Case& c : cases) {
    const cell_word_t word = arena.box_int(c.value);
    if (c.inline_word) {
      EXPECT_EQ(word, c.value);
    } else {
      EXPECT_EQ(qzd::cell_type(reinterpret_cast<void*>(word)), 0x23) << c.value;
    }
    // `cell_int` must give back the number from either form, so callers need not know which one
    // `box_int` chose.
    EXPECT_EQ(qzd::cell_int(word), c.value);
  }
}

TEST(Cells, Utf8TextIsCutAt512Units) {
  arena_t arena;
  const std::string long_ascii(1000, 'x');
  const char16_t* cut = arena.copy_utf8_wstr(long_ascii.c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::u16string(cut), std::u16string(512, u'x'));
  // 512 units plus the terminator, two bytes each: the limit does not count the terminator.
  EXPECT_EQ(qzd::cell_length(cut), 2u * 513);

  // A two-byte character that would pass the limit is left out whole.
  const std::string mixed = std::string(511, 'y') + "\xC3\xA9\xC3\xA9";
  // The 511 letters leave room for one unit. The first accented character fills it and the second
  // is dropped.
  EXPECT_EQ(std::u16string(arena.copy_utf8_wstr(mixed.c_str())), std::u16string(511, u'y') + u"\u00E9");

  EXPECT_EQ(std::u16string(arena.copy_utf8_wstr("a\xC3\xA9")), u"a\u00E9");
  EXPECT_EQ(std::u16string(arena.copy_utf8_wstr("")), u"");
  EXPECT_EQ(arena.copy_utf8_wstr(nullptr), nullptr);
  // 0xC3 announces a two-byte character, but 0x41 is not a continuation byte. The whole text is
  // refused, without returning the part decoded so far.
  EXPECT_EQ(arena.copy_utf8_wstr("\xC3\x41"), nullptr);  // does not decode
}

TEST(Lists, PushFrontArraysAppendReverse) {
  arena_t arena;
  list_node_t* list = nullptr;
  // `push_front` stores the new node in `list` and also returns it, so each call has to match the
  // updated head.
  for (cell_word_t v : {1, 2, 3}) ASSERT_EQ(arena.push_front(&list, v), list);
  EXPECT_EQ(values_of(list), (std::vector<cell_word_t>{3, 2, 1}));
  EXPECT_EQ(qzd::list_length(list), 3u);
  EXPECT_EQ(array_of(arena.list_to_array(list)), (std::vector<cell_word_t>{3, 2, 1}));
  EXPECT_EQ(array_of(arena.list_to_array_rev(list)), (std::vector<cell_word_t>{1, 2, 3}));
  // A null list gives a null pointer, not an array cell of length 0.
  EXPECT_EQ(arena.list_to_array(nullptr), nullptr);
  EXPECT_EQ(arena.list_to_array_rev(nullptr), nullptr);

  qzd::list_reverse(&list);
  EXPECT_EQ(values_of(list), (std::vector<cell_word_t>{1, 2, 3}));
  list_node_t* empty = nullptr;
  qzd::list_reverse(&empty);
  EXPECT_EQ(empty, nullptr);

  list_node_t* tail = arena.make_node(9, arena.make_node(8, nullptr));
  EXPECT_EQ(qzd::list_append(nullptr, tail), tail);
  EXPECT_EQ(qzd::list_append(list, nullptr), list);
  // Joining changes the last node of `list`, so this comes after the two checks with a null side,
  // which need both lists still separate.
  EXPECT_EQ(values_of(qzd::list_append(list, tail)), (std::vector<cell_word_t>{1, 2, 3, 9, 8}));
  EXPECT_EQ(qzd::list_length(nullptr), 0u);
}

// Compares instead of subtracting, since a difference could overflow for values far apart. Equal
// values give 0 because `a > b` is then false.
int compare_numbers(cell_word_t a, cell_word_t b, void*) { return a < b ? -1 : a > b; }

// Compares by value / 100 only, so values with the same hundreds are equal.
int compare_hundreds(cell_word_t a, cell_word_t b, void* calls) {
  ++*static_cast<int*>(calls);
  return compare_numbers(a / 100, b / 100, nullptr);
}

// Goes through the values backwards because `push_front` reverses: for {3, 1, 2} it pushes 2, 1, 3
// and the list reads 3, 1, 2.
list_node_t* build(arena_t& arena, const std::vector<cell_word_t>& values) {
  list_node_t* list = nullptr;
  for (auto it = values.rbegin(); it != values.rend(); ++it) arena.push_front(&list, *it);
  return list;
}

TEST(Lists, SortOrdersAndPutsLaterEqualNodesFirst) {
  arena_t arena;
  EXPECT_EQ(values_of(qzd::list_sort(build(arena, {3, 1, 2}), compare_numbers, nullptr)),
            (std::vector<cell_word_t>{1, 2, 3}));
  EXPECT_EQ(qzd::list_sort(nullptr, compare_numbers, nullptr), nullptr);
  EXPECT_EQ(values_of(qzd::list_sort(build(arena, {5}), compare_numbers, nullptr)),
            (std::vector<cell_word_t>{5}));
  int calls = 0;
  // 100, 101 and 102 all compare as 1, so they come out in reverse input order ahead of 200, which
  // compares as 2.
  EXPECT_EQ(values_of(qzd::list_sort(build(arena, {100, 101, 200, 102}), compare_hundreds, &calls)),
            (std::vector<cell_word_t>{102, 101, 100, 200}));

  // Many lengths against a reference: by hundreds, equal keys in reverse input order.
  std::mt19937 rng(12345);
  // The lengths include both neighbours of 32 and one just above 4096, where a merge sort's runs
  // stop pairing up evenly.
  for (size_t n : {2u, 3u, 7u, 31u, 32u, 33u, 100u, 1000u, 4097u}) {
    std::vector<cell_word_t> input(n);
    // The hundreds are the sort key, with only 20 possible values, so ties are frequent. The last
    // two digits come from the position and tell tied nodes apart: key 7 at index 42 becomes 742.
    for (size_t i = 0; i < n; ++i) input[i] = static_cast<cell_word_t>(rng() % 20) * 100 + static_cast<cell_word_t>(i % 100);
    std::vector<std::pair<cell_word_t, size_t>> keyed;
    for (size_t i = 0; i < n; ++i) keyed.push_back({input[i], i});
    // Ties on the hundreds are decided by the higher input index, so no two entries are equal and
    // the expected order is unique.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first / 100 != b.first / 100 ? a.first / 100 < b.first / 100 : a.second > b.second;
    });
    std::vector<cell_word_t> expected;
    for (const auto& k : keyed) expected.push_back(k.first);
    EXPECT_EQ(values_of(qzd::list_sort(build(arena, input), compare_hundreds, &calls)), expected) << n;
  }
}

}  // namespace
