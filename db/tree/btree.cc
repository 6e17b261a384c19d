#include "db/tree/btree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "core/engine_error.h"
#include "db/tree/page_cache.h"
#include "db/file/page_format.h"
#include "db/tree/server_trx.h"
#include "db/file/storage.h"

namespace qzd {

namespace {

// The stored codes of 64-bit integer and rect columns, whose values searches can index.
constexpr int32_t kLeadKeyCode = 3;
constexpr int32_t kLeadRectCode = 11;
constexpr int32_t kTextCode = 7;
constexpr size_t kCacheLine = 64;
constexpr int32_t kLeadBlock = static_cast<int32_t>(kCacheLine / sizeof(int64_t));
// Rect keys are searched in blocks of this many entries (five cache lines).
constexpr int32_t kRectBlock = 8;

void dispose_tree(ABTreeEntry* tree) { delete tree; }

// Asks the processor for the bytes of the row's text values.
void prefetch_text(const aggr_t& layout, const row_t& row) {
  const int32_t columns = std::min<int32_t>(row.count, layout.column_count());
  for (int32_t c = 0; c < columns; ++c)
    if (layout.column_type(c) == kTextCode) __builtin_prefetch(row.slot<bytes_value_t>(layout.slot_offset(c))->data);
}

}  // namespace

// --- tree_page_t ---------------------------------------------------------------------------

tree_page_t::tree_page_t(const aggr_t* layout, small_pool_t* pool) : arena_(pool), layout_(layout) { make_coders(); }

tree_page_t::~tree_page_t() { close(); }

void tree_page_t::make_coders() {
  coders_.clear();
  const size_t budget = context_.decode_budget;
  context_ = coder_context_t{};
  context_.decode_budget = budget;
  context_.layout = layout_;
  context_.store = store_;
  context_.page_size = store_ != nullptr ? store_->page_size() : 0;
  context_.arena = &arena_;
  if (layout_ != nullptr) coders_ = layout_->make_compressors(&context_);
}

void tree_page_t::open(server_trx* trx, ABTreeEntry* tree) {
  tree_ = tree;
  trx_ = trx;
  layout_ = &tree->layout();
  store_ = &tree->store();
  slot_ = -1;
  set_keep(true);
  clear();
  make_coders();
}

void tree_page_t::close() {
  clear();
  coders_.clear();
}

void tree_page_t::destroy_rows() {
  for (int32_t i = 0; i < count_; ++i) {
    if (layout_ != nullptr) layout_->clear_row(*entries_[i]);
    entries_[i]->~page_row_t();
  }
  count_ = 0;
  entries_ = nullptr;
  lead_keys_ = nullptr;
  lead_rects_ = nullptr;
  rect_blocks_ = nullptr;
  context_.entries = nullptr;
  context_.entry_count = 0;
}

void tree_page_t::clear() {
  destroy_rows();
  arena_.clear();
  level_ = 0;
  context_.level = 0;
}

void tree_page_t::reset(const aggr_t* layout, bool destroy_rows_too) {
  if (destroy_rows_too) {
    clear();
  } else {
    count_ = 0;
    entries_ = nullptr;
    lead_keys_ = nullptr;
    lead_rects_ = nullptr;
    rect_blocks_ = nullptr;
    level_ = 0;
    arena_.clear();
  }
  if (layout != nullptr && layout != layout_) {
    layout_ = layout;
    make_coders();
  }
}

void tree_page_t::rebind(ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  const aggr_t* layout = &tree->layout();
  if (layout != layout_) {
    reset(layout, true);
  } else if (page != page_) {
    clear();
  }
  tree_ = tree;
  trx_ = trx;
  if (store_ != &tree->store()) {
    store_ = &tree->store();
    context_.store = store_;
    context_.page_size = store_->page_size();
  }
}

int tree_page_t::decode(std::span<const uint8_t> payload, int32_t* length) {
  clear();
  if (payload.size() < 5) raise_error("bad tree page (length)");
  const uint32_t count = load_be32(payload.data());
  const int32_t level = static_cast<int8_t>(payload[4]);
  if (length != nullptr) *length = 5;
  // The level is checked on empty pages too: a damaged page whose count reads as empty is
  // not taken for an empty tree when its level byte is out of range.
  if (level < 0 || level >= kMaxTreeDepth) raise_error("bad tree page (level)");
  // No writer stores an empty page with used bytes (an empty root has used length 0): used
  // bytes that are all zero are a page zeroed in place (a torn copy), never an empty page.
  if (count == 0 && std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; }))
    raise_error("bad tree page (zeroed)");
  if (count == 0 || (count & 0x80000000u) != 0) {
    // An empty page is its count and level: bytes after them are rows a damaged count
    // left out (one zeroed count byte), never an empty page.
    if (payload.size() != 5) raise_error("bad tree page (length)");
    return 0;
  }
  if (layout_ == nullptr) raise_error("no compressor for column");
  const size_t per_entry = sizeof(page_row_t*) + sizeof(page_row_t) + static_cast<size_t>(layout_->row_size()) + 8;
  // The rows alone must fit the page's decode budget: a damaged count allocates nothing.
  if (count > context_.decode_budget / per_entry) raise_error("bad tree page (count)");

  try {
    entries_ = static_cast<page_row_t**>(arena_.alloc(sizeof(page_row_t*) * count));
    if (entries_ == nullptr) raise_error("out of memory");
    for (uint32_t i = 0; i < count; ++i) {
      void* memory = arena_.alloc(sizeof(page_row_t));
      if (memory == nullptr) raise_error("out of memory");
      entries_[i] = new (memory) page_row_t(*layout_, &arena_);
      count_ = static_cast<int32_t>(i + 1);
    }
    level_ = level;
    context_.entries = entries_;
    context_.entry_count = count_;
    context_.level = level_;
    const int32_t sections = layout_->column_count() + (level_ > 0 ? 1 : 0);
    const column_coder_factory_t* factory = column_coder_factory();
    if (factory == nullptr) raise_error("no compressor for column");
    factory->read_columns(coders_, sections, payload.data() + 5, payload.data() + payload.size());
    if (level_ > 0) {
      for (int32_t i = 0; i < count_; ++i)
        if (entries_[i]->child == 0) raise_error("bad tree page (child)");
    }
    index_lead_keys();
    check_order();
    if (arena_.total() > context_.decode_budget) raise_error("bad tree page (size)");
  } catch (...) {
    clear();  // a page that cannot be read is left empty
    throw;
  }
  if (length != nullptr) *length = static_cast<int32_t>(payload.size());
  return 0;
}

void tree_page_t::check_order() const {
  // Entry 0 of an internal page holds no key: its separator is never read.
  const int32_t from = level_ > 0 ? 2 : 1;
  if (lead_keys_ != nullptr) {
    // The first columns alone order most neighbours; equal ones compare whole rows.
    for (int32_t i = from; i < count_; ++i) {
      if (lead_keys_[i - 1] < lead_keys_[i]) continue;
      if (lead_keys_[i - 1] > lead_keys_[i] || !layout_->row_less(*entries_[i - 1], *entries_[i]))
        raise_error("bad tree page (order)");
    }
    return;
  }
  if (lead_rects_ != nullptr) {
    for (int32_t i = from; i < count_; ++i) {
      if (lead_rects_[i - 1].key_below(lead_rects_[i])) continue;
      if (!lead_rects_[i - 1].key_equal(lead_rects_[i]) || !layout_->row_less(*entries_[i - 1], *entries_[i]))
        raise_error("bad tree page (order)");
    }
    return;
  }
  for (int32_t i = from; i < count_; ++i)
    if (!layout_->row_less(*entries_[i - 1], *entries_[i])) raise_error("bad tree page (order)");
}

page_row_t* tree_page_t::new_row(const row_t* source) {
  void* memory = arena_.alloc(sizeof(page_row_t));
  if (memory == nullptr) raise_error("out of memory");
  auto* row = new (memory) page_row_t(*layout_, &arena_);
  if (source != nullptr) layout_->copy_row(*row, *source, &arena_, false);
  return row;
}

void tree_page_t::index_lead_keys() {
  lead_keys_ = nullptr;
  lead_rects_ = nullptr;
  rect_blocks_ = nullptr;
  const int32_t code = layout_->column_type(0);
  if (count_ == 0 || (code != kLeadKeyCode && code != kLeadRectCode)) return;
  // Entry 0 of an internal page holds no key and is never compared: it sorts first.
  const int32_t from = level_ > 0 ? 1 : 0;
  for (int32_t i = from; i < count_; ++i)
    if (entries_[i]->count < 1) return;
  if (code == kLeadRectCode) {
    index_lead_rects(from);
    return;
  }
  // The keys start on a cache line, so that each block of kLeadBlock keys is one line; the
  // first key of every block is kept apart as well. A search reads the few lines of block
  // keys (fetched together), then one line of keys.
  const auto n = static_cast<size_t>(count_);
  const size_t blocks = (n + kLeadBlock - 1) / kLeadBlock;
  auto* memory = static_cast<uint8_t*>(arena_.alloc(sizeof(int64_t) * (n + blocks) + kCacheLine));
  if (memory == nullptr) return;  // searches compare whole rows instead
  const auto misalign = reinterpret_cast<uintptr_t>(memory) % kCacheLine;
  auto* keys = reinterpret_cast<int64_t*>(memory + (misalign == 0 ? 0 : kCacheLine - misalign));
  const uint32_t offset = layout_->slot_offset(0);
  if (from == 1) keys[0] = std::numeric_limits<int64_t>::min();
  for (int32_t i = from; i < count_; ++i) std::memcpy(&keys[i], entries_[i]->buffer + offset, sizeof(int64_t));
  int64_t* block_keys = keys + n;
  for (size_t b = 0; b < blocks; ++b) block_keys[b] = keys[b * kLeadBlock];
  lead_keys_ = keys;
  block_keys_ = block_keys;
  lead_first_ = keys[0];
  lead_from_ = keys[static_cast<size_t>(from) < n ? from : 0];
  lead_last_ = keys[n - 1];
}

void tree_page_t::index_lead_rects(int32_t from) {
  const auto n = static_cast<size_t>(count_);
  const size_t blocks = (n + kRectBlock - 1) / kRectBlock;
  auto* memory = static_cast<uint8_t*>(arena_.alloc(sizeof(rect_entry_t) * n + sizeof(flat_rect_t) * blocks + kCacheLine));
  if (memory == nullptr) return;  // searches compare whole rows instead
  const auto misalign = reinterpret_cast<uintptr_t>(memory) % kCacheLine;
  auto* rects = reinterpret_cast<rect_entry_t*>(memory + (misalign == 0 ? 0 : kCacheLine - misalign));
  const uint32_t offset = layout_->slot_offset(0);
  const bool next_int = layout_->column_type(1) == kLeadKeyCode;
  const uint32_t next_offset = next_int ? layout_->slot_offset(1) : 0;
  if (from == 1) rects[0] = rect_entry_t{};
  for (int32_t i = from; i < count_; ++i) {
    const page_row_t& e = *entries_[i];
    static_cast<flat_rect_t&>(rects[i]) = flat_rect_t::of(*e.slot<grid_rect_t>(offset));
    rects[i].next = next_int && e.has_column(1) ? *e.slot<int64_t>(next_offset) : 0;
  }
  auto* block_keys = reinterpret_cast<flat_rect_t*>(rects + n);
  for (size_t b = 0; b < blocks; ++b) block_keys[b] = rects[b * kRectBlock];
  lead_rects_ = rects;
  rect_blocks_ = block_keys;
}

int32_t tree_page_t::rect_lower_bound(int32_t from, const flat_rect_t& key) const {
  const int32_t blocks = (count_ + kRectBlock - 1) / kRectBlock;
  const auto below = [&](const flat_rect_t& e) { return e.key_below(key); };
  // The first block whose first key is not below the key: the answer lies in the block
  // before it, or is that block's first entry.
  const int32_t first_block = std::max(from / kRectBlock, 0);
  const int32_t block =
      static_cast<int32_t>(std::partition_point(rect_blocks_ + first_block, rect_blocks_ + blocks, below) - rect_blocks_);
  const int32_t lo = std::max(from, block > 0 ? (block - 1) * kRectBlock : 0);
  const int32_t hi = std::min(count_, block * kRectBlock);
  if (lo >= hi) return std::max(from, hi);
  return static_cast<int32_t>(std::partition_point(lead_rects_ + lo, lead_rects_ + hi, below) - lead_rects_);
}

int32_t tree_page_t::rect_lower_bound_near(int32_t from, const flat_rect_t& key) const {
  const int32_t to = std::min(count_, from + kRectBlock);
  for (int32_t i = from; i < to; ++i)
    if (!lead_rects_[i].key_below(key)) return i;
  return to == count_ ? to : rect_lower_bound(to, key);
}

int64_t tree_page_t::lead_of(const row_t& key) const {
  int64_t lead = 0;
  std::memcpy(&lead, key.buffer + layout_->slot_offset(0), sizeof(lead));
  return lead;
}

const flat_rect_t tree_page_t::lead_rect_of(const row_t& key) const {
  return flat_rect_t::of(*key.slot<grid_rect_t>(layout_->slot_offset(0)));
}

int32_t tree_page_t::lead_guess(int32_t lo, int32_t hi, int64_t lead) const {
  if (lo >= hi) return hi;
  // The page's own end keys are read from the page object, not from the key array.
  const int32_t keyed = level_ > 0 ? 1 : 0;
  const int64_t low = lo == keyed ? lead_from_ : lead_keys_[lo];
  const int64_t high = hi == count_ ? lead_last_ : lead_keys_[hi - 1];
  if (lead <= low) return lo;
  if (lead > high) return hi;
  // Here low < lead <= high: the answer lies in (lo, hi - 1].
  const double fraction = static_cast<double>(static_cast<uint64_t>(lead) - static_cast<uint64_t>(low)) /
                          static_cast<double>(static_cast<uint64_t>(high) - static_cast<uint64_t>(low));
  const int32_t span = hi - 1 - lo;
  return lo + std::clamp(static_cast<int32_t>(fraction * span), 1, span);
}

int32_t tree_page_t::lead_lower_bound(int32_t lo, int32_t hi, int64_t lead) const {
  // Row ids (and most integer keys) run nearly evenly over a page: the position is guessed
  // from the range's end keys and checked, so that a search reads one line of keys where
  // halving would read ten. The keys ascend, so a checked answer is the lower bound itself.
  const int32_t guess = lead_guess(lo, hi, lead);
  if (guess <= lo || guess >= hi) return guess;
  constexpr int32_t kNear = kLeadBlock;
  if (lead_keys_[guess] < lead) {
    // Forward: the answer is above the guess.
    const int32_t to = std::min(hi - 1, guess + kNear);
    for (int32_t i = guess + 1; i <= to; ++i)
      if (lead_keys_[i] >= lead) return i;
    return lead_lower_bound_blocks(to + 1, hi, lead);
  }
  // Backward: the answer is the guess or below it.
  const int32_t to = std::max(lo + 1, guess - kNear);
  for (int32_t i = guess; i > to; --i)
    if (lead_keys_[i - 1] < lead) return i;
  return lead_lower_bound_blocks(lo + 1, to + 1, lead);
}

int32_t tree_page_t::lead_position(int64_t lead) const {
  if (lead_keys_ == nullptr || count_ == 0) return -1;
  if (level_ == 0) {
    const int32_t p = lead_lower_bound(0, count_, lead);
    return p < count_ ? p : -1;
  }
  // The child whose separator is the last below the key, or the one whose separator
  // starts with it (its first row then holds the key).
  const int32_t q = count_ > 1 ? lead_lower_bound(1, count_, lead) : 1;
  return q < count_ && lead_keys_[q] == lead ? q : q - 1;
}

void tree_page_t::prefetch_lead(int64_t lead) const {
  if (lead_keys_ == nullptr || count_ == 0) return;
  const int32_t guess = lead_guess(level_ > 0 && count_ > 1 ? 1 : 0, count_, lead);
  __builtin_prefetch(lead_keys_ + std::min(guess, count_ - 1));
}

void tree_page_t::prefetch_fields() const {
  __builtin_prefetch(&count_);
  __builtin_prefetch(&lead_from_);
  __builtin_prefetch(&tree_);
  __builtin_prefetch(&slot_);
}

int32_t tree_page_t::lead_lower_bound_blocks(int32_t lo, int32_t hi, int64_t lead) const {
  const int32_t blocks = (count_ + kLeadBlock - 1) / kLeadBlock;
  for (int32_t b = 0; b < blocks; b += kCacheLine / static_cast<int32_t>(sizeof(int64_t)))
    __builtin_prefetch(block_keys_ + b);
  // The first block whose first key is not below the key: the answer lies in the block
  // before it, or is that block's first entry.
  const int32_t block = static_cast<int32_t>(std::lower_bound(block_keys_, block_keys_ + blocks, lead) - block_keys_);
  const int32_t from = std::max(lo, block > 0 ? (block - 1) * kLeadBlock : 0);
  const int32_t to = std::min(hi, block * kLeadBlock);
  if (from >= to) return std::clamp(to, lo, hi);
  return static_cast<int32_t>(std::lower_bound(lead_keys_ + from, lead_keys_ + to, lead) - lead_keys_);
}

bool tree_page_t::entry_below(int32_t i, const row_t& key, bool or_equal) const {
  // Entries whose first column differs from the key's are ordered by it alone: the row
  // itself is not looked at.
  if (key.count >= 1 && (i > 0 || level_ == 0)) {
    if (lead_keys_ != nullptr) {
      const int64_t lead = lead_of(key);
      if (lead_keys_[i] != lead) return lead_keys_[i] < lead;
    } else if (lead_rects_ != nullptr) {
      const flat_rect_t lead = lead_rect_of(key);
      if (!lead_rects_[i].key_equal(lead)) return lead_rects_[i].key_below(lead);
    }
  }
  return or_equal ? layout_->row_less_equal(*entries_[i], key) : layout_->row_less(*entries_[i], key);
}

bool tree_page_t::spans(const row_t& key) const {
  if (count_ == 0 || level_ != 0) return false;
  if (lead_keys_ != nullptr && key.count >= 1) {
    // The page's own first and last keys answer most keys without reading its arrays.
    const int64_t lead = lead_of(key);
    if (lead < lead_first_ || lead > lead_last_) return false;
  } else if (lead_rects_ != nullptr && key.count >= 1) {
    const flat_rect_t lead = lead_rect_of(key);
    if (lead.key_below(lead_rects_[0]) || lead.key_above(lead_rects_[count_ - 1])) return false;
  }
  return entry_below(0, key, true) && !entry_below(count_ - 1, key, false);
}

int32_t tree_page_t::search(const row_t& key, bool or_equal) const {
  if (level_ > 0 && count_ == 1) return 0;
  int32_t lo = level_ > 0 && count_ > 1 ? 1 : 0;
  int32_t hi = count_;
  if (lead_keys_ != nullptr && key.count >= 1 && lo < hi) {
    // Entries whose first column is below the key's lie before it, those above it after:
    // only the run of equal first columns needs whole-row comparisons.
    const int64_t lead = lead_of(key);
    const int64_t* first = lead_keys_ + lead_lower_bound(lo, hi, lead);
    // A key of the first column alone is a prefix of (or equal to) every entry of the run:
    // none of them lies below it.
    if (key.count == 1 && !or_equal) return static_cast<int32_t>(first - lead_keys_) - 1;
    // The run of equal first columns is short (one entry where they are row ids): it is
    // read from its start, and halved only beyond a block.
    const int64_t* const end = lead_keys_ + hi;
    const int64_t* last = first;
    for (int32_t n = 0; last != end && *last == lead && n < kLeadBlock; ++n) ++last;
    if (last != end && *last == lead) last = std::upper_bound(last, end, lead);
    lo = static_cast<int32_t>(first - lead_keys_);
    hi = static_cast<int32_t>(last - lead_keys_);
  } else if (lead_rects_ != nullptr && key.count >= 1 && lo < hi) {
    // The same over rect keys.
    const flat_rect_t lead = lead_rect_of(key);
    const rect_entry_t* first = lead_rects_ + std::min(rect_lower_bound(lo, lead), hi);
    if (key.count == 1 && !or_equal) return static_cast<int32_t>(first - lead_rects_) - 1;
    const rect_entry_t* last = std::partition_point(
        first, static_cast<const rect_entry_t*>(lead_rects_ + hi), [&](const rect_entry_t& e) { return !e.key_above(lead); });
    lo = static_cast<int32_t>(first - lead_rects_);
    hi = static_cast<int32_t>(last - lead_rects_);
  }
  // First entry at or after lo that is not below (not at or below) the key.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const bool before = or_equal ? layout_->row_less_equal(*entries_[mid], key) : layout_->row_less(*entries_[mid], key);
    if (before)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

int32_t tree_page_t::last_below(const row_t& key) const { return search(key, false); }

int32_t tree_page_t::last_not_above(const row_t& key) const { return search(key, true); }

bool tree_page_t::covers(int32_t position, const row_t& key) const {
  if (position < 0 || position >= count_) return false;
  const bool from = position == 0 || entry_below(position, key, true);
  const bool to = position == count_ - 1 || !entry_below(position + 1, key, true);
  return from && to;
}

int tree_page_stub_insert(tree_page_t*, const row_t&, int32_t) { return -1; }
int tree_page_stub_update(tree_page_t*, const row_t&, int32_t) { return -1; }
int tree_page_stub_delete(tree_page_t*, int32_t) { return -1; }
int tree_page_stub_split(tree_page_t*, tree_page_t*) { return 0; }
int tree_page_stub_encode(const tree_page_t*, uint8_t*, int32_t) { return -1; }
tree_page_t* tree_page_stub_copy(const tree_page_t*) { return nullptr; }

uint32_t tree_page_first_child(const tree_page_t& page) {
  return page.count() > 0 ? static_cast<uint32_t>(page.entry(0)->child) : 0;
}

// --- ABTreeEntry ---------------------------------------------------------------------------

ABTreeEntry::ABTreeEntry(server_trx* trx, storage* store, root_desc_t* root, int32_t column_count,
                         const int32_t* codes, int32_t mode)
    : root_(root), store_(store) {
  if (store == nullptr || root == nullptr) raise_error("no tree root");
  if (mode == 0) mode = store->default_tree_mode();
  mutex_init(&lock_);
  // Built under the storage lock (open_tree finds or makes a tree in one step); the tree's
  // own lock is not taken here: nobody else can reach the tree before it is built, and
  // taking it after the storage's would reverse the order every tree operation keeps.
  platform::CriticalSectionLock store_hold(store_->lock());
  ABTreeEntry* const previous = root_->tree;
  try {
    root_->tree = this;
    const uint32_t committed = root_->committed_root;
    if (committed == 0) {
      // A tree of a file opened for reading always has its root page: without one the
      // file is damaged (a new tree needs a writable storage).
      if (store_->is_read_only()) raise_error("tree root missing");
      // A new tree: an empty root page.
      own_layout_ = std::make_unique<aggr_t>(column_count, codes);
      own_layout_->set_storage_mode(mode);
      layout_ = own_layout_.get();
      buffer_cache_t& cache = page_buffers(*store_);
      uint32_t page = 0;
      tree_page_t* top = cache.new_tree_page(this, trx, &page);
      cache.unpin_tree_page(top, trx, false);
      set_root(page, trx);
    } else {
      if (aggr_t* registered = store_->find_aggr(committed)) {
        // One root page under descriptions of other columns is damage: its rows cannot
        // have both layouts.
        if (!registered->has_columns(column_count, codes)) raise_error("bad tree root (shared)");
        layout_ = registered;
      } else {
        auto layout = std::make_unique<aggr_t>(column_count, codes);
        layout->set_storage_mode(mode);
        layout_ = layout.get();
        register_layout(*store_, committed, std::move(layout));
      }
      ABTreeEntry* other = store_->find_tree(committed);
      if (other != nullptr && other != this) raise_error("Tree duplicate in ctor");
      store_->register_tree(committed, this, dispose_tree);
    }
  } catch (...) {
    if (root_->tree == this) root_->tree = previous;
    if (layout_ != nullptr) page_buffers(*store_).forget_tree(this);
    mutex_destroy(&lock_);
    throw;
  }
}

ABTreeEntry::~ABTreeEntry() {
  {
    mutex_hold_t hold(&lock_);
    if (root_->tree == this) root_->tree = nullptr;
    if (store_->page_cache() != nullptr) page_buffers(*store_).forget_tree(this);
  }
  mutex_destroy(&lock_);
}

uint32_t ABTreeEntry::registered_root() const {
  return root_->private_root != 0 ? root_->private_root : root_->committed_root;
}

uint32_t ABTreeEntry::visible_root(server_trx* trx) const { return storage::visible_root(*root_, trx); }

void ABTreeEntry::set_root(uint32_t page, server_trx* trx) {
  platform::CriticalSectionLock hold(store_->lock());
  if (page == root_->committed_root) return;
  const uint32_t current = registered_root();
  std::unique_ptr<aggr_t> layout;
  if (current != 0) {
    if (store_->find_tree(current) == this) store_->unregister_tree(current, this);
    if (store_->find_aggr(current) == layout_) layout = unregister_layout(*store_, current, layout_);
  }
  if (!layout) layout = std::move(own_layout_);
  if (trx != nullptr && root_->owner != nullptr && root_->owner != trx)
    root_->private_root = page;
  else
    root_->committed_root = page;
  root_->owner = trx;
  if (trx != nullptr) trx->add_record(root_);
  store_->register_tree(page, this, dispose_tree);
  if (layout) register_layout(*store_, page, std::move(layout));
}

tree_page_t* ABTreeEntry::pin_page(server_trx* trx, uint32_t page) {
  if (page == 0) return nullptr;
  return page_buffers(*store_).pin_tree_page(this, trx, page);
}

void ABTreeEntry::unpin(server_trx* trx, tree_page_t* page) {
  if (page != nullptr) page_buffers(*store_).unpin_tree_page(page, trx, false);
}

tree_page_t* ABTreeEntry::new_page_object() {
  auto page = std::make_unique<tree_page_t>(layout_, nullptr);
  page->open(nullptr, this);
  return page.release();
}

void ABTreeEntry::decode_page(tree_page_t* page, std::span<const uint8_t> payload) {
  int32_t length = 0;
  page->decode(payload, &length);
}

void ABTreeEntry::reset_page(tree_page_t* page) { page->reset(layout_, true); }

void ABTreeEntry::set_page_id(tree_page_t* page, uint32_t id) { page->set_page_number(id); }

// --- cursor paths --------------------------------------------------------------------------

void ABTreeEntry::clear_levels(server_trx* trx, tree_path_t* path, int32_t from, int32_t to) {
  for (int32_t level = std::max(from, 0); level <= to && level < kMaxTreeDepth; ++level) {
    tree_path_t::level_t& l = path->levels[level];
    if (l.page != nullptr) unpin(trx, l.page);
    l.page = nullptr;
    l.position = -1;
  }
}

tree_page_t* ABTreeEntry::pin_child(server_trx* trx, const tree_page_t& parent, int32_t position) {
  const uint32_t child_page = static_cast<uint32_t>(parent.entry(position)->child);
  if (child_page == 0 || child_page >= store_->page_count()) raise_error("bad tree page (child)");
  tree_page_t* child = pin_page(trx, child_page);
  // Each child lies exactly one level below its parent, so no walk can come back to a
  // page it came from.
  if (child->level() != parent.level() - 1) {
    unpin(trx, child);
    raise_error("bad tree page (link)");
  }
  if (child->count() == 0) {
    unpin(trx, child);
    raise_error("bad tree page (empty)");
  }
  return child;
}

tree_page_t* ABTreeEntry::descend_first(server_trx* trx, tree_path_t* path, int32_t level) {
  tree_page_t* page = path->levels[level].page;
  while (level > 0) {
    if (++path->descents > store_->page_count()) raise_error("bad tree page (shared)");
    tree_page_t* child = pin_child(trx, *page, path->levels[level].position);
    --level;
    path->levels[level].page = child;
    path->levels[level].position = 0;
    page = child;
  }
  return page;
}

tree_page_t* ABTreeEntry::pin_root_with_rows(server_trx* trx) {
  const uint32_t root = visible_root(trx);
  if (root == 0) return nullptr;
  tree_page_t* top = pin_page(trx, root);
  if (top->count() == 0) {
    unpin(trx, top);
    return nullptr;
  }
  return top;
}

bool ABTreeEntry::holds_rows(server_trx* trx) {
  mutex_hold_t hold(&lock_);
  tree_page_t* top = pin_root_with_rows(trx);
  if (top == nullptr) return false;
  unpin(trx, top);
  return true;
}

tree_path_t* ABTreeEntry::path_for(server_trx* trx, tree_path_t** path, tree_page_t* top) {
  if (*path != nullptr) return *path;
  try {
    *path = new tree_path_t();
  } catch (...) {
    unpin(trx, top);
    throw;
  }
  return *path;
}

bool ABTreeEntry::tree_empty(server_trx* trx, tree_path_t* path) {
  const uint32_t root = visible_root(trx);
  if (root == 0) return true;
  if (path != nullptr && path->depth > 0) {
    const tree_page_t* top = path->levels[path->depth - 1].page;
    if (top != nullptr && top->page_number() == root) return top->count() == 0;
  }
  tree_page_t* top = pin_page(trx, root);
  const bool empty = top->count() == 0;
  unpin(trx, top);
  return empty;
}

bool ABTreeEntry::first(server_trx* trx, const row_t** entry, tree_path_t** path) {
  mutex_hold_t hold(&lock_);
  if (*path != nullptr) clear_levels(trx, *path, 0, kMaxTreeDepth - 1);
  tree_page_t* top = pin_root_with_rows(trx);
  if (top == nullptr) return false;
  tree_path_t* p = path_for(trx, path, top);
  p->descents = 0;
  p->depth = top->level() + 1;
  p->levels[top->level()] = {top, 0};
  *entry = descend_first(trx, p, top->level())->entry(0);
  return true;
}

bool ABTreeEntry::next(server_trx* trx, const row_t** entry, tree_path_t** path, bool reseek) {
  return next_until(trx, entry, path, reseek, nullptr);
}

bool ABTreeEntry::next_until(server_trx* trx, const row_t** entry, tree_path_t** path, bool reseek,
                             const row_t* bound) {
  mutex_hold_t hold(&lock_);
  if (*path == nullptr) {
    // A new walk: the root pinned to see whether the tree is empty starts the path, so
    // that the seek below descends from it without pinning it again.
    tree_page_t* top = pin_root_with_rows(trx);
    if (top == nullptr) return false;
    tree_path_t* fresh = path_for(trx, path, top);
    fresh->depth = top->level() + 1;
    fresh->levels[top->level()] = {top, -1};
    reseek = true;
  } else if (tree_empty(trx, *path)) {
    return false;
  }
  tree_path_t* p = *path;
  if (reseek) {
    // No key positions before the first entry: an empty row sorts before every row.
    row_t none;
    const row_t& key = *entry != nullptr ? **entry : none;
    if (!seek_locked(trx, key, p)) return false;
  }
  // The leaf the walk leaves stays pinned until the next leaf's first row is known to lie
  // above its last: pages keep their own rows in order, so every walk then ascends, and a
  // child met twice or a subtree out of place ends it.
  struct left_leaf_t {
    ABTreeEntry* tree;
    server_trx* trx;
    tree_page_t* page = nullptr;
    ~left_leaf_t() {
      if (page != nullptr) tree->unpin(trx, page);
    }
  } left{this, trx};
  for (int32_t level = 0; level < p->depth; ++level) {
    tree_path_t::level_t& l = p->levels[level];
    if (l.page != nullptr && l.position < l.page->count() - 1) {
      ++l.position;
      if (level == 0) {
        *entry = l.page->entry(l.position);
        return true;
      }
      if (bound != nullptr && layout_->row_greater(*l.page->entry(l.position), *bound)) {
        *entry = nullptr;  // the walk has passed the bound
        return true;
      }
      const tree_page_t* leaf = descend_first(trx, p, level);
      if (left.page != nullptr && !layout_->row_less(*left.page->entry(left.page->count() - 1), *leaf->entry(0)))
        raise_error("bad tree page (order)");
      *entry = leaf->entry(0);
      return true;
    }
    if (level == 0 && l.page != nullptr && l.page->count() > 0)
      left.page = l.page;
    else if (l.page != nullptr)
      unpin(trx, l.page);
    l.page = nullptr;
    l.position = -1;
  }
  return false;
}

bool ABTreeEntry::seek_path(server_trx* trx, const row_t& key, tree_path_t* path, bool own_key) {
  mutex_hold_t hold(&lock_);
  if (path == nullptr) return false;
  return seek_locked(trx, key, path, own_key);
}

bool ABTreeEntry::seek_unique(server_trx* trx, const row_t& key, tree_path_t** path) {
  mutex_hold_t hold(&lock_);
  if (path == nullptr) return false;
  if (*path == nullptr) *path = new tree_path_t();
  return seek_locked(trx, key, *path, true, true);
}

bool ABTreeEntry::seek_locked(server_trx* trx, const row_t& key, tree_path_t* p, bool own_key, bool unique) {
  // The leaf still spans the key: only the position changes.
  if (p->depth > 0) {
    tree_path_t::level_t& leaf = p->levels[0];
    if (leaf.page != nullptr && leaf.page->spans(key)) {
      leaf.position = leaf.page->last_below(key);
      return true;
    }
  }
  const uint32_t root = visible_root(trx);
  if (root == 0) {
    clear_levels(trx, p, 0, kMaxTreeDepth - 1);
    p->depth = 0;
    return false;
  }
  // The key may be a row of a page this seek lets go of: search with a copy, unless it is
  // the caller's own.
  arena_t arena;
  row_t own_copy;
  struct clear_copy_t {
    const aggr_t* layout;
    row_t* row = nullptr;
    ~clear_copy_t() {
      if (row != nullptr) layout->clear_row(*row);
    }
  } clear_copy{layout_};
  if (!own_key) {
    layout_->copy_row(own_copy, key, &arena, false);
    clear_copy.row = &own_copy;
  }
  const row_t& copy = own_key ? key : own_copy;

  // A path that holds the root already keeps its pin on it.
  tree_page_t* top = nullptr;
  if (p->depth > 0 && p->levels[p->depth - 1].page != nullptr && p->levels[p->depth - 1].page->page_number() == root)
    top = p->levels[p->depth - 1].page;
  else
    top = pin_page(trx, root);
  const int32_t top_level = top->level();
  clear_levels(trx, p, top_level + 1, kMaxTreeDepth - 1);
  if (p->levels[top_level].page == top) {
    // the path holds it already
  } else {
    clear_levels(trx, p, 0, top_level);
    p->levels[top_level] = {top, -1};
  }
  p->depth = top_level + 1;
  p->descents = 0;

  // A one-column key of a unique first column lies in the child whose separator starts
  // with it, when there is one: the separator is that child's first row. Compared as a
  // row, the key sorts before that separator, which would lead into the child before it
  // and past that child's last row: a leaf the key does not lie on.
  void* lead_slot = nullptr;
  const bool by_lead = unique && copy.count == 1 && layout_->column_type(0) == kLeadKeyCode &&
                       layout_->value_ptr(copy, 0, &lead_slot);
  int64_t lead = 0;
  if (by_lead) std::memcpy(&lead, lead_slot, sizeof lead);
  bool kept = true;  // the levels above still lead to this one
  for (int32_t level = top_level; level > 0; --level) {
    tree_path_t::level_t& l = p->levels[level];
    const int32_t lead_child = by_lead ? l.page->lead_position(lead) : -1;
    if (kept && l.position >= 0 &&
        (lead_child >= 0 ? l.position == lead_child : l.page->covers(l.position, copy))) {
      const tree_page_t* below = p->levels[level - 1].page;
      if (below != nullptr && below->page_number() == static_cast<uint32_t>(l.page->entry(l.position)->child))
        continue;
    } else {
      l.position = lead_child >= 0 ? lead_child : l.page->last_not_above(copy);
    }
    kept = false;
    clear_levels(trx, p, 0, level - 1);
    p->levels[level - 1] = {pin_child(trx, *l.page, l.position), -1};
  }
  tree_path_t::level_t& leaf = p->levels[0];
  leaf.position = leaf.page->last_below(copy);
  return true;
}

void ABTreeEntry::locate_keys(server_trx* trx, std::span<const int64_t> keys, std::span<tree_hit_t> hits) {
  const size_t n = std::min({keys.size(), hits.size(), kLocateKeys});
  for (size_t i = 0; i < n; ++i) hits[i] = tree_hit_t{};
  if (n == 0 || layout_->column_type(0) != kLeadKeyCode) return;
  mutex_hold_t tree_hold(&lock_);
  buffer_cache_t& cache = page_buffers(*store_);
  platform::CriticalSectionLock hold(store_->lock());
  const tree_page_t* top = cache.peek_tree_page(this, trx, visible_root(trx));
  if (top == nullptr || top->count() == 0 || top->lead_keys() == nullptr) return;
  std::array<const tree_page_t*, kLocateKeys> pages{};
  std::array<int32_t, kLocateKeys> at{};
  std::array<uint32_t, kLocateKeys> children{};
  for (size_t i = 0; i < n; ++i) pages[i] = top;
  const uint32_t page_count = store_->page_count();
  // Level by level, each step asks for what the next one reads for every key before any
  // of it is read, so that the keys' memory reads overlap instead of following each other.
  // Above the leaves each key takes the child seek_unique takes (lead_position).
  for (int32_t level = top->level(); level > 0; --level) {
    for (size_t i = 0; i < n; ++i)
      if (pages[i] != nullptr) pages[i]->prefetch_lead(keys[i]);
    for (size_t i = 0; i < n; ++i) {
      if (pages[i] == nullptr) continue;
      at[i] = pages[i]->lead_position(keys[i]);
      if (at[i] < 0 || at[i] >= pages[i]->count()) pages[i] = nullptr;
      else __builtin_prefetch(pages[i]->entries_address(at[i]));
    }
    for (size_t i = 0; i < n; ++i)
      if (pages[i] != nullptr) __builtin_prefetch(pages[i]->entry(at[i]));
    for (size_t i = 0; i < n; ++i) {
      if (pages[i] == nullptr) continue;
      children[i] = static_cast<uint32_t>(pages[i]->entry(at[i])->child);
      // A link a seek would refuse is left to the seek, which raises its error.
      if (children[i] == 0 || children[i] >= page_count) pages[i] = nullptr;
      else cache.prefetch_slot(children[i], false);
    }
    for (size_t i = 0; i < n; ++i)
      if (pages[i] != nullptr) cache.prefetch_slot(children[i], true);
    for (size_t i = 0; i < n; ++i) {
      if (pages[i] == nullptr) continue;
      const tree_page_t* child = cache.peek_tree_page(this, trx, children[i]);
      const bool usable =
          child != nullptr && child->level() == level - 1 && child->count() > 0 && child->lead_keys() != nullptr;
      pages[i] = usable ? child : nullptr;
    }
  }
  // On the leaf, the first entry not below the key (as a seek's last_below and one step);
  // a key above the leaf's last entry would step on to the next leaf: left to the seek.
  for (size_t i = 0; i < n; ++i)
    if (pages[i] != nullptr) pages[i]->prefetch_lead(keys[i]);
  for (size_t i = 0; i < n; ++i) {
    if (pages[i] == nullptr) continue;
    at[i] = pages[i]->lead_position(keys[i]);
    if (at[i] < 0) pages[i] = nullptr;
    else __builtin_prefetch(pages[i]->entries_address(at[i]));
  }
  for (size_t i = 0; i < n; ++i)
    if (pages[i] != nullptr) __builtin_prefetch(pages[i]->entry(at[i]));
  for (size_t i = 0; i < n; ++i)
    if (pages[i] != nullptr) __builtin_prefetch(pages[i]->entry(at[i])->buffer);
  for (size_t i = 0; i < n; ++i) {
    if (pages[i] == nullptr) continue;
    prefetch_text(*layout_, *pages[i]->entry(at[i]));
    tree_page_t* leaf = cache.pin_if_cached(this, trx, pages[i]->page_number());
    if (leaf == pages[i]) {
      hits[i] = {leaf, at[i]};
    } else if (leaf != nullptr) {
      unpin(trx, leaf);
    }
  }
}

void ABTreeEntry::release_hits(server_trx* trx, std::span<tree_hit_t> hits) {
  for (tree_hit_t& hit : hits) {
    if (hit.leaf != nullptr) unpin(trx, hit.leaf);
    hit = tree_hit_t{};
  }
}

void ABTreeEntry::release_path(server_trx* trx, tree_path_t** path) {
  mutex_hold_t hold(&lock_);
  if (path == nullptr || *path == nullptr) return;
  clear_levels(trx, *path, 0, kMaxTreeDepth - 1);
  delete *path;
  *path = nullptr;
}

int32_t ABTreeEntry::depth(server_trx* trx) {
  mutex_hold_t hold(&lock_);
  const uint32_t root = visible_root(trx);
  if (root == 0) return 0;
  tree_page_t* top = pin_page(trx, root);
  const int32_t result = top->level() + 1;
  unpin(trx, top);
  return result;
}

// --- changes -------------------------------------------------------------------------------

void ABTreeEntry::drop_subtree(server_trx* trx, uint32_t page, int32_t level) {
  tree_page_t* node = pin_page(trx, page);
  if (node->level() != level) {
    unpin(trx, node);
    raise_error("bad tree page (link)");
  }
  if (level > 0) {
    try {
      for (int32_t i = 0; i < node->count(); ++i) {
        const uint32_t child = static_cast<uint32_t>(node->entry(i)->child);
        if (child == 0 || child >= store_->page_count()) raise_error("bad tree page (child)");
        drop_subtree(trx, child, level - 1);
      }
    } catch (...) {
      unpin(trx, node);
      throw;
    }
  }
  uint32_t number = page;
  page_buffers(*store_).delete_page(&number, trx);  // takes over this pin
}

bool ABTreeEntry::drop(server_trx* trx) {
  mutex_hold_t hold(&lock_);
  const uint32_t root = visible_root(trx);
  if (root == 0) return false;
  tree_page_t* top = pin_page(trx, root);
  try {
    tree_page_t* copy = page_buffers(*store_).modrel_tree_page(root, trx);
    if (copy == nullptr) {
      unpin(trx, top);
      return false;
    }
    if (copy->level() > 0) {
      for (int32_t i = 0; i < copy->count(); ++i) {
        const uint32_t child = static_cast<uint32_t>(copy->entry(i)->child);
        drop_subtree(trx, child, copy->level() - 1);
      }
    }
    copy->reset(nullptr, true);
  } catch (...) {
    unpin(trx, top);
    throw;
  }
  unpin(trx, top);
  return true;
}

void ABTreeEntry::delete_pages(server_trx* trx, uint32_t root) {
  mutex_hold_t hold(&lock_);
  if (root == 0) return;
  tree_page_t* top = pin_page(trx, root);
  const int32_t level = top->level();
  unpin(trx, top);
  drop_subtree(trx, root, level);
}

int ABTreeEntry::refuse_change(server_trx* trx, const row_t& key) {
  mutex_hold_t hold(&lock_);
  if (visible_root(trx) == 0) return -1;
  // The leaf for the key is found as a change would find it; no copy of it is taken, and
  // the page-level step, which this system does not provide, is not reached.
  tree_path_t path;
  try {
    seek_locked(trx, key, &path);
  } catch (...) {
    clear_levels(trx, &path, 0, kMaxTreeDepth - 1);
    throw;
  }
  clear_levels(trx, &path, 0, kMaxTreeDepth - 1);
  return -1;
}

int ABTreeEntry::insert(server_trx* trx, const row_t& row, void*) { return refuse_change(trx, row); }

int ABTreeEntry::update(server_trx* trx, const row_t& row, int, void*) { return refuse_change(trx, row); }

int ABTreeEntry::remove(server_trx* trx, const row_t& key, void*) { return refuse_change(trx, key); }

// --- SABTreeEntry and the storage's trees --------------------------------------------------

namespace {

root_desc_t* section_root(storage* store, const char16_t* section) {
  registry_entry_t* entry = store != nullptr ? store->find_section(section) : nullptr;
  if (entry == nullptr) raise_error("NO SECT");
  return &entry->root;
}

}  // namespace

SABTreeEntry::SABTreeEntry(server_trx* trx, storage* store, const char16_t* section, int32_t column_count,
                           const int32_t* codes, int32_t mode)
    : ABTreeEntry(trx, store, section_root(store, section), column_count, codes, mode) {
  name_ = section;
}

namespace {

// The tree registered for the root's visible page, or null; under the storage lock. A root
// that another description opened with other columns is damage: its rows would be read with
// the wrong layout.
ABTreeEntry* registered_tree(storage& store, server_trx* trx, root_desc_t& root, int32_t column_count,
                             const int32_t* codes) {
  const uint32_t visible = storage::visible_root(root, trx);
  ABTreeEntry* tree = visible != 0 ? store.find_tree(visible) : nullptr;
  if (tree != nullptr && !tree->layout().has_columns(column_count, codes)) raise_error("bad tree root (shared)");
  return tree;
}

}  // namespace

ABTreeEntry* open_tree(storage& store, server_trx* trx, root_desc_t* root, int32_t column_count,
                       const int32_t* codes, int32_t mode) {
  if (root == nullptr) raise_error("no tree root");
  // Finding the registered tree and making a new one are one step under the storage lock:
  // threads opening one tree at once all get the same tree.
  platform::CriticalSectionLock hold(store.lock());
  if (ABTreeEntry* tree = registered_tree(store, trx, *root, column_count, codes)) return tree;
  // Registered with the storage by its constructor, which owns it from then on.
  auto tree = std::make_unique<ABTreeEntry>(trx, &store, root, column_count, codes, mode);
  return tree.release();
}

ABTreeEntry* open_section_tree(storage& store, server_trx* trx, const char16_t* section, int32_t column_count,
                               const int32_t* codes, int32_t mode) {
  platform::CriticalSectionLock hold(store.lock());
  root_desc_t* root = section_root(&store, section);
  if (ABTreeEntry* tree = registered_tree(store, trx, *root, column_count, codes)) return tree;
  auto tree = std::make_unique<SABTreeEntry>(trx, &store, section, column_count, codes, mode);
  return tree.release();
}

void drop_tree(storage& store, server_trx* trx, ABTreeEntry* tree) {
  if (tree == nullptr) return;
  // The tree's lock comes before the storage's: the storage lock is taken by each step
  // below, never held across a step that takes the tree's.
  store.make_writable();
  root_desc_t* root = tree->root_desc();
  const uint32_t committed = root->committed_root;
  const uint32_t private_root = root->private_root;
  if (private_root != 0 && private_root != committed) tree->delete_pages(trx, private_root);
  tree->delete_pages(trx, committed);
  const uint32_t registered = tree->registered_root();
  const aggr_t* layout = &tree->layout();
  if (registered != 0 && store.find_tree(registered) == tree) store.unregister_tree(registered, tree);
  delete tree;
  if (registered != 0 && store.find_aggr(registered) == layout) unregister_layout(store, registered, layout);
  root->committed_root = 0;
  root->private_root = 0;
  for (const registry_entry_t* entry : store.sections()) {
    if (&entry->root == root) {
      // The record goes with its section: no transaction may keep it in its list.
      if (root->owner != nullptr) root->owner->remove_record(root);
      store.remove_section(const_cast<registry_entry_t*>(entry));
      break;
    }
  }
}

void close_tree(storage& store, ABTreeEntry* tree) {
  if (tree == nullptr) return;
  {
    platform::CriticalSectionLock hold(store.lock());
    const uint32_t root = tree->registered_root();
    if (root != 0) store.unregister_tree(root, tree);
  }
  delete tree;
}

}  // namespace qzd
