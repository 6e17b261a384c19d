/*
 * Finds full-text locators in a schema, opens their indexes and builds the column masks for
 * searching one table. The schema's lock is held through each lookup and through an opening, while
 * the mask is computed from the locator alone.
 */
#include "db/catalog/fulltext_locator.h"

#include <mutex>

#include "core/engine_error.h"

namespace qzd {

const MultiIndexDef* find_fulltext_locator(const Schema& schema, std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(schema.lock());
  const MultiIndexDef* locator = schema.find_locator(name);
  return locator != nullptr && locator->index_kind() == kFullTextIndex ? locator : nullptr;
}

const MultiIndexDef* fulltext_locator_of_table(const Schema& schema, std::u16string_view table) {
  std::lock_guard<std::recursive_mutex> guard(schema.lock());
  for (const MultiIndexDef* locator : schema.locators()) {
    if (locator->index_kind() != kFullTextIndex) continue;
    for (const MultiIndexDef::table_t& t : locator->tables())
      if (t.name == table) return locator;
  }
  return nullptr;
}

std::unique_ptr<fulltext_index_t> open_fulltext_index(Schema& schema, server_trx* trx, std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(schema.lock());
  // Takes the schema's lock a second time on this thread, which works because the mutex is
  // recursive.
  const MultiIndexDef* locator = find_fulltext_locator(schema, name);
  if (locator == nullptr) raise_error("no such freetext index");
  // Opened state already kept for this locator spares the full opening through the main storage.
  if (const fulltext_opened_t* opened = schema.opened_fulltext(locator))
    return std::make_unique<fulltext_index_t>(trx, locator->name(), *opened);
  auto index =
      std::make_unique<fulltext_index_t>(trx, schema.main_storage(), locator->name(), locator->param_text().c_str());
  schema.keep_opened_fulltext(locator, index->opened());
  return index;
}

ft_column_mask_t fulltext_table_mask(const MultiIndexDef& locator, std::u16string_view table) {
  const auto& tables = locator.tables();
  const auto count = static_cast<int32_t>(tables.size());
  ft_column_mask_t mask;
  mask.tables = count;
  for (int32_t t = 0; t < count; ++t) {
    if (tables[static_cast<size_t>(t)].name != table) continue;
    const auto columns = static_cast<int64_t>(tables[static_cast<size_t>(t)].columns.size());
    for (int64_t c = 0; c < columns; ++c) {
      // Bits run column by column, with one bit per table in each group. With 2 tables, the second
      // one (t = 1) and 3 columns, the bits are 1, 3 and 5, so byte 0 becomes 0x2A; a fifth column
      // would set bit 9 and add a second byte.
      const int64_t bit = c * count + t;
      if (static_cast<size_t>(bit >> 3) >= mask.bits.size()) mask.bits.resize(static_cast<size_t>(bit >> 3) + 1, 0);
      mask.bits[static_cast<size_t>(bit >> 3)] |= static_cast<uint8_t>(1u << (bit & 7));
    }
  }
  // A table the locator does not cover takes nothing, not everything.
  if (mask.bits.empty()) mask.bits.push_back(0);
  return mask;
}

}  // namespace qzd
