#include "db/catalog/select_cursor.h"

#include "core/engine_error.h"
#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "core/shape.h"
#include "db/base/engine_text.h"
#include "db/index/grid_index.h"
#include "db/catalog/request.h"
#include "db/tree/blob_stream.h"
#include "db/tree/btree.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"

namespace qzd {

namespace {

// Whether every byte is ASCII and none is NUL, looked at eight bytes at a time.
bool plain_ascii(std::string_view bytes) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // A high bit set, or a zero byte (the bit trick flags a zero byte and nothing else).
    if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0 || b >= 0x80) return false;
  }
  return true;
}

constexpr char16_t kObjectId[] = u"$OBJECTID$";

}  // namespace

select_cursor_t::select_cursor_t(Schema& schema, uint32_t trx, std::u16string_view table,
                                 const std::vector<std::u16string>& columns, const std::vector<int64_t>* ids)
    : schema_(schema) {
  transaction = trx;
  if (catalog_trx_t* t = schema.transaction(trx)) trx_ = &t->trx;
  open_columns(table, columns);
  if (ids) {
    by_ids_ = true;
    ids_ = *ids;
  }
}

select_cursor_t::select_cursor_t(Schema& schema, uint32_t trx, std::u16string_view table,
                                 const std::vector<std::u16string>& columns, const std::array<double, 4>& extent)
    : schema_(schema) {
  transaction = trx;
  if (catalog_trx_t* t = schema.transaction(trx)) trx_ = &t->trx;
  open_columns(table, columns);
  by_extent_ = true;
  for (int i = 0; i < 4; ++i) extent_[i] = extent[i];
  try {
    const int32_t index = table_->first_index_of_kind(kSpatialIndex);
    if (index >= 0) grid_ = table_->open_column_index(schema.main_storage(), trx_, index, kSpatialIndex);
    if (!grid_.grid) raise_error("select by extent without a spatial index");
  } catch (...) {
    release_paths();
    throw;
  }
}

void select_cursor_t::open_columns(std::u16string_view table, const std::vector<std::u16string>& columns) {
  const TableDef* def = schema_.find_table(table);
  if (!def) raise_error("select from unknown table");
  table_ = def;
  storage& store = schema_.main_storage();
  try {
    auto open_column = [&](int32_t position, column_t& c) { c.tree = def->open_column_tree(store, trx_, position); };
    bool any_tree = false;
    for (const std::u16string& name : columns) {
      column_t c;
      if (name != kObjectId) {
        int32_t position = 0;
        const column_def_t* col = def->column_by_name(name, &position);
        if (!col) raise_error("incorrect field name in select");
        c.type = col->type;
        if (c.type == 9 || c.type == 10 || c.type == 12) reads_ahead_ = false;
        columns_.push_back(std::move(c));
        open_column(position, columns_.back());
        any_tree = true;
      } else {
        columns_.push_back(std::move(c));
      }
    }
    if (!any_tree && def->column_count() > 0) {
      column_t c;
      c.type = def->column(0)->type;
      c.hidden = true;
      columns_.push_back(std::move(c));
      open_column(0, columns_.back());
    }
  } catch (...) {
    release_paths();
    throw;
  }
}

select_cursor_t::~select_cursor_t() {
  for (uint32_t id : blobs_) schema_.close_blob(id);
  search_.reset();
  release_located(located_from_);
  release_paths();
}

void select_cursor_t::release_paths() {
  for (column_t& c : columns_) {
    if (c.tree && c.path) c.tree->release_path(trx_, &c.path);
    c.path = nullptr;
    c.entry = nullptr;
  }
}

int64_t select_cursor_t::entry_id(const column_t& c) const {
  void* v = nullptr;
  if (!c.entry || !c.tree->layout().value_ptr(*c.entry, 0, &v)) return 0;
  return *static_cast<const int64_t*>(v);
}

bool select_cursor_t::execute(cli_request_t& request) {
  restart();
  return fetch(request);
}

bool select_cursor_t::execute_ids(cli_request_t& request, std::vector<int64_t> ids, int32_t rows) {
  if (!by_ids_) return false;
  // The last ids' hits are let go before the list they index changes.
  restart();
  ids_ = std::move(ids);
  return fetch_rows(request, rows);
}

void select_cursor_t::restart() {
  // A restart: an error read ahead of the rows the client took never happened for it.
  pending_ = nullptr;
  release_paths();
  release_located(located_from_);
  next_id_ = 0;
  search_.reset();
  first_call_ = true;
  search_done_ = false;
  batch_.clear();
  batch_next_ = 0;
  has_previous_ = false;
  has_walked_ = false;
  walk_ended_ = false;
}

bool select_cursor_t::advance() {
  // A walk that ended stays ended: the trees let go of their paths at the end, and a
  // further step would start them again from the first row.
  if (walk_ended_) return false;
  // The column trees move in step: each gives the same id, ids ascend, and all end together.
  bool any = false;
  bool ended = false;
  for (column_t& c : columns_) {
    if (!c.tree) continue;
    bool moved = false;
    int64_t id = 0;
    if (c.path != nullptr && c.path->depth > 0 && c.path->levels[0].page != nullptr &&
        c.path->levels[0].position >= 0 && c.path->levels[0].position + 1 < c.path->levels[0].page->count()) {
      // The leaf's next row straight from the page the path keeps pinned (rows in a page
      // are in order), its id from the leaf's key index; the tree's own step at the end of
      // a leaf.
      tree_path_t::level_t& leaf = c.path->levels[0];
      c.entry = leaf.page->entry(++leaf.position);
      moved = true;
      if (const int64_t* keys = leaf.page->lead_keys(); keys != nullptr && c.entry) id = keys[leaf.position];
      else if (c.entry) id = entry_id(c);
    } else {
      moved = c.path ? c.tree->next(trx_, &c.entry, &c.path, false) : c.tree->first(trx_, &c.entry, &c.path);
      if (moved && c.entry) id = positioned_id(c);
    }
    if (!moved || !c.entry) {
      c.tree->release_path(trx_, &c.path);
      c.path = nullptr;
      c.entry = nullptr;
      if (any) table_->raise_damaged("column trees differ");
      ended = true;
      continue;
    }
    if (ended) table_->raise_damaged("column trees differ");
    if (!any) {
      if (has_walked_ && id <= walked_) table_->raise_damaged("object id twice");
      current_ = walked_ = id;
      has_walked_ = true;
    } else if (id != current_) {
      table_->raise_damaged("column trees differ");
    }
    any = true;
  }
  if (ended || !any) walk_ended_ = true;
  return any && !ended;
}

bool select_cursor_t::seek(column_t& c, int64_t id) {
  // One key row per column, kept for every later seek (an integer id: nothing to clear).
  if (!c.key) c.key = std::make_unique<row_t>(c.tree->layout(), nullptr);
  row_t& key = *c.key;
  c.tree->layout().set_int(key, 0, id);
  key.set_count(1);
  // A column holds each id once: the seek reads the leaf the id lies on and the pages
  // above it, never the tree's first leaf or the leaf before.
  if (!c.tree->seek_unique(trx_, key, &c.path)) return false;
  return c.tree->next(trx_, &c.entry, &c.path, false) && c.entry;
}

int64_t select_cursor_t::positioned_id(const column_t& c) const {
  const tree_path_t::level_t& leaf = c.path->levels[0];
  if (leaf.page != nullptr && leaf.position >= 0 && leaf.position < leaf.page->count() &&
      leaf.page->entry(leaf.position) == c.entry) {
    if (const int64_t* keys = leaf.page->lead_keys()) return keys[leaf.position];
  }
  return entry_id(c);
}

bool select_cursor_t::position_on(int64_t id, bool step) {
  // Rows lie apart in memory: each column's row is asked for as soon as it is found and
  // read once every column stands on the id, so that the columns' rows arrive together.
  bool any = false;
  for (column_t& c : columns_) {
    if (!c.tree) continue;
    any = true;
    bool ok;
    if (step && c.path) {
      ok = c.tree->next(trx_, &c.entry, &c.path, false) && c.entry;
    } else {
      ok = seek(c, id);
    }
    if (!ok || positioned_id(c) != id) return false;
    __builtin_prefetch(c.entry);
  }
  for (const column_t& c : columns_)
    if (c.entry) __builtin_prefetch(c.entry->buffer);
  // Without any tree the id cannot be checked; a table without columns has no rows.
  return any;
}

void select_cursor_t::locate_ids(size_t count) {
  // The ids' rows lie apart in memory: each column tree seeks all of them at once, so that
  // their reads overlap, before the rows are written one by one.
  release_located(located_from_);
  if (next_id_ >= ids_.size()) return;
  const size_t n = std::min({count, ids_.size() - next_id_, ABTreeEntry::kLocateKeys});
  const std::span<const int64_t> ids(ids_.data() + next_id_, n);
  located_from_ = next_id_;
  located_to_ = next_id_ + n;
  for (column_t& c : columns_) {
    if (!c.tree) continue;
    if (c.hits.size() < n) c.hits.resize(ABTreeEntry::kLocateKeys);
    c.tree->locate_keys(trx_, ids, std::span<tree_hit_t>(c.hits.data(), n));
  }
}

void select_cursor_t::release_located(size_t from) {
  // Every pinned hit lies in [located_from_, located_to_).
  from = std::max(from, located_from_);
  if (from >= located_to_) return;
  for (column_t& c : columns_)
    if (c.tree && c.hits.size() >= located_to_ - located_from_)
      c.tree->release_hits(trx_, std::span<tree_hit_t>(c.hits.data() + (from - located_from_), located_to_ - from));
  located_to_ = from;
  if (located_to_ == located_from_) located_from_ = located_to_ = 0;
}

bool select_cursor_t::position_at(size_t index, int64_t id) {
  // A column whose batched seek found the id's place reads it there; one whose seek was
  // left undone seeks as ever, after the later ids' pins are let go (so that it meets the
  // cache as an ordinary seek would).
  const bool located = index >= located_from_ && index < located_to_;
  const size_t slot = located ? index - located_from_ : 0;
  bool any = false;
  for (column_t& c : columns_) {
    if (!c.tree) continue;
    any = true;
    const tree_hit_t* hit = located ? &c.hits[slot] : nullptr;
    int64_t found = 0;
    if (hit != nullptr && hit->leaf != nullptr) {
      c.entry = hit->leaf->entry(hit->position);
      found = hit->leaf->lead_keys()[hit->position];
    } else {
      if (located && index + 1 < located_to_) release_located(index + 1);
      if (!seek(c, id)) return false;
      found = positioned_id(c);
    }
    if (found != id) return false;
    __builtin_prefetch(c.entry);
  }
  for (const column_t& c : columns_)
    if (c.entry) __builtin_prefetch(c.entry->buffer);
  return any;
}

bool select_cursor_t::advance_ids() {
  while (next_id_ < ids_.size()) {
    if (locate_window_ > 0 && next_id_ >= located_to_) locate_ids(locate_window_);
    const size_t index = next_id_++;
    const int64_t id = ids_[index];
    if (position_at(index, id)) {
      current_ = id;
      return true;
    }
  }
  return false;
}

bool select_cursor_t::fill_batch() {
  batch_.clear();
  batch_next_ = 0;
  if (search_done_) return false;
  BTree2dRectSpatial& index = *grid_.grid;
  if (first_call_) {
    first_call_ = false;
    search_ = std::make_unique<spatial_search_t>(&index, grid_extent_t{extent_[0], extent_[1], extent_[2], extent_[3]},
                                                 0, trx_);
    if (index.first(*search_)) batch_.push_back(search_->result);
    else search_done_ = true;
  }
  while (!search_done_ && batch_.size() < kBatch) {
    if (index.next(*search_)) batch_.push_back(search_->result);
    else search_done_ = true;
  }
  std::sort(batch_.begin(), batch_.end());
  batch_.erase(std::unique(batch_.begin(), batch_.end()), batch_.end());
  // A refill starts with a seek.
  has_previous_ = false;
  return !batch_.empty();
}

bool select_cursor_t::advance_extent() {
  for (;;) {
    if (batch_next_ >= batch_.size() && !fill_batch()) return false;
    const int64_t id = batch_[batch_next_++];
    const bool step = has_previous_ && id == previous_ + 1;
    const bool found = position_on(id, step);
    // An id the index names but the columns lack (a damaged index) is skipped; the next
    // one is sought again.
    has_previous_ = found;
    previous_ = id;
    if (found) {
      current_ = id;
      return true;
    }
  }
}

bool select_cursor_t::fetch(cli_request_t& request) { return fetch_rows(request, 1); }

bool select_cursor_t::fetch_rows(cli_request_t& request, int32_t rows) {
  // A row is a handful of small values: in process they go straight into the stream.
  if (request.kind() == kInprocRequestKind) return fetch_rows_to(static_cast<inproc_request_t&>(request), rows);
  return fetch_rows_to(request, rows);
}

template <class Request>
bool select_cursor_t::fetch_rows_to(Request& request, int32_t rows) {
  constexpr int32_t kMaxAheadRows = 64;
  constexpr size_t kAheadBytes = 64 * 1024;
  request.reset();
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  // Shapes and blob bytes of the reply borrow the arena: it is cleared between replies only.
  if (arena_.total() > arena_t::kCursorLimit) arena_.clear();
  carried_bytes_ = 0;
  const int32_t wanted = reads_ahead_ ? std::min(rows, kMaxAheadRows) : 1;
  // A reply of many rows seeks the ids a window at a time.
  locate_window_ = by_ids_ && wanted > 1 ? kLocateWindow : 0;
  if (!write_row(request)) return true;
  request_stream_t& reply = request.stream();
  for (int32_t i = 1; i < wanted && reply.size() + carried_bytes_ < kAheadBytes; ++i) {
    const size_t bytes = reply.size();
    const size_t held = reply.held_count();
    try {
      if (!write_row(request)) break;
    } catch (...) {
      // The rows before it go out whole; the error waits for the next request.
      reply.truncate(bytes, held);
      pending_ = std::current_exception();
      break;
    }
  }
  return true;
}

template <class Request>
bool select_cursor_t::write_row(Request& request) {
  current_ = 0;
  const bool more = by_extent_ ? advance_extent() : by_ids_ ? advance_ids() : advance();
  if (!more) {
    request.write_int(0);
    return false;
  }
  request.write_int(1);
  for (const column_t& c : columns_) {
    if (c.hidden) continue;
    write_value(request, c);
  }
  return true;
}

template <class Request>
void select_cursor_t::write_value(Request& request, const column_t& c) {
  if (!c.tree || c.type == 4) {
    request.write_int64(current_);
    return;
  }
  // Rectangles (11) and unknown codes carry no value, not even a null marker: the client
  // reads nothing for them, and a marker would shift the rest of the row.
  if (c.type == 11 || c.type < 1 || c.type > 12) return;
  const aggr_t& layout = c.tree->layout();
  void* slot = nullptr;
  if (!c.entry || !c.entry->has_column(1) || !layout.value_ptr(*c.entry, 1, &slot)) {
    request.write_null();
    return;
  }
  switch (c.type) {
    case 1:
    case 2:
      request.write_int(static_cast<int32_t>(*static_cast<const int64_t*>(slot)));
      return;
    case 3:
      request.write_int64(*static_cast<const int64_t*>(slot));
      return;
    case 5:
    case 6:
      request.write_double(static_cast<const double_value_t*>(slot)->value);
      return;
    case 7: {
      const auto* text = static_cast<const bytes_value_t*>(slot);
      const std::string_view bytes(reinterpret_cast<const char*>(text->data), static_cast<size_t>(text->length));
      // Text of ASCII bytes other than NUL (most stored text) widens unit for unit and goes
      // out with its known length; any other text through the stored-text decoder (a stored
      // surrogate pair comes back as the pair), up to its first NUL unit.
      if constexpr (std::is_same_v<Request, inproc_request_t>) {
        if (stream_write_ascii_wstr(request.stream(), bytes)) return;
      } else if (plain_ascii(bytes)) {
        text_.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) text_[i] = static_cast<uint8_t>(bytes[i]);
        request.write_wstr_units(text_.data(), text_.size());
        return;
      }
      stored_text_to_utf16(bytes, text_);
      request.write_wstr(text_.c_str());
      return;
    }
    case 8: {
      sunvex::shp_t shape;
      const auto* handle = static_cast<const shape_handle_t*>(slot);
      if (handle->load_shape(shape, &arena_)) {
        carried_bytes_ += shape.size();
        request.write_shape(shape);
      }
      else if (handle->in_pages) raise_error("shape reading failed");  // a chain that cannot be read
      else request.write_null();
      return;
    }
    case 9:
    case 12: {
      const auto* handle = static_cast<const blob_handle_t*>(slot);
      if (handle->in_pages) {
        // The size goes out before any byte is read: the chain is checked first.
        check_value_chain(schema_.main_storage(), *handle);
        const uint32_t id = schema_.register_blob(handle->open_stream(&schema_.cursor_base(), &layout));
        if (!id) {
          request.write_null();
          return;
        }
        blobs_.push_back(id);
        request.write_blob_ref({id, schema_.blob(id)->size()});
        return;
      }
      uint8_t* bytes = nullptr;
      int32_t count = 0;
      if (static_cast<const blob_handle_t*>(slot)->read_all(&schema_.main_storage(), &layout, &bytes, &count, &arena_))
        request.write_blob(sunvex::blob_t(bytes, static_cast<size_t>(count)));
      else
        request.write_null();
      return;
    }
    case 10: {
      // A raster travels as its coded record.
      raster_record_t record;
      if (static_cast<const raster_handle_t*>(slot)->decompress(&schema_.main_storage(), &layout, record))
        request.write_raster(record);
      else
        request.write_null();
      return;
    }
    default:
      // Rectangles (11) and unknown codes carry nothing: the client reads nothing for them.
      return;
  }
}

}  // namespace qzd
