// test-label: engine
#include "db/base/hash_table.h"

#include "db/base/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using qzd::hash_key_t;
using qzd::hash_map_iter_t;
using qzd::hash_map_t;
using qzd::hash_table_iter_t;
using qzd::hash_table_t;
using qzd::name_map_t;
using qzd::name_text_map_t;

// A map that frees itself.
struct map_ptr {
  hash_map_t* map;
  // Takes over the map, so a test that leaves early through a failed ASSERT still frees it.
  explicit map_ptr(hash_map_t* m) : map(m) {}
  ~map_ptr() { hash_map_t::free(&map); }
  hash_map_t* operator->() const { return map; }
};

// Does for hash_table_t what map_ptr does for maps. The raw pointer stays reachable because an
// iterator's init takes it directly.
struct table_ptr {
  hash_table_t* table;
  explicit table_ptr(hash_table_t* t) : table(t) {}
  ~table_ptr() { hash_table_t::free(&table); }
  hash_table_t* operator->() const { return table; }
};

// Turns a small number into a pointer value that refers to no object. The tables may store and
// return it but must not dereference or free it.
void* as_value(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(BucketDivisor, AgreesWithTheRemainder) {
  // The values include the extremes 1 and 0xFFFFFFFF, where a division replaced by other
  // arithmetic is most likely to go wrong, and bucket counts used below, such as 7, 31, 101 and
  // 1048573.
  const uint32_t divisors[] = {1, 2, 7, 31, 101, 127, 1048573, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  const uint32_t edges[] = {0, 1, 2, 30, 31, 32, 0xFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                            0xFFFFFFFF};
  // A fixed start value makes the sequence the same in each run, so a failure can be repeated. It
  // is not restarted between divisors, which gives each of them different values.
  uint32_t x = 12345;
  for (uint32_t d : divisors) {
    const qzd::bucket_divisor_t divisor(d);
    for (uint32_t value : edges) ASSERT_EQ(divisor.mod(value), value % d) << value << " % " << d;
    for (int i = 0; i < 10000; ++i) {
      x = x * 1664525u + 1013904223u;
      ASSERT_EQ(divisor.mod(x), x % d) << x << " % " << d;
    }
  }
}

// The string hash starts at 1, multiplies by each character plus one and keeps the low 24 bits:
// 'a' is 97 and 'b' is 98, so "ab" gives 98 * 99 = 9702. A product ignores order, so words with
// the same letters collide.
TEST(HashMap, Hashes) {
  EXPECT_EQ(hash_map_t::hash_wstr(u""), 1u);
  EXPECT_EQ(hash_map_t::hash_wstr(u"ab"), 98u * 99u);
  EXPECT_EQ(hash_map_t::hash_wstr(u"ba"), 98u * 99u);
  EXPECT_EQ(hash_map_t::hash_wstr(u"\uFFFF\u00FF"), 0u);  // 0x10000 * 0x100: masked away
  EXPECT_EQ(hash_map_t::hash_str("ab"), 98u * 99u);
  EXPECT_EQ(hash_map_t::hash_str("\xFF"), 0u);        // signed -1, + 1
  EXPECT_EQ(hash_map_t::hash_str("\x80"), 0xFFFF81u);  // -127, low 24 bits
  // Bytes count as signed: 0xC3 is -61 and 0xA9 is -87, so the factors are -60 and -86 and the
  // hash is 5160. Treating them as unsigned would move names with non-ASCII letters to other
  // buckets.
  EXPECT_EQ(hash_map_t::hash_str("\xC3\xA9"), (uint32_t(-60) * uint32_t(-86)) & 0xFFFFFF);
  // Both halves of the key enter the hash; the low half alone would give 2.
  EXPECT_EQ(hash_map_t::hash_int64(0x0000000100000002), 3u);
  EXPECT_EQ(hash_map_t::hash_int64(-1), 0xFFFFFFu);
}

TEST(HashMap, CollidingNamesAreToldApartByEquality) {
  map_ptr map(hash_map_t::new_wstr(101, nullptr));
  const char16_t ab[] = u"ab";
  const char16_t ba[] = u"ba";
  // Both names hash to 9702, and 9702 % 101 is bucket 6. The first insert takes the bucket's own
  // entry and the second goes to the chain, hence one chained insert.
  EXPECT_EQ(map->bucket_of(ab), map->bucket_of(ba));
  ASSERT_TRUE(map->insert(ab, 1));
  ASSERT_TRUE(map->insert(ba, 2));
  EXPECT_EQ(map->chained_inserts(), 1);
  const std::u16string lookup_ab = u"ab";  // a different pointer, equal text
  ASSERT_NE(map->find(lookup_ab.c_str()), nullptr);
  EXPECT_EQ(*map->find(lookup_ab.c_str()), 1u);
  EXPECT_EQ(*map->find(u"ba"), 2u);
  // The map made by new_wstr keeps the caller's pointer, so the text of a key has to outlive its
  // entry.
  EXPECT_EQ(map->find_key(lookup_ab.c_str())->wstr(), ab);  // the stored pointer, not a copy
  EXPECT_EQ(map->find(u"abc"), nullptr);
  EXPECT_EQ(map->find(u"a"), nullptr);
}

TEST(HashMap, NarrowAndInt64Keys) {
  map_ptr names(hash_map_t::new_str(7, nullptr));
  ASSERT_TRUE(names->set("alpha", 10));
  ASSERT_TRUE(names->set("alpha", 11));  // overwrites
  ASSERT_TRUE(names->set("\xC3\xA9t\xC3\xA9", 12));
  // Three calls to set count as two inserts, because overwriting an existing key adds no entry.
  EXPECT_EQ(names->inserts(), 2);
  EXPECT_EQ(*names->find("alpha"), 11u);
  EXPECT_EQ(*names->find("\xC3\xA9t\xC3\xA9"), 12u);
  EXPECT_EQ(names->find("alph"), nullptr);

  map_ptr ids(hash_map_t::new_int64(7, nullptr));
  // The keys are chosen to differ in one half only: 0 and 2^40 share their low 32 bits, and 2^40
  // and 2^40 + 1 share their high ones. Comparing just one half would mix them up.
  const int64_t keys[] = {0, 1, -1, int64_t{1} << 40, (int64_t{1} << 40) | 1, INT64_MIN};
  for (size_t i = 0; i < std::size(keys); ++i) ASSERT_TRUE(ids->insert(keys[i], i + 100));
  for (size_t i = 0; i < std::size(keys); ++i) {
    ASSERT_NE(ids->find(keys[i]), nullptr) << keys[i];
    EXPECT_EQ(*ids->find(keys[i]), i + 100);
    EXPECT_EQ(ids->find_key(keys[i])->int64(), keys[i]);
  }
  EXPECT_EQ(ids->find(int64_t{2}), nullptr);
}

// Keys 1, 8 and 15 share bucket 1 of a 7-bucket map: 1 sits in the bucket itself, 15 and 8
// in its chain (newest first).
TEST(HashMap, RemovingFromABucketWithAChain) {
  struct Row {
    int64_t removed;
  };
  for (const Row row : {Row{1}, Row{8}, Row{15}}) {
    map_ptr map(hash_map_t::new_int64(7, nullptr));
    for (int64_t key : {1, 8, 15}) ASSERT_TRUE(map->insert(key, static_cast<uintptr_t>(key * 10)));
    EXPECT_EQ(map->chained_inserts(), 2);
    // Removing 1 is the hard case, since it sits in the bucket itself and the chained 15 and 8
    // must stay reachable. The second call finds nothing and returns 0.
    EXPECT_EQ(map->remove(row.removed), 1);
    EXPECT_EQ(map->remove(row.removed), 0);
    for (int64_t key : {1, 8, 15}) {
      if (key == row.removed) {
        EXPECT_EQ(map->find(key), nullptr);
      } else {
        ASSERT_NE(map->find(key), nullptr) << "removed " << row.removed << ", lost " << key;
        EXPECT_EQ(*map->find(key), static_cast<uintptr_t>(key * 10));
      }
    }
    EXPECT_FALSE(map->empty());
    // One of the three keys is already gone, so its call returns 0, which is ignored here.
    for (int64_t key : {1, 8, 15}) map->remove(key);
    EXPECT_TRUE(map->empty());
    EXPECT_EQ(map->remove(int64_t{1}), 0);
  }
}

TEST(HashMap, IteratesBucketByBucketOwnEntryFirst) {
  map_ptr map(hash_map_t::new_int64(7, nullptr));
  for (int64_t key : {1, 8, 15, 3, 0}) ASSERT_TRUE(map->insert(key, 0));
  hash_map_iter_t it;
  it.init(map.map);
  const hash_key_t* key;
  hash_map_t::value_t* value;
  std::vector<int64_t> order;
  while (it.next(&key, &value)) order.push_back(key->int64());
  // With 7 buckets, key 0 is in bucket 0, keys 1, 8 and 15 are in bucket 1 and key 3 is in bucket
  // 3. Within bucket 1 the own entry 1 comes first, then the chain with the newest at its head:
  // 15, 8.
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 15, 8, 3}));
  EXPECT_EQ(it.next(&key, &value), 0);

  map->clear();
  EXPECT_TRUE(map->empty());
  // The iterator has reached its end and has to be set up again before it can walk the map once
  // more.
  it.init(map.map);
  EXPECT_EQ(it.next(&key, &value), 0);
}

TEST(NextPrime, Table) {
  struct Row {
    int64_t n;
    int32_t prime;
  };
  // The result comes from a fixed table and is its smallest entry not below n, not the next prime
  // in the mathematical sense: 5 gives 31 and 8192 gives 32003. Zero and negative values give the
  // first entry, and anything above 1048573 gives that last one, which can be smaller than n.
  const Row rows[] = {
      {101, 127}, {127, 127}, {5, 31},       {2000000, 1048573}, {0, 31},
      {-7, 31},   {31, 31},   {32, 47},      {8192, 32003},      {1048573, 1048573},
      {1048574, 1048573},     {524288, 1048573},
  };
  for (const Row& row : rows) EXPECT_EQ(qzd::next_prime(row.n), row.prime) << row.n;
}

TEST(HashTable, CreatedForNKeysHasNextPrimeBuckets) {
  table_ptr table(hash_table_t::create(101, 42));
  EXPECT_EQ(table->bucket_count(), 127);
  EXPECT_EQ(table->creator(), 42u);
  // Values start at 1 because find returns null for a missing key, and as_value(0) would look the
  // same.
  for (uint32_t key = 0; key < 126; ++key) table->set(key * 1000, as_value(key + 1));
  EXPECT_EQ(table->bucket_count(), 127);
  // The table grows when the count reaches the bucket count, so 126 keys still fit in 127 buckets
  // and the next one moves the table to 181.
  table->set(126 * 1000, as_value(127));  // the 127th key
  EXPECT_EQ(table->bucket_count(), 181);
  EXPECT_EQ(table->count(), 127);
  for (uint32_t key = 0; key < 127; ++key) EXPECT_EQ(table->find(key * 1000), as_value(key + 1));
}

// Every growth step of a table that starts at 31 buckets: the rebuild happens when the
// count reaches the bucket count, and every key stays findable across it.
TEST(HashTable, RebuildPointsFollowThePrimeTable) {
  const int32_t primes[] = {31,     47,     61,     89,     127,    181,    251,
                            379,    509,    761,    1021,   1531,   2039,   3067,
                            4093,   6143,   8191,   32003,  65521,  131071};
  table_ptr table(hash_table_t::create(0, 0));
  // Keys are made from a running index by an odd multiplier. Modulo 2^32 that maps different
  // indexes to different keys, so each set adds an entry and the count can be compared with
  // next_key.
  uint32_t next_key = 0;
  // Keys spread by a multiplier so that chains form and move.
  auto key_of = [](uint32_t i) { return i * 2654435761u; };
  for (size_t step = 0; step + 1 < std::size(primes); ++step) {
    ASSERT_EQ(table->bucket_count(), primes[step]);
    // Fills up to one key below the limit, so that the single set after the loop triggers the
    // growth. In the first step that is 30 keys in 31 buckets, and the 31st key moves the table to
    // 47.
    while (table->count() < primes[step] - 1) {
      table->set(key_of(next_key), as_value(next_key + 1));
      ++next_key;
    }
    ASSERT_EQ(table->bucket_count(), primes[step]) << "grew early";
    table->set(key_of(next_key), as_value(next_key + 1));
    ++next_key;
    ASSERT_EQ(table->bucket_count(), primes[step + 1]) << "at count " << table->count();
  }
  // Runs after the last growth, so each key has been through the rebuilds that followed its
  // insertion, 19 of them for the earliest keys.
  for (uint32_t i = 0; i < next_key; ++i) ASSERT_EQ(table->find(key_of(i)), as_value(i + 1));
  EXPECT_EQ(table->count(), static_cast<int32_t>(next_key));
}

TEST(HashTable, StopsGrowingAtTheLargestPrime) {
  table_ptr table(hash_table_t::create(1048573, 0));
  ASSERT_EQ(table->bucket_count(), 1048573);
  // Goes 1000 keys past the point where a smaller table would grow. The bucket count has no larger
  // entry to move to, so the extra keys have to share buckets.
  for (uint32_t key = 0; key < 1048573 + 1000; ++key) table->set(key, as_value(key + 1));
  EXPECT_EQ(table->bucket_count(), 1048573);
  EXPECT_EQ(table->count(), 1048573 + 1000);
  EXPECT_EQ(table->find(1048573 + 999), as_value(1048573 + 1000));
  EXPECT_EQ(table->find(0), as_value(1));
}

TEST(HashTable, SetReplacesFindSlotRemoveAndClear) {
  table_ptr table(hash_table_t::create(10, 0));
  ASSERT_EQ(table->bucket_count(), 31);
  // 5, 36 and 67 share bucket 5.
  for (uint32_t key : {5u, 36u, 67u}) EXPECT_EQ(table->set(key, as_value(key)), as_value(key));
  // The return value is the stored value, and replacing one leaves the count at 3.
  EXPECT_EQ(table->set(36, as_value(360)), as_value(360));
  EXPECT_EQ(table->count(), 3);
  EXPECT_EQ(table->find(36), as_value(360));
  // find_slot gives the address of the stored value, so the assignment below changes the entry
  // without another lookup.
  void** slot = table->find_slot(67);
  ASSERT_NE(slot, nullptr);
  *slot = as_value(670);
  EXPECT_EQ(table->find(67), as_value(670));
  // 98 % 31 is 5 as well, so this lookup has to walk the whole chain before it reports a miss.
  EXPECT_EQ(table->find_slot(98), nullptr);

  EXPECT_EQ(table->remove(5), 1);  // the bucket's own entry
  EXPECT_EQ(table->remove(5), 0);
  EXPECT_EQ(table->find(36), as_value(360));
  EXPECT_EQ(table->find(67), as_value(670));
  EXPECT_EQ(table->count(), 2);

  hash_table_iter_t it;
  it.init(table.table);
  uint32_t key;
  void* value;
  // Collecting into a sorted map makes the check independent of the order in which the iterator
  // visits the entries.
  std::map<uint32_t, void*> seen;
  while (it.next(&key, &value)) seen[key] = value;
  EXPECT_EQ(seen, (std::map<uint32_t, void*>{{36, as_value(360)}, {67, as_value(670)}}));

  table->clear();
  EXPECT_EQ(table->count(), 0);
  EXPECT_EQ(table->find(36), nullptr);
  table->set(36, as_value(1));
  EXPECT_EQ(table->find(36), as_value(1));
}

TEST(HashTable, FreeNullsThePointer) {
  hash_table_t* table = hash_table_t::create(3, 0);
  table->set(1, as_value(1));
  hash_table_t::free(&table);
  EXPECT_EQ(table, nullptr);
  hash_table_t::free(&table);  // a second free does nothing
  hash_map_t* map = hash_map_t::new_str(3, nullptr);
  hash_map_t::free(&map);
  EXPECT_EQ(map, nullptr);
}

TEST(HashTable, ArenaTablesGrowAndDieWithTheirArena) {
  // The arena is declared before the table and the map, and has to outlive both because their
  // memory comes from it.
  qzd::arena_t arena;
  hash_table_t* table = hash_table_t::new_in_arena(0, &arena);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bucket_count(), 31);
  for (uint32_t key = 0; key < 5000; ++key) table->set(key * 7919u, as_value(key + 1));
  // 5000 keys pass the limit of 4093 buckets and stay below that of 6143, the next size.
  EXPECT_EQ(table->bucket_count(), 6143);
  for (uint32_t key = 0; key < 5000; ++key) ASSERT_EQ(table->find(key * 7919u), as_value(key + 1));
  EXPECT_EQ(table->remove(7919u), 1);
  EXPECT_EQ(table->find(7919u), nullptr);
  const size_t used = arena.total();
  EXPECT_GT(used, 6143 * sizeof(hash_table_t::entry_t));
  hash_table_t::free(&table);  // clears; the memory stays with the arena
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(arena.total(), used);

  hash_map_t* map = hash_map_t::new_int64(3, &arena);
  for (int64_t key = 0; key < 10; ++key) ASSERT_TRUE(map->insert(key, static_cast<uintptr_t>(key)));
  // new_int64 takes the bucket count as given, without rounding it to a prime of the table: 10
  // keys in 3 buckets leave 10 - 3 = 7 in chains.
  EXPECT_EQ(map->chained_inserts(), 7);
  EXPECT_EQ(map->remove(int64_t{4}), 1);
  // 4 and 7 share bucket 1 with key 1, so this shows that removing 4 from the chain did not cut
  // off its neighbour.
  EXPECT_EQ(*map->find(int64_t{7}), 7u);
  hash_map_t::free(&map);
}

TEST(NameMap, OwnsNameCopiesNotValues) {
  // The map copies names but just refers to values, which is why addresses of local variables can
  // be stored in it.
  name_map_t map;
  EXPECT_TRUE(map.is_empty());
  int a = 1, b = 2;
  {
    std::u16string name = u"alpha";
    ASSERT_TRUE(map.insert(name.c_str(), &a));
    name[0] = u'X';  // the map keeps its own copy
  }
  ASSERT_TRUE(map.insert(u"ab", &b));
  ASSERT_TRUE(map.insert(u"ba", &a));  // same bucket as "ab"
  ASSERT_TRUE(map.insert(u"ab", &a));  // an existing name gets the new value
  EXPECT_EQ(map.get(u"alpha"), &a);
  EXPECT_EQ(map.get(u"ab"), &a);
  EXPECT_EQ(map.get(u"ba"), &a);
  EXPECT_TRUE(map.contains(u"ba"));
  EXPECT_FALSE(map.contains(u"Xlpha"));

  std::vector<std::u16string> names;
  // The callback is a plain function pointer, so the lambda can't capture and the vector is handed
  // through the user argument.
  map.for_each([](const char16_t* name, void*, void* user) {
    static_cast<std::vector<std::u16string>*>(user)->push_back(name);
  }, &names);
  // The walk follows the buckets and not the alphabet, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ab", u"alpha", u"ba"}));

  map.remove(u"ab");
  EXPECT_FALSE(map.contains(u"ab"));
  EXPECT_EQ(map.get(u"ba"), &a);
  map.remove(u"missing");

  ASSERT_TRUE(map.insert(u"null", nullptr));
  map.remove(u"null");  // a name with a null value stays
  // contains tells a name stored with null from a missing one, which the result of get can't.
  // clear, unlike remove, drops such names too.
  EXPECT_TRUE(map.contains(u"null"));

  map.clear();
  EXPECT_TRUE(map.is_empty());
  EXPECT_FALSE(map.contains(u"alpha"));
}

TEST(NameMap, InAnArena) {
  qzd::arena_t arena;
  int value = 0;
  {
    name_map_t map(&arena);
    for (int i = 0; i < 300; ++i) {
      // Letter and number of x's together make 300 different names: index 0 is "nameA", 26 is
      // "nameAx" and 299 is "nameN" with 11 x's.
      std::u16string name = u"name" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                            std::u16string(static_cast<size_t>(i / 26), u'x');
      ASSERT_TRUE(map.insert(name.c_str(), &value));
    }
    EXPECT_EQ(map.get(u"nameA"), &value);
    map.remove(u"nameA");
    EXPECT_FALSE(map.contains(u"nameA"));
  }  // the name copies are freed; the entries stay in the arena
  EXPECT_GT(arena.total(), 0u);
}

TEST(NameTextMap, SetReplacesAndEmptyTextRemoves) {
  name_text_map_t map;
  ASSERT_TRUE(map.set(u"name", u"first"));
  ASSERT_TRUE(map.set(u"name", u"second"));
  ASSERT_TRUE(map.set(u"other", u"x"));
  // Wrapping the result in a string compares the text; comparing the bare pointers would test
  // addresses.
  EXPECT_EQ(std::u16string(map.get(u"name")), u"second");
  EXPECT_TRUE(map.contains(u"other"));

  ASSERT_TRUE(map.set(u"name", u""));
  // An empty text can't be stored, so callers can't tell a name set to "" from one that was never
  // set.
  EXPECT_FALSE(map.contains(u"name"));
  EXPECT_EQ(map.get(u"name"), nullptr);
  ASSERT_TRUE(map.set(u"other", nullptr));
  EXPECT_EQ(map.get(u"other"), nullptr);
  ASSERT_TRUE(map.set(u"absent", u""));  // nothing to remove, nothing stored
  EXPECT_FALSE(map.contains(u"absent"));

  std::u16string text = u"kept";
  ASSERT_TRUE(map.set(u"copy", text.c_str()));
  text[0] = u'X';
  EXPECT_EQ(std::u16string(map.get(u"copy")), u"kept");
  map.clear();
  EXPECT_FALSE(map.contains(u"copy"));
}

}  // namespace
