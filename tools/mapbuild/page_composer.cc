#include "tools/mapbuild/page_composer.h"

#include <new>

#include "core/engine_error.h"
#include "core/kept_buffer.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"

namespace mapbuild {

namespace {

// More entries than any test page holds.
constexpr uint32_t kMaxEntries = 1u << 20;

// Replaces the coders of the columns whose family is given, keeping their default kind 1.
void override_families(qzd::column_coders_t& coders, std::span<const qzd::coder_family> families,
                       qzd::coder_context_t* context) {
  for (size_t i = 0; i < families.size() && static_cast<int32_t>(i) + 1 < coders.size(); ++i) {
    qzd::column_coder_t& c = coders[static_cast<int32_t>(i)];
    if (c && c.family() == families[i]) continue;
    if (!c.create(families[i], 1, context, static_cast<int32_t>(i))) qzd::raise_error("no compressor for column");
  }
}

}  // namespace

row_set_t::~row_set_t() {
  for (qzd::page_row_t* r : rows_) {
    layout_.clear_row(*r);
    r->~page_row_t();
  }
}

qzd::page_row_t& row_set_t::add() {
  void* memory = arena_.alloc(sizeof(qzd::page_row_t));
  auto* row = new (memory) qzd::page_row_t(layout_, &arena_);
  rows_.push_back(row);
  return *row;
}

namespace {

// The buffer a page is written into: count and level, then room for `capacity` bytes of
// bit stream. Pages are composed many times over (a tree loader tries row counts until a
// page is full), so the buffer is kept per thread instead of a fresh zeroed one per page,
// which cost more than the encoding at the default capacity of 1 MiB. The bit writer stores
// every byte it counts, so the buffer needs no clearing: only the page's own bytes are
// copied out. Buffers above 1 MiB, and a page composed while another is on the same thread,
// get a buffer of their own.
class page_buffer_t {
 public:
  page_buffer_t(uint32_t count, int level, size_t capacity) : buffer_(5 + capacity + 8) {
    uint8_t* head = buffer_.get();
    head[0] = static_cast<uint8_t>(count >> 24);
    head[1] = static_cast<uint8_t>(count >> 16);
    head[2] = static_cast<uint8_t>(count >> 8);
    head[3] = static_cast<uint8_t>(count);
    head[4] = static_cast<uint8_t>(level);
  }
  uint8_t* stream() { return buffer_.get() + 5; }
  // The page: count, level and the first `stream_bytes` bytes of the stream.
  std::vector<uint8_t> page(int32_t stream_bytes) const {
    return std::vector<uint8_t>(buffer_.get(), buffer_.get() + 5 + static_cast<size_t>(stream_bytes));
  }

 private:
  struct use;
  kept_buffer_t<use, (size_t{1} << 20) + 13> buffer_;
};

}  // namespace

std::vector<uint8_t> write_page(const qzd::coder_context_t& context, qzd::column_coders_t& coders,
                                int32_t sections, std::vector<size_t>* section_bits, size_t capacity) {
  page_buffer_t buffer(static_cast<uint32_t>(context.entry_count), context.level, capacity);
  qzd::bit_writer_t writer(buffer.stream(), capacity);
  if (section_bits) section_bits->clear();
  for (int32_t i = 0; i < sections; ++i) {
    qzd::column_coder_t& coder = coders[i];
    if (!coder) qzd::raise_error("no compressor for column");
    const size_t before = writer.bit_count();
    writer.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(writer);
    if (section_bits) section_bits->push_back(writer.bit_count() - before);
  }
  return buffer.page(writer.finish());
}

namespace {

// Whether a coder's `recompute_size` is the exact size of its section wherever the section
// starts in the stream.
bool measures_exactly(const qzd::column_coder_t& coder) {
  switch (coder.family()) {
    case qzd::coder_family::kInt:
    case qzd::coder_family::kInt64:
    case qzd::coder_family::kDouble:
    case qzd::coder_family::kFloat:
    case qzd::coder_family::kRect:
    case qzd::coder_family::kShape:
      return true;
    case qzd::coder_family::kString:
      return coder->kind() != 3;  // the Burrows-Wheeler coder aligns its blocks to bytes
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<measured_page_t> measure_page_kept(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                                   const page_spec_t& spec) {
  auto page = std::make_unique<measured_page_t>();
  qzd::coder_context_t& context = page->context;
  context.entries = const_cast<qzd::page_row_t**>(rows.data());
  context.entry_count = static_cast<int32_t>(rows.size());
  context.level = spec.level;
  context.layout = &layout;
  context.page_size = spec.page_size;
  context.store = spec.store;
  // A page whose columns consider no row (an internal page of one entry) is left to
  // composing: the string coders measure such a section short of what they write.
  if (context.entry_count <= context.first_key_entry()) return nullptr;
  page->coders = layout.make_compressors(&context);
  qzd::column_coders_t& coders = page->coders;
  override_families(coders, spec.families, &context);
  const int32_t sections = layout.column_count() + (spec.level > 0 ? 1 : 0);
  for (int32_t i = 0; i < sections; ++i) {
    qzd::column_coder_t& coder = coders[i];
    if (!coder) qzd::raise_error("no compressor for column");
    const int32_t kind = static_cast<size_t>(i) < spec.kinds.size() ? spec.kinds[i] : 0;
    if (kind != 0) qzd::morph(coder, kind);
    if (!measures_exactly(coder)) return nullptr;
  }
  // Every section's size with its kind, as the writer would count them; the writer
  // refuses a stream beyond its capacity, whole bytes rounded up.
  uint64_t bits = 0;
  for (int32_t i = 0; i < sections; ++i) {
    bits += static_cast<uint64_t>(coders[i]->recompute_size());
    if (bits > 8 * static_cast<uint64_t>(spec.capacity)) qzd::raise_error("bit stream: buffer full");
  }
  page->sections = sections;
  page->capacity = spec.capacity;
  page->bytes = 5 + static_cast<size_t>((bits + 7) / 8);
  return page;
}

std::optional<size_t> measure_page(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                   const page_spec_t& spec) {
  const std::unique_ptr<measured_page_t> page = measure_page_kept(layout, rows, spec);
  if (!page) return std::nullopt;
  return page->bytes;
}

std::vector<uint8_t> write_measured_page(measured_page_t& page) {
  return write_page(page.context, page.coders, page.sections, nullptr, page.capacity);
}

std::vector<uint8_t> compose_page(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                  const page_spec_t& spec) {
  qzd::coder_context_t context;
  context.entries = const_cast<qzd::page_row_t**>(rows.data());
  context.entry_count = static_cast<int32_t>(rows.size());
  context.level = spec.level;
  context.layout = &layout;
  context.page_size = spec.page_size;
  context.store = spec.store;
  qzd::column_coders_t coders = layout.make_compressors(&context);
  override_families(coders, spec.families, &context);
  const int32_t sections = layout.column_count() + (spec.level > 0 ? 1 : 0);

  page_buffer_t buffer(static_cast<uint32_t>(rows.size()), spec.level, spec.capacity);
  qzd::bit_writer_t writer(buffer.stream(), spec.capacity);
  for (int32_t i = 0; i < sections; ++i) {
    qzd::column_coder_t& coder = coders[i];
    if (!coder) qzd::raise_error("no compressor for column");
    const int32_t kind = static_cast<size_t>(i) < spec.kinds.size() ? spec.kinds[i] : 0;
    if (kind != 0) qzd::morph(coder, kind);
    coder->recompute_size();
    writer.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(writer);
  }
  return buffer.page(writer.finish());
}

std::unique_ptr<decoded_page_t> read_page(const qzd::aggr_t& layout, std::span<const uint8_t> payload,
                                          std::span<const qzd::coder_family> families, int32_t page_size,
                                          qzd::storage* store) {
  auto page = std::make_unique<decoded_page_t>(layout);
  if (payload.size() < 5) qzd::raise_error("page too short");
  const uint32_t count = uint32_t{payload[0]} << 24 | uint32_t{payload[1]} << 16 | uint32_t{payload[2]} << 8 | payload[3];
  page->level = static_cast<int8_t>(payload[4]);
  if (count == 0 || (count & 0x80000000u)) return page;
  if (page->level < 0) qzd::raise_error("bad page level");
  if (count > kMaxEntries) qzd::raise_error("bad entry count");
  for (uint32_t i = 0; i < count; ++i) page->rows.add();
  page->context.entries = const_cast<qzd::page_row_t**>(page->rows.rows().data());
  page->context.entry_count = static_cast<int32_t>(count);
  page->context.level = page->level;
  page->context.layout = &layout;
  page->context.page_size = page_size;
  page->context.store = store;
  page->context.arena = &page->rows.arena();
  page->coders = layout.make_compressors(&page->context);
  override_families(page->coders, families, &page->context);
  const int32_t sections = layout.column_count() + (page->level > 0 ? 1 : 0);
  const qzd::column_coder_factory_t* factory = qzd::column_coder_factory();
  if (!factory) qzd::raise_error("no column coders installed");
  factory->read_columns(page->coders, sections, payload.data() + 5, payload.data() + payload.size());
  return page;
}

}  // namespace mapbuild
