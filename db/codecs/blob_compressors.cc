/*
 * Codes columns of byte blobs and rasters: values up to the inline limit lie in the column's bit
 * stream, larger ones in chains of data pages that the stream only refers to. Counting a row does
 * more than add up sizes: a large value not yet in pages is written to them at that moment, so
 * encode finds its page numbers ready. Values that follow each other in row order may share a data
 * page, so storing, releasing and moving a value look at its paged neighbours. memo_ carries the
 * last page of the previous paged value through counting, writing and reading, and each pass
 * starts it at -1. decode leaves the statistics invalid, and the next operation counts them again
 * from the rows.
 */
#include "db/codecs/blob_compressors.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/tree/blob_stream.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/tree/record_layout.h"
#include "db/file/storage.h"

namespace qzd {

namespace {

[[noreturn]] void blob_corrupt() { raise_error("blob: corrupt value"); }

// The bytes of two spans as one sequence.
class byte_source_t {
 public:
  // Only views are held: both spans must stay valid until the last copy.
  byte_source_t(std::span<const uint8_t> first, std::span<const uint8_t> second) : first_(first), second_(second) {}
  size_t size() const { return first_.size() + second_.size(); }
  // Copies the next n bytes.
  void copy(uint8_t* destination, size_t n) {
    // The loop ends only when n bytes have been copied, so n must not exceed what is left. With
    // spans of 5 and 3 bytes, a first copy of 6 takes 5 from the first span and 1 from the second.
    while (n > 0) {
      const std::span<const uint8_t> part = at_ < first_.size() ? first_.subspan(at_) : second_.subspan(at_ - first_.size());
      const size_t take = std::min(n, part.size());
      std::memcpy(destination, part.data(), take);
      destination += take;
      n -= take;
      at_ += take;
    }
  }

 private:
  std::span<const uint8_t> first_, second_;
  size_t at_ = 0;
};

// A data-page image: reads an existing page or starts a fresh one.
class page_image_t {
 public:
  explicit page_image_t(storage& store) : store_(store), image_(static_cast<size_t>(store.page_size())) {}
  void fresh(uint32_t page) {
    page_ = page;
    // The buffer is reused from page to page; clearing it keeps bytes of the page before out of
    // the new one.
    std::fill(image_.begin(), image_.end(), 0);
  }
  void load(uint32_t page) {
    page_ = page;
    if (!read_data_page(store_, page, image_.data())) raise_error("blob reading failed");
  }
  uint8_t* payload() { return image_.data() + kPageHeaderSize; }
  uint32_t next() const { return read_host_header(image_.data()).next; }
  // Writes the page as a full data page linking to `next`.
  void store(uint32_t next) {
    // The header is read, changed and written back, so fields not set here keep their values. The
    // page is marked as fully used however few bytes the value puts in it.
    page_header_t header = read_host_header(image_.data());
    header.kind_word = 0;
    header.used = static_cast<uint32_t>(store_.payload_size());
    header.next = next;
    write_host_header(image_.data(), header);
    if (!write_data_page(store_, page_, image_.data())) raise_error("blob: can not write data page");
  }
  uint32_t page() const { return page_; }

 private:
  storage& store_;
  std::vector<uint8_t> image_;
  uint32_t page_ = 0;
};

}  // namespace

// Writes both spans as one run of bytes from begin_offset in begin_page (0 for a new page) on
// through new pages. Given a tail page, the run ends at that page's start as soon as the rest fits
// in tail_limit bytes. With a payload of 100, 150 bytes from offset 70 are split into 30, 100 and
// 20, and end_offset is 20.
chain_place_t write_value_chain(storage& store, uint32_t begin_page, int32_t begin_offset,
                                std::span<const uint8_t> first, std::span<const uint8_t> second,
                                uint32_t tail_page, int32_t tail_limit) {
  const int32_t payload = store.payload_size();
  byte_source_t source(first, second);
  size_t remaining = source.size();
  page_image_t image(store);
  // An existing page may hold a neighbour's bytes, so it is loaded and only the value's own range
  // is overwritten.
  if (begin_page != 0)
    image.load(begin_page);
  else
    image.fresh(new_data_page(store));
  chain_place_t place;
  place.first_page = image.page();
  place.start_offset = begin_offset;
  int32_t offset = begin_offset;
  for (;;) {
    const size_t take = std::min(remaining, static_cast<size_t>(payload - offset));
    source.copy(image.payload() + offset, take);
    offset += static_cast<int32_t>(take);
    remaining -= take;
    if (remaining == 0) {
      // The page keeps its link: a value that ends here does not read past it.
      image.store(image.next());
      place.last_page = image.page();
      // A value that fills its last page exactly gets end offset 0, which store_value takes as no
      // room left to share.
      place.end_offset = offset % payload;
      return place;
    }
    const bool to_tail = tail_page != 0 && remaining <= static_cast<size_t>(tail_limit);
    // The next page is chosen before the current one is stored, because its number goes into the
    // current page's link.
    const uint32_t next = to_tail ? tail_page : new_data_page(store);
    image.store(next);
    if (to_tail) {
      // The tail page already holds another value from tail_limit on; loading it first keeps those
      // bytes and its link.
      image.load(tail_page);
      source.copy(image.payload(), remaining);
      image.store(image.next());
      place.last_page = tail_page;
      place.end_offset = static_cast<int32_t>(remaining);
      return place;
    }
    image.fresh(next);
    offset = 0;
  }
}

// --- baseBlobCompressor -------------------------------------------------------------------

int32_t coded_page_size(const coder_context_t* context) {
  // The context's own page size wins over the storage's; a null context is allowed and gives the
  // default.
  if (context && context->page_size > 0) return context->page_size;
  if (context && context->store) return context->store->page_size();
  return kDefaultPageSize;
}

int32_t baseBlobCompressor::page_size() const { return coded_page_size(context_); }

void baseBlobCompressor::reset() {
  maskedCompressor::reset();
  size_.reset();
  first_.reset();
  last_.reset();
  start_.reset();
  // Valid page numbers are positive, so -1 matches no first page and the first paged value is
  // counted in full.
  memo_ = -1;
  inline_bits_ = 0;
  paged_values_ = 0;
  hint_ = 0;
  saved_stored_ = nullptr;
}

int32_t baseBlobCompressor::recompute_size() {
  reset();
  presence_.for_each_considered([&](page_row_t& row) { add_value(row); });
  return size_bits_;
}

int32_t baseBlobCompressor::add_value(const page_row_t& row) {
  // Stale statistics are rebuilt without this row; otherwise it would be counted once there and
  // again below.
  prepare_statistics(&row);
  count_value(row, false, false);
  return size_bits_ = section_size();
}

int32_t baseBlobCompressor::add_value_saved(const page_row_t& row) {
  prepare_statistics(&row);
  value_head_t& h = head_of(row);
  // Taken before counting, since count_value may itself move the value into pages. Only then is
  // the handle remembered, so that undoing the addition frees the pages it took and no others.
  const bool was_in_pages = presence_.is_present(row) && h.in_pages;
  count_value(row, false, true);
  saved_stored_ = presence_.is_present(row) && !was_in_pages && h.in_pages ? &h : nullptr;
  return size_bits_ = section_size();
}

int32_t baseBlobCompressor::add_value_inserted(const page_row_t& row) {
  prepare_statistics(&row);
  count_value(row, true, false);
  // A new row in the middle changes which value precedes its successor, and with it whether that
  // successor's first page is counted. The page references are therefore counted again over all
  // rows.
  recount_pages(nullptr);
  return size_bits_ = section_size();
}

int32_t baseBlobCompressor::remove_value(const page_row_t& row, bool restore) {
  // A rebuild here includes the row, so that taking it away below leaves correct counts.
  prepare_statistics(nullptr);
  const bool present = presence_.is_present(row);
  uncount_value(row, restore);
  // Undoing the addition that placed the value in pages gives those pages back.
  value_head_t& h = head_of(row);
  if (restore && present && &h == saved_stored_) release_value_pages(h, position_of(row));
  // The memory of a stored value serves one removal only; a later one must not release the pages
  // again.
  saved_stored_ = nullptr;
  // The row may still be among the page's entries, so it is skipped by address.
  recount_pages(&row);
  return size_bits_ = section_size();
}

int32_t baseBlobCompressor::remove_value_estimate(const page_row_t& row) {
  prepare_statistics(nullptr);
  const bool present = presence_.is_present(row);
  uncount_value(row, false);
  value_head_t& h = head_of(row);
  // Unlike remove_value, this gives back the pages of a paged value whichever addition stored
  // them.
  if (present && h.in_pages && is_paged(h)) release_value_pages(h, position_of(row));
  recount_pages(&row);
  return size_bits_ = section_size();
}

// Counts the page references from nothing, in page order, because each first page is compared with
// the last page of the paged value before it.
void baseBlobCompressor::recount_pages(const page_row_t* skip) {
  start_.reset();
  first_.reset();
  last_.reset();
  memo_ = -1;
  paged_values_ = 0;
  for_each_present([&](page_row_t& row) {
    if (&row == skip) return;
    const value_head_t& h = head_of(row);
    if (is_paged(h)) count_pages(h);
  });
}

value_head_t* baseBlobCompressor::value_handle(const page_row_t& row) const {
  void* p = nullptr;
  // Null stands for no value: there is no context or layout, or the layout yields no slot for this
  // row and column. A raster handle that holds nothing is treated the same way below.
  if (context_ == nullptr || context_->layout == nullptr || !context_->layout->value_ptr(row, column_, &p)) return nullptr;
  if (context_->layout->column_type(column_) == 10 &&
      !stdBitCompressor::raster_holds_value(*static_cast<const raster_handle_t*>(p)))
    return nullptr;
  return static_cast<value_head_t*>(p);
}

// Points the values that start in the shared page, from row `from` on, at its copy. With shared
// page 5 and copy 9, a value on pages 5 to 5 becomes 9 to 9 and one on 5 to 6 becomes 9 to 6.
void baseBlobCompressor::move_to_clone(int32_t from, uint32_t shared, uint32_t copy) {
  for (int32_t i = std::max(from, context_->first_key_entry()); i < context_->entry_count; ++i) {
    const page_row_t& row = *context_->entries[i];
    if (!presence_.is_present(row)) continue;
    value_head_t& h = head_of(row);
    if (!h.in_pages) continue;
    // Values share pages only with their direct paged neighbours, so the first one starting
    // elsewhere ends the run.
    if (static_cast<uint32_t>(h.first_page) != shared) break;
    h.first_page = static_cast<int32_t>(copy);
    if (static_cast<uint32_t>(h.last_page) == shared) h.last_page = static_cast<int32_t>(copy);
  }
}

// When the last paged value before split_row and the first one from it on meet in one data page,
// the later side gets its own copy of that page. Afterwards the two sides can be changed or
// released independently at this boundary.
void baseBlobCompressor::refresh_size(int32_t split_row) {
  if (context_ == nullptr || context_->store == nullptr) return;
  const value_head_t* a = previous_paged_value(split_row);
  const value_head_t* b = next_paged_value(split_row, true);
  if (a == nullptr || b == nullptr || a->last_page != b->first_page) return;
  // Kept in a local because move_to_clone rewrites b's first_page.
  const auto shared = static_cast<uint32_t>(b->first_page);
  move_to_clone(split_row, shared, clone_page(shared));
  // The page references changed: they are counted again when next needed.
  size_valid_ = 0;
}

// Frees the pages of a value, except those where a neighbour still has bytes, and returns how many
// were freed. The handle keeps its size and data pointer but no longer refers to pages.
int32_t baseBlobCompressor::release_value_pages(value_head_t& head, int32_t position) {
  storage* store = context_ ? context_->store : nullptr;
  if (store == nullptr || !head.in_pages) return 0;
  const int64_t payload = payload_size();
  if (head.size < 0 || head.start_offset < 0 || head.start_offset >= payload) raise_error("blob reading failed");
  // The chain from the first page to the last: no more pages than the value spans.
  const int64_t span = (head.start_offset + static_cast<int64_t>(head.size) + payload - 1) / payload;
  // The whole chain is collected before anything is deleted, so a broken chain raises an error
  // with all pages still in place.
  std::vector<uint32_t> pages;
  std::vector<uint8_t> image(static_cast<size_t>(store->page_size()));
  auto page = static_cast<uint32_t>(head.first_page);
  for (int64_t i = 0;; ++i) {
    // The span bounds the walk even if the links form a loop: start 70 and size 150 with a payload
    // of 100 allow (70 + 150 + 99) / 100 = 3 pages.
    if (page == 0 || i >= span) raise_error("blob reading failed");
    pages.push_back(page);
    // The last page's link is not followed; it may lead on to pages of a later value.
    if (page == static_cast<uint32_t>(head.last_page)) break;
    if (!read_data_page(*store, page, image.data())) raise_error("blob reading failed");
    page = read_host_header(image.data()).next;
  }
  // A row that is not on the page has position -1 and no neighbours, so its whole chain is freed.
  const value_head_t* a = position >= 0 ? previous_paged_value(position) : nullptr;
  const value_head_t* b = position >= 0 ? next_paged_value(position, false) : nullptr;
  int32_t freed = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Only the first page can be shared with the value before and only the last with the value
    // after. For a value on a single page both tests apply to that page.
    const bool shared_before = i == 0 && a && static_cast<uint32_t>(a->last_page) == pages[i];
    const bool shared_after = i + 1 == pages.size() && b && static_cast<uint32_t>(b->first_page) == pages[i];
    if (shared_before || shared_after) continue;
    delete_data_page(*store, pages[i]);
    ++freed;
  }
  head.in_pages = 0;
  head.first_page = head.last_page = 0;
  head.start_offset = head.end_offset = 0;
  return freed;
}

// The search starts just after the row found last, so rows asked for in page order are found at
// the first try. With 4 entries and hint_ 3 the order is 3, 0, 1, 2. An empty page skips the loop,
// and with it the division by n.
int32_t baseBlobCompressor::position_of(const page_row_t& row) {
  const int32_t n = context_->entry_count;
  page_row_t** const entries = context_->entries;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = (hint_ + k) % n;
    if (entries[i] == &row) {
      hint_ = i + 1 < n ? i + 1 : 0;
      return i;
    }
  }
  return -1;
}

value_head_t* baseBlobCompressor::previous_paged_value(int32_t position) const {
  const int32_t first = context_->first_key_entry();
  // A position beyond the last entry is cut back to the entry count; absent and inline values are
  // passed over.
  for (int32_t i = std::min(position, context_->entry_count) - 1; i >= first; --i) {
    const page_row_t& row = *context_->entries[i];
    if (!presence_.is_present(row)) continue;
    value_head_t& h = head_of(row);
    if (h.in_pages) return &h;
  }
  return nullptr;
}

// With `include` the row at `position` may itself be the result; without it the search starts one
// row later.
value_head_t* baseBlobCompressor::next_paged_value(int32_t position, bool include) const {
  for (int32_t i = std::max(include ? position : position + 1, context_->first_key_entry());
       i < context_->entry_count; ++i) {
    const page_row_t& row = *context_->entries[i];
    if (!presence_.is_present(row)) continue;
    value_head_t& h = head_of(row);
    if (h.in_pages) return &h;
  }
  return nullptr;
}

// Copies the page image with its link, so a value that runs on from this page reaches the same
// following pages through the copy. The caller must redirect the handles.
uint32_t baseBlobCompressor::clone_page(uint32_t page) {
  storage& store = *context_->store;
  std::vector<uint8_t> bytes(static_cast<size_t>(store.page_size()));
  if (!read_data_page(store, page, bytes.data())) raise_error("blob reading failed");
  const uint32_t copy = new_data_page(store);
  if (!write_data_page(store, copy, bytes.data())) raise_error("blob: can not write data page");
  return copy;
}

void baseBlobCompressor::store_value(value_head_t& head, int32_t position, std::span<const uint8_t> first,
                                     std::span<const uint8_t> second) {
  storage* store = context_ ? context_->store : nullptr;
  if (store == nullptr) raise_error("blob: no storage for data pages");
  // The payload used here is the coder's, while write_value_chain uses the storage's; offsets
  // agree only if both have the same page size.
  if (store->page_size() != page_size()) raise_error("blob: page size differs from the storage's");
  const int32_t payload = payload_size();
  const int64_t size = static_cast<int64_t>(first.size() + second.size());

  // A neighbour counts only when it leaves room in its page: one that ends at the end of
  // its last page, or starts at the start of its first, shares no page with the value.
  // A row that is not one of the page's entries has no neighbours.
  const value_head_t* a = position >= 0 ? previous_paged_value(position) : nullptr;
  const value_head_t* b = position >= 0 ? next_paged_value(position, false) : nullptr;
  if (a && a->end_offset == 0) a = nullptr;
  if (b && b->start_offset == 0) b = nullptr;

  chain_place_t place;
  if (a && b && a->last_page == b->first_page) {
    const auto shared = static_cast<uint32_t>(a->last_page);
    // With a ending at 40 and b starting at 90, a value of 50 bytes still fits exactly.
    if (b->start_offset - a->end_offset >= size) {
      place = write_value_chain(*store, shared, a->end_offset, first, second);
    } else {
      // The value does not fit between its neighbours: the values from b on that start
      // in the shared page move to a copy of it, and the value runs from a's end through
      // new pages, ending in the copy when its last bytes fit before b's start.
      const uint32_t copy = clone_page(shared);
      move_to_clone(position + 1, shared, copy);
      // Writing may run over b's old bytes in the shared page, which is why the copy was made and
      // the handles moved first.
      place = write_value_chain(*store, shared, a->end_offset, first, second, copy, b->start_offset);
    }
  } else if (a) {
    // The value continues right behind a. If b exists as well, it starts in another page and is
    // left alone.
    place = write_value_chain(*store, static_cast<uint32_t>(a->last_page), a->end_offset, first, second);
  } else if (b) {
    // Before b: its first page from b's start backwards, then new pages in front.
    if (size <= b->start_offset) {
      // The value ends exactly where b starts: 30 bytes before a start of 90 go to offset 60.
      place = write_value_chain(*store, static_cast<uint32_t>(b->first_page),
                                b->start_offset - static_cast<int32_t>(size), first, second);
    } else {
      // The start is chosen so that the last byte lands just before b. With a payload of 100, b at
      // 20 and 150 bytes, -130 % 100 is -30, which becomes 70; the pieces are 30, 100 and 20
      // bytes. The second remainder brings a result of exactly 100 back to 0.
      const int64_t start = ((b->start_offset - size) % payload + payload) % payload;
      place = write_value_chain(*store, 0, static_cast<int32_t>(start), first, second,
                                static_cast<uint32_t>(b->first_page), b->start_offset);
    }
  } else {
    place = write_value_chain(*store, 0, 0, first, second);
  }
  // The handle is filled in after the chain has been written, so a failed write does not leave it
  // marked as stored.
  head.first_page = static_cast<int32_t>(place.first_page);
  head.last_page = static_cast<int32_t>(place.last_page);
  head.start_offset = place.start_offset;
  head.end_offset = place.end_offset;
  head.size = static_cast<int32_t>(size);
  head.in_pages = 1;
}

// Counts exactly the fields that write_pages will write, so the conditions in both must stay the
// same. Values on pages 7 to 7, 7 to 8 and 8 to 8 count three starts, one first page (7) and one
// last page (8).
void baseBlobCompressor::count_pages(const value_head_t& head) {
  start_.add_value(head.start_offset);
  if (head.first_page != memo_) first_.add_value(head.first_page);
  if (head.last_page != head.first_page) last_.add_value(head.last_page);
  memo_ = head.last_page;
  ++paged_values_;
}

// Each page number is preceded by a bit that is 1 when the number can be left out: the first page
// equals the previous value's last, or the last page equals the first.
void baseBlobCompressor::write_pages(bit_writer_t& w, const value_head_t& head) {
  start_.write_value(w, head.start_offset);
  if (head.first_page == memo_) {
    w.put_one();
  } else {
    w.put_zero();
    first_.write_value(w, head.first_page);
  }
  if (head.last_page == head.first_page) {
    w.put_one();
  } else {
    w.put_zero();
    last_.write_value(w, head.last_page);
  }
  memo_ = head.last_page;
}

// The size must already be in the handle, since the end offset is derived from it: size 150 and
// start 70 with a payload of 100 end at 20.
void baseBlobCompressor::read_pages(bit_reader_t& r, value_head_t& head) {
  const int32_t payload = payload_size();
  head.in_pages = 1;
  head.data = nullptr;
  head.owned = 0;
  head.start_offset = start_.read_value(r);
  if (head.start_offset < 0 || head.start_offset >= payload) blob_corrupt();
  head.end_offset = static_cast<int32_t>((static_cast<int64_t>(head.size) + head.start_offset) % payload);
  head.first_page = r.get_bit() ? memo_ : first_.read_value(r);
  head.last_page = r.get_bit() ? head.first_page : last_.read_value(r);
  // This also rejects a first value that claims to start in the previous value's last page,
  // because memo_ is still -1 then.
  if (head.first_page <= 0 || head.last_page <= 0) blob_corrupt();
  // A value that cannot lie in the file is damage: its size is never reported.
  storage* store = context_ != nullptr ? context_->store : nullptr;
  if (store != nullptr && store->is_read_only() &&
      (!chain_extent_ok(*store, head) || static_cast<uint32_t>(head.last_page) >= store->page_count()))
    raise_error("blob: value beyond the file");
  memo_ = head.last_page;
}

// Copies the bytes into the context's arena with a zero byte behind them. An empty value still
// gets a one-byte block, so its data pointer is not null.
uint8_t* baseBlobCompressor::read_inline(bit_reader_t& r, int32_t size) {
  // Only bytes the stream holds are allocated for.
  if (8 * static_cast<uint64_t>(size) > r.bits_left()) blob_corrupt();
  if (context_->arena == nullptr) raise_error("blob: no arena for values");
  // Every byte of the block is written here: it is not zero-filled first.
  auto* p = static_cast<uint8_t*>(context_->arena->alloc_unfilled(static_cast<size_t>(size) + 1));
  if (p == nullptr) raise_error("out of memory");
  r.get_bytes(p, static_cast<size_t>(size));
  p[size] = 0;
  return p;
}

// --- stdBlobCompressor --------------------------------------------------------------------

namespace {

// Counts a field value: out of order as an escape, or in order (keeping a copy first).
void count_field(baseIntCompressorImpl<baseIntData>& f, int32_t v, bool inserted, bool saved) {
  if (inserted)
    f.add_escape(v);
  else if (saved)
    f.add_value_saved(v);
  else
    f.add_value(v);
}

// Restoring goes back to the copy that add_value_saved kept, so it fits only the undoing of such
// an addition.
void uncount_field(baseIntCompressorImpl<baseIntData>& f, bool restore) {
  if (restore)
    f.restore_saved();
  else
    f.remove_estimate();
}

}  // namespace

void stdBlobCompressor::reset() {
  baseBlobCompressor::reset();
  // Set last, because section_size reads the counters just cleared.
  size_bits_ = section_size();
}

int32_t stdBlobCompressor::section_size() const {
  // When no values follow, encode stops after the mask, so the field, page and inline parts are
  // left out.
  return 8 + mask_bits() +
         (values_follow() ? size_.size_bits() + page_bits() + inline_bits_ : 0);
}

void stdBlobCompressor::count_value(const page_row_t& row, bool inserted, bool saved) {
  if (!count_presence(row)) return;
  auto& h = static_cast<blob_handle_t&>(head_of(row));
  if (h.size < 0) raise_error("blob: corrupt value");
  if (is_paged(h)) {
    // A large value goes into pages here, before count_pages needs its page numbers and start
    // offset.
    if (!h.in_pages) {
      if (!h.data) raise_error("blob: value has no bytes");
      store_value(h, position_of(row), {h.data, static_cast<size_t>(h.size)}, {});
    }
    count_field(size_, h.size, inserted, saved);
    // Values out of order have their page references counted again by the caller.
    if (!inserted) count_pages(h);
  } else {
    // A null data pointer is accepted for an empty value only.
    if (!h.data && h.size > 0) raise_error("blob: value has no bytes");
    count_field(size_, h.size, inserted, saved);
    inline_bits_ += 8 * h.size;
  }
}

void stdBlobCompressor::uncount_value(const page_row_t& row, bool restore) {
  const bool present = presence_.is_present(row);
  presence_.remove(present);
  if (!present) return;
  const value_head_t& h = head_of(row);
  uncount_field(size_, restore);
  // Page references are not taken back here; the callers count them again from the remaining rows.
  if (!is_paged(h)) inline_bits_ -= 8 * h.size;
}

void stdBlobCompressor::encode(bit_writer_t& w) {
  // The mask and the field headers are written from the statistics, so these must be valid before
  // the first bit goes out.
  prepare_statistics(nullptr);
  if (!write_mask(w)) return;
  size_.write_header(w);
  start_.write_header(w);
  first_.write_header(w);
  last_.write_header(w);
  // Counting left memo_ at the last value's page; writing starts over as the reader will.
  memo_ = -1;
  const int32_t limit = inline_limit();
  for_each_present([&](page_row_t& row) {
    const auto& h = static_cast<const blob_handle_t&>(head_of(row));
    size_.write_value(w, h.size);
    if (h.size > limit) {
      if (!h.in_pages) raise_error("blob: value not in pages");
      write_pages(w, h);
    } else {
      if (!h.data && h.size > 0) raise_error("blob: value has no bytes");
      w.put_bytes(h.data, static_cast<size_t>(h.size));
    }
  });
}

void stdBlobCompressor::decode(bit_reader_t& r) {
  // The statistics are counted from the rows read when an operation needs them.
  size_valid_ = 0;
  if (!read_mask(r)) return;
  size_.read_header(r);
  start_.read_header(r);
  first_.read_header(r);
  last_.read_header(r);
  memo_ = -1;
  // The limit is not written in the section. Reader and writer must arrive at the same one, or
  // inline bytes would be read as page references.
  const int32_t limit = inline_limit();
  for_each_value([&](page_row_t& row) {
    auto& h = static_cast<blob_handle_t&>(head_of(row));
    // The old contents are released before the handle is overwritten, since the pointer to them is
    // lost afterwards.
    h.release();
    h = blob_handle_t{};
    h.first_page = h.last_page = -1;
    h.size = size_.read_value(r);
    if (h.size < 0) blob_corrupt();
    if (h.size <= limit)
      h.data = read_inline(r, h.size);
    else
      read_pages(r, h);
  });
}

// --- stdRasterCompressor ------------------------------------------------------------------

stdRasterCompressor::stdRasterCompressor() {
  // has_mask_ covers only rows that hold a raster, so absent rows take no bit in the second mask.
  has_mask_.set_filter(&presence_);
  presence_.set_raster_nulls(true);
}

int32_t stdRasterCompressor::set_column(int32_t column) {
  // The base class forwards the column to presence_ only; has_mask_ has to follow it here, as it
  // does for the context.
  has_mask_.set_column(column);
  return baseBlobCompressor::set_column(column);
}

void stdRasterCompressor::set_context(coder_context_t* context) {
  has_mask_.set_context(context);
  baseBlobCompressor::set_context(context);
}

void stdRasterCompressor::reset() {
  baseBlobCompressor::reset();
  // Values are written with presence kept in the rows' filled counts: a presence mask
  // of kind 2 would take values without mask bytes for absent ones.
  presence_.morph(1);
  has_mask_.reset();
  // Here -1 means not known yet; the first value counted supplies it.
  colour_model_ = -1;
  for (auto& f : fields_) f.reset();
  size_bits_ = section_size();
}

int32_t stdRasterCompressor::section_size() const {
  if (!values_follow()) return 8 + mask_bits();
  // After reset the size of has_mask_ is 0, yet encode writes its kind and one 0 bit even without
  // values: 8 + 1 = 9 bits.
  const int32_t vector = has_mask_.value_count() == 0 ? has_mask_.header_bits() + 1 : has_mask_.size_bits();
  int32_t bits = 8 + mask_bits() + vector + (stores_colour_model() ? 8 : 0) + page_bits() + inline_bits_;
  for (const auto& f : fields_) bits += f.size_bits();
  return bits;
}

// A negative mask size means no coded mask and counts as 0 bytes, but a raw mask must have been
// coded before the raster is counted or written.
int32_t stdRasterCompressor::stored_mask_size(const raster_handle_t& h) {
  if (h.mask_size >= 0) return h.mask_size;
  if (h.raw_mask_size > 0) raise_error("raster: mask not coded");
  return 0;
}

void stdRasterCompressor::count_value(const page_row_t& row, bool inserted, bool saved) {
  if (!count_presence(row)) return;
  auto& h = static_cast<raster_handle_t&>(head_of(row));
  const int32_t mask = stored_mask_size(h);
  // The total must be samples plus mask, for example 1000 + 24 = 1024. The sum is formed in 64
  // bits so that it cannot overflow.
  if (h.sample_size < 0 || static_cast<int64_t>(h.sample_size) + mask != h.size)
    raise_error("raster: sizes do not agree");
  has_mask_.add(mask >= 1);
  // One value serves the whole section: it is written at most once, and decode gives it to each
  // raster read.
  if (colour_model_ == -1) colour_model_ = h.words[5];
  count_field(fields_[0], h.size, inserted, saved);
  count_field(fields_[1], h.sample_size, inserted, saved);
  for (int k = 2; k < kFields; ++k) count_field(fields_[k], h.words[kWordOfField[k]], inserted, saved);
  if (is_paged(h)) {
    if (!h.in_pages) {
      if (!h.data || (mask > 0 && !h.mask)) raise_error("blob: value has no bytes");
      // Samples and mask are stored as one run of bytes, samples first, which is the order of the
      // inline form too.
      store_value(h, position_of(row), {h.data, static_cast<size_t>(h.sample_size)},
                  {h.mask, static_cast<size_t>(mask)});
      // The bytes now live in pages; the handle keeps its in-memory copy.
    }
    // Values out of order have their page references counted again by the caller.
    if (!inserted) count_pages(h);
  } else {
    if ((!h.data && h.sample_size > 0) || (mask > 0 && !h.mask)) raise_error("blob: value has no bytes");
    inline_bits_ += 8 * h.size;
  }
}

void stdRasterCompressor::uncount_value(const page_row_t& row, bool restore) {
  const bool present = presence_.is_present(row);
  presence_.remove(present);
  if (!present) return;
  const auto& h = static_cast<const raster_handle_t&>(head_of(row));
  // has_mask_ counted this row only because it was present, so it is reached only past the check
  // above.
  has_mask_.remove(stored_mask_size(h) >= 1);
  for (auto& f : fields_) uncount_field(f, restore);
  if (!is_paged(h)) inline_bits_ -= 8 * h.size;
}

void stdRasterCompressor::encode(bit_writer_t& w) {
  prepare_statistics(nullptr);
  if (!write_mask(w)) return;
  // The second mask follows the presence mask directly, and its row bits cover present rasters
  // only.
  w.put_vluint7(static_cast<uint32_t>(has_mask_.kind()));
  has_mask_.encode(w);
  if (stores_colour_model()) w.put(static_cast<uint32_t>(colour_model_), 8);
  for (auto& f : fields_) f.write_header(w);
  start_.write_header(w);
  first_.write_header(w);
  last_.write_header(w);
  memo_ = -1;
  const int32_t limit = inline_limit();
  for_each_present([&](page_row_t& row) {
    const auto& h = static_cast<const raster_handle_t&>(head_of(row));
    const int32_t mask = stored_mask_size(h);
    fields_[0].write_value(w, h.size);
    fields_[1].write_value(w, h.sample_size);
    for (int k = 2; k < kFields; ++k) fields_[k].write_value(w, h.words[kWordOfField[k]]);
    if (h.size > limit) {
      if (!h.in_pages) raise_error("blob: value not in pages");
      write_pages(w, h);
    } else {
      if ((!h.data && h.sample_size > 0) || (mask > 0 && !h.mask)) raise_error("blob: value has no bytes");
      // Neither call aligns the stream, so the two parts form one run of h.size bytes that decode
      // reads in one go.
      w.put_bytes(h.data, static_cast<size_t>(h.sample_size));
      w.put_bytes(h.mask, static_cast<size_t>(mask));
    }
  });
}

void stdRasterCompressor::decode(bit_reader_t& r) {
  // The statistics are counted from the rows read when an operation needs them.
  size_valid_ = 0;
  const bool values = read_mask(r);
  if (presence_.kind() == 2) {
    // A presence mask of kind 2 marks absent values in their handles only (the rows keep
    // the column): such a handle is emptied, so that it holds no value and stays absent
    // when the page is written again.
    const uint32_t offset = context_->layout->slot_offset(column_);
    presence_.for_each_considered([&](page_row_t& row) {
      if (presence_.has_value(row)) return;
      auto& h = *row.slot<raster_handle_t>(offset);
      h.release();
      h = raster_handle_t{};
    });
  }
  // This return comes after the emptying above because an all-absent mask needs it as well.
  if (!values) return;
  // The rows holding values, taken before the mask-presence bits are read: with a
  // presence mask of kind 2 both record their bits in the same handle word.
  present_.clear();
  for_each_value([&](page_row_t& row) { present_.push_back(&row); });
  if (r.get_vluint7() != 2) raise_error("bad mask kind");
  has_mask_.decode(r);
  // Without a stored colour model, each raster of the section gets 1.
  colour_model_ = stores_colour_model() ? static_cast<int32_t>(r.get(8)) : 1;
  for (auto& f : fields_) f.read_header(r);
  start_.read_header(r);
  first_.read_header(r);
  last_.read_header(r);
  memo_ = -1;
  const int32_t limit = inline_limit();
  for (page_row_t* row : present_) {
    auto& h = static_cast<raster_handle_t&>(head_of(*row));
    h.release();
    // This also wipes the mark has_mask_ left in mask_size; the mask size is set again below from
    // the two sizes.
    h = raster_handle_t{};
    h.first_page = h.last_page = -1;
    h.size = fields_[0].read_value(r);
    h.sample_size = fields_[1].read_value(r);
    for (int k = 2; k < kFields; ++k) h.words[kWordOfField[k]] = fields_[k].read_value(r);
    h.words[5] = colour_model_;
    // The last test keeps the mask size from going negative and the mask pointer inside the block.
    if (h.size < 0 || h.sample_size < 0 || h.sample_size > h.size) blob_corrupt();
    h.mask_size = h.size - h.sample_size;
    h.raw_mask_size = 0;
    if (h.size <= limit) {
      h.data = read_inline(r, h.size);
      // The mask is not a block of its own but points into the one holding the samples: with 1000
      // sample bytes it starts at byte 1000.
      h.mask = h.data + h.sample_size;
    } else {
      read_pages(r, h);
      // A paged raster has neither samples nor mask in memory after reading; read_pages has
      // cleared the data pointer.
      h.mask = nullptr;
    }
  }
  // The row pointers are dropped here, as they are of use only while this page is being read.
  present_.clear();
}

}  // namespace qzd
