// test-label: core threads
#include "core/str.h"

#include <gtest/gtest.h>

#include <new>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/core/counting_allocator.h"

namespace {

using sunvex::str_t;

// Checks str_t as a handle on a reference-counted record: what copies share, when a change makes a
// private record, which allocator pays for it, and what text results. Sharing is judged by
// comparing record pointers and counts, and content by copying the view into a std::u16string.
// Many tests walk a table of inputs and exact results, so a new edge case is usually one more row.
// Taking the writable buffer matters throughout, because it stops later copies from sharing and
// lets the text change behind the handle. The last tests cover the UTF-8 conversions, file names
// and output streams.
std::u16string u(const str_t& s) { return std::u16string(s.view()); }

// The count includes the handle being asked, so an unshared text gives 1. A handle without a
// record gives 0.
int32_t refs(const str_t& s) { return s.record() ? s.record()->refcount.load() : 0; }

// ---------------------------------------------------------------------------------------
// Construction, sharing, allocators

TEST(StrBasics, EmptyHandle) {
  str_t s;
  EXPECT_EQ(s.length(), 0);
  EXPECT_TRUE(s.empty());
  // An empty handle has no record, yet its text pointers are still usable. ASSERT stops the test
  // here, since the next line dereferences the pointer.
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.c_str()[0], 0);
  EXPECT_STREQ(s.narrow(), "");
  EXPECT_EQ(s.compare(static_cast<const char16_t*>(nullptr)), 0);
  EXPECT_EQ(s, u"");
  EXPECT_EQ(s, static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(s.allocator(), default_string_allocator());
  EXPECT_EQ(s.record(), nullptr);
}

TEST(StrBasics, ConstructorsAndLimits) {
  EXPECT_EQ(str_t(u"").record(), nullptr);
  EXPECT_EQ(str_t(static_cast<const char16_t*>(nullptr)).record(), nullptr);
  EXPECT_EQ(str_t(u"abc", 0).record(), nullptr);
  EXPECT_EQ(u(str_t(u"abcdef", 3)), u"abc");
  // The length is an upper limit, so 10 still stops at the terminator after "ab". In the next line
  // -1 means up to the terminator.
  EXPECT_EQ(u(str_t(u"ab", 10)), u"ab");
  EXPECT_EQ(u(str_t(u"abc", -1)), u"abc");
  // With a length given, the source needs no terminator as long as that many units exist.
  const char16_t unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(u(str_t(unterminated, 2)), u"xy");

  // Narrow text is UTF-8, converted with surrogate pairs; ill-formed bytes become U+FFFD.
  EXPECT_EQ(u(str_t("caf\xC3\xA9")), u"caf\u00E9");
  EXPECT_EQ(u(str_t("\xF0\x9F\x98\x80")), u"\U0001F600");
  EXPECT_EQ(u(str_t("ab\xFF")), u"ab\uFFFD");
  EXPECT_EQ(u(str_t("abcdef", 4)), u"abcd");
  EXPECT_EQ(str_t("abc", 0).record(), nullptr);
  EXPECT_EQ(str_t(static_cast<const char*>(nullptr)).record(), nullptr);
}

TEST(StrSharing, CopiesShareUntilTheBufferIsTaken) {
  str_t a(u"hello");
  str_t b(a);
  EXPECT_EQ(a.record(), b.record());
  EXPECT_EQ(refs(a), 2);

  // Modifying one handle gives it a private record; the other keeps the text.
  b.append(u'!');
  EXPECT_NE(a.record(), b.record());
  EXPECT_EQ(refs(a), 1);
  EXPECT_EQ(u(a), u"hello");
  EXPECT_EQ(u(b), u"hello!");

  // After buffer() copies copy the text.
  char16_t* p = a.buffer();
  EXPECT_EQ(a.record()->shareable, 0);
  str_t c(a);
  EXPECT_NE(c.record(), a.record());
  p[0] = u'j';
  EXPECT_EQ(u(a), u"jello");
  EXPECT_EQ(u(c), u"hello");
  str_t d;
  d = a;
  EXPECT_NE(d.record(), a.record());

  // A regrown block is shareable again.
  a.reserve(100);
  EXPECT_EQ(a.record()->shareable, 1);
  EXPECT_EQ(a.record()->capacity, 100u);
  str_t e(a);
  EXPECT_EQ(e.record(), a.record());
}

// assign refills a record the handle alone holds when the text fits; a shared record stays
// with its other holders, and a longer text, an empty one or a buffer handed out get the
// ordinary replacement.
TEST(StrSharing, AssignReusesAPrivateRecordThatFits) {
  // The text has 15 units, so the 9 of "Mill Lane" fit into the same record. The narrow copy is
  // read after each assignment, so one kept from the previous text would show up as a mismatch.
  str_t s(u"Station Road 12");
  const sunvex::str_data_t* record = s.record();
  s.assign(u"Mill Lane");
  EXPECT_EQ(s.record(), record);
  EXPECT_EQ(s.view(), u"Mill Lane");
  EXPECT_EQ(s.length(), 9);
  EXPECT_STREQ(s.narrow(), "Mill Lane");
  s.assign(u"Quay");
  EXPECT_STREQ(s.narrow(), "Quay");  // the narrow copy follows the new text

  // A second holder raises the count to 2. Refilling the record in place would now change held
  // too.
  const str_t held = s;
  s.assign(u"Ring");
  EXPECT_NE(s.record(), held.record());
  EXPECT_EQ(held.view(), u"Quay");
  EXPECT_EQ(s.view(), u"Ring");

  s.assign(u"A much longer street name than before");
  EXPECT_EQ(s.view(), u"A much longer street name than before");
  s.assign(std::u16string_view());
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.record(), nullptr);

  str_t written(u"abcdef");
  written.buffer()[2] = 0;  // no longer shareable: a fresh record
  const sunvex::str_data_t* taken = written.record();
  written.assign(u"xy");
  EXPECT_NE(written.record(), taken);
  EXPECT_EQ(written.view(), u"xy");
}

TEST(StrSharing, LengthFollowsWritesThroughTheBuffer) {
  str_t s(u"abcdef");
  char16_t* p = s.buffer();
  // After buffer() a remembered length cannot be relied on, so it has to be found from the
  // terminator: with a zero at index 2, "abcdef" reads as "ab".
  p[2] = 0;  // the caller shortens the text
  EXPECT_EQ(s.length(), 2);
  EXPECT_EQ(s.view(), u"ab");
  s.append(u"Z");
  EXPECT_EQ(s.view(), u"abZ");
  p = s.buffer();
  p[1] = u'B';
  // Index 3 held the terminator of "abZ". The block was made for six units, so the new unit and
  // the new terminator at index 4 both lie inside it.
  p[3] = u'Q';  // the caller lengthens it within the block
  p[4] = 0;
  EXPECT_EQ(s.view(), u"aBZQ");
  s.reserve(20);  // regrown: shareable, and the length is known again
  EXPECT_EQ(s.length(), 4);
  str_t copy(s);
  EXPECT_EQ(copy.view(), u"aBZQ");
}

TEST(StrSharing, ShareableFlagAcrossModifications) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // operation.
    void (*op)(str_t&);
    uint8_t flag_after;  // starting from a record made unshareable by buffer()
  };
  const Case cases[] = {
      {"to_upper keeps it", [](str_t& s) { s.to_upper(); }, 0},
      {"to_lower keeps it", [](str_t& s) { s.to_lower(); }, 0},
      {"append keeps it", [](str_t& s) { s.append(u"xyz"); }, 0},
      {"replace texts of other length keeps it", [](str_t& s) { s.replace(str_t(u"b"), str_t(u"BB")); }, 0},
      {"replace texts of same length keeps it", [](str_t& s) { s.replace(str_t(u"b"), str_t(u"B")); }, 0},
      {"reserve regrows: shareable", [](str_t& s) { s.reserve(50); }, 1},
  };
  for (const Case& c : cases) {
    str_t s(u"abcabc");
    // Called only for its effect on the flag; the returned pointer is not used.
    s.buffer();
    c.op(s);
    EXPECT_EQ(s.record()->shareable, c.flag_after) << c.name;
  }
  // The same operations on a shareable record leave it shareable; a replace of units
  // rewrites through the buffer and leaves it unshareable.
  for (const Case& c : cases) {
    str_t s(u"abcabc");
    c.op(s);
    EXPECT_EQ(s.record()->shareable, 1) << c.name;
  }
  str_t s(u"abcabc");
  EXPECT_EQ(s.replace(u'a', u'x'), 2);
  EXPECT_EQ(s.record()->shareable, 0);
}

TEST(StrSharing, AssignmentRules) {
  str_t a(u"one");
  str_t b(a);
  // Taking and releasing the same record must cancel out. The count stays at 2 here and in the
  // self-assignment below.
  b = a;  // already sharing: nothing changes
  EXPECT_EQ(refs(a), 2);
  const str_t& same = a;
  a = same;  // self-assignment
  EXPECT_EQ(refs(a), 2);
  str_t empty;
  str_t target;
  target = empty;  // no record and an empty source: nothing changes
  EXPECT_EQ(target.record(), nullptr);
  target = a;
  EXPECT_EQ(refs(a), 3);
  target = u"two";  // a new record with the handle's allocator
  EXPECT_EQ(refs(a), 2);
  EXPECT_EQ(u(target), u"two");
  // The final 'e' is written as \x65 because a plain 'e' after \xA9 would be read as another digit
  // of the hex escape.
  target = "thr\xC3\xA9\x65";
  EXPECT_EQ(u(target), u"thr\u00E9e");
  // Index 3 of the old text is the accented letter. The source lies in the block being replaced,
  // so it has to be copied before the old record is released.
  target = target.c_str() + 3;  // from its own block
  EXPECT_EQ(u(target), u"\u00E9e");
  str_t moved(std::move(target));
  EXPECT_EQ(u(moved), u"\u00E9e");
  // A moved-from handle is left empty and usable, which the test relies on by reading it here.
  EXPECT_TRUE(target.empty());
}

TEST(StrAllocators, RecordsUseAndReleaseTheirOwnAllocator) {
  // Declared outside the inner block so that both allocators outlive the strings and can be asked
  // about live blocks once the strings are gone.
  CountingAllocator a, b;
  {
    str_t s(u"abc", &a);
    EXPECT_EQ(s.allocator(), &a);
    EXPECT_EQ(s.record()->alloc, &a);
    EXPECT_EQ(a.live(), 1);  // the record with its first block
    s.narrow();
    EXPECT_EQ(a.live(), 2);  // and the narrow copy
    s.reserve(10);
    // The first block is part of the record's own allocation, so growing cannot free it
    // separately. Three allocations remain: the record, the narrow copy and the new block.
    EXPECT_EQ(a.live(), 3);  // a regrown block of its own

    str_t t(&b);
    // The handle was set up with b but had no record, so b is never asked for memory and its count
    // stays 0.
    t = s;  // takes over the source's allocator and shares
    EXPECT_EQ(t.allocator(), &a);
    t.append(u"d");  // private copy made with the handle's allocator
    EXPECT_EQ(t.record()->alloc, &a);
    EXPECT_EQ(b.allocs, 0);

    // Substrings that are not copies use the string default.
    EXPECT_EQ(s.mid(1).allocator(), default_string_allocator());
    EXPECT_EQ(s.mid(0).record(), s.record());
    EXPECT_EQ((s + u"x").allocator(), default_string_allocator());

    str_t g(u"heap", nullptr);
    EXPECT_EQ(g.allocator(), default_string_allocator());
  }
  EXPECT_EQ(a.live(), 0);
  EXPECT_EQ(b.live(), 0);
}

TEST(StrAllocators, ArenaAndPoolRecordsAreAligned) {
  ArenaBufferAllocator arena;
  PoolBufferAllocator pool(4096);
  for (BufferAllocator* alloc : {static_cast<BufferAllocator*>(&arena), static_cast<BufferAllocator*>(&pool)}) {
    std::vector<str_t> strings;
    for (int i = 0; i < 50; ++i) {
      // An empty text makes no record, so the allocator is first used by the append below.
      str_t s(u"", alloc);
      s.append(static_cast<char16_t>(u'a' + i % 26));  // blocks of odd sizes in between
      s.narrow();
      // The stored copy shares the record and keeps it allocated, so later records are placed
      // among live ones instead of reusing the same spot.
      strings.push_back(s);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.record()) % alignof(sunvex::str_data_t), 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.c_str()) % alignof(char16_t), 0u);
    }
    EXPECT_EQ(u(strings[3]), u"d");
  }
  // The vector is destroyed at the end of each round of the outer loop, so by now the strings have
  // given their memory back to the pool.
  EXPECT_TRUE(pool.blocks().empty());
}

TEST(StrAllocators, AllocationFailureIsReported) {
  FailingAllocator failing;
  EXPECT_THROW(str_t(u"abc", &failing), std::bad_alloc);
  str_t s(&failing);
  EXPECT_THROW(s.reserve(10), std::bad_alloc);
  EXPECT_THROW(s.append(u"x"), std::bad_alloc);
  // The failed calls leave the handle as it was, still empty.
  EXPECT_TRUE(s.empty());
  EXPECT_THROW(str_t().reserve(0x7FFFFFFF), std::bad_alloc);  // beyond the largest capacity
}

TEST(StrAllocators, DefaultAllocatorCanBeReplaced) {
  CountingAllocator counting;
  BufferAllocator* const before = str_t::get_default_allocator();
  // The default is shared by the whole process. It has to be put back before counting goes out of
  // scope, or later strings would allocate through a dead object.
  str_t::set_default_allocator(&counting);
  {
    str_t s(u"abc");
    EXPECT_EQ(s.allocator(), &counting);
  }
  // s is already destroyed at this point, so its memory went back to counting and the live count
  // can be checked as 0.
  str_t::set_default_allocator(before);
  EXPECT_EQ(counting.live(), 0);
  EXPECT_GT(counting.allocs, 0);
  str_t after(u"x");
  EXPECT_EQ(after.allocator(), before);
}

// ---------------------------------------------------------------------------------------
// Narrow copies

TEST(StrNarrow, FollowsEveryChange) {
  str_t s(u"abc");
  EXPECT_STREQ(s.narrow(), "abc");
  s.append(u"\u00E9");
  // The narrow text is kept with the record after the first call, so each change has to make the
  // old copy obsolete. Without that, this line would still see "abc".
  EXPECT_STREQ(s.narrow(), "abc\xC3\xA9");
  s.to_upper();
  EXPECT_STREQ(s.narrow(), "ABC\xC3\x89");
  // The write happens after buffer() has returned. Discarding the narrow copy inside buffer() is
  // enough here, as narrow() is not called again until the write is done.
  s.buffer()[0] = u'x';
  EXPECT_STREQ(s.narrow(), "xBC\xC3\x89");
  s.trim();
  s.replace(u'B', u'b');
  EXPECT_STREQ(s.narrow(), "xbC\xC3\x89");
  str_t pair(u"\U0001F600");
  EXPECT_STREQ(pair.narrow(), "\xF0\x9F\x98\x80");  // standard UTF-8 at the boundary
}

TEST(StrNarrow, ThreadsReadingOneSharedRecord) {
  constexpr int kThreads = 8;
  // A narrow copy is built once for a record, so each round needs a fresh record to give the
  // threads another chance to collide. Odd rounds use text outside ASCII, even rounds plain ASCII.
  for (int round = 0; round < 50; ++round) {
    const str_t shared(round % 2 ? u"caf\u00E9 \U0001F600" : u"plain ascii text");
    const std::string expected = round % 2 ? "caf\xC3\xA9 \xF0\x9F\x98\x80" : "plain ascii text";
    // The elements are handles on one record, so all the threads ask that same record for its
    // narrow copy.
    std::vector<str_t> copies(kThreads, shared);
    std::vector<const char*> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Each thread spins until all eight have arrived, which makes the narrow() calls start as
        // close together as possible.
        while (ready.load() < kThreads) {
        }
        // Each thread writes its own element and the vectors are not resized meanwhile, so no lock
        // is needed. join() makes the results visible to the main thread.
        seen[t] = copies[t].narrow();
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t], seen[0]) << "one copy, published once";
      EXPECT_EQ(std::string(seen[t]), expected);
    }
  }
}

TEST(StrThreads, CopiesAndReleasesAcrossThreads) {
  const str_t shared(u"shared text");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The capture gives each thread its own handle, so the threads share the record and its count
    // but no handle. Each pass raises the count by two and lowers it by two.
    threads.emplace_back([mine = shared] {
      for (int i = 0; i < 20000; ++i) {
        str_t copy(mine);
        str_t other;
        other = copy;
      }
    });
  }
  for (auto& th : threads) th.join();
  // The threads' handles are gone after the joins. A lost update of the count would leave a value
  // other than 1 or release the record too early.
  EXPECT_EQ(refs(shared), 1);
}

// ---------------------------------------------------------------------------------------
// Comparison and search

TEST(StrCompare, Cases) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool case_sensitive;
    // Case-sensitive results are exactly -1, 0 or 1. Without case sensitivity the result is the
    // difference of the first units that differ, with the end counted as 0: "abc" against "ab"
    // gives 'c', which is 99, and not 1.
    int expected;  // exact
  };
  const Case cases[] = {
      {u"abc", u"abc", true, 0},
      {u"abc", u"abd", true, -1},
      {u"abd", u"abc", true, 1},
      {u"ab", u"abc", true, -1},  // a prefix sorts first
      {u"abc", u"ab", true, 1},
      {u"\uFFFF", u"a", true, 1},  // ordinal on unsigned units
      {u"B", u"a", true, -1},
      {u"abc", u"ABC", false, 0},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", false, 0},
      {u"abc", u"ABD", false, u'C' - u'D'},
      {u"abc", u"ab", false, u'c'},  // raw unit at the terminator
      {u"ab", u"ABC", false, -u'C'},
      {u"", u"a", true, -1},
      {u"", u"", true, 0},
      {u"a", u"", false, u'a'},
      {u"a", nullptr, true, 1},
      {u"", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_t(c.a).compare(c.b, c.case_sensitive), c.expected)
        << std::string(str_t(c.a).narrow()) << " vs " << (c.b ? str_t(c.b).narrow() : "null");
  }
  // Against a string: an empty other side gives exactly 1 or 0.
  EXPECT_EQ(str_t(u"abc").compare(str_t(), false), 1);
  EXPECT_EQ(str_t().compare(str_t()), 0);
  EXPECT_EQ(str_t().compare(str_t(u"a"), false), -1);
  EXPECT_LT(str_t(u"abc").compare(str_t(u"ABD"), false), 0);
  // Narrow text is converted first.
  EXPECT_EQ(str_t(u"caf\u00E9").compare("CAF\xC3\x89", false), 0);
  EXPECT_EQ(str_t(u"a").compare(static_cast<const char*>(nullptr)), 1);
}

TEST(StrCompare, Operators) {
  const str_t a(u"apple"), b(u"banana");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= a);
  EXPECT_TRUE(a >= a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(a == str_t(u"apple"));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == u"apple");
  EXPECT_TRUE(u"apple" == a);
  EXPECT_TRUE(a != u"Apple");
  EXPECT_TRUE(a == "apple");
  EXPECT_TRUE(a.equals(u"APPLE", false));
  EXPECT_FALSE(a.equals(u"APPLE"));
  EXPECT_TRUE(str_t() == static_cast<const char*>(nullptr));
}

TEST(StrFind, Cases) {
  struct Case {
    const char16_t* text;
    const char16_t* needle;
    // A start that is negative, at the end or beyond it finds nothing, and an empty or null needle
    // is not found either.
    int start;
    int expected;
  };
  const Case cases[] = {
      {u"hello", u"l", 0, 2},
      {u"hello", u"l", 3, 3},
      {u"hello", u"lo", 0, 3},
      {u"hello", u"hello", 0, 0},
      {u"hello", u"x", 0, -1},
      {u"hello", u"", 0, -1},
      {u"hello", nullptr, 0, -1},
      {u"", u"a", 0, -1},
      {u"hello", u"o", 5, -1},  // start at the end
      {u"hello", u"o", 9, -1},  // start beyond the end
      {u"hello", u"h", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_t(c.text).find(c.needle, c.start), c.expected) << c.start;
  }
  const str_t s(u"caf\u00E9 caf\u00E9");
  // Positions count UTF-16 units, not UTF-8 bytes: the second accented letter is at index 8,
  // though it begins at byte 9 in UTF-8.
  EXPECT_EQ(s.find("\xC3\xA9", 4), 8);
  EXPECT_EQ(s.find(str_t(u"caf"), 1), 5);
  int index = 77;
  EXPECT_FALSE(s.find(u"zz", 0, &index));
  // The output index is written only on success, so the caller's value survives a failed search.
  EXPECT_EQ(index, 77);
  EXPECT_TRUE(s.find(u"\u00E9", 4, &index));
  EXPECT_EQ(index, 8);

  EXPECT_EQ(str_t(u"hello").rfind(u'l'), 3);
  EXPECT_EQ(str_t(u"hello").rfind(u'z'), -1);
  EXPECT_EQ(str_t(u"hello").rfind('o'), 4);
  EXPECT_EQ(str_t().rfind(u'a'), -1);
  EXPECT_EQ(str_t(u"\u00E9").rfind('\xE9'), -1);  // a lone byte is not UTF-8
}

// ---------------------------------------------------------------------------------------
// Substrings and modification

TEST(StrSubstrings, MidLeftRight) {
  const str_t hello(u"hello");
  EXPECT_EQ(u(hello.mid(2)), u"llo");
  EXPECT_EQ(u(hello.mid(1, 3)), u"ell");
  EXPECT_TRUE(hello.mid(10, 2).empty());
  EXPECT_TRUE(hello.mid(5).empty());
  EXPECT_TRUE(hello.mid(2, 0).empty());
  // A negative start is raised to 0 and the count is kept, so the result has two units instead of
  // being shortened by three.
  EXPECT_EQ(u(hello.mid(-3, 2)), u"he");
  EXPECT_EQ(u(hello.left(2)), u"he");
  EXPECT_EQ(u(hello.right(3)), u"llo");
  EXPECT_TRUE(hello.right(0).empty());
  // Whole-string results are copies that share the record.
  for (const str_t& whole : {hello.mid(0, 99), hello.mid(0), hello.right(99), hello.right(-1), hello.left(5)}) {
    EXPECT_EQ(whole.record(), hello.record());
  }
  // The temporaries of the loop live until it ends, after which hello is the only holder again.
  EXPECT_EQ(refs(hello), 1);
  EXPECT_TRUE(str_t().mid(0).empty());
}

TEST(StrSubstrings, SpanExcluding) {
  EXPECT_EQ(u(str_t(u"key=value").span_excluding(u"=:")), u"key");
  // The argument is a set of units, not a text to search for. The colon at index 1 ends the result
  // because it comes first in the text, although '=' comes first in the set.
  EXPECT_EQ(u(str_t(u"a:b=c").span_excluding(u"=:")), u"a");
  EXPECT_TRUE(str_t(u"=x").span_excluding(u"=").empty());
  const str_t plain(u"abc");
  EXPECT_EQ(plain.span_excluding(u"xyz").record(), plain.record());
}

TEST(StrModify, Trim) {
  struct Case {
    const char16_t* text;
    const char16_t* trimmed;
    const char16_t* left_trimmed;
  };
  const Case cases[] = {
      {u"  a b  ", u"a b", u"a b  "},
      {u"\t\r\n x\n", u"x", u"x\n"},
      {u"   ", u"", u""},
      {u"", u"", u""},
      {u"x", u"x", u"x"},
      {u"\u3000\u00A0x\u2003\u00A0", u"x", u"x\u2003\u00A0"},
      {u"\u200Bx", u"\u200Bx", u"\u200Bx"},  // zero-width space is not white space
  };
  for (const Case& c : cases) {
    str_t both(c.text), left(c.text);
    both.trim();
    left.trim_left();
    EXPECT_EQ(u(both), c.trimmed);
    EXPECT_EQ(u(left), c.left_trimmed);
  }
  // Trimming a shared record leaves the other handle alone.
  str_t a(u" shared "), b(a);
  // The shared record cannot be trimmed in place, so a gets its own text and b keeps both spaces.
  a.trim();
  EXPECT_EQ(u(a), u"shared");
  EXPECT_EQ(u(b), u" shared ");
}

TEST(StrModify, CaseConversion) {
  str_t s(u"Stra\u00DFe \u01C5 \u0131");
  str_t copy(s);
  s.to_upper();
  EXPECT_EQ(u(s), u"STRA\u00DFE \u01C4 I");
  s.to_lower();
  EXPECT_EQ(u(s), u"stra\u00DFe \u01C6 i");
  EXPECT_EQ(u(copy), u"Stra\u00DFe \u01C5 \u0131");
}

TEST(StrModify, AppendAndConcatenate) {
  str_t s;
  s.append(u"ab");
  s.append(u'c');
  s.append(u'\0');  // nothing
  s.append(str_t(u"d"));
  s.append("\xC3\xA9");
  s.append(static_cast<const char16_t*>(nullptr));
  s.append(static_cast<const char*>(nullptr));
  s.append(u"");
  s += u"f";
  s += str_t(u"g");
  EXPECT_EQ(u(s), u"abcd\u00E9fg");
  EXPECT_EQ(s.record()->capacity, 7u);  // exact growth

  // The source is the block being regrown, so it must remain readable until its seven units have
  // been copied twice into the new text of 14.
  s.append(s);  // from its own record
  EXPECT_EQ(u(s), u"abcd\u00E9fgabcd\u00E9fg");
  s.reserve(40);
  // Units 12 and 13 are "fg", and they are appended at 14. The first unit copied overwrites the
  // terminator that ends the source, so the length has to be taken before copying; looking for the
  // terminator during the copy would run on.
  s.append(s.c_str() + 12);  // from its own block, without regrowth
  EXPECT_EQ(u(s), u"abcd\u00E9fgabcd\u00E9fgfg");
  s.append(s.c_str() + 16);  // appending nothing
  EXPECT_EQ(s.length(), 16);

  const str_t x(u"x");
  EXPECT_EQ(u(x + u"y"), u"xy");
  EXPECT_EQ(u(x + str_t(u"z")), u"xz");
  EXPECT_EQ(u(x + "\xC3\xA9"), u"x\u00E9");
  EXPECT_EQ(u(u'a' + x), u"ax");
  EXPECT_EQ(u("b" + x), u"bx");
  EXPECT_EQ(u(u"c" + x), u"cx");
  EXPECT_TRUE((str_t() + u"").empty());
  // An empty handle on the right has no units at all: nothing is copied from it.
  EXPECT_EQ(u(x + str_t()), u"x");
  EXPECT_EQ(u(str_t() + x), u"x");
}

TEST(StrModify, ReplaceTexts) {
  struct Case {
    const char16_t* text;
    const char16_t* from;
    const char16_t* to;
    // Matches are taken from left to right without overlap: in "aaa" the first "aa" is replaced
    // and the single 'a' left over is no match, giving 1. Equal from and to texts count as 0 even
    // where the text occurs.
    int count;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"banana", u"a", u"bb", 3, u"bbbnbbnbb"},
      {u"banana", u"x", u"y", 0, u"banana"},
      {u"banana", u"an", u"AN", 2, u"bANANa"},
      {u"aaa", u"aa", u"b", 1, u"ba"},
      {u"aaaa", u"aa", u"aa", 0, u"aaaa"},  // from equals to
      {u"abc", u"abc", u"", 1, u""},
      {u"a.b.c", u".", u"::", 2, u"a::b::c"},
      {u"abc", u"", u"x", 0, u"abc"},  // an empty from changes nothing
      {u"", u"a", u"b", 0, u""},
  };
  for (const Case& c : cases) {
    str_t s(c.text);
    EXPECT_EQ(s.replace(str_t(c.from), str_t(c.to)), c.count) << str_t(c.text).narrow();
    EXPECT_EQ(u(s), c.result) << str_t(c.text).narrow();
  }
  // Either side may be the string itself, or share its record.
  str_t s(u"abc");
  // The searched text is the string being rewritten, so it has to stay intact until the
  // replacement is complete.
  EXPECT_EQ(s.replace(s, str_t(u"xyz")), 1);
  EXPECT_EQ(u(s), u"xyz");
  // alias shares t's record and also supplies the new text. Replacing "b" by "ab" gives "a" +
  // "ab", and alias must still read "ab" afterwards.
  str_t t(u"ab"), alias(t);
  EXPECT_EQ(t.replace(str_t(u"b"), alias), 1);
  EXPECT_EQ(u(t), u"aab");
  EXPECT_EQ(u(alias), u"ab");
}

TEST(StrModify, ReplaceUnits) {
  str_t s(u"banana"), copy(s);
  EXPECT_EQ(s.replace(u'a', u'o'), 3);
  EXPECT_EQ(u(s), u"bonono");
  EXPECT_EQ(u(copy), u"banana");
  // Replacing a unit by itself reports 0, although the text contains three of them.
  EXPECT_EQ(s.replace(u'o', u'o'), 0);
  EXPECT_EQ(s.replace(u'z', u'y'), 0);
  EXPECT_EQ(s.replace('o', 'u'), 3);
  EXPECT_EQ(u(s), u"bununu");
  EXPECT_EQ(s.replace('u', 'u'), 0);
}

TEST(StrSplit, Cases) {
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    // Bits that combine: 1 makes each unit of the separator a separator of its own, 2 drops empty
    // pieces, and 4 trims white space from pieces. Trimming comes before dropping, so " , a" with
    // 6 gives just "a", while with 4 it keeps an empty first piece.
    int flags;
    std::vector<std::u16string> pieces;
  };
  const Case cases[] = {
      {u"", u";", 0, {}},
      {u"", u";", 0, {}},
      {u";", u";", 0, {u"", u""}},
      {u";", u";", 2, {}},
      {u"a", u";", 0, {u"a"}},
      {u"a,,b", u",", 0, {u"a", u"", u"b"}},
      {u"a,b,", u",", 0, {u"a", u"b", u""}},
      {u",a", u",", 0, {u"", u"a"}},
      {u"a,,b", u",", 2, {u"a", u"b"}},
      {u"a,b,", u",", 2, {u"a", u"b"}},
      {u",a", u",", 2, {u"a"}},
      {u"a;b,c", u";,", 1, {u"a", u"b", u"c"}},
      {u"a;,c;", u";,", 1, {u"a", u"", u"c", u""}},
      {u"a;,c;", u";,", 3, {u"a", u"c"}},
      {u"a::b::", u"::", 0, {u"a", u"b", u""}},
      {u"a:b", u"::", 0, {u"a:b"}},
      {u" a , b ,  ", u",", 4, {u"a", u"b", u""}},
      {u" a , b ,  ", u",", 6, {u"a", u"b"}},
      {u" , a", u",", 4, {u"", u"a"}},
      {u" , a", u",", 6, {u"a"}},
      {u"abc", u"", 0, {u"abc"}},  // an empty separator never separates
      {u"abc", u"", 1, {u"abc"}},
  };
  for (const Case& c : cases) {
    const std::vector<str_t> got = str_t(c.text).split(str_t(c.separator), c.flags);
    std::vector<std::u16string> pieces;
    for (const str_t& p : got) pieces.push_back(u(p));
    EXPECT_EQ(pieces, c.pieces) << "'" << str_t(c.text).narrow() << "' by '" << str_t(c.separator).narrow()
                                << "' flags " << c.flags;
  }
}

// ---------------------------------------------------------------------------------------
// UTF-8

TEST(StrUtf8, AssignUtf8) {
  struct Case {
    std::string utf8;
    // The size of the stored text in bytes as UTF-16, not the bytes read: "h\xC3\xA9" has three
    // bytes, becomes two units and gives 4. A text that does not decode gives -1.
    int64_t result;
    std::u16string text;
  };
  const Case cases[] = {
      {"h\xC3\xA9", 4, u"h\u00E9"},
      {"", 0, u""},
      {"\xF0\x9F\x98\x80", 4, u"\U0001F600"},                // four bytes: the pair
      {"\xED\xA0\xBD\xED\xB8\x80", 4, u"\U0001F600"},      // surrogates encoded one by one
      {"\xED\xA0\xBD", 2, u"\xD83D"},                      // a lone half: kept
      {"a\xC0\x80z", 2, u"a"},                              // an encoded 0 ends the text
      {"ab\xC3", -1, u""},                                  // does not decode: left empty
      {"\x80", -1, u""},
  };
  for (const Case& c : cases) {
    // Starting with old text shows that both an empty input and a failed decode clear the string.
    str_t s(u"previous");
    EXPECT_EQ(s.assign_utf8(c.utf8.c_str()), c.result) << c.utf8;
    EXPECT_EQ(u(s), c.text) << c.utf8;
  }
  str_t s(u"kept");
  // A null pointer also returns 0 but leaves the text alone, unlike an empty input, which clears
  // it.
  EXPECT_EQ(s.assign_utf8(nullptr), 0);
  EXPECT_EQ(u(s), u"kept");

  // Long texts take the counting path and get an exact block.
  std::string long_text;
  std::u16string long_units;
  for (int i = 0; i < 300; ++i) {
    long_text += "x\xD0\x96";
    long_units += u"x\u0416";
  }
  // Each of the 300 rounds adds three bytes and two units, so 900 bytes become 600 units, or 1200
  // bytes of UTF-16.
  EXPECT_EQ(s.assign_utf8(long_text.c_str()), 1200);
  EXPECT_EQ(u(s), long_units);
  EXPECT_EQ(s.record()->capacity, 600u);
  std::string smiles;
  for (int i = 0; i < 100; ++i) smiles += "\xF0\x9F\x98\x80";
  EXPECT_EQ(s.assign_utf8(smiles.c_str()), 400);  // 200 units, each character a pair
  EXPECT_EQ(s.record()->capacity, 200u);
  EXPECT_EQ(u(s).substr(198), u"\U0001F600");
  long_text += "\xFF";
  // The bad byte comes after 900 good ones, and the text decoded so far is still not kept.
  EXPECT_EQ(s.assign_utf8(long_text.c_str()), -1);
  EXPECT_TRUE(s.empty());
}

TEST(StrUtf8, EngineFormAndSystemForm) {
  const char* smiley = "\xF0\x9F\x98\x80";
  EXPECT_EQ(u(sunvex::string_from_utf8(smiley)), u"\U0001F600");
  EXPECT_EQ(u(sunvex::string_from_utf8("\xED\xA0\xBD\xED\xB8\x80")), u"\U0001F600");
  EXPECT_EQ(u(sunvex::string_from_utf8_system(smiley)), u"\U0001F600");
  EXPECT_TRUE(sunvex::string_from_utf8(nullptr).empty());
  EXPECT_TRUE(sunvex::string_from_utf8_system(nullptr).empty());

  const str_t s(u"a\u00E9\u20AC\U0001F600");
  // The sum is 1 + 2 + 3 + 6, because each half of the surrogate pair is encoded on its own in
  // three bytes. narrow() differs here and writes such a pair as four bytes.
  EXPECT_EQ(s.utf8_length(), 12u);
  EXPECT_EQ(sunvex::to_utf8_std_string(s), "a\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(sunvex::to_utf8_std_string(str_t(u"\u20AC")), "\xE2\x82\xAC");
  EXPECT_EQ(sunvex::to_utf8_std_string(str_t()), "");
  // The round trip works because reading joins two separately encoded halves into a pair again.
  EXPECT_EQ(u(sunvex::string_from_utf8(sunvex::to_utf8_std_string(s).c_str())), u(s));
}

TEST(StrUtf8, ToUtf8CutsAtSequenceBoundaries) {
  struct Case {
    const char16_t* text;
    // The size includes the terminator. With 5, four bytes are left for text: "ab" takes two, and
    // the three-byte sign does not fit, so it is left out whole.
    size_t size;
    std::string bytes;
  };
  const Case cases[] = {
      {u"ab\u20AC", 6, "ab\xE2\x82\xAC"},  // exactly fits with the terminator
      {u"ab\u20AC", 5, "ab"},
      {u"ab\u20AC", 3, "ab"},
      {u"abcde", 6, "abcde"},
      {u"abcde", 3, "ab"},
      {u"\u00E9\u00E9", 4, "\xC3\xA9"},
      {u"\u00E9", 2, ""},
      {u"abc", 1, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    // The fill value makes a stray write visible. The array is larger than the biggest size in the
    // table, so out[c.size] can be read in each case.
    std::memset(out, 0x55, sizeof out);
    const size_t n = str_t(c.text).to_utf8(out, c.size);
    EXPECT_EQ(std::string(out, n), c.bytes) << c.size;
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[c.size], 0x55) << "nothing written past the buffer";
  }
  char untouched = 'x';
  // With size 0 there is no room even for the terminator, so nothing is written.
  EXPECT_EQ(str_t(u"abc").to_utf8(&untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
}

// ---------------------------------------------------------------------------------------
// File names

TEST(StrPaths, DirectoryFileNameExtension) {
  // Both slashes separate, and the last one in the path decides. A drive colon ends the directory
  // but not the file name: "C:f.txt" has the directory "C:" and the file name "C:f.txt", so
  // joining the two does not restore that path. The extension is looked for after the last
  // separator, so "a.b\\c" has none.
  struct Case {
    const char16_t* path;
    const char16_t* directory;
    const char16_t* directory_with_separator;
    const char16_t* file_name;
    const char16_t* extension;
  };
  const Case cases[] = {
      {u"C:\\dir\\f.txt", u"C:\\dir", u"C:\\dir\\", u"f.txt", u".txt"},
      {u"C:f.txt", u"C:", u"C:", u"C:f.txt", u".txt"},
      {u"f.txt", u"", u"", u"f.txt", u".txt"},
      {u"a.b\\c", u"a.b", u"a.b\\", u"c", u""},
      {u"c:\\x\\y.tar.gz", u"c:\\x", u"c:\\x\\", u"y.tar.gz", u".gz"},
      {u"/home/u/map.kmz", u"/home/u", u"/home/u/", u"map.kmz", u".kmz"},
      {u"dir/sub\\f", u"dir/sub", u"dir/sub\\", u"f", u""},
      {u"a\\b/c.d", u"a\\b", u"a\\b/", u"c.d", u".d"},
      {u"/", u"", u"/", u"", u""},
      {u"", u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    const str_t p(c.path);
    EXPECT_EQ(u(p.directory()), c.directory) << p.narrow();
    EXPECT_EQ(u(p.directory(true)), c.directory_with_separator) << p.narrow();
    EXPECT_EQ(u(p.file_name()), c.file_name) << p.narrow();
    EXPECT_EQ(u(p.extension()), c.extension) << p.narrow();
  }
}

TEST(StrPaths, ExistenceOnDisk) {
  // mkdtemp writes the generated name over the X's, so this has to be a writable array, and dir
  // can be built only after the call.
  char tmpl[] = "/tmp/trelmoss-str-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const str_t dir(tmpl);
  const str_t file = dir + u"/\u00E9t\u00E9.txt";
  // The name is outside ASCII, so this also checks that narrow() and file_exists() lead to the
  // same file.
  FILE* f = std::fopen(file.narrow(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  EXPECT_TRUE(dir.is_directory());
  // file_exists accepts a directory too; is_directory tells the two apart.
  EXPECT_TRUE(dir.file_exists());
  EXPECT_FALSE(file.is_directory());
  EXPECT_TRUE(file.file_exists());
  EXPECT_FALSE((dir + u"/missing").file_exists());
  EXPECT_FALSE(str_t().file_exists());
  EXPECT_FALSE(str_t().is_directory());

  // The file has to go first, because rmdir removes only an empty directory.
  std::remove(file.narrow());
  rmdir(dir.narrow());
}

// ---------------------------------------------------------------------------------------
// Output sinks

TEST(OutStrStream, BufferKeepsRoomForTheTerminator) {
  char16_t chars[5] = {u'-', u'-', u'-', u'-', u'-'};
  // The capacity leaves chars[4] as a guard, and chars[3] is the place kept for the terminator.
  // The caller has to write that terminator, at index count, before using the text as a terminated
  // string.
  sunvex::out_str_stream_buf buf(chars, 4);
  sunvex::out_str_stream& sink = buf;
  sink.write(u"ab");
  sink.write(nullptr);
  sink.put(u'c');
  sink.put(u'd');  // dropped: only capacity - 1 units are stored
  sink.write(u"ef");
  EXPECT_EQ(buf.count, 3);
  EXPECT_EQ(std::u16string(chars, 5), u"abc--");  // no terminator written

  // A capacity of 0 leaves no place even for a terminator. Both calls must drop their units
  // without touching the null pointer.
  sunvex::out_str_stream_buf none(nullptr, 0);
  none.put(u'x');
  none.write(u"yz");
  EXPECT_EQ(none.count, 0);
}

TEST(OutStrStream, CountStoresNothing) {
  sunvex::out_str_stream_count counter;
  sunvex::out_str_stream& sink = counter;
  sink.write(u"abc");
  sink.put(u'd');
  sink.write(nullptr);
  sink.write(u"");
  // Three units from the first write and one from put; the null and the empty text add nothing.
  EXPECT_EQ(counter.count, 4);
}

}  // namespace
