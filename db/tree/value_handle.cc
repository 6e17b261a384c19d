/*
 * Copies, shares and frees the bytes behind blob, shape and raster column values, and loads whole
 * values from memory or data pages. A handle's data is either borrowed or its own engine-heap
 * block, and owned alone decides whether release frees it; arena copies therefore count as not
 * owned. Copies made through copy_bytes build the new block first and release the old data second,
 * so an error leaves the target untouched. Shape handles pass work to their coder's hooks, with
 * huff_shape_state_t carrying the position between point reads. The cells at the end own their
 * value outright.
 */
#include "db/tree/value_handle.h"

#include <cstring>
#include <vector>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/shape.h"
#include "core/variant.h"
#include "db/base/arena.h"
#include "db/tree/blob_stream.h"
#include "db/tree/column_coder.h"
#include "db/base/engine_heap.h"

namespace qzd {

namespace {

// A copy of n bytes: on the heap above the arena limit or without an arena, else in the
// arena. *owned tells which. Raises when no memory can be had.
// The block is `capacity` bytes (n when smaller) plus a terminating zero; n bytes are copied.
uint8_t* copy_bytes(const uint8_t* bytes, int32_t n, arena_t* arena, bool any_size_in_arena,
                    uint8_t* owned, int32_t capacity = 0) {
  const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  // With n 100 and capacity 160 the block has room for 160 bytes and one more, and the caller
  // fills bytes 100 to 159 itself.
  const size_t block = capacity > n ? static_cast<size_t>(capacity) : size;
  uint8_t* p;
  if (arena && (any_size_in_arena || n <= kArenaCopyLimit)) {
    p = static_cast<uint8_t*>(arena->alloc(block + 1));
    *owned = 0;
  } else {
    p = static_cast<uint8_t*>(engine_alloc(block + 1));
    *owned = 1;
  }
  if (!p) raise_error("out of memory");
  if (size && bytes) std::memcpy(p, bytes, size);
  return p;
}

}  // namespace

// Sizes, page numbers and in_pages stay as they were, so a paged value can still be read after its
// in-memory bytes are gone.
void value_head_t::release() {
  if (owned) engine_free(data);
  data = nullptr;
  owned = 0;
}

// --- blob handles ---------------------------------------------------------------------

void blob_handle_t::copy_from(const blob_handle_t& source, arena_t* arena, bool copy) {
  if (this == &source) return;
  if (copy && !source.data) raise_error("can not copy blob handle");
  // The copy is made before the old data goes: the source may borrow this handle's bytes.
  uint8_t owned_copy = 0;
  uint8_t* p = copy ? copy_bytes(source.data, source.size, arena, false, &owned_copy) : source.data;
  release();
  // The head assignment also brings in the source's data pointer and owned flag. Both must be
  // overwritten right after it, or two handles would free the same block.
  static_cast<value_head_t&>(*this) = source;
  data = p;
  owned = owned_copy;
}

void blob_handle_t::copy_into_arena(const blob_handle_t& source, arena_t* arena) {
  if (this == &source) return;
  uint8_t owned_copy = 0;
  uint8_t* p = source.data;
  // The size limit is waived here: 5000 bytes still go into the arena. Only with a null arena does
  // the copy land on the heap, and then owned is 1.
  if (!source.in_pages && source.data) p = copy_bytes(source.data, source.size, arena, true, &owned_copy);
  release();
  static_cast<value_head_t&>(*this) = source;
  data = p;
  owned = owned_copy;
}

void blob_handle_t::assign_bytes(const uint8_t* bytes, int32_t count, arena_t* arena, bool copy) {
  uint8_t owned_copy = 0;
  uint8_t* p = copy ? copy_bytes(bytes, count, arena, false, &owned_copy) : const_cast<uint8_t*>(bytes);
  // The copy already exists here, so with copy set, bytes may point into this handle's old block.
  // Without copy the caller has to keep bytes alive as long as the handle uses them.
  release();
  *this = blob_handle_t{};
  size = count;
  data = p;
  owned = owned_copy;
}

bool blob_handle_t::read_all(storage* store, const aggr_t*, uint8_t** bytes, int32_t* count, arena_t* arena) const {
  // Paged values are checked against the storage before their buffer is allocated.
  if (in_pages && (store == nullptr || !chain_extent_ok(*store, *this))) raise_error("blob reading failed");
  if (!in_pages && !data && size > 0) raise_error("blob reading failed");
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  // A size the storage cannot bound is only believed once its pages were read.
  std::vector<uint8_t> read_first;
  if (in_pages && !may_allocate_before_reading(*store, size)) {
    chain_reader_t reader(*store, *this);
    if (!reader.read_growing(read_first, n)) raise_error("blob reading failed");
  }
  uint8_t* p = arena ? static_cast<uint8_t*>(arena->alloc(n + 1)) : static_cast<uint8_t*>(engine_alloc(n + 1));
  if (!p) raise_error("out of memory");
  if (!read_first.empty()) {
    std::memcpy(p, read_first.data(), n);
  } else if (in_pages) {
    if (!blob_read_chain(*store, *this, p)) {
      if (!arena) engine_free(p);
      raise_error("blob reading failed");
    }
  } else if (n) {
    std::memcpy(p, data, n);
  }
  p[n] = 0;
  *bytes = p;
  *count = static_cast<int32_t>(n);
  return true;
}

std::unique_ptr<blobio_t> blob_handle_t::open_stream(schema_base_t* schema, const aggr_t* layout) const {
  return std::make_unique<blobio_t>(schema, layout, *this);
}

// --- shape handles --------------------------------------------------------------------

void shape_handle_t::zero() { *this = shape_handle_t{}; }

void shape_handle_t::copy_summary(const shape_handle_t& source) {
  first_x = source.first_x;
  first_y = source.first_y;
  first_cell_x = source.first_cell_x;
  first_cell_y = source.first_cell_y;
  shape_type = source.shape_type;
  point_count = source.point_count;
  part_count = source.part_count;
}

void shape_handle_t::assign_shape(const sunvex::shp_t& shape) {
  // release has to run before zero, which overwrites the data pointer without freeing it. The
  // shape must outlive this handle's use of the borrowed bytes.
  release();
  zero();
  size = static_cast<int32_t>(shape.size());
  data = size ? const_cast<uint8_t*>(shape.data()) : nullptr;
  shape_type = shape.type();
  point_count = shape.num_points();
  part_count = shape.num_parts();
  const sunvex::xy_t p = shape.point(0);
  first_x = p.x;
  first_y = p.y;
}

void shape_handle_t::copy_from(const shape_handle_t& source, arena_t* arena, bool copy) {
  if (this == &source) return;
  if (!copy) {
    release();
    *this = source;
    owned = 0;
    return;
  }
  // The record bytes come first, so that a failure leaves this handle unchanged.
  sunvex::shp_t loaded;
  const uint8_t* bytes = source.data;
  int32_t n = source.size;
  // A paged or grid-coded value is first turned into a plain record by the load hook, in a
  // temporary shape. An in-memory value whose coder has no grid is copied from data directly.
  if (source.coder && (source.in_pages || source.coder->grid)) {
    if (!source.coder->load || !source.coder->load(source, loaded, nullptr))
      raise_error("can not copy shape handle");
    bytes = loaded.data();
    n = static_cast<int32_t>(loaded.size());
  }
  if (!bytes || n <= 0) raise_error("can not copy shape handle");
  uint8_t owned_copy = 0;
  uint8_t* p = copy_bytes(bytes, n, arena, false, &owned_copy);
  release();
  // zero drops the coder and the in_pages flag: the copy is a plain record, which load_shape and
  // open_reader then treat as a shape without a coder.
  zero();
  copy_summary(source);
  data = p;
  owned = owned_copy;
  size = n;
}

void shape_handle_t::copy_into_arena(const shape_handle_t& source, arena_t* arena) {
  if (this == &source) return;
  if (source.in_pages || !source.data) {
    copy_from(source, arena, false);
    return;
  }
  uint8_t owned_copy = 0;
  // The bytes are copied as they stand and the coder is kept, so a grid-coded value stays coded.
  // This differs from copy_from, whose deep copy turns it into a plain record.
  uint8_t* p = copy_bytes(source.data, source.size, arena, true, &owned_copy);
  release();
  *this = source;
  data = p;
  owned = owned_copy;
}

bool shape_handle_t::load_shape(sunvex::shp_t& shape, arena_t* arena) const {
  if (coder && coder->load) return coder->load(*this, shape, arena);
  if (!data || size < 4) return false;
  if (arena) {
    // With an arena given and any size allowed, copy_bytes picks the arena each time, so the flag
    // stays 0 and nothing needs freeing.
    uint8_t unused = 0;
    uint8_t* p = copy_bytes(data, size, arena, true, &unused);
    shape.attach(p, static_cast<uint32_t>(size));
  } else {
    shape.assign_bytes(data, static_cast<uint32_t>(size));
  }
  return true;
}

bool shape_handle_t::copy_shape_to(sunvex::shp_t& shape) const {
  if (coder && coder->copy) return coder->copy(*this, shape);
  if (!data || size < 4) return false;
  shape.assign_bytes(data, static_cast<uint32_t>(size));
  return true;
}

bool shape_handle_t::open_reader(huff_shape_state_t& state) const {
  // Releasing first lets a used state be opened again, which is how HuffShapeReader::rewind
  // returns to the first point. The handle is bound afterwards because release nulls it.
  state.release();
  state.handle = this;
  if (coder) {
    state.point_count = point_count;
    state.part_count = part_count;
    return coder->open_reader ? coder->open_reader(*this, state) : true;
  }
  // Counts stay 0 on this path and read_points returns 0 without a coder; HuffShapeReader reads
  // such shapes from their record instead.
  return data != nullptr && size >= 4;
}

int32_t shape_handle_t::read_points(huff_shape_state_t& state, void* output, int32_t count) const {
  return coder && coder->read_points ? coder->read_points(*this, state, output, count) : 0;
}

void huff_shape_state_t::release() {
  // owned is cleared further down, so a second release, or the destructor after a release, frees
  // nothing.
  if (owned) engine_free(buffer);
  handle = nullptr;
  x_cursor = {};
  y_cursor = {};
  part_count = 0;
  point_count = 0;
  owned = 0;
  buffer = nullptr;
  next_point = 0;
  part_starts = nullptr;
  cell_x = cell_y = 0;
  x = y = 0;
}

// --- raw shape records ----------------------------------------------------------------

namespace {

bool record_layout(const uint8_t* record, size_t size, sunvex::shape_layout_t* layout) {
  return record != nullptr && size >= 4 && sunvex::shape_layout_read(record, size, layout);
}

}  // namespace

size_t shape_record_size(const uint8_t* record, size_t size) {
  sunvex::shape_layout_t layout;
  if (!record_layout(record, size, &layout) || layout.info.general_kind == 0) return 0;
  int32_t curves = 0;
  if (layout.curve_section) curves = sunvex::load_le_i32(record + layout.curves);
  int32_t extra = 0;
  const int64_t n = sunvex::shape_buffer_size(layout.code, layout.num_points, layout.num_parts, curves, extra);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

const uint8_t* shape_record_points(const uint8_t* record, size_t size) {
  sunvex::shape_layout_t layout;
  if (!record_layout(record, size, &layout) || layout.info.general_kind == 0) return nullptr;
  return record + layout.points;
}

const uint8_t* shape_record_parts(const uint8_t* record, size_t size) {
  sunvex::shape_layout_t layout;
  // Offset 0 marks a record without a part array, so it must not be turned into an address.
  if (!record_layout(record, size, &layout) || layout.parts == 0) return nullptr;
  return record + layout.parts;
}

// --- raster handles -------------------------------------------------------------------

void raster_handle_t::copy_summary(const raster_handle_t& source) {
  size = source.size;
  raw_mask_size = source.raw_mask_size;
  sample_size = source.sample_size;
  mask_size = source.mask_size;
  in_pages = source.in_pages;
  std::memcpy(words, source.words, sizeof words);
}

void raster_handle_t::release() {
  // An owned mask lies inside data and would dangle once that is freed, while a borrowed mask
  // pointer survives. The test has to precede the base release, which sets owned to 0.
  if (owned) mask = nullptr;
  value_head_t::release();
}

void raster_handle_t::clear() {
  release();
  size = 0;
}

void raster_handle_t::reset() {
  release();
  *this = raster_handle_t{};
}

void raster_handle_t::set_from_record(const raster_record_t& record) {
  release();
  *this = raster_handle_t{};
  std::memcpy(words, record.words, sizeof words);
  // 100 sample bytes and 20 mask bytes give sample_size 100, raw_mask_size 20 and size 120, though
  // the two buffers lie apart. The record must stay alive and unchanged while they are borrowed.
  sample_size = static_cast<int32_t>(record.samples.size());
  raw_mask_size = static_cast<int32_t>(record.mask.size());
  size = sample_size + raw_mask_size;
  data = const_cast<uint8_t*>(record.samples.data());
  mask = const_cast<uint8_t*>(record.mask.data());
  mask_size = -1;
}

bool raster_handle_t::decompress(storage* store, const aggr_t*, raster_record_t& record) const {
  if (!raster_decode_handle(store, *this, record)) raise_error("decompress Raster failed");
  return true;
}

void raster_handle_t::copy_from(const raster_handle_t& source, arena_t* arena, bool copy) {
  if (this == &source) return;
  if (copy && !source.data) raise_error("can not copy raster handle");
  if (!copy || source.in_pages) {
    release();
    static_cast<value_head_t&>(*this) = source;
    owned = 0;
    mask = source.mask;
    copy_summary(source);
    return;
  }
  // A deep copy codes raw samples and masks on the way, when the codecs are installed.
  const column_coder_factory_t* factory = column_coder_factory();
  if (factory != nullptr && factory->compress_raster != nullptr) {
    factory->compress_raster(*this, source, arena);
    return;
  }
  copy_bytes_of(source, arena, false);
}

void raster_handle_t::copy_into_arena(const raster_handle_t& source, arena_t* arena) {
  if (this == &source) return;
  if (source.in_pages || !source.data) {
    copy_from(source, arena, false);
    return;
  }
  copy_bytes_of(source, arena, true);
}

void raster_handle_t::copy_bytes_of(const raster_handle_t& source, arena_t* arena, bool any_size_in_arena) {
  // One block: the coded sample stream, then the mask bytes right behind it. The source's
  // mask may lie elsewhere (a handle set from a raster record).
  const int32_t total = source.size > 0 ? source.size : 0;
  // A sample_size outside 0 to total makes the whole value count as samples. Size 120 with
  // sample_size 100 leaves 20 mask bytes; with sample_size 130 it leaves none.
  const int32_t samples = source.sample_size >= 0 && source.sample_size <= total ? source.sample_size : total;
  uint8_t owned_copy = 0;
  uint8_t* p = copy_bytes(source.data, samples, arena, any_size_in_arena || total <= kArenaCopyLimit,
                          &owned_copy, total);
  if (total > samples) {
    const uint8_t* m = source.mask ? source.mask : source.data + samples;
    std::memcpy(p + samples, m, static_cast<size_t>(total - samples));
  }
  release();
  static_cast<value_head_t&>(*this) = source;
  data = p;
  owned = owned_copy;
  // The mask pointer moves into the new block: 100 sample bytes put it at p + 100. It stays null
  // for a source without one, even if trailing mask bytes were copied.
  mask = source.mask ? p + samples : nullptr;
  copy_summary(source);
}

// --- cells -------------------------------------------------------------------------------

shape_cell_t::shape_cell_t(const shape_cell_t& other)
    : word(other.word), shape(other.shape ? new sunvex::shp_t(*other.shape) : nullptr) {}

shape_cell_t::~shape_cell_t() { delete shape; }

void shape_cell_t::assign(const shape_cell_t& other) {
  if (this == &other) return;
  word = other.word;
  // An existing shape is assigned into rather than replaced, so its address stays the same; only a
  // source without a shape frees it.
  if (!other.shape) {
    delete shape;
    shape = nullptr;
  } else if (shape) {
    *shape = *other.shape;
  } else {
    shape = new sunvex::shp_t(*other.shape);
  }
}

blob_cell_t::blob_cell_t(const blob_cell_t& other)
    : word(other.word), blob(other.blob ? new sunvex::blob_t(*other.blob) : nullptr) {}

blob_cell_t::~blob_cell_t() { delete blob; }

void blob_cell_t::assign(const blob_cell_t& other) {
  if (this == &other) return;
  word = other.word;
  // The same three cases as in shape_cell_t::assign: free, assign in place, or clone.
  if (!other.blob) {
    delete blob;
    blob = nullptr;
  } else if (blob) {
    *blob = *other.blob;
  } else {
    blob = new sunvex::blob_t(*other.blob);
  }
}

}  // namespace qzd
