#include "db/codecs/shape_compressors.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstring>
#include <memory>

#include "core/engine_error.h"
#include "core/kept_buffer.h"
#include "core/shape.h"
#include "core/shape_buffer.h"
#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/codecs/blob_compressors.h"
#include "db/file/page_format.h"
#include "db/file/storage.h"
#include "db/tree/blob_stream.h"
#include "db/tree/record_layout.h"

namespace qzd {

namespace {

// Points a shape may state beyond what its coded bits could hold (blocks of width 0 cost
// nothing a point): bounds what a damaged page makes the reader allocate.
constexpr uint64_t kFreePoints = 1 << 16;

[[noreturn]] void shape_corrupt() { raise_error("shape: corrupt value"); }

// Whether a stored stream of `size` bytes fits in the data pages the storage holds (page 0
// is the main page): what a reader may allocate for it before reading its chain. The page
// count stands for what the file really holds, and asking it costs no system call.
bool stream_fits(storage& store, int32_t size) {
  const int64_t pages = store.page_count();
  return size >= 0 && pages > 1 && size <= (pages - 1) * int64_t{store.page_size() - 16};
}

double get_double(bit_reader_t& r) { return std::bit_cast<double>(r.get_u64()); }
void put_double(bit_writer_t& w, double v) { w.put_u64(std::bit_cast<uint64_t>(v)); }

// The geometry of a plain shape record.
bool geometry_of_record(const sunvex::shp_t& s, shape_geometry_t& g) {
  g.type = s.type();
  g.n = std::max(0, s.num_points());
  g.k = std::max(0, s.num_parts());
  if (g.type == 0) g.n = g.k = 0;
  g.points.resize(static_cast<size_t>(g.n));
  // The record's points are little-endian x, y pairs, as shape_point_t lays them out.
  static_assert(sizeof(shape_point_t) == 16 && std::endian::native == std::endian::little);
  if (const uint8_t* p = s.points(); p != nullptr && g.n > 0)
    std::memcpy(g.points.data(), p, 16 * static_cast<size_t>(g.n));
  g.starts.resize(static_cast<size_t>(g.k));
  for (int32_t i = 0; i < g.k; ++i) g.starts[static_cast<size_t>(i)] = s.part_start(i);
  return true;
}

// The XY record of a geometry.
bool build_shape(const shape_geometry_t& g, sunvex::shp_t& s) {
  const int32_t code = sunvex::shape_type_compose(g.type, false, false, false, false);
  if (code == 0) {
    s = sunvex::shp_t();
    return true;
  }
  if (!s.create(code, g.n, g.k, 0)) return false;
  if (g.n > 0 && s.num_points() == g.n) s.set_points(reinterpret_cast<const double*>(g.points.data()));
  if (g.k > 0 && s.parts() != nullptr) {
    uint8_t* parts = s.writable_data() + (s.parts() - s.data());
    for (int32_t i = 0; i < g.k; ++i) sunvex::store_le_i32(parts + 4 * i, g.starts[static_cast<size_t>(i)]);
  }
  s.update_extent();
  // Counts that do not fit the type (a damaged page) give no shape.
  if (s.num_points() != g.n || !s.check()) {
    s = sunvex::shp_t();
    return false;
  }
  return true;
}

const shapeCompressorBase* owner_of(const shape_handle_t& h) {
  return static_cast<const shape_coder_hooks_t*>(h.coder)->owner;
}

bool hook_load(const shape_handle_t& h, sunvex::shp_t& shape, arena_t* arena) {
  const shapeCompressorBase* owner = owner_of(h);
  if (!h.coder->grid && !h.in_pages) {
    // The handle holds the record itself.
    if (h.data == nullptr || h.size < 4) return false;
    if (arena != nullptr) {
      auto* p = static_cast<uint8_t*>(arena->alloc(static_cast<size_t>(h.size)));
      std::memcpy(p, h.data, static_cast<size_t>(h.size));
      shape.attach(p, static_cast<uint32_t>(h.size));
    } else {
      shape.assign_bytes(h.data, static_cast<uint32_t>(h.size));
    }
    return true;
  }
  shape_geometry_t g;
  return owner->geometry(h, g) && build_shape(g, shape);
}

bool hook_copy(const shape_handle_t& h, sunvex::shp_t& shape) { return hook_load(h, shape, nullptr); }

bool hook_bbox(const shape_handle_t& h, sunvex::bbox_t& box) {
  shape_geometry_t g;
  if (!owner_of(h)->geometry(h, g) || g.n == 0) return false;
  double x0 = g.points[0].x, x1 = x0, y0 = g.points[0].y, y1 = y0;
  for (const shape_point_t& p : g.points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  sunvex::shp_t s;
  if (!build_shape(g, s)) return false;
  box = s.extent();
  box.xmin = x0, box.xmax = x1, box.ymin = y0, box.ymax = y1;
  return true;
}

// What a point reader's buffer starts with; how the rest is used depends on the mode.
//   kDecoded  the shape decoded whole: n points as cells (i64 x, i64 y), then as doubles
//             (x, y), then the k part starts (i32)
//   kInline   an inline shape with a grid: the k part starts; the deltas are read from
//             the handle as they are asked for
//   kStream   a shape stored by the Huffman coder: the k part starts, then the stream's
//             bytes (and 8 of slack); the state's cursors stand at the next x and y delta
struct reader_head_t {
  int32_t mode = 0;
  int32_t stream_bytes = 0;
  int64_t previous_dx = 0;  // the delta coders' previous values between reads
  int64_t previous_dy = 0;
};
enum : int32_t { kDecoded = 1, kInline = 2, kStream = 3 };
constexpr size_t kHeadBytes = sizeof(reader_head_t);
constexpr size_t kPointBytes = 32;

reader_head_t& head_of_state(huff_shape_state_t& state) { return *reinterpret_cast<reader_head_t*>(state.buffer); }

// A reader buffer of `bytes` after the head, owned by the state.
uint8_t* new_reader_buffer(huff_shape_state_t& state, int32_t mode, size_t bytes) {
  auto* buffer = static_cast<uint8_t*>(engine_alloc(kHeadBytes + bytes + 1));
  new (buffer) reader_head_t{mode, 0, 0, 0};
  state.buffer = buffer;
  state.owned = 1;
  state.next_point = 0;
  return buffer + kHeadBytes;
}

void store_starts(uint8_t* at, const int32_t* lengths, int32_t k) {
  int32_t start = 0;
  for (int32_t i = 0; i < k; ++i) {
    sunvex::store_le_i32(at + 4 * i, start);
    if (i + 1 < k) start += lengths[i];
  }
}

bool open_decoded(const shape_handle_t& h, huff_shape_state_t& state) {
  shape_geometry_t g;
  if (!owner_of(h)->geometry(h, g)) return false;
  const size_t n = static_cast<size_t>(g.n);
  uint8_t* body = new_reader_buffer(state, kDecoded, n * kPointBytes + 4 * static_cast<size_t>(g.k));
  auto* cells = reinterpret_cast<int64_t*>(body);
  auto* xy = reinterpret_cast<double*>(body + 16 * n);
  const gridInfo& grid = *owner_of(h);
  for (size_t i = 0; i < n; ++i) {
    xy[2 * i] = g.points[i].x;
    xy[2 * i + 1] = g.points[i].y;
    if (h.coder->grid) {
      if (i == 0) {
        cells[0] = h.first_cell_x, cells[1] = h.first_cell_y;
      } else {
        cells[2 * i] = cells[2 * i - 2] + cell_of(g.points[i].x - g.points[i - 1].x, grid.x_cell);
        cells[2 * i + 1] = cells[2 * i - 1] + cell_of(g.points[i].y - g.points[i - 1].y, grid.y_cell);
      }
    } else {
      cells[2 * i] = cells[2 * i + 1] = 0;
    }
  }
  uint8_t* starts = body + n * kPointBytes;
  for (int32_t i = 0; i < g.k; ++i) sunvex::store_le_i32(starts + 4 * i, g.starts[static_cast<size_t>(i)]);
  state.point_count = g.n;
  state.part_count = g.k;
  state.part_starts = g.k > 0 ? starts : nullptr;
  return true;
}

bool open_inline(const shape_handle_t& h, huff_shape_state_t& state) {
  const int32_t n = h.point_count, k = h.part_count;
  const size_t nd = n > 1 ? static_cast<size_t>(n - 1) : 0, nl = k > 1 ? static_cast<size_t>(k - 1) : 0;
  if (n < 0 || k < 0 || h.size < 0 || static_cast<size_t>(h.size) < 16 * nd + 4 * nl || (h.data == nullptr && h.size > 0))
    return false;
  std::vector<int32_t> lengths(nl);
  if (nl) std::memcpy(lengths.data(), h.data + 16 * nd, 4 * nl);
  int64_t sum = 0;
  for (int32_t v : lengths) {
    if (v < 0) return false;
    sum += v;
  }
  if (sum > n) return false;
  uint8_t* starts = new_reader_buffer(state, kInline, 4 * static_cast<size_t>(k));
  store_starts(starts, lengths.data(), k);
  state.point_count = n;
  state.part_count = k;
  state.part_starts = k > 0 ? starts : nullptr;
  return true;
}

bool hook_open_reader(const shape_handle_t& h, huff_shape_state_t& state) {
  const shapeCompressorBase* owner = owner_of(h);
  if (h.coder->grid && !h.in_pages) return open_inline(h, state);
  if (h.coder->grid && h.in_pages) {
    if (const auto* huff = dynamic_cast<const huffShapeCompressor*>(owner)) return huff->open_stream_reader(h, state);
  }
  return open_decoded(h, state);
}

// The next point's cells and doubles, from the running point and the delta.
void step_point(const shape_handle_t& h, huff_shape_state_t& state, int64_t dx, int64_t dy) {
  if (state.next_point == 0) {
    state.cell_x = h.first_cell_x, state.cell_y = h.first_cell_y;
    state.x = h.first_x, state.y = h.first_y;
  } else {
    state.cell_x = static_cast<int64_t>(static_cast<uint64_t>(state.cell_x) + static_cast<uint64_t>(dx));
    state.cell_y = static_cast<int64_t>(static_cast<uint64_t>(state.cell_y) + static_cast<uint64_t>(dy));
    state.x = state.x + static_cast<double>(dx) * h.coder->x_cell;
    state.y = state.y + static_cast<double>(dy) * h.coder->y_cell;
  }
  ++state.next_point;
}

// Writes the point just stepped to: cells with a negative count, else doubles.
void put_point(const huff_shape_state_t& state, void* output, int32_t count, int32_t index) {
  if (count < 0) {
    const int64_t cells[2] = {state.cell_x, state.cell_y};
    std::memcpy(output, cells, 16);
  } else {
    const double xy[2] = {state.x, state.y};
    std::memcpy(static_cast<uint8_t*>(output) + 16 * static_cast<size_t>(index), xy, 16);
  }
}

int32_t hook_read_points(const shape_handle_t& h, huff_shape_state_t& state, void* output, int32_t count) {
  if (state.buffer == nullptr) return 0;
  const int32_t n = state.point_count;
  if (state.next_point >= n || count == 0) return 0;
  const int32_t m = count < 0 ? 1 : std::min(count, n - state.next_point);
  switch (head_of_state(state).mode) {
    case kInline: {
      for (int32_t j = 0; j < m; ++j) {
        shape_cells_t d;
        if (state.next_point > 0) std::memcpy(&d, h.data + 16 * static_cast<size_t>(state.next_point - 1), 16);
        step_point(h, state, d.x, d.y);
        put_point(state, output, count, j);
      }
      return m;
    }
    case kStream: {
      const auto* huff = static_cast<const huffShapeCompressor*>(owner_of(h));
      return huff->read_stream_points(h, state, output, count);
    }
    default: break;
  }
  const size_t i = static_cast<size_t>(state.next_point);
  const uint8_t* body = state.buffer + kHeadBytes;
  if (count < 0) {
    const auto* cells = reinterpret_cast<const int64_t*>(body);
    std::memcpy(output, cells + 2 * i, 16);
    state.cell_x = cells[2 * i], state.cell_y = cells[2 * i + 1];
    ++state.next_point;
    return 1;
  }
  const auto* xy = reinterpret_cast<const double*>(body + 16 * static_cast<size_t>(n));
  std::memcpy(output, xy + 2 * i, 16 * static_cast<size_t>(m));
  state.next_point += m;
  state.x = xy[2 * (i + static_cast<size_t>(m) - 1)], state.y = xy[2 * (i + static_cast<size_t>(m) - 1) + 1];
  return m;
}

}  // namespace

// --- shared ------------------------------------------------------------------------------

shapeCompressorBase::shapeCompressorBase() {
  hooks_.owner = this;
  hooks_.load = hook_load;
  hooks_.copy = hook_copy;
  hooks_.bbox = hook_bbox;
  hooks_.open_reader = hook_open_reader;
  hooks_.read_points = hook_read_points;
  shapeCompressorBase::reset();
}

shape_handle_t& shapeCompressorBase::handle_of(const page_row_t& row) const {
  return *row.slot<shape_handle_t>(context_->layout->slot_offset(column_));
}

int32_t shapeCompressorBase::page_size() const { return coded_page_size(context_); }

uint8_t* shapeCompressorBase::arena_bytes(size_t n) const {
  if (context_ == nullptr || context_->arena == nullptr) raise_error("shape: no arena for values");
  return static_cast<uint8_t*>(context_->arena->alloc(std::max<size_t>(n, 1)));
}

void shapeCompressorBase::reset() {
  maskedCompressor::reset();
  has_grid = 0;
  x_origin = y_origin = x_cell = y_cell = 0;
  shift_x = shift_y = 0;
  coded_.clear();
  prepared_ = false;
  body_kept_ = false;
  keep_grid_ = false;
  shift_ = false;
}

void shapeCompressorBase::reset_statistics(bool) {
  gridInfo grid = keep_grid_ ? kept_grid_ : static_cast<const gridInfo&>(*this);
  reset();
  if (grid.has_grid) {
    grid.shift_x = grid.shift_y = 0;
    static_cast<gridInfo&>(*this) = grid;
    kept_grid_ = grid;
    keep_grid_ = true;
  }
}

int32_t shapeCompressorBase::add_value_saved(const page_row_t& row) {
  // No shape with points counted yet on a kept grid: this one sets the shift.
  if (keep_grid_ && std::none_of(coded_.begin(), coded_.end(), [](const coded_t& c) { return c.n > 0; }))
    shift_ = true;
  return add_value(row);
}

void shapeCompressorBase::copy_state(const stdACompressor* other) {
  const auto* o = dynamic_cast<const shapeCompressorBase*>(other);
  if (o == nullptr || o == this) return;
  reset();
  if (!o->has_grid) return;
  has_grid = 1;
  x_cell = o->x_cell, y_cell = o->y_cell;
  // The other's origins without its first-point shift.
  x_origin = o->x_origin - static_cast<double>(o->shift_x) * o->x_cell;
  y_origin = o->y_origin - static_cast<double>(o->shift_y) * o->y_cell;
  kept_grid_ = *this;
  keep_grid_ = true;
}

void shapeCompressorBase::refresh_size(int32_t) { prepared_ = false; }

void shapeCompressorBase::release_written_pages() {
  if (written_store_ != nullptr && written_store_ == store_) {
    std::sort(written_pages_.begin(), written_pages_.end());
    written_pages_.erase(std::unique(written_pages_.begin(), written_pages_.end()), written_pages_.end());
    for (uint32_t page : written_pages_) delete_data_page(*written_store_, page);
  }
  written_pages_.clear();
  written_store_ = store_;
}

void shapeCompressorBase::note_written(uint32_t first_page, uint32_t last_page) {
  if (store_ == nullptr) return;
  written_store_ = store_;
  std::vector<uint8_t> image(static_cast<size_t>(store_->page_size()));
  uint32_t page = first_page;
  // The chain was just written: it reaches the last page within the storage's pages.
  for (uint32_t i = 0; page != 0 && i <= store_->page_count(); ++i) {
    if (written_pages_.empty() || written_pages_.back() != page) written_pages_.push_back(page);
    if (page == last_page || !read_data_page(*store_, page, image.data())) return;
    page = read_host_header(image.data()).next;
  }
}

int32_t shapeCompressorBase::total_size_bits() {
  if (!prepared_) recompute_size();
  return size_bits_;
}

int32_t shapeCompressorBase::add_value(const page_row_t&) { return recompute_size(); }
int32_t shapeCompressorBase::add_value_inserted(const page_row_t&) { return recompute_size(); }
int32_t shapeCompressorBase::remove_value_estimate(const page_row_t& row) { return remove_value(row, false); }
int32_t shapeCompressorBase::remove_value(const page_row_t&, bool) {
  // The row is still among the entries: the page is counted without it when it is gone.
  prepared_ = false;
  return size_bits_;
}

bool shapeCompressorBase::read_stream(const shape_handle_t& h, std::vector<uint8_t>& bytes) const {
  if (store_ == nullptr || h.size < 0) return false;
  if (!stream_fits(*store_, h.size)) return false;
  bytes.assign(static_cast<size_t>(h.size) + 8, 0);
  return blob_read_chain(*store_, h, bytes.data());
}

bool shapeCompressorBase::inline_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                                       std::vector<int32_t>& lengths) {
  const size_t nd = h.point_count > 1 ? static_cast<size_t>(h.point_count - 1) : 0;
  const size_t nl = h.part_count > 1 ? static_cast<size_t>(h.part_count - 1) : 0;
  deltas.resize(nd);
  lengths.resize(nl);
  if (h.size < 0 || static_cast<size_t>(h.size) < 16 * nd + 4 * nl || (h.data == nullptr && h.size > 0)) return false;
  if (nd) std::memcpy(deltas.data(), h.data, 16 * nd);
  if (nl) std::memcpy(lengths.data(), h.data + 16 * nd, 4 * nl);
  return true;
}

bool shapeCompressorBase::geometry(const shape_handle_t& h, shape_geometry_t& g) const {
  if (!hooks_.grid && !h.in_pages) {
    if (h.data == nullptr || h.size < 4) return false;
    sunvex::shp_t s(h.data, static_cast<uint32_t>(h.size));
    return geometry_of_record(s, g);
  }
  g.type = h.shape_type;
  g.n = h.point_count;
  g.k = h.part_count;
  std::vector<shape_cells_t> deltas;
  std::vector<int32_t> lengths;
  if (g.n > 1 || g.k > 1) {
    if (!stored_parts(h, deltas, lengths)) return false;
  }
  if (g.n > 0 && deltas.size() < static_cast<size_t>(g.n - 1)) return false;
  if (g.k > 0 && lengths.size() < static_cast<size_t>(g.k - 1)) return false;
  g.points.resize(static_cast<size_t>(g.n));
  rebuild({h.first_cell_x, h.first_cell_y}, deltas.data(), g.points);
  g.starts.resize(static_cast<size_t>(g.k));
  int32_t s = 0;
  for (int32_t i = 0; i < g.k; ++i) {
    g.starts[static_cast<size_t>(i)] = s;
    if (i + 1 < g.k) s += lengths[static_cast<size_t>(i)];
  }
  return true;
}

void shapeCompressorBase::begin_decode(shape_handle_t& h, int32_t type, int32_t n, int32_t k) {
  h.release();
  h.zero();
  h.coder = &hooks_;
  h.first_page = h.last_page = -1;
  h.shape_type = type;
  h.point_count = n;
  h.part_count = k;
}

void shapeCompressorBase::check_counts(bit_reader_t& r, int32_t n, int32_t k, int32_t bits_per_point) const {
  if (n < 0 || k < 0 || (k > 1 && k > n)) shape_corrupt();
  const uint64_t affordable = r.bits_left() / static_cast<uint64_t>(std::max(bits_per_point, 1)) + kFreePoints;
  if (static_cast<uint64_t>(n) > affordable || static_cast<uint64_t>(k) > affordable) shape_corrupt();
}

void shapeCompressorBase::check_lengths(const int32_t* lengths, int32_t k, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i + 1 < k; ++i) {
    if (lengths[i] < 0) shape_corrupt();
    sum += lengths[i];
  }
  if (sum > n) shape_corrupt();
}

void shapeCompressorBase::store_inline(shape_handle_t& h, const shape_cells_t* deltas, const shape_point_t* raw,
                                       const int32_t* lengths) const {
  const int32_t n = h.point_count, k = h.part_count;
  if (has_grid) {
    // Cell deltas of points 1..n-1, then the lengths of parts 0..k-2.
    const size_t nd = n > 1 ? static_cast<size_t>(n - 1) : 0, nl = k > 1 ? static_cast<size_t>(k - 1) : 0;
    const size_t bytes = 16 * nd + 4 * nl;
    if (bytes == 0) return;
    uint8_t* p = arena_bytes((bytes + 3) & ~size_t{3});
    if (nd) std::memcpy(p, deltas, 16 * nd);
    if (nl) std::memcpy(p + 16 * nd, lengths, 4 * nl);
    h.data = p;
    h.size = static_cast<int32_t>(bytes);
    return;
  }
  // Without a grid the handle holds the XY record itself.
  const int32_t code = sunvex::shape_type_compose(h.shape_type, false, false, false, false);
  const int64_t size = code == 0 ? 4 : sunvex::shape_buffer_size(code, n, k, 0);
  if (size < 4) shape_corrupt();
  uint8_t* p = arena_bytes(static_cast<size_t>(size));
  std::memset(p, 0, static_cast<size_t>(size));
  sunvex::shp_t s;
  if (code != 0) {
    if (!s.attach(p, static_cast<uint32_t>(size), code, n, k, 0) || s.num_points() != n) shape_corrupt();
    std::vector<double> xy(2 * static_cast<size_t>(n));
    if (n > 0) xy[0] = h.first_x, xy[1] = h.first_y;
    for (int32_t i = 1; i < n; ++i) xy[2 * i] = raw[i - 1].x, xy[2 * i + 1] = raw[i - 1].y;
    if (n > 0 && s.num_points() == n) s.set_points(xy.data());
    if (k > 0 && s.parts() != nullptr) {
      uint8_t* parts = p + (s.parts() - s.data());
      int32_t start = 0;
      for (int32_t i = 0; i < k; ++i) {
        sunvex::store_le_i32(parts + 4 * i, start);
        if (i + 1 < k) start += lengths[i];
      }
    }
    s.update_extent();
  }
  h.data = p;
  h.size = static_cast<int32_t>(size);
}

namespace {

// The measure's scratch: the thread's kept buffer up to 16 MiB, uncleared.
struct shape_scratch_use;
using shape_scratch_t = kept_buffer_t<shape_scratch_use, size_t{16} << 20>;

// The snapped shapes of the last pages measured on this thread, by place in the page: a
// page writer measures a page many times over, growing it row by row from the same first
// row, with the same grid. A shape whose points and grid are the same, bit for bit, as
// those kept at its place snaps to the same cells. Bounded in places and points.
struct shape_snap_memo_t {
  struct entry_t {
    double grid[4] = {0, 0, 0, 0};
    std::vector<shape_point_t> points;
    shape_cells_t first;
    std::vector<shape_cells_t> deltas;
    bool in_range = false;
    bool valid = false;
  };
  static constexpr size_t kMaxPlaces = 4096;
  static constexpr size_t kMaxPoints = size_t{1} << 18;
  std::vector<entry_t> entries;
  size_t points = 0;  // kept in every entry together

  static shape_snap_memo_t& instance() {
    thread_local shape_snap_memo_t memo;
    return memo;
  }
  // The entry of a place, when its shape is the same; null otherwise.
  const entry_t* find(size_t place, const gridInfo& grid, const std::vector<shape_point_t>& shape) const {
    if (place >= entries.size()) return nullptr;
    const entry_t& e = entries[place];
    if (!e.valid || e.points.size() != shape.size()) return nullptr;
    const double g[4] = {grid.x_origin, grid.x_cell, grid.y_origin, grid.y_cell};
    if (std::memcmp(e.grid, g, sizeof g) != 0) return nullptr;
    if (!shape.empty() && std::memcmp(e.points.data(), shape.data(), shape.size() * sizeof(shape_point_t)) != 0)
      return nullptr;
    return &e;
  }
  void keep(size_t place, const gridInfo& grid, const std::vector<shape_point_t>& shape, shape_cells_t first,
            const std::vector<shape_cells_t>& deltas, bool in_range) {
    if (place >= kMaxPlaces) return;
    if (place >= entries.size()) entries.resize(place + 1);
    entry_t& e = entries[place];
    points -= e.points.size();
    e.valid = false;
    if (points + shape.size() > kMaxPoints) {
      e.points = {};
      e.deltas = {};
      return;
    }
    e.grid[0] = grid.x_origin, e.grid[1] = grid.x_cell, e.grid[2] = grid.y_origin, e.grid[3] = grid.y_cell;
    e.points = shape;
    e.first = first;
    e.deltas = deltas;
    e.in_range = in_range;
    e.valid = true;
    points += shape.size();
  }
};

}  // namespace

int32_t shapeCompressorBase::recompute_size() {
  // The shapes first, through the handles as they are (a decoded handle needs this
  // coder's grid to be rebuilt).
  store_ = context_ ? context_->store : nullptr;
  // A handle that holds its record is read in place; the records are copied only when the
  // page is written without a grid.
  std::vector<shape_geometry_t> shapes;
  std::vector<sunvex::shp_t> records;
  if (context_ != nullptr && context_->entry_count > 0) {
    shapes.reserve(static_cast<size_t>(context_->entry_count));
    records.reserve(static_cast<size_t>(context_->entry_count));
  }
  presence_.reset();
  presence_.for_each_considered([&](page_row_t& row) {
    if (!presence_.is_present(row)) return;
    const shape_handle_t& h = handle_of(row);
    sunvex::shp_t s;
    shape_geometry_t g;
    bool loaded = false;
    if (!(h.coder && h.coder->load) && h.data != nullptr && h.size >= 4) {
      s.attach(const_cast<uint8_t*>(h.data), static_cast<uint32_t>(h.size));
      loaded = true;
    } else {
      loaded = h.load_shape(s, nullptr);
    }
    if (loaded) geometry_of_record(s, g);
    records.push_back(std::move(s));
    shapes.push_back(std::move(g));
  });
  // The statistics start afresh; a kept grid stays.
  const gridInfo kept = kept_grid_;
  const bool keep = keep_grid_ && kept.has_grid;
  const bool shift = shift_;
  std::vector<uint32_t> written = std::move(written_pages_);
  storage* written_store = written_store_;
  reset();
  written_pages_ = std::move(written);
  written_store_ = written_store;
  if (keep) {
    static_cast<gridInfo&>(*this) = kept;
    kept_grid_ = kept;
    keep_grid_ = true;
    shift_ = shift;
  }
  store_ = context_ ? context_->store : nullptr;
  page_size_ = page_size();
  presence_.for_each_considered([&](page_row_t& row) { count_presence(row); });

  if (!keep) {
    std::vector<shape_point_t> sample;
    for (const shape_geometry_t& g : shapes) {
      for (const shape_point_t& p : g.points) {
        if (sample.size() >= grid_max_points()) break;
        sample.push_back(p);
      }
    }
    if (!search(sample, grid_min_points(), grid_max_points())) has_grid = 0;
  }
  if (has_grid && !snap_shapes(shapes)) {
    has_grid = 0;
    keep_grid_ = false;
  }
  if (!has_grid) snap_shapes(shapes);
  if (has_grid && shift_) {
    // The first first point becomes cells (0, 0) of the shifted origins.
    for (const coded_t& c : coded_) {
      if (c.n == 0) continue;
      shift_x = c.first.x, shift_y = c.first.y;
      break;
    }
    x_origin += static_cast<double>(shift_x) * x_cell;
    y_origin += static_cast<double>(shift_y) * y_cell;
    for (coded_t& c : coded_) {
      c.first.x -= shift_x;
      c.first.y -= shift_y;
    }
  }
  hooks_.grid = has_grid;
  hooks_.x_origin = x_origin, hooks_.x_cell = x_cell, hooks_.y_origin = y_origin, hooks_.y_cell = y_cell;

  size_t capacity = 4096;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const shape_geometry_t& g = shapes[i];
    coded_t& c = coded_[i];
    if (raw_records()) {
      const sunvex::shp_t& r = records[i];
      if (r.data() != nullptr && r.size() >= 4)
        c.record.assign(r.data(), r.data() + r.size());
      else
        c.record = {0, 0, 0, 0};  // the null shape
    }
    capacity += 40 * static_cast<size_t>(g.n) + 4 * static_cast<size_t>(g.k) + c.record.size() + 64;
  }
  place_shapes();
  prepare_blocks();
  body_kept_ = false;
  body_bits_ = 0;
  if (values_follow()) {
    // A page writer measures a page many times for each time it writes one: where the
    // coder's models give the body's length, the body is written only by `encode`.
    body_bits_ = body_bits();
    if (body_bits_ < 0) {
      // The writer stores every byte it counts: the scratch needs no clearing, and the
      // thread keeps it for the next page measured (a fresh large block per measure cost
      // more than the measuring).
      shape_scratch_t scratch(capacity);
      bit_writer_t w(scratch.get(), capacity);
      write_body(w);
      const size_t bits = w.bit_count();
      body_words_.assign(scratch.get(), scratch.get() + bits / 32 * 4);
      body_tail_ = w.pending_bits();
      body_tail_bits_ = static_cast<int>(bits % 32);
      body_kept_ = true;
      body_bits_ = static_cast<int64_t>(bits);
    }
  }
  size_bits_ = 8 + mask_bits() + static_cast<int32_t>(body_bits_);
  size_valid_ = 1;
  prepared_ = true;
  return size_bits_;
}

bool shapeCompressorBase::snap_shapes(std::vector<shape_geometry_t>& shapes) {
  coded_.assign(shapes.size(), coded_t{});
  shape_snap_memo_t& memo = shape_snap_memo_t::instance();
  // The shapes the memo does not hold, snapped together once the others are taken.
  std::vector<size_t> missed;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const shape_geometry_t& g = shapes[i];
    coded_t& c = coded_[i];
    c.type = g.type, c.n = g.n, c.k = g.k;
    if (has_grid) {
      if (const shape_snap_memo_t::entry_t* e = memo.find(i, *this, g.points)) {
        c.first = e->first;
        c.deltas = e->deltas;
        if (!e->in_range) return false;
      } else {
        c.deltas.resize(g.points.size() > 1 ? g.points.size() - 1 : 0);
        missed.push_back(i);
      }
    } else if (g.n > 0) {
      c.raw_first = g.points[0];
      c.raw.assign(g.points.begin() + 1, g.points.end());
    }
    for (int32_t p = 1; p < g.k; ++p) c.lengths.push_back(g.starts[static_cast<size_t>(p)] - g.starts[static_cast<size_t>(p - 1)]);
  }
  if (missed.empty()) return true;
  std::vector<std::span<const shape_point_t>> points(missed.size());
  std::vector<shape_cells_t*> deltas(missed.size());
  std::vector<shape_cells_t> firsts(missed.size());
  for (size_t m = 0; m < missed.size(); ++m) {
    points[m] = shapes[missed[m]].points;
    deltas[m] = coded_[missed[m]].deltas.data();
  }
  snap_cells(points, deltas.data(), firsts.data());
  bool all_in_range = true;
  for (size_t m = 0; m < missed.size(); ++m) {
    const size_t i = missed[m];
    coded_t& c = coded_[i];
    c.first = firsts[m];
    // Every running cell number stays in the grid's range.
    const bool in_range = [&c, n = shapes[i].points.size()] {
      int64_t x = c.first.x, y = c.first.y;
      auto out = [](int64_t v) { return v > kMaxCells || v < -kMaxCells; };
      if (n > 0 && (out(x) || out(y))) return false;
      for (const shape_cells_t& d : c.deltas) {
        if (out(d.x) || out(d.y)) return false;
        x += d.x, y += d.y;
        if (out(x) || out(y)) return false;
      }
      return true;
    }();
    memo.keep(i, *this, shapes[i].points, c.first, c.deltas, in_range);
    all_in_range = all_in_range && in_range;
  }
  return all_in_range;
}

void shapeCompressorBase::encode(bit_writer_t& w) {
  if (!prepared_) recompute_size();
  if (!write_mask(w)) return;
  if (!body_kept_) {
    [[maybe_unused]] const size_t before = w.bit_count();
    write_body(w);
    // The length the measure gave is the length written.
    assert(static_cast<int64_t>(w.bit_count() - before) == body_bits_);
    return;
  }
  // The same bits as writing the body again (nothing it depends on changes while the
  // page stays prepared).
  w.put_bytes(body_words_.data(), body_words_.size());
  w.put(body_tail_, body_tail_bits_);
}

// --- standard coders -------------------------------------------------------------------

void stdShapeCompressor::reset_blocks() {
  for (block32* b : {&type_, &count_, &parts_, &lengths_, &size_, &start_, &first_page_, &last_page_}) b->reset();
  for (block64* b : {&first_x_, &first_y_, &dx_, &dy_}) b->reset();
}

std::vector<uint8_t> stdShapeCompressor::stream_of(const coded_t& c) {
  block64 x(6), y(6);
  block32 l(6);
  for (const shape_cells_t& d : c.deltas) x.add_value(d.x), y.add_value(d.y);
  for (int32_t v : c.lengths) l.add_value(v);
  std::vector<uint8_t> bytes(64 + 16 * c.deltas.size() + 4 * c.lengths.size() + 64);
  bit_writer_t w(bytes.data(), bytes.size());
  x.write_header(w);
  y.write_header(w);
  if (c.k > 1) {
    l.write_header(w);
    for (int32_t v : c.lengths) l.write_value(w, v);
  }
  for (const shape_cells_t& d : c.deltas) x.write_value(w, d.x), y.write_value(w, d.y);
  bytes.resize(static_cast<size_t>(w.finish()));
  return bytes;
}

void stdShapeCompressor::place_shapes() {
  if (store_ == nullptr) return;
  release_written_pages();
  if (!has_grid) return;
  const int32_t limit = 24 * (page_size_ / 8);
  const int32_t payload = page_size_ - 16;
  const value_head_t* previous = nullptr;
  for (coded_t& c : coded_) {
    if (c.n < 2) continue;
    block64 x(6), y(6);
    block32 l(6);
    for (const shape_cells_t& d : c.deltas) x.add_value(d.x), y.add_value(d.y);
    for (int32_t v : c.lengths) l.add_value(v);
    if (x.size_bits() + y.size_bits() + l.size_bits() <= limit) continue;
    const std::vector<uint8_t> stream = stream_of(c);
    uint32_t begin = 0;
    int32_t offset = 0;
    if (previous != nullptr && previous->end_offset != 0) {
      begin = static_cast<uint32_t>(previous->last_page);
      offset = previous->end_offset;
    }
    const chain_place_t at = write_value_chain(*store_, begin, offset, stream, {});
    note_written(at.first_page, at.last_page);
    c.paged = true;
    c.pages.first_page = static_cast<int32_t>(at.first_page);
    c.pages.last_page = static_cast<int32_t>(at.last_page);
    c.pages.start_offset = at.start_offset;
    c.pages.end_offset = at.end_offset % payload;
    c.pages.size = static_cast<int32_t>(stream.size());
    c.pages.in_pages = 1;
    previous = &c.pages;
  }
}

void stdShapeCompressor::prepare_blocks() {
  reset_blocks();
  int32_t memo = -1;
  for (const coded_t& c : coded_) {
    type_.add_value(c.type);
    count_.add_value(c.n);
    parts_.add_value(c.k);
    if (has_grid && c.n > 0) first_x_.add_value(c.first.x), first_y_.add_value(c.first.y);
    if (c.paged) {
      size_.add_value(c.pages.size);
      start_.add_value(c.pages.start_offset);
      if (c.pages.first_page != memo || memo < 0) first_page_.add_value(c.pages.first_page);
      if (c.pages.last_page != c.pages.first_page) last_page_.add_value(c.pages.last_page);
      memo = c.pages.last_page;
      continue;
    }
    if (has_grid) {
      for (const shape_cells_t& d : c.deltas) dx_.add_value(d.x);
      for (const shape_cells_t& d : c.deltas) dy_.add_value(d.y);
    }
    for (int32_t v : c.lengths) lengths_.add_value(v);
  }
}

void stdShapeCompressor::write_body(bit_writer_t& w) {
  w.put_bit(has_grid != 0);
  if (extra_header()) block32(6).write_header(w);
  type_.write_header(w);
  count_.write_header(w);
  parts_.write_header(w);
  if (has_grid) {
    first_x_.write_header(w);
    first_y_.write_header(w);
    dx_.write_header(w);
    dy_.write_header(w);
    put_double(w, x_origin);
    put_double(w, y_origin);
    put_double(w, x_cell);
    put_double(w, y_cell);
    size_.write_header(w);
    start_.write_header(w);
    first_page_.write_header(w);
    last_page_.write_header(w);
  }
  lengths_.write_header(w);
  int32_t memo = -1;
  for (const coded_t& c : coded_) {
    type_.write_value(w, c.type);
    count_.write_value(w, c.n);
    parts_.write_value(w, c.k);
    if (c.n > 0) {
      if (has_grid) {
        first_x_.write_value(w, c.first.x);
        first_y_.write_value(w, c.first.y);
      } else {
        put_double(w, c.raw_first.x);
        put_double(w, c.raw_first.y);
      }
    }
    w.put_bit(c.paged);
    if (c.paged) {
      size_.write_value(w, c.pages.size);
      start_.write_value(w, c.pages.start_offset);
      const bool same_first = memo >= 0 && c.pages.first_page == memo;
      w.put_bit(same_first);
      if (!same_first) first_page_.write_value(w, c.pages.first_page);
      const bool same_last = c.pages.last_page == c.pages.first_page;
      w.put_bit(same_last);
      if (!same_last) last_page_.write_value(w, c.pages.last_page);
      memo = c.pages.last_page;
      continue;
    }
    if (c.n > 1) {
      if (has_grid) {
        for (const shape_cells_t& d : c.deltas) dx_.write_value(w, d.x);
        for (const shape_cells_t& d : c.deltas) dy_.write_value(w, d.y);
      } else {
        for (const shape_point_t& p : c.raw) put_double(w, p.x);
        for (const shape_point_t& p : c.raw) put_double(w, p.y);
      }
    }
    for (int32_t v : c.lengths) lengths_.write_value(w, v);
  }
}

bool shapeCompressorBase::begin_section(bit_reader_t& r) {
  size_valid_ = 0;
  prepared_ = false;
  coded_.clear();
  store_ = context_ ? context_->store : nullptr;
  page_size_ = page_size();
  has_grid = 0;
  hooks_.grid = 0;
  if (!read_mask(r)) return false;
  has_grid = r.get(1) != 0;
  return true;
}

void stdShapeCompressor::decode(bit_reader_t& r) {
  if (!begin_section(r)) return;
  if (extra_header()) block32(6).read_header(r);
  type_.read_header(r);
  count_.read_header(r);
  parts_.read_header(r);
  if (has_grid) {
    first_x_.read_header(r);
    first_y_.read_header(r);
    dx_.read_header(r);
    dy_.read_header(r);
    x_origin = get_double(r);
    y_origin = get_double(r);
    x_cell = get_double(r);
    y_cell = get_double(r);
    size_.read_header(r);
    start_.read_header(r);
    first_page_.read_header(r);
    last_page_.read_header(r);
  }
  lengths_.read_header(r);
  hooks_.grid = has_grid;
  hooks_.x_origin = x_origin, hooks_.x_cell = x_cell, hooks_.y_origin = y_origin, hooks_.y_cell = y_cell;
  const int32_t payload = page_size_ - 16;
  int32_t memo = -1;
  std::vector<shape_cells_t> deltas;
  std::vector<shape_point_t> raw;
  std::vector<int32_t> lengths;
  for_each_value([&](page_row_t& row) {
    shape_handle_t& h = handle_of(row);
    const int32_t type = type_.read_value(r);
    const int32_t n = count_.read_value(r);
    const int32_t k = parts_.read_value(r);
    check_counts(r, n, k, 0);
    begin_decode(h, type, n, k);
    if (n > 0) {
      if (has_grid) {
        h.first_cell_x = first_x_.read_value(r);
        h.first_cell_y = first_y_.read_value(r);
        h.first_x = static_cast<double>(h.first_cell_x) * x_cell + x_origin;
        h.first_y = static_cast<double>(h.first_cell_y) * y_cell + y_origin;
      } else {
        h.first_x = get_double(r);
        h.first_y = get_double(r);
      }
    }
    if (r.get(1) != 0) {
      if (!has_grid) shape_corrupt();
      h.size = size_.read_value(r);
      h.start_offset = start_.read_value(r);
      if (r.get(1) != 0) {
        if (memo < 0) shape_corrupt();
        h.first_page = memo;
      } else {
        h.first_page = first_page_.read_value(r);
      }
      h.last_page = r.get(1) != 0 ? h.first_page : last_page_.read_value(r);
      if (h.size < 0 || h.start_offset < 0 || h.start_offset >= payload || h.first_page < 1 || h.last_page < 1)
        shape_corrupt();
      h.end_offset = static_cast<int32_t>((int64_t{h.start_offset} + h.size) % payload);
      h.in_pages = 1;
      memo = h.last_page;
      return;
    }
    if (!has_grid) check_counts(r, n, k, 128);
    const size_t nd = n > 1 ? static_cast<size_t>(n - 1) : 0;
    deltas.resize(nd);
    raw.resize(nd);
    if (nd > 0) {
      if (has_grid) {
        for (size_t i = 0; i < nd; ++i) deltas[i].x = dx_.read_value(r);
        for (size_t i = 0; i < nd; ++i) deltas[i].y = dy_.read_value(r);
      } else {
        for (size_t i = 0; i < nd; ++i) raw[i].x = get_double(r);
        for (size_t i = 0; i < nd; ++i) raw[i].y = get_double(r);
      }
    }
    lengths.resize(k > 1 ? static_cast<size_t>(k - 1) : 0);
    for (int32_t& v : lengths) v = lengths_.read_value(r);
    check_lengths(lengths.data(), k, n);
    store_inline(h, deltas.data(), raw.data(), lengths.data());
  });
}

bool stdShapeCompressor::stored_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                                      std::vector<int32_t>& lengths) const {
  if (!h.in_pages) return inline_parts(h, deltas, lengths);
  deltas.resize(h.point_count > 1 ? static_cast<size_t>(h.point_count - 1) : 0);
  lengths.resize(h.part_count > 1 ? static_cast<size_t>(h.part_count - 1) : 0);
  std::vector<uint8_t> bytes;
  if (!read_stream(h, bytes)) return false;
  try {
    bit_reader_t r(bytes.data(), static_cast<size_t>(h.size));
    block64 x(6), y(6);
    block32 l(6);
    x.read_header(r);
    y.read_header(r);
    if (h.part_count > 1) {
      l.read_header(r);
      for (int32_t& v : lengths) v = l.read_value(r);
      check_lengths(lengths.data(), h.part_count, h.point_count);
    }
    for (shape_cells_t& d : deltas) d.x = x.read_value(r), d.y = y.read_value(r);
  } catch (const char*) {
    return false;
  }
  return true;
}

// --- Huffman coder -----------------------------------------------------------------------

huffShapeCompressor::huffShapeCompressor() { reset_models(); }

void huffShapeCompressor::reset_models() {
  for (NumlenCompressor* m : {&type_, &count_, &parts_, &first_x_, &first_y_, &dx_, &dy_, &lengths_, &size_,
                              &first_page_, &last_page_})
    m->reset_model();
  pages_mode_ = false;
}

int32_t huffShapeCompressor::add_value(const page_row_t& row) {
  if (!size_valid_) raise_error("rand insert in RightInsertMode");
  return shapeCompressorBase::add_value(row);
}

int32_t huffShapeCompressor::add_value_saved(const page_row_t& row) {
  if (!size_valid_) raise_error("rand insert in RightInsertMode");
  if (!has_grid) raise_error("bad compressedFlag in huffShapeCompressor");
  return shapeCompressorBase::add_value(row);
}

int32_t huffShapeCompressor::add_value_inserted(const page_row_t&) { raise_error("rand insert in RightInsertMode"); }

int32_t huffShapeCompressor::remove_value_estimate(const page_row_t&) { raise_error("delete in RightInsertMode"); }

namespace {

// The counting of the last pages measured on this thread. A page writer measures a page
// many times over, growing it row by row from the same first row: the models after the
// first rows of a page are those of any page that starts with the same prepared shapes,
// bit for bit, so counting goes on from the models kept after the longest such start.
// Bounded in points and in kept models.
struct shape_count_memo_t {
  static constexpr size_t kMaxPoints = size_t{1} << 18;
  static constexpr size_t kMaxStates = 6;
  struct row_t {
    int32_t type = 0, n = 0, k = 0;
    shape_cells_t first;
    std::vector<shape_cells_t> deltas;
    std::vector<int32_t> lengths;
  };
  // The eight models after `rows` rows, in the coder's order (type, count, parts, first x,
  // first y, dx, dy, lengths). States are made once and used again (a state of 0 rows is
  // free): a fresh state per page measured cost more in new memory than its counting.
  struct state_t {
    size_t rows = 0;
    uint64_t used = 0;
    NumlenCompressor models[8] = {NumlenCompressor(32), NumlenCompressor(32), NumlenCompressor(32),
                                  NumlenCompressor(64), NumlenCompressor(64), NumlenCompressor(64),
                                  NumlenCompressor(64), NumlenCompressor(32)};
  };
  std::vector<row_t> rows;  // the rows the kept models counted, in order
  size_t points = 0;
  std::vector<std::unique_ptr<state_t>> states;
  uint64_t clock = 0;

  static shape_count_memo_t& instance() {
    thread_local shape_count_memo_t memo;
    return memo;
  }
  template <class Coded>
  static bool same(const row_t& r, const Coded& c) {
    return r.type == c.type && r.n == c.n && r.k == c.k && r.first.x == c.first.x && r.first.y == c.first.y &&
           r.deltas.size() == c.deltas.size() && r.lengths.size() == c.lengths.size() &&
           (r.deltas.empty() || std::memcmp(r.deltas.data(), c.deltas.data(), r.deltas.size() * sizeof(shape_cells_t)) == 0) &&
           (r.lengths.empty() || std::memcmp(r.lengths.data(), c.lengths.data(), r.lengths.size() * sizeof(int32_t)) == 0);
  }
  // The kept models that counted the longest start of `coded` (null: none); rows after
  // the first one that differs are forgotten, and the models that counted them freed.
  template <class Coded>
  state_t* start_of(const std::vector<Coded>& coded) {
    size_t common = 0;
    while (common < rows.size() && common < coded.size() && same(rows[common], coded[common])) ++common;
    if (common < rows.size() && common < coded.size()) {
      for (size_t i = common; i < rows.size(); ++i) points -= rows[i].deltas.size();
      rows.resize(common);
      for (const auto& s : states)
        if (s->rows > common) s->rows = 0;
    }
    state_t* best = nullptr;
    for (const auto& s : states)
      if (s->rows > 0 && s->rows <= common && (best == nullptr || s->rows > best->rows)) best = s.get();
    if (best != nullptr) best->used = ++clock;
    return best;
  }
  // Keeps row `i` when it extends the kept rows within the budget.
  template <class Coded>
  void note_row(size_t i, const Coded& c) {
    if (i != rows.size() || points + c.deltas.size() > kMaxPoints) return;
    rows.push_back({c.type, c.n, c.k, c.first, c.deltas, c.lengths});
    points += c.deltas.size();
  }
  // A place for the models after `count` rows, when those rows are kept and no models are
  // kept for them yet (null otherwise); the least recently used models make room.
  state_t* state_for(size_t count) {
    if (count == 0 || count > rows.size()) return nullptr;
    state_t* place = nullptr;
    for (const auto& s : states) {
      if (s->rows == count) return nullptr;
      // A free state first, else the least recently used one.
      if (place == nullptr || (place->rows != 0 && (s->rows == 0 || s->used < place->used))) place = s.get();
    }
    if (states.size() < kMaxStates && (place == nullptr || place->rows != 0)) {
      states.push_back(std::make_unique<state_t>());
      place = states.back().get();
    }
    place->rows = count;
    place->used = ++clock;
    return place;
  }
};

}  // namespace

void huffShapeCompressor::count_row(const coded_t& c) {
  type_.count_delta_value(c.type);
  count_.count_delta_value(c.n);
  parts_.count_delta_value(c.k);
  if (c.n > 0) first_x_.count_delta_value(c.first.x), first_y_.count_delta_value(c.first.y);
  if (c.n > 1) {
    dx_.set_previous(0);
    dx_.count_delta_values(&c.deltas.data()->x, c.deltas.size(), sizeof(shape_cells_t));
    dy_.set_previous(0);
    dy_.count_delta_values(&c.deltas.data()->y, c.deltas.size(), sizeof(shape_cells_t));
    if (c.k > 1) {
      lengths_.set_previous(0);
      for (int32_t v : c.lengths) lengths_.count_delta_value(v);
    }
  }
}

void huffShapeCompressor::prepare_blocks() {
  reset_models();
  if (store_ != nullptr) release_written_pages();
  if (!has_grid) return;
  NumlenCompressor* const models[8] = {&type_, &count_, &parts_, &first_x_, &first_y_, &dx_, &dy_, &lengths_};
  if (store_ != nullptr) {
    // Shapes may go to data pages: counted afresh, as their placement is.
    for (const coded_t& c : coded_) count_row(c);
  } else {
    shape_count_memo_t& memo = shape_count_memo_t::instance();
    size_t from = 0;
    if (const shape_count_memo_t::state_t* kept = memo.start_of(coded_)) {
      for (int m = 0; m < 8; ++m) models[m]->copy_counts(kept->models[m]);
      from = kept->rows;
    }
    for (size_t i = from; i < coded_.size(); ++i) {
      // The models before the last row are kept too: a page writer that finds the page one
      // row too long measures it again without that row.
      if (i + 1 == coded_.size() && i > from) {
        if (shape_count_memo_t::state_t* keep = memo.state_for(i))
          for (int m = 0; m < 8; ++m) keep->models[m].copy_counts(*models[m]);
      }
      count_row(coded_[i]);
      memo.note_row(i, coded_[i]);
    }
    if (shape_count_memo_t::state_t* keep = memo.state_for(coded_.size())) {
      // Codes rebuilt before they are kept (the body's size asks for every model's cost
      // below in any case): a page that goes on from them with no new symbol then needs no
      // rebuild of its own. Counting on from a rebuilt code gives the codes and costs of
      // counting on from the counts it was rebuilt from.
      for (int m = 0; m < 8; ++m) {
        models[m]->cost();
        keep->models[m].copy_counts(*models[m]);
      }
    }
  }
  // Pages mode when the shapes' deltas and lengths would fill more than 3/8 of the page.
  const int64_t inline_bits = int64_t{dx_.cost()} + dy_.cost() + lengths_.cost();
  if (store_ != nullptr && inline_bits > 24 * (page_size_ / 8)) store_streams();
}

void huffShapeCompressor::store_streams() {
  pages_mode_ = true;
  const int32_t payload = page_size_ - 16;
  bool first = true;
  int32_t last = -1, end = 0;
  std::vector<uint8_t> bytes;
  for (coded_t& c : coded_) {
    if (c.n < 2) continue;
    // Each value takes at most its code (below 64 bits) and 64 extra bits.
    bytes.assign(16 * (2 * c.deltas.size() + c.lengths.size()) + 64, 0);
    bit_writer_t w(bytes.data(), bytes.size());
    lengths_.set_previous(0);
    for (int32_t v : c.lengths) lengths_.encode_next(w, v);
    dx_.set_previous(0);
    for (const shape_cells_t& d : c.deltas) dx_.encode_next(w, d.x);
    dy_.set_previous(0);
    for (const shape_cells_t& d : c.deltas) dy_.encode_next(w, d.y);
    bytes.resize(static_cast<size_t>(w.finish()));
    // The first stored shape starts a new page; the next ones follow it, in a new page
    // when the previous one ended at its page's end.
    const bool new_page = first || end == 0;
    const int32_t offset = new_page ? 0 : end;
    const chain_place_t at = write_value_chain(*store_, new_page ? 0 : static_cast<uint32_t>(last), offset, bytes, {});
    note_written(at.first_page, at.last_page);
    c.paged = true;
    c.pages.first_page = static_cast<int32_t>(at.first_page);
    c.pages.last_page = static_cast<int32_t>(at.last_page);
    c.pages.start_offset = offset;
    c.pages.end_offset = at.end_offset;
    c.pages.size = static_cast<int32_t>(bytes.size());
    c.pages.in_pages = 1;
    size_.count_delta_value(c.pages.size);
    if (new_page) first_page_.count_delta_value(c.pages.first_page);
    if (int64_t{offset} + c.pages.size > payload) last_page_.count_delta_value(c.pages.last_page);
    first = false;
    last = c.pages.last_page;
    end = c.pages.end_offset;
  }
}

int64_t huffShapeCompressor::body_bits() {
  if (!has_grid) {
    // The grid flag, then each record's length and bytes.
    int64_t bits = 1;
    for (const coded_t& c : coded_) bits += 32 + 8 * static_cast<int64_t>(c.record.size());
    return bits;
  }
  if (pages_mode_) return -1;
  // The grid and pages flags, each model's header with the bits of the values it counted
  // (its cost: `write_body` writes exactly those values with that code), and the grid's
  // four doubles.
  int64_t bits = 2 + 4 * 64;
  for (const NumlenCompressor* m : {&type_, &count_, &parts_, &first_x_, &first_y_, &dx_, &dy_, &lengths_})
    bits += m->cost();
  return bits;
}

void huffShapeCompressor::write_body(bit_writer_t& w) {
  w.put_bit(has_grid != 0);
  if (!has_grid) {
    for (const coded_t& c : coded_) {
      w.put_word(static_cast<uint32_t>(c.record.size()));
      w.put_bytes(c.record.data(), c.record.size());
    }
    return;
  }
  w.put_bit(pages_mode_);
  if (pages_mode_) {
    for (NumlenCompressor* m : {&first_page_, &last_page_, &size_}) {
      m->write_model(w);
      m->set_previous(0);
    }
  }
  for (NumlenCompressor* m : {&type_, &count_, &parts_, &first_x_, &first_y_, &dx_, &dy_, &lengths_}) {
    m->write_model(w);
    m->set_previous(0);
  }
  put_double(w, x_origin);
  put_double(w, y_origin);
  put_double(w, x_cell);
  put_double(w, y_cell);
  const int32_t payload = page_size_ - 16;
  bool first = true;
  int32_t end = 0;
  for (const coded_t& c : coded_) {
    type_.encode_next(w, c.type);
    count_.encode_next(w, c.n);
    parts_.encode_next(w, c.k);
    if (c.n > 0) first_x_.encode_next(w, c.first.x), first_y_.encode_next(w, c.first.y);
    if (c.n < 2) continue;
    if (pages_mode_) {
      size_.encode_next(w, c.pages.size);
      if (first) {
        first_page_.encode_next(w, c.pages.first_page);
        w.put(static_cast<uint32_t>(c.pages.start_offset), 13);
      } else if (end == 0) {
        first_page_.encode_next(w, c.pages.first_page);
      }
      if (int64_t{c.pages.start_offset} + c.pages.size > payload) last_page_.encode_next(w, c.pages.last_page);
      first = false;
      end = c.pages.end_offset;
      continue;
    }
    dx_.set_previous(0);
    dx_.encode_next_values(w, &c.deltas.data()->x, c.deltas.size(), sizeof(shape_cells_t));
    dy_.set_previous(0);
    dy_.encode_next_values(w, &c.deltas.data()->y, c.deltas.size(), sizeof(shape_cells_t));
    if (c.k > 1) {
      lengths_.set_previous(0);
      for (int32_t v : c.lengths) lengths_.encode_next(w, v);
    }
  }
}

void huffShapeCompressor::decode(bit_reader_t& r) {
  if (!begin_section(r)) return;
  if (!has_grid) {
    for_each_value([&](page_row_t& row) {
      shape_handle_t& h = handle_of(row);
      const uint32_t size = r.get(32);
      if (size < 4 || uint64_t{size} * 8 > r.bits_left()) shape_corrupt();
      uint8_t* p = arena_bytes((size + 3) & ~3u);
      r.get_bytes(p, size);
      if (!sunvex::shape_buffer_check(p, size)) shape_corrupt();
      sunvex::shp_t s(p, size);
      begin_decode(h, s.type(), s.type() == 0 ? 0 : s.num_points(), s.type() == 0 ? 0 : std::max(0, s.num_parts()));
      h.data = p;
      h.size = static_cast<int32_t>(size);
      if (h.point_count > 0) {
        h.first_x = s.point(0).x;
        h.first_y = s.point(0).y;
      }
    });
    return;
  }
  pages_mode_ = r.get(1) != 0;
  if (pages_mode_) {
    first_page_.read_model(r);
    last_page_.read_model(r);
    size_.read_model(r);
  }
  for (NumlenCompressor* m : {&type_, &count_, &parts_, &first_x_, &first_y_, &dx_, &dy_, &lengths_}) m->read_model(r);
  x_origin = get_double(r);
  y_origin = get_double(r);
  x_cell = get_double(r);
  y_cell = get_double(r);
  hooks_.grid = 1;
  hooks_.x_origin = x_origin, hooks_.x_cell = x_cell, hooks_.y_origin = y_origin, hooks_.y_cell = y_cell;
  const int32_t payload = page_size_ - 16;
  bool first_stored = true;
  int32_t last = -1, end = 0;
  std::vector<shape_cells_t> deltas;
  std::vector<int32_t> lengths;
  for_each_value([&](page_row_t& row) {
    shape_handle_t& h = handle_of(row);
    const auto type = static_cast<int32_t>(type_.decode_value(r));
    const auto n = static_cast<int32_t>(count_.decode_value(r));
    const auto k = static_cast<int32_t>(parts_.decode_value(r));
    check_counts(r, n, k, 1);
    begin_decode(h, type, n, k);
    if (n > 0) {
      h.first_cell_x = first_x_.decode_value(r);
      h.first_cell_y = first_y_.decode_value(r);
      h.first_x = static_cast<double>(h.first_cell_x) * x_cell + x_origin;
      h.first_y = static_cast<double>(h.first_cell_y) * y_cell + y_origin;
    }
    if (n <= 1) return;
    if (pages_mode_) {
      h.size = static_cast<int32_t>(size_.decode_value(r));
      if (first_stored) {
        h.first_page = static_cast<int32_t>(first_page_.decode_value(r));
        h.start_offset = static_cast<int32_t>(r.get(13));
        first_stored = false;
      } else {
        h.start_offset = end;
        h.first_page = end != 0 ? last : static_cast<int32_t>(first_page_.decode_value(r));
      }
      if (h.size < 0 || h.start_offset >= payload || h.first_page < 1) shape_corrupt();
      const int64_t e = int64_t{h.start_offset} + h.size;
      h.last_page = e > payload ? static_cast<int32_t>(last_page_.decode_value(r)) : h.first_page;
      if (h.last_page < 1) shape_corrupt();
      h.end_offset = static_cast<int32_t>(e >= payload ? e % payload : e);
      h.in_pages = 1;
      last = h.last_page;
      end = h.end_offset;
      return;
    }
    deltas.resize(static_cast<size_t>(n - 1));
    dx_.set_previous(0);
    for (shape_cells_t& d : deltas) d.x = dx_.decode_value(r);
    dy_.set_previous(0);
    for (shape_cells_t& d : deltas) d.y = dy_.decode_value(r);
    lengths.resize(k > 1 ? static_cast<size_t>(k - 1) : 0);
    lengths_.set_previous(0);
    for (int32_t& v : lengths) v = static_cast<int32_t>(lengths_.decode_value(r));
    check_lengths(lengths.data(), k, n);
    store_inline(h, deltas.data(), nullptr, lengths.data());
  });
}

bool huffShapeCompressor::stored_parts(const shape_handle_t& h, std::vector<shape_cells_t>& deltas,
                                       std::vector<int32_t>& lengths) const {
  if (!h.in_pages) return inline_parts(h, deltas, lengths);
  deltas.resize(h.point_count > 1 ? static_cast<size_t>(h.point_count - 1) : 0);
  lengths.resize(h.part_count > 1 ? static_cast<size_t>(h.part_count - 1) : 0);
  std::vector<uint8_t> bytes;
  if (!read_stream(h, bytes)) return false;
  try {
    bit_reader_t r(bytes.data(), static_cast<size_t>(h.size));
    lengths_.set_previous(0);
    for (int32_t& v : lengths) v = static_cast<int32_t>(lengths_.decode_value(r));
    check_lengths(lengths.data(), h.part_count, h.point_count);
    dx_.set_previous(0);
    for (shape_cells_t& d : deltas) d.x = dx_.decode_value(r);
    dy_.set_previous(0);
    for (shape_cells_t& d : deltas) d.y = dy_.decode_value(r);
  } catch (const char*) {
    return false;
  }
  return true;
}

namespace {

// A cursor of a reader state as a bit reader over the stream (which ends at `end`), and
// back.
bit_reader_t reader_at(const shape_bit_cursor_t& c, const uint8_t* end) {
  const auto* at = reinterpret_cast<const uint8_t*>(c.word);
  bit_reader_t r(at, static_cast<size_t>(end - at));
  if (c.bit > 0) r.get(c.bit);
  return r;
}
shape_bit_cursor_t cursor_of(const bit_reader_t& r, const uint8_t* start, const uint8_t* origin, size_t stream_bits) {
  const size_t position = static_cast<size_t>(start - origin) * 8 + r.bit_position();
  shape_bit_cursor_t c;
  c.word = reinterpret_cast<const uint32_t*>(origin + 4 * (position / 32));
  c.bit = static_cast<int32_t>(position % 32);
  c.left = static_cast<int32_t>(stream_bits - std::min(stream_bits, position));
  return c;
}

}  // namespace

bool huffShapeCompressor::open_stream_reader(const shape_handle_t& h, huff_shape_state_t& state) const {
  const int32_t n = h.point_count, k = h.part_count;
  if (store_ == nullptr || n < 0 || k < 0 || h.size < 0) return false;
  if (!stream_fits(*store_, h.size)) return false;
  const size_t starts_bytes = (4 * static_cast<size_t>(k) + 7) & ~size_t{7};
  if (k > 1 && static_cast<uint64_t>(k) > 8 * static_cast<uint64_t>(h.size) + 1) return false;
  uint8_t* body = new_reader_buffer(state, kStream, starts_bytes + static_cast<size_t>(h.size) + 8);
  uint8_t* stream = body + starts_bytes;
  std::memset(stream, 0, static_cast<size_t>(h.size) + 8);
  if (!blob_read_chain(*store_, h, stream)) return false;
  reader_head_t& head = head_of_state(state);
  head.stream_bytes = h.size;
  const size_t bits = 8 * static_cast<size_t>(h.size);
  try {
    bit_reader_t r(stream, static_cast<size_t>(h.size));
    std::vector<int32_t> lengths(k > 1 ? static_cast<size_t>(k - 1) : 0);
    lengths_.set_previous(0);
    for (int32_t& v : lengths) v = static_cast<int32_t>(lengths_.decode_value(r));
    check_lengths(lengths.data(), k, n);
    store_starts(body, lengths.data(), k);
    // The first cursor at the x deltas; the second passes over them to the y deltas.
    state.x_cursor = cursor_of(r, stream, stream, bits);
    dx_.set_previous(0);
    for (int32_t i = 1; i < n; ++i) dx_.decode_value(r);
    state.y_cursor = cursor_of(r, stream, stream, bits);
  } catch (const char*) {
    return false;
  }
  state.point_count = n;
  state.part_count = k;
  state.part_starts = k > 0 ? body : nullptr;
  return true;
}

int32_t huffShapeCompressor::read_stream_points(const shape_handle_t& h, huff_shape_state_t& state, void* output,
                                                int32_t count) const {
  reader_head_t& head = head_of_state(state);
  const size_t starts_bytes = (4 * static_cast<size_t>(state.part_count) + 7) & ~size_t{7};
  const uint8_t* stream = state.buffer + kHeadBytes + starts_bytes;
  const uint8_t* end = stream + head.stream_bytes;
  const size_t bits = 8 * static_cast<size_t>(head.stream_bytes);
  const int32_t m = count < 0 ? 1 : std::min(count, state.point_count - state.next_point);
  int32_t done = 0;
  try {
    bit_reader_t rx = reader_at(state.x_cursor, end);
    bit_reader_t ry = reader_at(state.y_cursor, end);
    const auto* x_start = reinterpret_cast<const uint8_t*>(state.x_cursor.word);
    const auto* y_start = reinterpret_cast<const uint8_t*>(state.y_cursor.word);
    for (; done < m; ++done) {
      int64_t dx = 0, dy = 0;
      if (state.next_point > 0) {
        dx_.set_previous(head.previous_dx);
        dx = dx_.decode_value(rx);
        head.previous_dx = dx;
        dy_.set_previous(head.previous_dy);
        dy = dy_.decode_value(ry);
        head.previous_dy = dy;
      }
      step_point(h, state, dx, dy);
      put_point(state, output, count, done);
    }
    state.x_cursor = cursor_of(rx, x_start, stream, bits);
    state.y_cursor = cursor_of(ry, y_start, stream, bits);
  } catch (const char*) {
    // A damaged stream ends the shape.
    state.next_point = state.point_count;
  }
  return done;
}

}  // namespace qzd
