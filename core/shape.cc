/*
 * Wraps one shape buffer and serves reads and edits through a cached parse of its header. The
 * bytes come from a borrowed pointer when one is set, else from the owned blob, else from the
 * 4-byte null header inside the object. Replacing the bytes parses them afresh; copying a shape
 * carries the other's parse over when both hold the same bytes. After `writable_data` the cache is
 * stale and readers parse on each call until `refresh`, while the setters here write through
 * `mutable_bytes`, which moves the cached pointers along with the bytes.
 */
#include "core/shape.h"

#include <algorithm>
#include <cstring>

namespace sunvex {

shp_t::shp_t() = default;

shp_t::shp_t(const shp_t& other)
    : owned_(other.owned_), external_(other.external_), external_size_(other.external_size_) {
  copy_cache(other);
}

shp_t::shp_t(uint8_t* data, uint32_t size) : external_(data), external_size_(size) {
  parse_into_cache();
}

shp_t& shp_t::operator=(const shp_t& other) {
  if (this == &other) return *this;
  owned_ = other.owned_;
  external_ = other.external_;
  external_size_ = other.external_size_;
  copy_cache(other);
  return *this;
}

shp_t::header_t shp_t::bytes() const {
  header_t h;
  if (external_ != nullptr && external_size_ != 0) {
    h.data = external_;
    h.size = external_size_;
  } else if (external_ == nullptr && !owned_.empty()) {
    h.data = owned_.data();
    h.size = owned_.size();
  } else {
    h.data = null_header_;
    h.size = 4;
  }
  return h;
}

// When the layout cannot be read, the stored code still comes through if 4 bytes were there, while
// kind and counts drop to 0. That zero kind keeps `layout` from deriving offsets out of counts
// that do not fit the bytes.
shp_t::header_t shp_t::parse(header_t h) {
  shape_layout_t l;
  const bool ok = shape_layout_read(h.data, h.size, &l);
  h.type = l.code;
  h.general_kind = ok ? l.info.general_kind : 0;
  h.point_count = ok ? l.num_points : 0;
  h.part_count = ok ? l.num_parts : 0;
  return h;
}

void shp_t::parse_into_cache() {
  // `size` and `writable_data` test the pointer alone, so an empty borrowed buffer has to become
  // no buffer for them to agree with `bytes`.
  if (external_ != nullptr && external_size_ == 0) external_ = nullptr;
  std::memset(null_header_, 0, sizeof null_header_);
  const header_t h = parse(bytes());
  type_ = h.type;
  general_kind_ = h.general_kind;
  point_count_ = h.point_count;
  part_count_ = h.part_count;
  buffer_ = h.data;
  points_ = nullptr;
  if (general_kind_ != 0) {
    const shape_layout_t l = shape_layout_for(type_, point_count_, part_count_);
    points_ = h.data + l.points;
  }
  cache_valid_ = true;
}

// Cached pointers cannot be copied as they are: the bytes may sit elsewhere, and the null header
// is a member of each object.
void shp_t::copy_cache(const shp_t& other) {
  if (external_ != nullptr && external_size_ == 0) external_ = nullptr;
  std::memset(null_header_, 0, sizeof null_header_);
  const header_t h = bytes();
  // The same bytes as the other shape's (shared or borrowed alike): its parsed header
  // holds here too, the points at the same offset. A stale or null header is parsed.
  if (!other.cache_valid_ || h.data == null_header_ || other.buffer_ == other.null_header_ ||
      other.buffer_ != other.bytes().data || h.size != other.size()) {
    parse_into_cache();
    return;
  }
  type_ = other.type_;
  general_kind_ = other.general_kind_;
  point_count_ = other.point_count_;
  part_count_ = other.part_count_;
  buffer_ = h.data;
  // Only the offset carries over: a polygon with two parts has its points 44 + 4 * 2 = 52 bytes
  // into either buffer.
  points_ = other.points_ != nullptr ? h.data + (other.points_ - other.buffer_) : nullptr;
  cache_valid_ = true;
}

shp_t::header_t shp_t::header() const {
  if (!cache_valid_) return parse(bytes());
  header_t h;
  h.data = buffer_;
  h.size = buffer_ == null_header_ ? 4 : size();
  h.type = type_;
  h.general_kind = general_kind_;
  h.point_count = point_count_;
  h.part_count = part_count_;
  return h;
}

shape_layout_t shp_t::layout() const {
  const header_t h = header();
  // Without a readable kind the section offsets stay 0, which accessors take as "absent"; no real
  // section starts at 0, where the type code sits.
  if (h.general_kind == 0) {
    shape_layout_t l;
    l.code = h.type;
    return l;
  }
  return shape_layout_for(h.type, h.point_count, h.part_count);
}

void shp_t::become_null() {
  owned_.clear(true);
  external_ = nullptr;
  external_size_ = 0;
  parse_into_cache();
}

bool shp_t::create(int32_t code, int32_t n, int32_t p, int32_t c, int32_t extra) {
  const int64_t size = shape_buffer_size(code, n, p, c, extra);
  external_ = nullptr;
  external_size_ = 0;
  // The size is 64-bit, so large counts arrive here as a large number instead of a wrapped one. An
  // unknown code is no failure: it gives a 4-byte buffer holding just that code.
  if (size < 0 || size > blob_data_t::kMaxCapacity) {
    become_null();
    return false;
  }
  owned_ = blob_t(static_cast<size_t>(size));
  uint8_t* b = owned_.buffer();
  std::memset(b, 0, static_cast<size_t>(size));
  shape_buffer_init(b, code, n, p, c);
  // Writing is over, so the blob is released before the parse takes its pointers into it.
  owned_.release_buffer();
  parse_into_cache();
  return true;
}

void shp_t::attach(uint8_t* data, uint32_t size) {
  owned_.clear(true);
  external_ = data;
  external_size_ = data != nullptr ? size : 0;
  parse_into_cache();
}

// Unlike `create`, this does not zero the rest of the buffer: points, values and part starts keep
// whatever the borrowed bytes held until the caller writes them.
bool shp_t::attach(uint8_t* data, uint32_t size, int32_t code, int32_t n, int32_t p,
                   int32_t c) {
  const int64_t need = shape_buffer_size(code, n, p, c);
  if (data == nullptr || need < 0 || size < need) {
    become_null();
    return false;
  }
  shape_buffer_init(data, code, n, p, c);
  attach(data, size);
  return true;
}

void shp_t::assign_bytes(const uint8_t* bytes, uint32_t size) {
  external_ = nullptr;
  external_size_ = 0;
  owned_ = blob_t(bytes, size);
  parse_into_cache();
}

void shp_t::reset(int32_t code) {
  // One part and no points: a plain polyline needs 44 + 4 = 48 bytes. A borrowed buffer that is
  // too small is dropped by `create`, not enlarged.
  const int64_t need = shape_buffer_size(code, 0, 1, 0);
  if (external_ != nullptr && need >= 0 && external_size_ >= need) {
    shape_buffer_init(external_, code, 0, 1, 0);
    parse_into_cache();
  } else {
    create(code, 0, 1, 0);
  }
  // Part 0 starts at point 0, so the empty shape passes the whole check.
  if (general_kind_ != 0 && part_count_ == 1) {
    uint8_t* b = mutable_bytes();
    // A reused borrowed buffer may hold an old part start here, and `shape_buffer_check` refuses a
    // start above the point count, now 0.
    if (b != nullptr) store_le_i32(b + 44, 0);
  }
}

const uint8_t* shp_t::data() const { return cache_valid_ ? buffer_ : bytes().data; }

uint32_t shp_t::size() const {
  if (external_ != nullptr) return external_size_;
  return owned_.size();
}

// The cache is marked stale before `buffer` is called, since unsharing can move the bytes and
// leave the cached pointers aimed at the old ones.
uint8_t* shp_t::writable_data() {
  if (external_ != nullptr) {
    cache_valid_ = false;
    return external_;
  }
  if (owned_.empty()) return nullptr;
  cache_valid_ = false;
  return owned_.buffer();
}

void shp_t::refresh() {
  // Ends the write begun by `writable_data`; pointers it returned must not be written through
  // afterwards, as the bytes may become shared.
  if (external_ == nullptr && !owned_.empty()) owned_.release_buffer();
  parse_into_cache();
}

// With a stale cache, a pointer from `writable_data` may still be in use, so the blob stays
// unreleased until `refresh`. With a valid cache it is released at once, and the caller must
// finish writing before the shape is copied.
uint8_t* shp_t::mutable_bytes() {
  if (external_ != nullptr) return external_;
  if (owned_.empty()) return nullptr;
  uint8_t* b = owned_.buffer();
  if (cache_valid_) {
    // The bytes may have moved to a private copy: point the cache at it. The copy holds the
    // same header, so what the cache parsed from it holds there too.
    owned_.release_buffer();
    if (b != buffer_) {
      // Rebased before `buffer_` changes, because the offset is measured from the old start.
      if (points_ != nullptr) points_ = b + (points_ - buffer_);
      buffer_ = b;
    }
  }
  return b;
}

// Header bytes count too: two shapes with the same points differ while one holds an empty box and
// the other a computed one.
bool shp_t::operator==(const shp_t& other) const {
  const uint32_t n = size();
  return n == other.size() && (n == 0 || std::memcmp(data(), other.data(), n) == 0);
}

bool shp_t::operator<(const shp_t& other) const {
  const uint32_t a = size(), b = other.size();
  const uint32_t n = std::min(a, b);
  if (n != 0) {
    const int r = std::memcmp(data(), other.data(), n);  // compares unsigned bytes
    if (r != 0) return r < 0;
  }
  // A shape that is a prefix of another sorts first, so the null shape, with size 0, comes before
  // any shape that has bytes.
  return a < b;
}

int32_t shp_t::type() const { return header().type; }
int32_t shp_t::general_type() const { return header().general_kind; }
bool shp_t::has_z() const { return shape_type_decompose(type()).has_z; }
bool shp_t::has_m() const { return shape_type_decompose(type()).has_m; }
int32_t shp_t::num_points() const { return header().point_count; }
int32_t shp_t::num_parts() const { return header().part_count; }

const uint8_t* shp_t::parts() const {
  const shape_layout_t l = layout();
  return l.parts != 0 ? data() + l.parts : nullptr;
}

int32_t shp_t::part_start(int32_t i) const {
  const header_t h = header();
  if (i < 0 || i >= h.part_count) return 0;
  return load_le_i32(h.data + 44 + 4 * static_cast<int64_t>(i));
}

int32_t shp_t::part_size(int32_t i) const {
  const header_t h = header();
  if (i < 0 || i >= h.part_count) return 0;
  // The point count closes the last part: starts 0 and 4 with 10 points give sizes 4 and 6.
  const int64_t next = i + 1 < h.part_count ? part_start(i + 1) : h.point_count;
  const int64_t this_start = part_start(i);
  return static_cast<int32_t>(next - this_start);
}

const uint8_t* shp_t::part_types() const {
  const shape_layout_t l = layout();
  return l.part_types != 0 ? data() + l.part_types : nullptr;
}

const uint8_t* shp_t::points() const {
  if (cache_valid_) return points_;
  const shape_layout_t l = layout();
  return l.points != 0 ? data() + l.points : nullptr;
}

xy_t shp_t::point(int32_t i) const {
  const uint8_t* p = points();
  if (p == nullptr || i < 0 || i >= num_points()) return {};
  return {load_le_f64(p + 16 * static_cast<int64_t>(i)),
          load_le_f64(p + 16 * static_cast<int64_t>(i) + 8)};
}

double shp_t::point_y(int32_t i) const { return point(i).y; }

const uint8_t* shp_t::z_values() const {
  const shape_layout_t l = layout();
  return l.z_values != 0 ? data() + l.z_values : nullptr;
}

const uint8_t* shp_t::m_values() const {
  const shape_layout_t l = layout();
  return l.m_values != 0 ? data() + l.m_values : nullptr;
}

const uint8_t* shp_t::curve(int32_t i) const {
  const header_t h = header();
  const shape_layout_t l = layout();
  const uint64_t off = shape_curve_offset(h.data, h.size, l, i);
  return off != 0 ? h.data + off : nullptr;
}

// `xy` must hold two doubles a point. The header box is not touched, so call `update_extent` after
// changing points whose extent was already computed.
void shp_t::set_points(const double* xy) {
  const shape_layout_t l = layout();
  if (l.points == 0 || l.num_points == 0) return;
  uint8_t* b = mutable_bytes();
  if (b != nullptr) std::memcpy(b + l.points, xy, 16 * static_cast<size_t>(l.num_points));
}

void shp_t::set_z_values(const double* z) {
  const shape_layout_t l = layout();
  if (l.z_values == 0 || l.num_points == 0) return;
  uint8_t* b = mutable_bytes();
  if (b != nullptr) std::memcpy(b + l.z_values, z, 8 * static_cast<size_t>(l.num_points));
}

void shp_t::update_extent() {
  const header_t h = header();
  // These shapes have no box to compute; returning here also avoids unsharing owned bytes for
  // nothing.
  if (h.general_kind == 0 || h.general_kind == kShapePoint || h.point_count == 0) return;
  uint8_t* b = mutable_bytes();
  if (b != nullptr) shape_buffer_update_extent(b, size());
}

bbox_t shp_t::extent() {
  bbox_t box;
  header_t h = header();
  if (!shape_buffer_extent(h.data, h.size, &box)) {
    update_extent();
    // The update may have moved the bytes to a private copy, so the header is fetched again. If
    // the second read fails too, `box` keeps its default value.
    h = header();
    shape_buffer_extent(h.data, h.size, &box);
  }
  return box;
}

bool shp_t::check() const {
  const header_t h = header();
  return shape_buffer_check(h.data, h.size);
}

shp_t make_point_shape(double x, double y) {
  shp_t s;
  // Code 1 takes 20 bytes: the type, then x at 4 and y at 12. Its point count is 1 whatever `n`
  // says.
  s.create(1, 1, 0, 0);
  const double xy[2] = {x, y};
  s.set_points(xy);
  return s;
}

}  // namespace sunvex
