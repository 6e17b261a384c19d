/*
 * Keeps keyed entries in chained buckets where the first entry sits in the bucket array itself,
 * and layers owning name maps on top. A bucket's link has three states: the address of a static
 * empty mark (no entry), null (one entry, no chain) or a node. Lookup, removal, clearing and
 * iteration all test for the mark before they trust a bucket's key. The string maps compare
 * through stored key pointers, so those texts must outlive their entries; the name wrappers ensure
 * this by copying names in and freeing the copies only when the entries go. An arena pointer kept
 * in each table decides whether blocks are released singly.
 */
#include "db/base/hash_table.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"

namespace qzd {

namespace {

// Blocks from the arena, or else from the engine heap (zero-filled either way).
void* block_alloc(arena_t* arena, size_t n) { return arena ? arena->alloc(n) : engine_alloc(n); }

// Keeps the low 24 bits, so a product of 0x01000000 hashes to 0.
constexpr uint32_t kHashMask = 0xFFFFFF;

// The empty mark of a bucket: a link that no node ever has.
hash_map_t::entry_t map_empty_mark{int64_t{0}, 0, nullptr};
// Only the address matters. A null link already means "one entry, end of chain", so emptiness
// needs a separate value, and one static object can serve every table of the type.
hash_table_t::entry_t table_empty_mark{0, nullptr, nullptr};

// Both tables keep the first entry of a chain in the bucket itself (its link the empty mark
// when the bucket holds none) and further entries in nodes. These steps serve both.

// Removes the entry `matches` picks from the chain of `bucket`; false when none does.
template <class Entry, class Match, class FreeNode>
bool unlink_entry(Entry* bucket, const Entry* empty, Match matches, FreeNode free_node) {
  // This test must come before `matches`: an unused bucket still has a zero or leftover key, which
  // could equal a real one or point to a freed text.
  if (bucket->next == empty) return false;
  if (matches(*bucket)) {
    // The bucket cannot be unlinked like a node because it is part of the array. With a chain A,
    // C, B, removing A copies C into the bucket and frees C's node, leaving C, B. Addresses of C's
    // key or value obtained earlier are therefore no longer valid.
    if (Entry* first = bucket->next) {
      *bucket = *first;  // the next entry moves into the bucket
      free_node(first);
    } else {
      // Only the link is reset; the old key and value stay in the bucket and are ignored from now
      // on.
      bucket->next = const_cast<Entry*>(empty);
    }
    return true;
  }
  // The bucket's own entry did not match, so the search starts one behind and `previous` is always
  // a real predecessor to relink.
  Entry* previous = bucket;
  Entry* e = bucket->next;
  while (e && !matches(*e)) previous = e, e = e->next;
  if (!e) return false;
  previous->next = e->next;
  free_node(e);
  return true;
}

// Frees every node and marks every bucket empty.
template <class Entry, class FreeNode>
void clear_buckets(Entry* buckets, int32_t count, const Entry* empty, FreeNode free_node) {
  for (int32_t i = 0; i < count; ++i) {
    Entry* bucket = &buckets[i];
    if (bucket->next == empty) continue;
    for (Entry* e = bucket->next; e;) {
      // The link is read before the node is released, since the node's memory is gone afterwards.
      Entry* next = e->next;
      free_node(e);
      e = next;
    }
    bucket->next = const_cast<Entry*>(empty);
  }
}

// The entry after `entry` (null: before the first) in bucket order, `*bucket` following it;
// null at the end.
template <class Entry>
Entry* next_entry(Entry* buckets, int32_t count, const Entry* empty, int32_t* bucket, Entry* entry) {
  // Continues from the current entry's own link, so that entry must still exist when the walk goes
  // on; removing it between two calls breaks the iteration.
  if (entry) entry = entry->next;
  while (!entry) {
    // The index is raised before use, which is why a walk starts with `*bucket` at -1.
    if (++*bucket >= count) return nullptr;
    if (buckets[*bucket].next != empty) entry = &buckets[*bucket];
  }
  return entry;
}

}  // namespace

// --- hash_map_t ----------------------------------------------------------------------------

hash_map_t::hash_map_t(key_kind kind, int32_t bucket_count, entry_t* buckets, arena_t* arena)
    : kind_(kind),
      bucket_count_(bucket_count),
      divisor_(static_cast<uint32_t>(bucket_count)),
      buckets_(buckets),
      arena_(arena) {}

hash_map_t* hash_map_t::create(key_kind kind, int32_t bucket_count, arena_t* arena) {
  // The divisor is built by dividing by this count, so zero must not get through.
  if (bucket_count < 1) bucket_count = 1;
  void* memory = block_alloc(arena, sizeof(hash_map_t));
  auto* buckets = static_cast<entry_t*>(
      block_alloc(arena, sizeof(entry_t) * static_cast<size_t>(bucket_count)));
  if (!memory || !buckets) {
    // On the heap, whichever of the two blocks was obtained is given back; blocks taken from an
    // arena stay with it.
    if (!arena) {
      engine_free(memory);
      engine_free(buckets);
    }
    return nullptr;
  }
  // Zero-filled memory is not enough: a null link would make each bucket look like it holds one
  // entry with key 0.
  for (int32_t i = 0; i < bucket_count; ++i) buckets[i].next = &map_empty_mark;
  // The object is constructed in a raw block, so `free` has to call the destructor by hand before
  // releasing that block.
  return new (memory) hash_map_t(kind, bucket_count, buckets, arena);
}

hash_map_t* hash_map_t::new_wstr(int32_t bucket_count, arena_t* arena) {
  return create(key_kind::wstr, bucket_count, arena);
}
hash_map_t* hash_map_t::new_str(int32_t bucket_count, arena_t* arena) {
  return create(key_kind::str, bucket_count, arena);
}
hash_map_t* hash_map_t::new_int64(int32_t bucket_count, arena_t* arena) {
  return create(key_kind::int64, bucket_count, arena);
}

void hash_map_t::free(hash_map_t** map) {
  if (!map || !*map) return;
  hash_map_t* m = *map;
  // Clearing comes first because it needs the bucket array to reach the chained nodes.
  m->clear();
  if (!m->arena_) {
    engine_free(m->buckets_);
    m->~hash_map_t();
    engine_free(m);
  }
  *map = nullptr;
}

// Multiplies (unit + 1) over the text with 32-bit wraparound. "AB" gives 66 * 67 = 4422, which is
// bucket 79 of 101. The order of units does not matter, so "BA" lands in the same bucket and only
// `equal` tells them apart. An empty text hashes to 1.
uint32_t hash_map_t::hash_wstr(const char16_t* text) {
  uint32_t h = 1;
  for (; *text; ++text) h *= static_cast<uint32_t>(*text) + 1;
  return h & kHashMask;
}

uint32_t hash_map_t::hash_str(const char* text) {
  uint32_t h = 1;
  for (; *text; ++text) {
    // The sign extension is part of the hash: byte 0xC3 counts as -61 and contributes -60 modulo
    // 2^32, and a byte 0xFF contributes 0, which makes the whole product 0.
    h *= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*text)) + 1);
  }
  return h & kHashMask;
}

uint32_t hash_map_t::hash_int64(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  // Both halves are folded with OR, so 0x0000000100000002 gives 1 | 2 = 3, the same as the plain
  // key 3. The full 64 bits are compared later in `equal`.
  return (static_cast<uint32_t>(bits) | static_cast<uint32_t>(bits >> 32)) & kHashMask;
}

uint32_t hash_map_t::hash(hash_key_t key) const {
  switch (kind_) {
    case key_kind::wstr: return hash_wstr(key.wstr());
    case key_kind::str: return hash_str(key.str());
    case key_kind::int64: break;
  }
  return hash_int64(key.int64());
}

uint32_t hash_map_t::bucket_of(hash_key_t key) const {
  return divisor_.mod(hash(key));
}

bool hash_map_t::equal(hash_key_t stored, hash_key_t key) const {
  switch (kind_) {
    case key_kind::wstr: {
      const char16_t* a = stored.wstr();
      const char16_t* b = key.wstr();
      while (*a && *a == *b) ++a, ++b;
      // The loop ends at the first difference or at the end of `a`. For "ab" against "abc" it
      // stops at 0 versus 'c' and reports them as different.
      return *a == *b;
    }
    case key_kind::str: return std::strcmp(stored.str(), key.str()) == 0;
    case key_kind::int64: break;
  }
  return stored.bits() == key.bits();
}

hash_map_t::entry_t* hash_map_t::find_entry(hash_key_t key) const {
  entry_t* bucket = &buckets_[bucket_of(key)];
  // Without this check the loop would compare against the unused bucket's key and then step into
  // the mark as if it were a node.
  if (bucket->next == &map_empty_mark) return nullptr;
  for (entry_t* e = bucket; e; e = e->next) {
    if (equal(e->key, key)) return e;
  }
  return nullptr;
}

// The result points into the entry itself. Inserting does not move entries, but removing one from
// the same bucket may, and clearing ends them all.
hash_map_t::value_t* hash_map_t::find(hash_key_t key) {
  entry_t* e = find_entry(key);
  return e ? &e->value : nullptr;
}

// Returns the key as it was stored, not the one passed in, so an owner can get back the text
// pointer it must free.
const hash_key_t* hash_map_t::find_key(hash_key_t key) const {
  const entry_t* e = find_entry(key);
  return e ? &e->key : nullptr;
}

// The first entry of a bucket stays in place and later ones go directly behind it: inserting A, B,
// C into one bucket gives the chain A, C, B.
bool hash_map_t::insert(hash_key_t key, value_t value) {
  entry_t* bucket = &buckets_[bucket_of(key)];
  if (bucket->next == &map_empty_mark) {
    *bucket = entry_t{key, value, nullptr};
  } else {
    auto* node = static_cast<entry_t*>(block_alloc(arena_, sizeof(entry_t)));
    if (!node) return false;
    *node = entry_t{key, value, bucket->next};
    bucket->next = node;
    // Counts entries that needed a node. Removal does not lower it, so it measures collisions
    // since the last clear, not the current chain lengths.
    ++chained_inserts_;
  }
  ++inserts_;
  return true;
}

// When the key exists, only the value changes and the map keeps its earlier key pointer; the
// caller's key is not taken over.
bool hash_map_t::set(hash_key_t key, value_t value) {
  if (value_t* slot = find(key)) {
    *slot = value;
    return true;
  }
  return insert(key, value);
}

void hash_map_t::free_node(entry_t* node) {
  // Arena nodes are just dropped here, so repeated insertion and removal in an arena map keeps
  // using up arena memory.
  if (!arena_) engine_free(node);
}

int hash_map_t::remove(hash_key_t key) {
  if (!unlink_entry(&buckets_[bucket_of(key)], &map_empty_mark,
                    [&](const entry_t& e) { return equal(e.key, key); },
                    [this](entry_t* node) { free_node(node); }))
    return 0;
  ++removals_;
  return 1;
}

void hash_map_t::clear() {
  clear_buckets(buckets_, bucket_count_, &map_empty_mark, [this](entry_t* node) { free_node(node); });
  // `empty()` compares inserts with removals, so both have to restart together.
  inserts_ = removals_ = chained_inserts_ = 0;
}

void hash_map_iter_t::init(hash_map_t* map) {
  map_ = map;
  // Stands before bucket 0, because `next_entry` advances the index before looking.
  bucket_ = -1;
  entry_ = nullptr;
}

int hash_map_iter_t::next(const hash_key_t** key, hash_map_t::value_t** value) {
  if (!map_) return 0;
  entry_ = next_entry(map_->buckets_, map_->bucket_count_, &map_empty_mark, &bucket_, entry_);
  if (!entry_) {
    // Dropping the map makes further calls return 0 instead of searching past the last bucket.
    map_ = nullptr;
    return 0;
  }
  if (key) *key = &entry_->key;
  if (value) *value = &entry_->value;
  return 1;
}

// --- hash_table_t --------------------------------------------------------------------------

namespace {

// Must stay in ascending order, since `next_prime` takes the first value that fits. The last
// prime, 1048573, lies just above kLargestGrowingBuckets (1048572), so a table of that size is not
// rebuilt into an equally large one.
constexpr int32_t kPrimes[] = {31,     47,     61,     89,     127,    181,    251,
                               379,    509,    761,    1021,   1531,   2039,   3067,
                               4093,   6143,   8191,   32003,  65521,  131071, 191057,
                               262807, 408857, 524287, 1048573};

// Tables at or above this many buckets no longer grow.
constexpr int32_t kLargestGrowingBuckets = 0xFFFFC;

}  // namespace

// Examples: 31 gives 31, 32 gives 47, and anything above the last prime gives 1048573, so the
// result can be smaller than `n`.
int32_t next_prime(int64_t n) {
  for (const int32_t prime : kPrimes) {
    if (prime >= n) return prime;
  }
  return kPrimes[std::size(kPrimes) - 1];
}

hash_table_t::hash_table_t(int32_t bucket_count, entry_t* buckets, arena_t* arena,
                           uintptr_t creator)
    : buckets_(buckets),
      bucket_count_(bucket_count),
      divisor_(static_cast<uint32_t>(bucket_count)),
      arena_(arena),
      creator_(creator) {}

hash_table_t::entry_t* hash_table_t::alloc_buckets(int32_t count, arena_t* arena) {
  auto* buckets =
      static_cast<entry_t*>(block_alloc(arena, sizeof(entry_t) * static_cast<size_t>(count)));
  if (buckets) {
    for (int32_t i = 0; i < count; ++i) buckets[i].next = &table_empty_mark;
  }
  return buckets;
}

hash_table_t* hash_table_t::make(int64_t n, arena_t* arena, uintptr_t creator) {
  const int32_t bucket_count = next_prime(n);
  void* memory = block_alloc(arena, sizeof(hash_table_t));
  entry_t* buckets = alloc_buckets(bucket_count, arena);
  if (!memory || !buckets) {
    if (!arena) {
      engine_free(memory);
      engine_free(buckets);
    }
    return nullptr;
  }
  return new (memory) hash_table_t(bucket_count, buckets, arena, creator);
}

hash_table_t* hash_table_t::create(int64_t n, uintptr_t creator) {
  return make(n, nullptr, creator);
}

hash_table_t* hash_table_t::new_in_arena(int64_t n, arena_t* arena) { return make(n, arena, 0); }

void hash_table_t::free(hash_table_t** table) {
  if (!table || !*table) return;
  hash_table_t* t = *table;
  t->clear();
  if (!t->arena_) {
    engine_free(t->buckets_);
    t->~hash_table_t();
    engine_free(t);
  }
  *table = nullptr;
}

// The key is its own hash and goes to the divisor unmasked. A null result means either an absent
// key or a stored null value; `find_slot` tells the two apart.
void* hash_table_t::find(uint32_t key) const {
  const entry_t* bucket = &buckets_[divisor_.mod(key)];
  if (bucket->next == &table_empty_mark) return nullptr;
  for (const entry_t* e = bucket; e; e = e->next) {
    if (e->key == key) return e->value;
  }
  return nullptr;
}

void** hash_table_t::find_slot(uint32_t key) {
  entry_t* bucket = &buckets_[divisor_.mod(key)];
  if (bucket->next == &table_empty_mark) return nullptr;
  for (entry_t* e = bucket; e; e = e->next) {
    if (e->key == key) return &e->value;
  }
  return nullptr;
}

// Leaves `count_` alone; `set` does the counting and has already made sure that the key is absent.
bool hash_table_t::add(uint32_t key, void* value) {
  entry_t* bucket = &buckets_[divisor_.mod(key)];
  if (bucket->next == &table_empty_mark) {
    *bucket = entry_t{key, value, nullptr};
    return true;
  }
  auto* node = static_cast<entry_t*>(block_alloc(arena_, sizeof(entry_t)));
  if (!node) return false;
  *node = entry_t{key, value, bucket->next};
  bucket->next = node;
  return true;
}

void* hash_table_t::set(uint32_t key, void* value) {
  if (void** slot = find_slot(key)) {
    *slot = value;
    return value;
  }
  if (!add(key, value)) return nullptr;
  // The test below holds once the new count reaches the bucket count. With 31 buckets, the 30th
  // entry gives 150 / 31 = 4 and nothing happens; the 31st gives 155 / 31 = 5 and the table grows
  // to 47.
  const int32_t old_count = count_++;
  // The count has reached the bucket count: grow to the next prime.
  if ((static_cast<int64_t>(old_count) * 5 + 5) / bucket_count_ > 4 &&
      bucket_count_ <= kLargestGrowingBuckets) {
    // The new entry is already stored, so a rebuild that runs out of memory does not make `set`
    // fail. A successful one moves entries, which invalidates slot addresses and running
    // iterators.
    rebuild();
  }
  return value;
}

void hash_table_t::free_node(entry_t* node) {
  if (!arena_) engine_free(node);
}

// Moves every entry into a bucket array of the next prime size. Chain nodes are relinked,
// or copied into an empty bucket (the node is then spare); the old buckets' own entries
// then take a bucket or a spare node. A dry run first counts the nodes the new layout
// needs beyond the old chain nodes and allocates them, so that a failed allocation leaves
// the table as it was (with its higher load) instead of half moved. Placing never grows
// the table again.
void hash_table_t::rebuild() {
  // Adding 1 forces the step to the following prime, since `next_prime` would return the current
  // size unchanged.
  const int32_t new_count = next_prime(static_cast<int64_t>(bucket_count_) + 1);
  entry_t* new_buckets = alloc_buckets(new_count, arena_);
  if (!new_buckets) return;
  entry_t* const old_buckets = buckets_;
  const int32_t old_count = bucket_count_;
  const bucket_divisor_t new_divisor(static_cast<uint32_t>(new_count));
  auto target = [&](uint32_t key) { return &new_buckets[new_divisor.mod(key)]; };

  // Dry run: buckets taken before and after; a taken new bucket is marked by a null link.
  int32_t used_old = 0;
  int32_t used_new = 0;
  for (int32_t i = 0; i < old_count; ++i) {
    if (old_buckets[i].next == &table_empty_mark) continue;
    ++used_old;
    for (entry_t* e = &old_buckets[i]; e; e = e->next) {
      entry_t* b = target(e->key);
      if (b->next == &table_empty_mark) {
        b->next = nullptr;
        ++used_new;
      }
    }
  }
  // The placing passes below use the mark to recognise a free bucket, so the dry run's null links
  // have to be undone.
  for (int32_t i = 0; i < new_count; ++i) new_buckets[i].next = &table_empty_mark;

  entry_t* spare = nullptr;
  // With N entries, the old layout has N - used_old nodes and the new one needs N - used_new, so
  // the shortfall is used_old - used_new. Going from 20 used buckets to 18 takes two extra nodes;
  // if more buckets are used than before, nothing is allocated.
  for (int32_t extra = used_old - used_new; extra > 0; --extra) {
    auto* node = static_cast<entry_t*>(block_alloc(arena_, sizeof(entry_t)));
    if (!node) {
      // The old buckets have only been read so far, so returning the spare nodes and the new array
      // is all it takes to back out.
      while (spare) {
        entry_t* next = spare->next;
        free_node(spare);
        spare = next;
      }
      if (!arena_) engine_free(new_buckets);
      return;
    }
    node->next = spare;
    spare = node;
  }

  // Chained nodes go first because those copied into a bucket become spares, which the old
  // buckets' own entries need in the second pass.
  for (int32_t i = 0; i < old_count; ++i) {
    if (old_buckets[i].next == &table_empty_mark) continue;
    for (entry_t* node = old_buckets[i].next; node;) {
      // Saved first, because both branches overwrite the node's link.
      entry_t* const next = node->next;
      entry_t* b = target(node->key);
      if (b->next == &table_empty_mark) {
        *b = entry_t{node->key, node->value, nullptr};
        node->next = spare;
        spare = node;
      } else {
        node->next = b->next;
        b->next = node;
      }
      node = next;
    }
  }
  for (int32_t i = 0; i < old_count; ++i) {
    const entry_t& old = old_buckets[i];
    if (old.next == &table_empty_mark) continue;
    entry_t* b = target(old.key);
    if (b->next == &table_empty_mark) {
      *b = entry_t{old.key, old.value, nullptr};
    } else {
      entry_t* node = spare;  // the dry run guarantees one
      spare = spare->next;
      *node = entry_t{old.key, old.value, b->next};
      b->next = node;
    }
  }
  // Nodes are left over only when the new layout uses more buckets than the old one, and thus
  // shorter chains.
  while (spare) {
    entry_t* next = spare->next;
    free_node(spare);
    spare = next;
  }
  // The table switches over only after every entry is placed; `count_` is unchanged because
  // entries were only moved.
  buckets_ = new_buckets;
  bucket_count_ = new_count;
  divisor_ = new_divisor;
  if (!arena_) engine_free(old_buckets);
}

int hash_table_t::remove(uint32_t key) {
  if (!unlink_entry(&buckets_[divisor_.mod(key)], &table_empty_mark,
                    [key](const entry_t& e) { return e.key == key; },
                    [this](entry_t* node) { free_node(node); }))
    return 0;
  // Lowers the load but never shrinks the bucket array.
  --count_;
  return 1;
}

void hash_table_t::clear() {
  clear_buckets(buckets_, bucket_count_, &table_empty_mark, [this](entry_t* node) { free_node(node); });
  count_ = 0;
}

void hash_table_iter_t::init(hash_table_t* table) {
  table_ = table;
  bucket_ = -1;
  entry_ = nullptr;
}

int hash_table_iter_t::next(uint32_t* key, void** value) {
  if (!table_) return 0;
  entry_ = next_entry(table_->buckets_, table_->bucket_count_, &table_empty_mark, &bucket_, entry_);
  if (!entry_) {
    table_ = nullptr;
    return 0;
  }
  if (key) *key = entry_->key;
  if (value) *value = entry_->value;
  return 1;
}

// --- name_map_t, name_text_map_t -------------------------------------------------------------

namespace {
constexpr int32_t kNameBuckets = 101;
}

// If the map cannot be allocated, `map_` stays null; the methods check for that and behave as for
// an empty map, with `insert` returning false.
name_map_t::name_map_t(arena_t* arena) : map_(hash_map_t::new_wstr(kNameBuckets, arena)) {}

name_map_t::~name_map_t() {
  // Needed even for an arena map, because the name copies live on the engine heap and can only be
  // reached through the entries.
  clear();
  hash_map_t::free(&map_);
}

bool name_map_t::insert(const char16_t* name, void* value) {
  if (!map_ || !name) return false;
  const auto word = reinterpret_cast<hash_map_t::value_t>(value);
  if (hash_map_t::value_t* slot = map_->find(name)) {
    *slot = word;
    return true;
  }
  // The map stores just the pointer, so it gets a private copy that does not depend on the
  // caller's buffer.
  char16_t* copy = wcs_dup(name);
  if (!copy) return false;
  if (!map_->insert(copy, word)) {
    // The copy is not in the map yet, so nothing else would free it.
    engine_free(copy);
    return false;
  }
  return true;
}

void* name_map_t::get(const char16_t* name) const {
  if (!map_ || !name) return nullptr;
  const hash_map_t::value_t* slot = map_->find(name);
  return slot ? reinterpret_cast<void*>(*slot) : nullptr;
}

bool name_map_t::contains(const char16_t* name) const { return map_ && name && map_->find(name); }

void name_map_t::remove(const char16_t* name) {
  if (!get(name)) return;
  // The pointer is fetched before the removal, as the entry is gone afterwards, and freed after
  // it, because finding the entry compares against this very text.
  const char16_t* copy = map_->find_key(name)->wstr();
  map_->remove(name);
  engine_free(const_cast<char16_t*>(copy));
}

// The callback must not remove the name it is given: the walk reads that entry's link after the
// callback returns.
void name_map_t::for_each(void (*function)(const char16_t*, void*, void*), void* user) const {
  if (!map_) return;
  hash_map_iter_t it;
  it.init(map_);
  const hash_key_t* key;
  hash_map_t::value_t* value;
  while (it.next(&key, &value)) function(key->wstr(), reinterpret_cast<void*>(*value), user);
}

bool name_map_t::is_empty() const { return !map_ || map_->empty(); }

void name_map_t::clear() {
  if (!map_) return;
  hash_map_iter_t it;
  it.init(map_);
  const hash_key_t* key;
  while (it.next(&key, nullptr)) engine_free(const_cast<char16_t*>(key->wstr()));
  map_->clear();
}

name_text_map_t::name_text_map_t(arena_t* arena)
    : map_(hash_map_t::new_wstr(kNameBuckets, arena)) {}

name_text_map_t::~name_text_map_t() {
  clear();
  hash_map_t::free(&map_);
}

bool name_text_map_t::contains(const char16_t* name) const {
  return map_ && name && map_->find(name);
}

const char16_t* name_text_map_t::get(const char16_t* name) const {
  if (!map_ || !name) return nullptr;
  const hash_map_t::value_t* slot = map_->find(name);
  return slot ? reinterpret_cast<const char16_t*>(*slot) : nullptr;
}

bool name_text_map_t::set(const char16_t* name, const char16_t* text) {
  if (!map_ || !name) return false;
  // Null and "" are treated alike, so an empty text is not stored: it removes an existing name and
  // does nothing for an unknown one.
  const bool empty_text = text == nullptr || text[0] == 0;
  hash_map_t::value_t* slot = map_->find(name);
  if (slot) {
    // Ends the life of the old text, including any pointer to it that `get` handed out.
    engine_free(reinterpret_cast<char16_t*>(*slot));
    *slot = 0;
    if (empty_text) {
      const char16_t* copy = map_->find_key(name)->wstr();
      map_->remove(name);
      engine_free(const_cast<char16_t*>(copy));
      return true;
    }
  } else if (empty_text) {
    return true;
  }
  // Duplicating the text does not touch the map, so `slot` is still valid when the copy is stored
  // through it.
  char16_t* text_copy = wcs_dup(text);
  if (!text_copy) return false;
  if (slot) {
    *slot = reinterpret_cast<hash_map_t::value_t>(text_copy);
    return true;
  }
  char16_t* name_copy = wcs_dup(name);
  // A plain `insert` is enough because the lookup above found no such name. Until it succeeds both
  // copies belong to this function, so the failure path frees them.
  if (!name_copy || !map_->insert(name_copy, reinterpret_cast<hash_map_t::value_t>(text_copy))) {
    engine_free(name_copy);
    engine_free(text_copy);
    return false;
  }
  return true;
}

void name_text_map_t::for_each(void (*function)(const char16_t*, const char16_t*, void*),
                               void* user) const {
  if (!map_) return;
  hash_map_iter_t it;
  it.init(map_);
  const hash_key_t* key;
  hash_map_t::value_t* value;
  while (it.next(&key, &value)) {
    function(key->wstr(), reinterpret_cast<const char16_t*>(*value), user);
  }
}

// Each entry owns two heap texts, and both are freed before the entries that point to them are
// dropped.
void name_text_map_t::clear() {
  if (!map_) return;
  hash_map_iter_t it;
  it.init(map_);
  const hash_key_t* key;
  hash_map_t::value_t* value;
  while (it.next(&key, &value)) {
    engine_free(const_cast<char16_t*>(key->wstr()));
    engine_free(reinterpret_cast<char16_t*>(*value));
  }
  map_->clear();
}

}  // namespace qzd
