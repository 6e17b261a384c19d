// The engine's hash tables.
//
// hash_map_t: fixed-size keys (a text pointer or a 64-bit integer) to pointer-sized values,
// with a bucket count chosen by the creator (101 in every registry) and no growth.
// hash_table_t: 32-bit unsigned keys to pointers; it grows through a table of primes so that
// its load stays at most 1.
// name_map_t, name_text_map_t: owning wrappers over a wide-string hash_map_t.
//
// Layout shared by both tables: the bucket array holds the first entry of every bucket
// itself; further entries of a bucket are nodes chained from it, the newest first. A table
// at load below 1 therefore needs few node allocations. Tables live on the engine heap or
// inside an arena (arena tables never free single nodes and are never freed themselves).
//
// Hashes (all masked to 24 bits, then taken modulo the bucket count):
//   wide text    1 * (unit + 1) * (unit + 1) * ...        over the UTF-16 units
//   narrow text  1 * (byte + 1) * ...                      bytes taken as signed 8-bit
//   64-bit key   low 32 bits | high 32 bits
// String maps store the key pointer, not a copy of the text.
//
// None of these takes a lock; every owner guards its tables with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzd {

class arena_t;

// The remainder by a fixed bucket count through multiplications instead of a division;
// exact for every 32-bit dividend and divisor.
class bucket_divisor_t {
 public:
  explicit bucket_divisor_t(uint32_t divisor)
      : magic_(~uint64_t{0} / divisor + 1), divisor_(divisor) {}
  uint32_t mod(uint32_t value) const {
    const uint64_t low_bits = magic_ * value;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low_bits) * divisor_) >> 64);
  }

 private:
  uint64_t magic_;
  uint32_t divisor_;
};

// A key of a hash_map_t: the text pointer of a string map, or the value of a 64-bit map.
class hash_key_t {
 public:
  hash_key_t(const char16_t* text) : bits_(reinterpret_cast<uintptr_t>(text)) {}
  hash_key_t(const char* text) : bits_(reinterpret_cast<uintptr_t>(text)) {}
  hash_key_t(int64_t value) : bits_(static_cast<uint64_t>(value)) {}

  const char16_t* wstr() const { return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(bits_)); }
  const char* str() const { return reinterpret_cast<const char*>(static_cast<uintptr_t>(bits_)); }
  int64_t int64() const { return static_cast<int64_t>(bits_); }
  uint64_t bits() const { return bits_; }

 private:
  uint64_t bits_;
};

class hash_map_t {
 public:
  using value_t = uintptr_t;  // a pointer or an integer, as the owner stores it
  enum class key_kind : uint8_t { wstr, str, int64 };

  struct entry_t {
    hash_key_t key;
    value_t value;
    entry_t* next;  // chain; the empty mark in a bucket that holds no entry
  };

  // A map with `bucket_count` empty buckets (at least 1), on the engine heap or in `arena`;
  // null when out of memory.
  static hash_map_t* new_wstr(int32_t bucket_count, arena_t* arena);
  static hash_map_t* new_str(int32_t bucket_count, arena_t* arena);
  static hash_map_t* new_int64(int32_t bucket_count, arena_t* arena);
  // Clears the map and frees it (unless it lives in an arena); the pointer becomes null.
  static void free(hash_map_t** map);

  static uint32_t hash_wstr(const char16_t* text);
  static uint32_t hash_str(const char* text);
  static uint32_t hash_int64(int64_t value);
  // The bucket a key falls into.
  uint32_t bucket_of(hash_key_t key) const;

  // The stored value (or key) of the key's entry, or null. With several entries of one key
  // the one in the bucket itself wins, then the newest chained one.
  value_t* find(hash_key_t key);
  const hash_key_t* find_key(hash_key_t key) const;
  // Adds an entry without looking for an existing one; false when out of memory.
  bool insert(hash_key_t key, value_t value);
  // Overwrites the value of an existing key, else inserts; false when out of memory.
  bool set(hash_key_t key, value_t value);
  // 1 when an entry of the key was removed, 0 when there was none.
  int remove(hash_key_t key);
  // Removes every entry.
  void clear();

  key_kind kind() const { return kind_; }
  int32_t bucket_count() const { return bucket_count_; }
  int32_t inserts() const { return inserts_; }
  int32_t removals() const { return removals_; }
  int32_t chained_inserts() const { return chained_inserts_; }
  bool empty() const { return inserts_ == removals_; }

 private:
  friend class hash_map_iter_t;
  hash_map_t(key_kind kind, int32_t bucket_count, entry_t* buckets, arena_t* arena);
  static hash_map_t* create(key_kind kind, int32_t bucket_count, arena_t* arena);
  bool equal(hash_key_t stored, hash_key_t key) const;
  uint32_t hash(hash_key_t key) const;
  entry_t* find_entry(hash_key_t key) const;
  void free_node(entry_t* node);

  key_kind kind_;
  int32_t bucket_count_;
  bucket_divisor_t divisor_;
  entry_t* buckets_;
  int32_t inserts_ = 0;
  int32_t removals_ = 0;
  int32_t chained_inserts_ = 0;
  arena_t* arena_;
};

// Walks a hash_map_t bucket by bucket: the bucket's own entry, then its chain.
class hash_map_iter_t {
 public:
  void init(hash_map_t* map);
  // 1 with the next entry's key and value, 0 at the end.
  int next(const hash_key_t** key, hash_map_t::value_t** value);

 private:
  hash_map_t* map_ = nullptr;
  int32_t bucket_ = 0;
  hash_map_t::entry_t* entry_ = nullptr;
};

// The bucket counts of hash_table_t: n itself when it is one of the table's primes,
// otherwise the smallest one above n (31 below 31), and 1048573 above 1048573.
int32_t next_prime(int64_t n);

class hash_table_t {
 public:
  struct entry_t {
    uint32_t key;
    void* value;
    entry_t* next;  // chain; the empty mark in a bucket that holds no entry
  };

  // A heap table with next_prime(n) buckets; `creator` is kept for the owner. Null when
  // out of memory.
  static hash_table_t* create(int64_t n, uintptr_t creator);
  // The same inside an arena.
  static hash_table_t* new_in_arena(int64_t n, arena_t* arena);
  // Clears the table and frees it (unless it lives in an arena); the pointer becomes null.
  static void free(hash_table_t** table);

  void* find(uint32_t key) const;
  // The address of the key's value, or null.
  void** find_slot(uint32_t key);
  // Stores the value under the key (replacing an existing one) and returns it; null when a
  // node could not be allocated. Adding the entry that makes the count reach the bucket
  // count rebuilds the table with next_prime(bucket count + 1) buckets.
  void* set(uint32_t key, void* value);
  // 1 when the key was removed, 0 when absent.
  int remove(uint32_t key);
  // Frees the chained nodes and empties every bucket.
  void clear();

  int32_t bucket_count() const { return bucket_count_; }
  int32_t count() const { return count_; }
  uintptr_t creator() const { return creator_; }

 private:
  friend class hash_table_iter_t;
  hash_table_t(int32_t bucket_count, entry_t* buckets, arena_t* arena, uintptr_t creator);
  static hash_table_t* make(int64_t n, arena_t* arena, uintptr_t creator);
  static entry_t* alloc_buckets(int32_t count, arena_t* arena);
  // Adds an entry without looking for its key and without growing.
  bool add(uint32_t key, void* value);
  void rebuild();
  void free_node(entry_t* node);

  entry_t* buckets_;
  int32_t bucket_count_;
  bucket_divisor_t divisor_;
  int32_t count_ = 0;
  arena_t* arena_;
  uintptr_t creator_;
};

// Walks a hash_table_t bucket by bucket: the bucket's own entry, then its chain.
class hash_table_iter_t {
 public:
  void init(hash_table_t* table);
  // 1 with the next entry's key and value, 0 at the end.
  int next(uint32_t* key, void** value);

 private:
  hash_table_t* table_ = nullptr;
  int32_t bucket_ = 0;
  hash_table_t::entry_t* entry_ = nullptr;
};

// Wide-string names to caller-owned values. The map owns copies of the names (engine heap).
class name_map_t {
 public:
  explicit name_map_t(arena_t* arena = nullptr);
  ~name_map_t();
  name_map_t(const name_map_t&) = delete;
  name_map_t& operator=(const name_map_t&) = delete;

  // Stores the value under a copy of the name; an existing name only gets the new value.
  // False when out of memory.
  bool insert(const char16_t* name, void* value);
  void* get(const char16_t* name) const;
  bool contains(const char16_t* name) const;
  // Removes a name stored with a non-null value and frees its copy.
  void remove(const char16_t* name);
  void for_each(void (*function)(const char16_t* name, void* value, void* user), void* user) const;
  bool is_empty() const;
  // Frees every name copy and empties the map.
  void clear();

 private:
  hash_map_t* map_;
};

// Wide-string names to wide texts; the map owns copies of both (engine heap).
class name_text_map_t {
 public:
  explicit name_text_map_t(arena_t* arena = nullptr);
  ~name_text_map_t();
  name_text_map_t(const name_text_map_t&) = delete;
  name_text_map_t& operator=(const name_text_map_t&) = delete;

  bool contains(const char16_t* name) const;
  const char16_t* get(const char16_t* name) const;
  // Stores a copy of the text under the name. A null or empty text removes the name.
  // False when out of memory.
  bool set(const char16_t* name, const char16_t* text);
  void for_each(void (*function)(const char16_t* name, const char16_t* text, void* user),
                void* user) const;
  // Frees every name and text.
  void clear();

 private:
  hash_map_t* map_;
};

}  // namespace qzd
