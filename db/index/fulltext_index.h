// Format: doc/file-format.md, section 'Full-text index'.
// Full-text index: the rows of one or several tables whose text columns hold words like
// the words of a query text.
//
// The index is four named section trees of the main storage, each named by the index
// name followed by a suffix (column type codes in brackets):
//
//   "_DATA"     word id (2), table number (2), row id (3), column number (2), int (2)
//               one entry per occurrence of a word; the search reads the first four
//   "_DICT"     word (7), word id (2)                 the dictionary
//   "_STAT"     word id (2), word (7), int (2)        per word; the search reads the word
//   "_TRIPLES"  trigram (7), word id (2)              one entry per trigram of a word
//
// Strings are UTF-8 as string columns store them. Dictionary words are upper-cased words
// as the query tokenizer below makes them; the trigrams of a word of n units are the n
// three-unit pieces of the word padded with one space on each side. Table and column
// numbers count the tables of the index's locator and the columns of each. The index
// definition's parameter "MAXID" holds the decimal text of the highest word id.
//
// Query words: these 23 units end a word: U+0000, space , . tab CR LF ' " = * ! % ^ : ; ~
// ` < > + | ?; unless the query begins with a digit, these are dropped from inside words:
// ( ) & @ # $ { } / \ - [ ] _ (and ':', which already ends one); every other unit is
// upper-cased. A word shorter than 3 units is skipped unless it begins with a digit.
//
// A search scores dictionary words that share at least half of the best candidate's
// trigram hits with each query word by edit distance (a different first letter costs 10%,
// words beginning with a digit must match exactly), keeps the best 32, and merges their
// occurrences over all query words into results (table number, row id, score) in
// ascending (table number, row id) order.
//
// Errors (engine errors, const char*): "NO SECT" when a sub-table is missing; "bad
// full-text index (layout)" when a sub-table's root is a tree of other columns; "bad
// full-text index (<sub-table> is empty)" when, in a storage opened for reading, a
// sub-table holds no row while "MAXID" says words were indexed or another sub-table holds
// rows (a zeroed root); "index
// result too large" when one query word would collect more than 4,000,000 occurrences (the
// search never answers with part of a word's rows); tree errors of damaged sub-tables
// pass through.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/index/index_objects.h"

namespace qzd {

class ABTreeEntry;
class server_trx;
class storage;

// The four sub-tables: suffix and column type codes.
struct fulltext_sub_table_t {
  const char16_t* suffix;
  int32_t column_count;
  int32_t codes[5];
};
inline constexpr fulltext_sub_table_t kFulltextSubTables[4] = {
    {u"_DATA", 5, {2, 2, 3, 2, 2}},
    {u"_DICT", 2, {7, 2}},
    {u"_STAT", 3, {2, 7, 2}},
    {u"_TRIPLES", 2, {7, 2}},
};
enum class fulltext_table_t : int32_t { data = 0, dict = 1, stat = 2, triples = 3 };

// At most this many candidate words per query word.
inline constexpr size_t kFulltextCandidates = 32;

// Defines the four sub-tables of the index `name` ("_DATA", "_DICT", "_STAT", "_TRIPLES"
// with their columns) through the catalogue, stopping at the first failure.
bool fulltext_index_define_tables(lonely_index_maker_t& schema, const std::u16string& name);

// The words of a query text, as the search and the dictionary make them.
std::vector<std::u16string> fulltext_words(std::u16string_view text);

// The trigrams of a word (see above); none for an empty word.
std::vector<std::u16string> fulltext_trigrams(std::u16string_view word);

// One result of a search: table number, row id, score.
struct ft_result_t {
  int32_t tabid = -1;
  int64_t oid = -1;
  int32_t score = 0;
  bool operator==(const ft_result_t&) const = default;
};

// The columns a search may take an occurrence from: bit (column x tables + table) of
// `bits`, least significant bit first in each byte. No bytes: every column.
struct ft_column_mask_t {
  std::vector<uint8_t> bits;
  int32_t tables = 1;
  bool allows(int32_t table, int32_t column) const;
};

// One part (indexed table) of a full-text index and the names of its fields, in the order
// of the field numbers.
struct fulltext_part_t {
  std::u16string table;
  std::vector<std::u16string> fields;
};

class fulltext_index_t;

// One search over an index.
class ft_search_t {
 public:
  explicit ft_search_t(fulltext_index_t& index, ft_column_mask_t mask = {})
      : index_(index), mask_(std::move(mask)) {}
  ft_search_t(const ft_search_t&) = delete;
  ft_search_t& operator=(const ft_search_t&) = delete;

  fulltext_index_t& index() const { return index_; }
  // The last result found (table -1, row id -1, score 0 before the first).
  const ft_result_t& last() const { return last_; }
  size_t word_count() const { return words_.size(); }
  // Occurrences one query word may collect (4,000,000; tests lower it).
  void set_occurrence_limit(size_t limit) { limit_ = limit; }

 private:
  friend class fulltext_index_t;

  struct occurrence_t {
    int32_t tabid;
    int32_t score;
    int64_t oid;
  };
  struct word_t {
    bool searched = false;  // false for skipped words
    std::vector<occurrence_t> rows;  // ascending (tabid, oid, score)
    size_t position = 0;
    int32_t score = 0;
    bool has_current() const { return position < rows.size(); }
  };

  fulltext_index_t& index_;
  ft_column_mask_t mask_;
  std::vector<word_t> words_;
  ft_result_t last_;
  size_t limit_ = static_cast<size_t>(kIndexRowLimit);
};

// What opening an index found: its four sub-tables' trees (the storage's) and "MAXID".
struct fulltext_opened_t {
  ABTreeEntry* trees[4] = {};
  int32_t max_id = 0;
};

class fulltext_index_t {
 public:
  // Opens the four sub-tables of the index `name` in the main storage; `params` is the
  // parameter text of the index definition (null or empty: none). Raises "NO SECT" for a
  // missing sub-table, "bad tree root (shared)" for sub-tables that share a root with a
  // tree of other columns. The storage keeps the opened trees (shared by every user of the
  // index) until it closes.
  fulltext_index_t(server_trx* trx, storage& main, std::u16string_view name, const char16_t* params);
  // The index as another opening of it found it (`opened()` of that one), with its checks
  // passed: in a storage that does not change, nothing is opened or read again.
  fulltext_index_t(server_trx* trx, std::u16string_view name, const fulltext_opened_t& opened);
  fulltext_index_t(const fulltext_index_t&) = delete;
  fulltext_index_t& operator=(const fulltext_index_t&) = delete;

  // The insertion path's hook: this system adds nothing to an index. Returns false.
  bool add_text(server_trx*, std::u16string_view, int32_t, int32_t, int64_t) { return false; }

  // Starts a search over the text; true with the first result in `search.last()`.
  bool first(ft_search_t& search, std::u16string_view text);
  // The next result; false at the end.
  bool next(ft_search_t& search);

  const std::u16string& name() const { return name_; }
  // "MAXID" of the definition: 0 when absent or not a number, capped at 2^31 - 1.
  int32_t max_id() const { return max_id_; }
  ABTreeEntry& tree(fulltext_table_t t) const { return *trees_[static_cast<int>(t)]; }
  fulltext_opened_t opened() const;

 private:
  void search_word(ft_search_t& search, const std::u16string& word, size_t k);

  server_trx* trx_;
  std::u16string name_;
  ABTreeEntry* trees_[4] = {};
  int32_t max_id_ = 0;
};

}  // namespace qzd
