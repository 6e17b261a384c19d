// test-label: core
#include "core/blob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "tests/core/counting_allocator.h"

namespace {

using sunvex::blob_t;

// Checks the blob handle by looking past its bytes at the record behind it: capacity, reference
// count, shareable flag and allocator. The tests move from building and resizing a single handle
// to sharing between handles, then to comparison, allocator choice and failed allocation. Contents
// are copied into vectors so that whole values can be compared at once; a handle without a record
// gives an empty vector.
std::vector<uint8_t> bytes_of(const blob_t& b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); }

TEST(Blob, ConstructionAndSize) {
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  blob_t empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.allocator(), default_blob_allocator());
  EXPECT_EQ(blob_t(nullptr, 5).record(), nullptr);
  EXPECT_EQ(blob_t(raw, 0).record(), nullptr);
  // The size_t matters: a plain 0 could also be read as a null allocator pointer.
  EXPECT_EQ(blob_t(size_t{0}).record(), nullptr);

  blob_t b(raw, sizeof raw);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(b.record()->capacity, 5u);
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 16, 0u);  // first block follows the record

  blob_t sized(size_t{5});
  EXPECT_EQ(sized.size(), 5u);
  EXPECT_FALSE(sized.empty());
}

TEST(Blob, ResizeKeepsBytesAndBlock) {
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  blob_t b(raw, sizeof raw);
  const uint8_t* block = b.data();
  b.resize(3);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.record()->capacity, 5u);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 3}));
  b.resize(8);  // grows exactly; the first three bytes stay
  EXPECT_EQ(b.record()->capacity, 8u);
  EXPECT_EQ(b.size(), 8u);
  // Bytes 3 to 7 are left unchecked, since the test fixes no value for bytes gained by growing.
  EXPECT_EQ(b.data()[2], 3);

  blob_t none;
  // Resizing to 0 must not allocate a record for a handle that has none; the first non-zero size
  // does.
  none.resize(0);
  EXPECT_EQ(none.record(), nullptr);
  none.resize(4);
  EXPECT_EQ(none.size(), 4u);
}

TEST(Blob, ClearKeepsTheBlockOfASoleOwner) {
  const uint8_t raw[] = {9, 8, 7};
  blob_t b(raw, 3);
  // A sole owner ends up with a record of size 0, a second form of empty beside the null record.
  b.clear();
  ASSERT_NE(b.record(), nullptr);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.record()->capacity, 3u);
  b.clear(true);
  EXPECT_EQ(b.record(), nullptr);

  blob_t shared(raw, 3), other(shared);
  shared.clear();  // shared: this handle lets go, the other keeps its bytes
  EXPECT_EQ(shared.record(), nullptr);
  EXPECT_EQ(bytes_of(other), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(other.record()->refcount, 1);
}

TEST(Blob, SharingFollowsBufferAndReleaseBuffer) {
  const uint8_t raw[] = {1, 2, 3};
  blob_t a(raw, 3);
  blob_t b(a);
  EXPECT_EQ(a.record(), b.record());
  EXPECT_EQ(a.record()->refcount, 2);

  uint8_t* p = a.buffer();  // unshares, then marks the record private
  EXPECT_NE(a.record(), b.record());
  EXPECT_EQ(a.record()->shareable, 0);
  p[0] = 42;
  // Copying a private record makes a deep copy, so later writes through p cannot reach c.
  blob_t c(a);
  EXPECT_NE(c.record(), a.record());
  EXPECT_EQ(c.data()[0], 42);
  EXPECT_EQ(b.data()[0], 1);

  // Ends the private phase: the next copy shares the record again, and c does not count because it
  // has its own.
  a.release_buffer();
  blob_t d(a);
  EXPECT_EQ(d.record(), a.record());
  EXPECT_EQ(a.record()->refcount, 2);
}

TEST(Blob, ShareableFlagAfterResizeAndFill) {
  struct Case {
    const char* name;
    bool take_buffer;
    size_t new_size;
    uint8_t flag_after;
  };
  const Case cases[] = {
      {"shareable stays shareable", false, 2, 1},
      {"private without growth stays private", true, 2, 0},
      {"private with growth: the grown block is shareable", true, 10, 1},
  };
  for (const Case& c : cases) {
    const uint8_t raw[] = {1, 2, 3, 4};
    blob_t b(raw, 4);
    if (c.take_buffer) b.buffer();
    // With 4 bytes of capacity, size 2 fits and the flag is kept, while size 10 needs growth and
    // ends with the flag set to 1.
    b.resize(c.new_size);
    EXPECT_EQ(b.record()->shareable, c.flag_after) << c.name;
  }
  const uint8_t raw[] = {1, 2, 3, 4};
  blob_t a(raw, 4), shared(a);
  a.buffer();
  a.fill(0xAB);
  EXPECT_EQ(a.record()->shareable, 0);
  EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>(4, 0xAB)));
  blob_t s(raw, 4), copy(s);
  s.fill(7);  // unshares first
  EXPECT_EQ(bytes_of(copy), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(s), (std::vector<uint8_t>(4, 7)));
  blob_t none;
  none.fill(1);
  EXPECT_EQ(none.record(), nullptr);
}

TEST(Blob, Compare) {
  struct Case {
    std::vector<uint8_t> own;
    std::vector<uint8_t> other;
    // Separates a null pointer from a non-null pointer of length 0: an empty blob compares as 0
    // with the first and as -1 with the second.
    bool other_null;
    int expected;
  };
  const Case cases[] = {
      {{1, 2}, {1, 2, 3}, false, -1},
      {{1, 3}, {1, 2, 3}, false, 1},
      {{1, 2, 3}, {1, 2, 3}, false, 0},
      {{1, 2, 3}, {1, 2}, false, 1},
      {{0x80}, {0x7F}, false, 1},  // unsigned bytes
      {{}, {1}, false, -1},
      {{}, {}, false, -1},  // an empty buffer against non-null bytes
      {{1}, {}, true, 1},
      {{}, {}, true, 0},
  };
  for (const Case& c : cases) {
    const blob_t b(c.own.data(), c.own.size());
    // An empty vector may return null from data(), which would turn the non-null rows into null
    // ones. The address of this byte keeps them apart.
    static const uint8_t nothing = 0;
    const uint8_t* other = c.other_null ? nullptr : c.other.empty() ? &nothing : c.other.data();
    EXPECT_EQ(b.compare(other, c.other.size()), c.expected);
  }
}

TEST(Blob, EqualityAndOrder) {
  const uint8_t x[] = {1, 2}, y[] = {1, 3};
  const blob_t a(x, 2), b(y, 2), a2(x, 2), empty;
  // Has a record of size 0 where the other empty blob has none, so equality must go by size and
  // not by record.
  blob_t cleared(x, 2);
  cleared.clear();
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(empty == cleared);  // two empty buffers
  EXPECT_FALSE(a == empty);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < empty);  // never less than an empty buffer
  EXPECT_TRUE(empty < a);
}

TEST(Blob, AssignmentAndAllocators) {
  // Declared outside the inner scope because the blobs return their memory here, and the counts
  // are read after the last blob is gone.
  CountingAllocator counting, other;
  {
    const uint8_t raw[] = {5, 6, 7};
    blob_t a(raw, 3, &counting);
    EXPECT_EQ(counting.live(), 1);  // record and block together
    blob_t b(&other);
    b = a;  // shares and takes over the allocator
    EXPECT_EQ(b.record(), a.record());
    EXPECT_EQ(b.allocator(), &counting);
    const blob_t& same = b;
    b = same;  // self-assignment
    EXPECT_EQ(a.record()->refcount, 2);
    // The record is shared with a, so growing must copy it; a keeps its 3 bytes, which the move
    // below confirms.
    b.resize(10);  // private copy with the handle's allocator
    EXPECT_EQ(b.record()->alloc, &counting);
    b.reserve(100);
    EXPECT_EQ(b.record()->capacity, 100u);
    EXPECT_EQ(b.size(), 10u);
    blob_t c(&other);
    c = blob_t();  // an empty source leaves the handle empty and its allocator alone
    EXPECT_EQ(c.record(), nullptr);
    EXPECT_EQ(c.allocator(), &other);
    blob_t moved(std::move(a));
    EXPECT_EQ(a.record(), nullptr);
    EXPECT_EQ(moved.size(), 3u);
  }
  EXPECT_EQ(counting.live(), 0);
  // Two handles started on this allocator, but neither ever allocated through it.
  EXPECT_EQ(other.allocs, 0);
}

TEST(Blob, AllocationFailureIsReported) {
  FailingAllocator failing;
  const uint8_t raw[] = {1};
  EXPECT_THROW(blob_t(raw, 1, &failing), std::bad_alloc);
  // 4294967296 does not fit the allocator's 32-bit size and would be cut to 0, so it must be
  // refused before the call.
  EXPECT_THROW(blob_t(size_t{UINT32_MAX} + 1), std::bad_alloc);
  blob_t b(&failing);
  EXPECT_THROW(b.resize(16), std::bad_alloc);
  // The failed resize leaves the handle as it was, without a record.
  EXPECT_EQ(b.record(), nullptr);
}

TEST(Blob, DefaultAllocatorCanBeReplaced) {
  CountingAllocator counting;
  BufferAllocator* const before = blob_t::get_default_allocator();
  blob_t::set_default_allocator(&counting);
  {
    blob_t b(size_t{4});
    EXPECT_EQ(b.allocator(), &counting);
  }
  // The default is shared by the whole process. Without this step later blobs would use an
  // allocator that dies with this test.
  blob_t::set_default_allocator(before);
  EXPECT_EQ(counting.live(), 0);
  EXPECT_EQ(blob_t().allocator(), before);
}

}  // namespace
