// Arenas: region allocators released as a whole, with the engine's typed cells and lists.
//
// Arena chunk (in memory only):
//   +0   next chunk       pointer
//   +8   used bytes       u32, starts at 16
//   +12  capacity         u32, 4096 for standard chunks
//   +16  data
// Blocks are carved from the current chunk at multiples of 8 bytes, so every block is
// 8-byte aligned. A block of 4088 bytes or more gets a chunk of its own of (size + 16)
// bytes, linked directly behind the current chunk so that the current one stays in use.
// Chunks come from the pool's 4096-byte class when the arena has a pool, else from the
// C heap. When a chunk cannot be had, every database catalogue is asked to release memory
// and the chunk is tried once more.
//
// Typed cell: a 32-bit header {type in bits 31..24, payload length in bytes in bits 23..0}
// directly before the payload; cell makers return the payload address. The payload is
// 8-byte aligned (the header sits in the upper half of the cell's first 8 bytes).
//   0x21  array of cell words                 count words
//   0x22  list node {word value, next node}   one `list_node_t`
//   0x23  boxed integer                       one int32
//   0x24  integer pair                        two int32
//   0x25  zero-terminated UTF-16 text         2 * (units + 1) bytes
//   0x26  64-bit integer                      one int64
// A cell word is pointer-sized: list values and array entries hold integers or addresses.
//
// Boxed integer: a cell word that holds the integer itself for -9999..9999 and otherwise the
// payload address of a 0x23 cell; readers tell the two apart by that range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

namespace qzd {

class small_pool_t;

using cell_word_t = intptr_t;

inline constexpr uint8_t kCellIntArray = 0x21;
inline constexpr uint8_t kCellNode = 0x22;
inline constexpr uint8_t kCellBoxedInt = 0x23;
inline constexpr uint8_t kCellIntPair = 0x24;
inline constexpr uint8_t kCellText = 0x25;
inline constexpr uint8_t kCellInt64 = 0x26;

// Largest payload a cell header can describe.
inline constexpr uint32_t kMaxCellLength = 0xFFFFFF;

struct list_node_t {
  cell_word_t value;
  list_node_t* next;
};

inline uint32_t cell_header(const void* payload) {
  uint32_t h;
  std::memcpy(&h, static_cast<const char*>(payload) - 4, 4);
  return h;
}
inline uint8_t cell_type(const void* payload) { return static_cast<uint8_t>(cell_header(payload) >> 24); }
inline uint32_t cell_length(const void* payload) { return cell_header(payload) & kMaxCellLength; }

// Entries of a 0x21 cell.
inline size_t int_array_count(const cell_word_t* cell) { return cell_length(cell) / sizeof(cell_word_t); }

inline constexpr cell_word_t kBoxedLimit = 9999;

// Whether a word holds its integer inline (within the boxed limit) rather than pointing at a cell.
inline bool is_inline_word(cell_word_t w) { return w >= -kBoxedLimit && w <= kBoxedLimit; }

// The integer of a boxed-integer word.
inline int32_t cell_int(cell_word_t word) {
  if (word >= -kBoxedLimit && word <= kBoxedLimit) return static_cast<int32_t>(word);
  return *reinterpret_cast<const int32_t*>(word);
}

class arena_t {
 public:
  static constexpr uint32_t kChunkSize = 4096;
  static constexpr uint32_t kChunkHeader = 16;
  // Requests whose rounded size reaches this get a chunk of their own.
  static constexpr uint32_t kOwnChunkFrom = kChunkSize - 8;
  // Largest request served at all.
  static constexpr size_t kMaxAlloc = 0x7FFF0000;
  // What a cursor lets its row arena hold before it clears it between rows.
  static constexpr size_t kCursorLimit = 1000000;

  explicit arena_t(small_pool_t* pool = nullptr) : pool_(pool) {}
  ~arena_t() { clear(); }
  arena_t(const arena_t&) = delete;
  arena_t& operator=(const arena_t&) = delete;

  // A zero-filled, 8-byte aligned block, or null when no memory could be had.
  void* alloc(size_t size);
  // The same block left as it is (for callers that write every byte of it at once).
  void* alloc_unfilled(size_t size);
  // Gives back the most recent block (once; a second call does nothing).
  void undo_last();
  // Frees every chunk; the arena is empty again.
  void clear();

  // The payload of a new cell (zero-filled), or null.
  void* alloc_cell(uint32_t length, uint8_t type);

  list_node_t* make_node(cell_word_t value, list_node_t* next);
  // A new node in front of *head; *head then points at it. Returns it (null when out of
  // memory, *head unchanged).
  list_node_t* push_front(list_node_t** head, cell_word_t value);
  // A 0x21 cell of the list's values in list order / reverse list order (null for an
  // empty list, or a list too long for one cell). The reverse form restores the insertion
  // order of a list built with push_front.
  cell_word_t* list_to_array(const list_node_t* list);
  cell_word_t* list_to_array_rev(const list_node_t* list);

  // A boxed-integer word (0 when a cell was needed and none could be had).
  cell_word_t box_int(int32_t value);
  int32_t* make_int_pair(int32_t a, int32_t b);
  int64_t* make_int64(int64_t value);
  // 0x25 cell with a copy of the text (null for null text).
  char16_t* copy_wstr(const char16_t* text);
  // 0x25 cell with the UTF-16 form of at most the first 512 units of UTF-8 text (null for
  // null text or text that does not decode).
  char16_t* copy_utf8_wstr(const char* text);

  size_t total() const { return total_; }
  size_t last() const { return last_; }
  small_pool_t* pool() const { return pool_; }

  struct chunk_info {
    uint32_t used;
    uint32_t capacity;
    const void* data;
  };
  // The chunks in list order, current chunk first (for inspection).
  std::vector<chunk_info> chunks() const;

 private:
  struct chunk_t {
    chunk_t* next;
    uint32_t used;
    uint32_t capacity;
  };
  static_assert(sizeof(chunk_t) == kChunkHeader);

  void* alloc_slow(size_t size, bool fill);
  void* get_memory(size_t bytes);
  void* carve(chunk_t* c, size_t size, bool fill);

  chunk_t* current_ = nullptr;
  size_t total_ = 0;
  small_pool_t* pool_;
  size_t last_ = 0;
  chunk_t* last_chunk_ = nullptr;  // where the most recent block was carved

  static constexpr uint64_t kZeroWord = 0;
};

inline void* arena_t::carve(chunk_t* c, size_t size, bool fill) {
  const uint32_t a = static_cast<uint32_t>((size + 7) & ~size_t{7});
  char* p = reinterpret_cast<char*>(c) + c->used;
  c->used += a;
  last_ = a;
  total_ += a;
  last_chunk_ = c;
  if (!fill) return p;
  // Small blocks are zeroed a word at a time (the rounding bytes are the block's own);
  // a string instruction or library call costs more than the block itself there.
  if (a <= 128) {
    char* q = p;
    for (char* const end = p + a; q < end; q += 8) {
      std::memcpy(q, &kZeroWord, 8);
      asm("" : "+r"(q));  // keeps the compiler from turning the loop back into a string store
    }
  } else {
    std::memset(p, 0, size);
  }
  return p;
}

inline void* arena_t::alloc(size_t size) {
  // Free space is a multiple of 8, so comparing the unrounded size is exact.
  if (current_ && size <= current_->capacity - current_->used) [[likely]]
    return carve(current_, size, true);
  return alloc_slow(size, true);
}

inline void* arena_t::alloc_unfilled(size_t size) {
  if (current_ && size <= current_->capacity - current_->used) return carve(current_, size, false);
  return alloc_slow(size, false);
}

// A 0x21 cell holding the given values.
cell_word_t* make_int_array_cell(arena_t& arena, std::span<const cell_word_t> values);
cell_word_t* make_int_array_cell(arena_t& arena, std::initializer_list<cell_word_t> values);

// List helpers over 0x22 nodes.
size_t list_length(const list_node_t* list);
// Reverses the list in place; *head becomes the old last node.
void list_reverse(list_node_t** head);
// Links b after a's last node and returns a (b when a is empty).
list_node_t* list_append(list_node_t* a, list_node_t* b);

// Negative, 0 or positive as a sorts before, with or after b.
using list_compare_fn = int (*)(cell_word_t a, cell_word_t b, void* user_data);
// Bottom-up merge sort of the nodes themselves; returns the new head. Of two equal values
// the later node comes out first.
list_node_t* list_sort(list_node_t* list, list_compare_fn compare, void* user_data);

}  // namespace qzd
