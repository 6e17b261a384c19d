#include "tools/mapbuild/page_composer.h"

#include <new>

#include "core/engine_error.h"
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

std::vector<uint8_t> page_head(uint32_t count, int level, size_t capacity) {
  std::vector<uint8_t> page(5 + capacity + 8, 0);
  page[0] = static_cast<uint8_t>(count >> 24);
  page[1] = static_cast<uint8_t>(count >> 16);
  page[2] = static_cast<uint8_t>(count >> 8);
  page[3] = static_cast<uint8_t>(count);
  page[4] = static_cast<uint8_t>(level);
  return page;
}

}  // namespace

std::vector<uint8_t> write_page(const qzd::coder_context_t& context, qzd::column_coders_t& coders,
                                int32_t sections, std::vector<size_t>* section_bits, size_t capacity) {
  std::vector<uint8_t> page = page_head(static_cast<uint32_t>(context.entry_count), context.level, capacity);
  qzd::bit_writer_t writer(page.data() + 5, capacity);
  if (section_bits) section_bits->clear();
  for (int32_t i = 0; i < sections; ++i) {
    qzd::column_coder_t& coder = coders[i];
    if (!coder) qzd::raise_error("no compressor for column");
    const size_t before = writer.bit_count();
    writer.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(writer);
    if (section_bits) section_bits->push_back(writer.bit_count() - before);
  }
  page.resize(5 + static_cast<size_t>(writer.finish()));
  return page;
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

  std::vector<uint8_t> page = page_head(static_cast<uint32_t>(rows.size()), spec.level, spec.capacity);
  qzd::bit_writer_t writer(page.data() + 5, spec.capacity);
  for (int32_t i = 0; i < sections; ++i) {
    qzd::column_coder_t& coder = coders[i];
    if (!coder) qzd::raise_error("no compressor for column");
    const int32_t kind = static_cast<size_t>(i) < spec.kinds.size() ? spec.kinds[i] : 0;
    if (kind != 0) qzd::morph(coder, kind);
    coder->recompute_size();
    writer.put_vluint7(static_cast<uint32_t>(coder->kind()));
    coder->encode(writer);
  }
  page.resize(5 + static_cast<size_t>(writer.finish()));
  return page;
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
