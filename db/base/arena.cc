/*
 * Serves blocks by advancing a used counter inside linked chunks, and builds typed cells and lists
 * on those blocks. The inline allocators in the header come here only when the current chunk lacks
 * room; the new chunk is then filled in, linked and carved. Cell makers all go through one
 * function that writes the type and length ahead of the payload. The list helpers relink existing
 * nodes and allocate nothing. Blocks are not freed one by one, so clearing the arena invalidates
 * every cell and node it produced.
 */
#include "db/base/arena.h"

#include <cstdlib>
#include <string>

#include "db/base/engine_services.h"
#include "db/base/engine_text.h"
#include "db/base/small_pool.h"

namespace qzd {

// The count requested here must equal the capacity stored in the chunk header, because `clear`
// hands that capacity back to the pool.
void* arena_t::get_memory(size_t bytes) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* p = pool_ ? pool_->alloc(bytes) : std::malloc(bytes);
    if (p) return p;
    if (attempt == 0) engine_release_memory();
  }
  return nullptr;
}

void* arena_t::alloc_slow(size_t size, bool fill) {
  // Keeps the rounding and the added 16 header bytes within 32 bits.
  if (size > kMaxAlloc) return nullptr;
  const uint32_t a = static_cast<uint32_t>((size + 7) & ~size_t{7});
  // A size of 4080 exactly fills a standard chunk after its 16-byte header; 4081 rounds to 4088
  // and takes a chunk of 4104 bytes.
  if (a < kOwnChunkFrom) {
    auto* c = static_cast<chunk_t*>(get_memory(kChunkSize));
    if (!c) return nullptr;
    *c = {current_, kChunkHeader, kChunkSize};
    // Whatever was still free in the previous chunk stays unused until `clear`.
    current_ = c;
    return carve(c, size, fill);
  }
  const uint32_t capacity = a + kChunkHeader;
  auto* c = static_cast<chunk_t*>(get_memory(capacity));
  if (!c) return nullptr;
  // A chunk made for one block is full once carved, so putting it in front would cut off the room
  // left in the current chunk.
  if (current_) {
    *c = {current_->next, kChunkHeader, capacity};
    current_->next = c;
  } else {
    *c = {nullptr, kChunkHeader, capacity};
    current_ = c;
  }
  return carve(c, size, fill);
}

// Only the counters move back; the chunk stays linked. The nulled chunk pointer is what turns a
// second call into a no-op.
void arena_t::undo_last() {
  if (!last_chunk_) return;
  last_chunk_->used -= static_cast<uint32_t>(last_);
  total_ -= last_;
  last_ = 0;
  last_chunk_ = nullptr;
}

void arena_t::clear() {
  chunk_t* c = current_;
  while (c) {
    // The link lives inside the chunk, so it must be read before the chunk is freed.
    chunk_t* next = c->next;
    if (pool_) {
      pool_->free(c, c->capacity);
    } else {
      std::free(c);
    }
    c = next;
  }
  current_ = nullptr;
  total_ = 0;
  last_ = 0;
  last_chunk_ = nullptr;
}

std::vector<arena_t::chunk_info> arena_t::chunks() const {
  std::vector<chunk_info> out;
  for (const chunk_t* c = current_; c; c = c->next)
    out.push_back({c->used, c->capacity, reinterpret_cast<const char*>(c) + kChunkHeader});
  return out;
}

void* arena_t::alloc_cell(uint32_t length, uint8_t type) {
  if (length > kMaxCellLength) return nullptr;
  // 4 bytes of padding, the header, then the payload on an 8-byte boundary.
  char* block = static_cast<char*>(alloc(size_t{length} + 8));
  if (!block) return nullptr;
  // The length check above keeps the length out of the type bits: type 0x23 with length 4 gives
  // 0x23000004.
  const uint32_t header = uint32_t{type} << 24 | length;
  std::memcpy(block + 4, &header, 4);
  return block + 8;
}

list_node_t* arena_t::make_node(cell_word_t value, list_node_t* next) {
  auto* node = static_cast<list_node_t*>(alloc_cell(sizeof(list_node_t), kCellNode));
  if (node) *node = {value, next};
  return node;
}

list_node_t* arena_t::push_front(list_node_t** head, cell_word_t value) {
  list_node_t* node = make_node(value, *head);
  if (node) *head = node;
  return node;
}

namespace {

cell_word_t* new_word_array(arena_t& arena, size_t count) {
  // Dividing the limit avoids an overflow that multiplying the count could cause.
  if (count == 0 || count > kMaxCellLength / sizeof(cell_word_t)) return nullptr;
  return static_cast<cell_word_t*>(
      arena.alloc_cell(static_cast<uint32_t>(count * sizeof(cell_word_t)), kCellIntArray));
}

}  // namespace

cell_word_t* arena_t::list_to_array(const list_node_t* list) {
  cell_word_t* cell = new_word_array(*this, list_length(list));
  if (!cell) return nullptr;
  cell_word_t* out = cell;
  for (; list; list = list->next) *out++ = list->value;
  return cell;
}

cell_word_t* arena_t::list_to_array_rev(const list_node_t* list) {
  const size_t n = list_length(list);
  cell_word_t* cell = new_word_array(*this, n);
  if (!cell) return nullptr;
  // Starts one past the last word and steps down before each store, so a list 3, 2, 1 becomes the
  // array 1, 2, 3.
  cell_word_t* out = cell + n;
  for (; list; list = list->next) *--out = list->value;
  return cell;
}

cell_word_t* make_int_array_cell(arena_t& arena, std::span<const cell_word_t> values) {
  // An empty array is a cell of length 0, not null.
  auto* cell = static_cast<cell_word_t*>(
      values.size() > kMaxCellLength / sizeof(cell_word_t)
          ? nullptr
          : arena.alloc_cell(static_cast<uint32_t>(values.size() * sizeof(cell_word_t)), kCellIntArray));
  // An empty span may have a null data pointer, which must not reach memcpy.
  if (cell && !values.empty()) std::memcpy(cell, values.data(), values.size_bytes());
  return cell;
}

cell_word_t* make_int_array_cell(arena_t& arena, std::initializer_list<cell_word_t> values) {
  return make_int_array_cell(arena, std::span<const cell_word_t>(values.begin(), values.size()));
}

cell_word_t arena_t::box_int(int32_t value) {
  // This range must match the one in `cell_int`, which reads any word outside it as an address:
  // 9999 stays inline, 10000 gets a cell.
  if (value >= -kBoxedLimit && value <= kBoxedLimit) return value;
  auto* cell = static_cast<int32_t*>(alloc_cell(sizeof(int32_t), kCellBoxedInt));
  if (!cell) return 0;
  *cell = value;
  return reinterpret_cast<cell_word_t>(cell);
}

int32_t* arena_t::make_int_pair(int32_t a, int32_t b) {
  auto* cell = static_cast<int32_t*>(alloc_cell(2 * sizeof(int32_t), kCellIntPair));
  if (cell) {
    cell[0] = a;
    cell[1] = b;
  }
  return cell;
}

int64_t* arena_t::make_int64(int64_t value) {
  auto* cell = static_cast<int64_t*>(alloc_cell(sizeof(int64_t), kCellInt64));
  if (cell) *cell = value;
  return cell;
}

char16_t* arena_t::copy_wstr(const char16_t* text) {
  if (!text) return nullptr;
  const size_t units = std::char_traits<char16_t>::length(text);
  // Leaves room for the terminator: the longest accepted text, 8388606 units, needs 16777214
  // bytes, just under the cell limit.
  if (units >= kMaxCellLength / 2) return nullptr;
  const auto bytes = static_cast<uint32_t>(2 * (units + 1));
  auto* cell = static_cast<char16_t*>(alloc_cell(bytes, kCellText));
  if (cell) std::memcpy(cell, text, bytes);
  return cell;
}

char16_t* arena_t::copy_utf8_wstr(const char* text) {
  if (!text) return nullptr;
  constexpr size_t kMaxUnits = 512;
  char16_t buffer[kMaxUnits + 1];
  const char* cursor = text;
  // Decoding into the stack buffer first means a failed decode costs no arena space and the cell
  // gets its exact size: 3 units take 8 bytes with the terminator.
  const int64_t bytes = utf8_to_utf16(buffer, &cursor, std::strlen(text), kMaxUnits * 2);
  if (bytes < 0) return nullptr;
  const auto units = static_cast<size_t>(bytes / 2);
  buffer[units] = 0;
  auto* cell = static_cast<char16_t*>(alloc_cell(static_cast<uint32_t>(2 * (units + 1)), kCellText));
  if (cell) std::memcpy(cell, buffer, 2 * (units + 1));
  return cell;
}

size_t list_length(const list_node_t* list) {
  size_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

void list_reverse(list_node_t** head) {
  list_node_t* done = nullptr;
  list_node_t* rest = *head;
  while (rest) {
    list_node_t* next = rest->next;
    rest->next = done;
    done = rest;
    rest = next;
  }
  *head = done;
}

// Walks all of a, and b is linked, not copied. Passing the same non-empty list twice would create
// a cycle.
list_node_t* list_append(list_node_t* a, list_node_t* b) {
  if (!a) return b;
  list_node_t* last = a;
  while (last->next) last = last->next;
  last->next = b;
  return a;
}

namespace {

// Merges an older run with a newer one; on equal values the newer node goes first.
list_node_t* merge_runs(list_node_t* older, list_node_t* newer, list_compare_fn compare,
                        void* user_data) {
  list_node_t head{0, nullptr};
  list_node_t* tail = &head;
  while (older && newer) {
    if (compare(older->value, newer->value, user_data) < 0) {
      tail->next = older;
      older = older->next;
    } else {
      tail->next = newer;
      newer = newer->next;
    }
    tail = tail->next;
  }
  // At most one run still has nodes, and they are already sorted and linked.
  tail->next = older ? older : newer;
  return head.next;
}

}  // namespace

// A run of level k holds 2^(k-1) nodes, and equal levels merge at once, like carries in binary
// addition. Five nodes leave runs of four and one, which the final loop joins. The nodes are
// relinked, so the caller must continue with the returned head.
list_node_t* list_sort(list_node_t* list, list_compare_fn compare, void* user_data) {
  struct run_t {
    list_node_t* list;
    unsigned level;
  };
  // Levels on the stack strictly decrease upwards, so 64 slots cover any list in memory.
  run_t stack[64];
  int depth = 0;
  while (list) {
    list_node_t* node = list;
    list = list->next;
    // Cuts the node off as a run of one; the list has already moved past it.
    node->next = nullptr;
    run_t run{node, 1};
    while (depth > 0 && stack[depth - 1].level == run.level) {
      run.list = merge_runs(stack[depth - 1].list, run.list, compare, user_data);
      ++run.level;
      --depth;
    }
    stack[depth++] = run;
  }
  if (depth == 0) return nullptr;
  // Leftover runs are merged from the newest down, so each popped run is the older argument and
  // the order of equal values holds.
  list_node_t* sorted = stack[--depth].list;
  while (depth > 0) sorted = merge_runs(stack[--depth].list, sorted, compare, user_data);
  return sorted;
}

}  // namespace qzd
