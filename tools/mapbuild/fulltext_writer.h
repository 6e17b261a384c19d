// The map builder's writer of full-text index sub-tables, through the production row code and
// encoders and the tree bulk loader.
//
// These build rules are our own (the stored index leaves them open); the search reads only
// what they agree on with it. Each text is split into words by the query tokenizer
// (`qzd::fulltext_words`, so dictionary words are exactly what a query word becomes); the
// distinct words get ids 1, 2, ... in ascending order of their UTF-16 units. Rows:
//   "_DATA"     (word id, table, row id, column, position of the word in its text)
//   "_DICT"     (word, word id)
//   "_STAT"     (word id, word, number of occurrences)
//   "_TRIPLES"  (trigram, word id) for each distinct trigram of each word
// Each sub-table is a section (kind 300) named by the index name and its suffix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapbuild/tree_loader.h"

namespace mapbuild {

struct fulltext_text_t {
  int32_t table = 0;
  int32_t column = 0;
  int64_t id = 0;
  std::u16string text;
};

struct fulltext_index_spec_t {
  std::u16string name = u"FT";
  int32_t max_entries = 0;  // per page; 0: as many as fit
  // Extra raw _DATA rows (word id, table, row id, column), as a damaged index may hold.
  std::vector<std::vector<int64_t>> extra_data;
};

struct written_fulltext_t {
  std::vector<std::u16string> words;  // word id i + 1 is words[i]
  int32_t max_id = 0;
  uint32_t roots[4] = {};  // of "_DATA", "_DICT", "_STAT", "_TRIPLES"
  // The definition's parameter text holding "MAXID".
  std::u16string params() const {
    const std::string digits = std::to_string(max_id);
    return u"MAXID=" + std::u16string(digits.begin(), digits.end()) + u";";
  }
};

written_fulltext_t write_fulltext_index(ContainerWriter& writer, const fulltext_index_spec_t& spec,
                                        const std::vector<fulltext_text_t>& texts);

}  // namespace mapbuild
