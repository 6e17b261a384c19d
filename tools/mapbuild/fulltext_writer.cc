/*
 * Inverts a list of texts into four row sets and bulk-loads each as a tree. A first pass groups
 * the occurrences under their word in an ordered map; a second walks that map, numbers the words
 * as it goes and emits the rows of a word together. Only then are the trees written, each
 * registered as a section with the root the loader returned.
 */
#include "tools/mapbuild/fulltext_writer.h"

#include <algorithm>
#include <map>
#include <set>

#include "db/index/fulltext_index.h"
#include "tools/mapbuild/page_composer.h"

namespace mapbuild {

namespace {

// The enum value is the index, so kFulltextSubTables must keep the enum's order.
const qzd::fulltext_sub_table_t& sub(qzd::fulltext_table_t t) { return qzd::kFulltextSubTables[static_cast<int>(t)]; }

uint32_t write_table(ContainerWriter& writer, const fulltext_index_spec_t& spec, qzd::fulltext_table_t t,
                 const qzd::aggr_t& layout, row_set_t& set) {
  tree_load_spec_t load;
  load.max_entries = spec.max_entries;
  load.keep_payloads = false;
  const loaded_tree_t tree = load_tree(writer, layout, set.rows(), load);
  writer.add_section({spec.name + sub(t).suffix, 300, tree.root, 0, {}});
  return tree.root;
}

}  // namespace

written_fulltext_t write_fulltext_index(ContainerWriter& writer, const fulltext_index_spec_t& spec,
                                        const std::vector<fulltext_text_t>& texts) {
  struct occurrence_t {
    const fulltext_text_t* text;
    int64_t position;
  };
  std::map<std::u16string, std::vector<occurrence_t>> words;
  for (const auto& t : texts) {
    int64_t position = 0;
    // Positions restart at 0 for each text. A text split into B, A, B gives A position 1 and B
    // positions 0 and 2; the map's order then makes A id 1 and B id 2.
    for (auto& w : qzd::fulltext_words(t.text)) words[w].push_back({&t, position++});
  }
  written_fulltext_t out;
  for (const auto& [word, occurrences] : words) out.words.push_back(word);
  out.max_id = static_cast<int32_t>(out.words.size());

  using qzd::fulltext_table_t;
  qzd::aggr_t data(5, sub(fulltext_table_t::data).codes);
  qzd::aggr_t dict(2, sub(fulltext_table_t::dict).codes);
  qzd::aggr_t stat(3, sub(fulltext_table_t::stat).codes);
  qzd::aggr_t triples(2, sub(fulltext_table_t::triples).codes);
  row_set_t data_rows(data), dict_rows(dict), stat_rows(stat), triple_rows(triples);
  int64_t id = 0;
  for (const auto& [word, occurrences] : words) {
    ++id;
    for (const auto& o : occurrences) {
      qzd::page_row_t& r = data_rows.add();
      data.set_int(r, 0, id);
      data.set_int(r, 1, o.text->table);
      data.set_int(r, 2, o.text->id);
      data.set_int(r, 3, o.text->column);
      data.set_int(r, 4, o.position);
    }
    qzd::page_row_t& d = dict_rows.add();
    dict.set_wstr(d, 0, word.c_str());
    dict.set_int(d, 1, id);
    qzd::page_row_t& s = stat_rows.add();
    stat.set_int(s, 0, id);
    stat.set_wstr(s, 1, word.c_str());
    stat.set_int(s, 2, static_cast<int64_t>(occurrences.size()));
    const auto trigrams = qzd::fulltext_trigrams(word);
    // The set drops repeats, so a trigram found twice in a word gives one row, not two equal ones.
    for (const auto& g : std::set<std::u16string>(trigrams.begin(), trigrams.end())) {
      qzd::page_row_t& r = triple_rows.add();
      triples.set_wstr(r, 0, g.c_str());
      triples.set_int(r, 1, id);
    }
  }
  // Raw rows get positions from 1048576 up, which keeps them distinct from each other and from
  // text words below that position. They enter neither the statistics nor max_id.
  int64_t position = 1 << 20;
  for (const auto& extra : spec.extra_data) {
    qzd::page_row_t& r = data_rows.add();
    // An entry with fewer than four values makes at() throw std::out_of_range; values past the
    // fourth are ignored.
    for (int32_t i = 0; i < 4; ++i) data.set_int(r, i, extra.at(static_cast<size_t>(i)));
    data.set_int(r, 4, position++);
  }
  out.roots[0] = write_table(writer, spec, fulltext_table_t::data, data, data_rows);
  out.roots[1] = write_table(writer, spec, fulltext_table_t::dict, dict, dict_rows);
  out.roots[2] = write_table(writer, spec, fulltext_table_t::stat, stat, stat_rows);
  out.roots[3] = write_table(writer, spec, fulltext_table_t::triples, triples, triple_rows);
  return out;
}

}  // namespace mapbuild
