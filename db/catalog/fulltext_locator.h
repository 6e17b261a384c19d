// The catalogue's side of full-text indexes: finding a "freetext" locator (an index
// definition of kind 4 over the text columns of one or several tables), opening its index
// over the main storage, and the column masks that limit a search to some of its tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "db/catalog/schema.h"
#include "db/index/fulltext_index.h"

namespace qzd {

// The full-text locator of that name, or null when the catalogue has none.
const MultiIndexDef* find_fulltext_locator(const Schema& schema, std::u16string_view name);
// The first full-text locator that covers the table, or null ("table doesn't have any
// freetext index" for its callers).
const MultiIndexDef* fulltext_locator_of_table(const Schema& schema, std::u16string_view table);

// Opens the locator's index: its four sub-tables in the main storage, "MAXID" from the
// definition's parameters. Raises "no such freetext index" for a name that is not a
// full-text locator; storage and tree errors pass through. On a database opened for
// reading, what the first opening found serves every later one (`Schema::opened_fulltext`).
std::unique_ptr<fulltext_index_t> open_fulltext_index(Schema& schema, server_trx* trx, std::u16string_view name);

// The mask that lets a search take occurrences only from the columns of one table of the
// locator: bit (column x tables + table) for each of its columns. A locator that does not
// cover the table gives a mask without any bit set.
ft_column_mask_t fulltext_table_mask(const MultiIndexDef& locator, std::u16string_view table);

}  // namespace qzd
