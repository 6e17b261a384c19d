#include "db/index/fulltext_index.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/edit_distance.h"
#include "core/engine_error.h"
#include "core/str.h"
#include "core/unicode.h"
#include "db/base/engine_text.h"
#include "db/base/param_list.h"
#include "db/file/storage.h"
#include "db/tree/btree.h"

namespace qzd {

namespace {

constexpr char16_t kSeparators[] = u" ,.\t\r\n'\"=*!%^:;~`<>+|?";  // and U+0000
constexpr char16_t kDropped[] = u"()&@#${}/\\-[]_:";
constexpr size_t kStatWordUnits = 63;
constexpr int32_t kNumericScore = 20;
// Entries stepped over on the way to the next candidate's occurrences before a seek (a
// step reads the pinned leaf; a seek descends from the root).
constexpr int kOccurrenceSteps = 16;

bool in_set(const char16_t* set, size_t n, char16_t c) { return std::char_traits<char16_t>::find(set, n, c) != nullptr; }
bool is_separator(char16_t c) { return c == 0 || in_set(kSeparators, std::size(kSeparators) - 1, c); }
bool is_dropped(char16_t c) { return in_set(kDropped, std::size(kDropped) - 1, c); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A tree walk's path, released however the walk ends.
class walk_t {
 public:
  walk_t(ABTreeEntry& tree, server_trx* trx) : tree_(tree), trx_(trx) {}
  ~walk_t() { tree_.release_path(trx_, &path_); }
  walk_t(const walk_t&) = delete;
  walk_t& operator=(const walk_t&) = delete;
  // The first entry not below the probe.
  bool seek(const row_t& probe, const row_t** entry) {
    *entry = &probe;
    return tree_.next(trx_, entry, &path_, true);
  }
  // The leaf's next entry straight from the pinned page; the tree's own step at the end of
  // a leaf.
  bool next(const row_t** entry) {
    if (path_ != nullptr && path_->depth > 0) {
      tree_path_t::level_t& leaf = path_->levels[0];
      if (leaf.page != nullptr && leaf.position + 1 < leaf.page->count()) {
        *entry = leaf.page->entry(++leaf.position);
        return true;
      }
    }
    return tree_.next(trx_, entry, &path_, false);
  }

 private:
  ABTreeEntry& tree_;
  server_trx* trx_;
  tree_path_t* path_ = nullptr;
};

// A probe row of a sub-table's layout, freed with the object.
class probe_t {
 public:
  explicit probe_t(const aggr_t& layout) : layout_(layout), row_(layout, nullptr) { row_.set_count(1); }
  ~probe_t() { layout_.clear_row(row_); }
  probe_t(const probe_t&) = delete;
  probe_t& operator=(const probe_t&) = delete;
  row_t& row() { return row_; }

 private:
  const aggr_t& layout_;
  row_t row_;
};

int64_t int_column(const aggr_t& layout, const row_t& row, int32_t i) {
  void* p = nullptr;
  return layout.value_ptr(row, i, &p) ? *static_cast<int64_t*>(p) : INT64_MIN;
}

const bytes_value_t* text_column(const aggr_t& layout, const row_t& row, int32_t i) {
  bytes_value_t* v = nullptr;
  return layout.value_ptr_string(row, i, &v) ? v : nullptr;
}

// "MAXID" as a non-negative decimal number, capped at INT32_MAX; 0 when not a number.
int32_t parse_max_id(const char16_t* params) {
  if (params == nullptr || *params == 0) return 0;
  sunvex::str_t text;
  if (!param_text_get(params, u"MAXID", &text)) return 0;
  int64_t value = 0;
  const char16_t* p = text.c_str();
  if (!is_digit(*p)) return 0;
  for (; is_digit(*p); ++p) value = std::min<int64_t>(value * 10 + (*p - u'0'), INT32_MAX);
  return static_cast<int32_t>(value);
}

struct candidate_t {
  int64_t id;
  int32_t score;
  int32_t exactness;
};

}  // namespace

bool fulltext_index_define_tables(lonely_index_maker_t& schema, const std::u16string& name) {
  for (const fulltext_sub_table_t& t : kFulltextSubTables)
    if (!schema.create_lonely_index(name + t.suffix, t.column_count, t.codes)) return false;
  return true;
}

std::vector<std::u16string> fulltext_words(std::u16string_view text) {
  std::vector<std::u16string> words;
  const bool numeric = !text.empty() && is_digit(text.front());
  std::u16string word;
  for (const char16_t c : text) {
    if (is_separator(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (numeric || !is_dropped(c)) {
      word.push_back(char_to_upper(c));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::u16string> fulltext_trigrams(std::u16string_view word) {
  std::vector<std::u16string> out;
  if (word.empty()) return out;
  std::u16string padded = u" ";
  padded.append(word);
  padded.push_back(u' ');
  for (size_t i = 0; i < word.size(); ++i) out.push_back(padded.substr(i, 3));
  return out;
}

bool ft_column_mask_t::allows(int32_t table, int32_t column) const {
  if (bits.empty()) return true;
  const int64_t bit = static_cast<int64_t>(column) * tables + table;
  // An occurrence outside the mask (a damaged number) is never taken.
  if (bit < 0 || bit >= static_cast<int64_t>(bits.size()) * 8) return false;
  return (bits[static_cast<size_t>(bit >> 3)] >> (bit & 7)) & 1;
}

fulltext_index_t::fulltext_index_t(server_trx* trx, storage& main, std::u16string_view name, const char16_t* params)
    : trx_(trx), name_(name), max_id_(parse_max_id(params)) {
  for (int t = 0; t < 4; ++t) {
    const fulltext_sub_table_t& sub = kFulltextSubTables[t];
    const std::u16string section = name_ + sub.suffix;
    // A root that another tree of the storage uses with other columns is refused there.
    trees_[t] = open_section_tree(main, trx, section.c_str(), sub.column_count, sub.codes, 0);
  }
  // An index that has given out word ids, or holds a row in any sub-table, holds rows in
  // every sub-table (each word has its entry, statistics, trigrams and occurrences): one
  // whose root reads as empty was zeroed in place (an empty root and a zeroed one read
  // alike).
  if (!main.is_read_only()) return;
  bool holds[4];
  bool any = max_id_ > 0;
  for (int t = 0; t < 4; ++t) any = (holds[t] = trees_[t]->holds_rows(trx)) || any;
  if (any) {
    for (int t = 0; t < 4; ++t) {
      if (holds[t]) continue;
      std::string text = "bad full-text index (";
      for (const char16_t* c = kFulltextSubTables[t].suffix; *c != 0; ++c) text += static_cast<char>(*c);  // ASCII
      text += " is empty)";
      raise_error(text.c_str());
    }
  }
}

fulltext_index_t::fulltext_index_t(server_trx* trx, std::u16string_view name, const fulltext_opened_t& opened)
    : trx_(trx), name_(name), max_id_(opened.max_id) {
  for (int t = 0; t < 4; ++t) trees_[t] = opened.trees[t];
}

fulltext_opened_t fulltext_index_t::opened() const {
  fulltext_opened_t out;
  for (int t = 0; t < 4; ++t) out.trees[t] = trees_[t];
  out.max_id = max_id_;
  return out;
}

bool fulltext_index_t::first(ft_search_t& search, std::u16string_view text) {
  search.words_.clear();
  search.last_ = ft_result_t{};
  const std::vector<std::u16string> words = fulltext_words(text);
  search.words_.resize(words.size());
  for (size_t k = 0; k < words.size(); ++k) search_word(search, words[k], k);
  for (auto& w : search.words_) {
    if (!w.searched) continue;
    std::sort(w.rows.begin(), w.rows.end(), [](const ft_search_t::occurrence_t& a, const ft_search_t::occurrence_t& b) {
      if (a.tabid != b.tabid) return a.tabid < b.tabid;
      if (a.oid != b.oid) return a.oid < b.oid;
      return a.score < b.score;
    });
    w.position = 0;
  }
  return next(search);
}

void fulltext_index_t::search_word(ft_search_t& search, const std::u16string& w, size_t k) {
  ft_search_t::word_t& word = search.words_[k];
  const int n = static_cast<int>(w.size());
  const bool numeric = is_digit(w.front());
  if (n < 3 && !numeric) return;
  word.searched = true;

  // Dictionary words that share trigrams with the word, and how many each shares: the word
  // ids of every matching trigram entry, sorted, give each id's count as the length of its
  // run. Each trigram's entries come in ascending id order, so merging the trigrams' runs
  // sorts them.
  std::vector<int64_t> hits;
  std::vector<size_t> runs{0};
  {
    ABTreeEntry& triples = tree(fulltext_table_t::triples);
    const aggr_t& layout = triples.layout();
    probe_t probe(layout);
    walk_t walk(triples, trx_);
    for (const std::u16string& trigram : fulltext_trigrams(w)) {
      char utf8[16];
      const char16_t* source = trigram.c_str();
      bytes_value_t key;
      key.data = reinterpret_cast<const uint8_t*>(utf8);
      key.length = static_cast<int32_t>(utf16_to_utf8(utf8, &source, trigram.size(), sizeof utf8));
      layout.set_bytes(probe.row(), 0, key);
      const row_t* entry = nullptr;
      for (bool more = walk.seek(probe.row(), &entry); more; more = walk.next(&entry)) {
        const bytes_value_t* stored = text_column(layout, *entry, 0);
        if (stored == nullptr || stored->length != key.length ||
            (key.length > 0 && std::memcmp(stored->data, key.data, static_cast<size_t>(key.length)) != 0))
          break;
        hits.push_back(int_column(layout, *entry, 1));
      }
      if (hits.size() > runs.back()) runs.push_back(hits.size());
    }
  }
  for (size_t width = 1; width + 1 < runs.size(); width *= 2) {
    for (size_t i = 0; i + width + 1 < runs.size(); i += 2 * width) {
      const size_t end = std::min(i + 2 * width, runs.size() - 1);
      std::inplace_merge(hits.begin() + static_cast<ptrdiff_t>(runs[i]),
                         hits.begin() + static_cast<ptrdiff_t>(runs[i + width]),
                         hits.begin() + static_cast<ptrdiff_t>(runs[end]));
    }
  }
  struct counted_t {
    int64_t id;
    int32_t count;
  };
  std::vector<counted_t> counts;
  int32_t most = 1;
  for (size_t i = 0; i < hits.size();) {
    size_t j = i + 1;
    while (j < hits.size() && hits[j] == hits[i]) ++j;
    const auto c = static_cast<int32_t>(std::min<size_t>(j - i, INT32_MAX));
    counts.push_back({hits[i], c});
    most = std::max(most, c);
    i = j;
  }

  // Score the candidates that reach half of the best count. Their ids ascend, so one walk
  // over "_STAT" finds them, stepping to near ones and seeking to far ones.
  const int32_t threshold = (most + 1) / 2;
  std::vector<candidate_t> kept;
  {
    ABTreeEntry& stat = tree(fulltext_table_t::stat);
    const aggr_t& layout = stat.layout();
    probe_t probe(layout);
    walk_t walk(stat, trx_);
    const row_t* entry = nullptr;
    bool positioned = false;
    for (const counted_t& candidate : counts) {
      if (candidate.count < threshold) continue;
      const int64_t id = candidate.id;
      bool found = false;
      for (int step = 0; positioned && step < 8; ++step) {
        const int64_t at = int_column(layout, *entry, 0);
        if (at >= id) {
          found = at == id;
          break;
        }
        positioned = walk.next(&entry);
      }
      if (!positioned || (!found && int_column(layout, *entry, 0) < id)) {
        layout.set_int(probe.row(), 0, id);
        positioned = walk.seek(probe.row(), &entry);
        if (!positioned) break;  // no word id this high: none further either
        found = int_column(layout, *entry, 0) == id;
      }
      // A word id without its record (a damaged index) has no word to score.
      if (!found) continue;
      const bytes_value_t* stored = text_column(layout, *entry, 1);
      if (stored == nullptr) continue;
      char16_t v[kStatWordUnits + 1];
      const char* source = reinterpret_cast<const char*>(stored->data);
      const int64_t bytes = stored->length > 0
                                ? utf8_to_utf16(v, &source, static_cast<size_t>(stored->length), sizeof v - sizeof v[0])
                                : 0;
      if (bytes < 0) continue;
      const int len_v = static_cast<int>(bytes / 2);
      int32_t s = sunvex::similarity_percent(w.data(), v, n, len_v);
      if (len_v == 0 || v[0] != w[0]) s = s * 90 / 100;
      int32_t score = s;
      if (numeric) {
        if (s != 100) continue;
        score = kNumericScore;
      }
      kept.push_back({id, score, s == 100 ? -1 : 1});
    }
  }
  std::sort(kept.begin(), kept.end(), [](const candidate_t& a, const candidate_t& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  if (kept.size() > kFulltextCandidates) kept.resize(kFulltextCandidates);

  // Collect the candidates' occurrences. The rows are sorted afterwards, so the candidates
  // are visited in ascending id order: one walk over "_DATA" steps on to near ones and
  // seeks only to far ones.
  if (kept.size() == 1 && kept.front().score <= 19) return;
  std::sort(kept.begin(), kept.end(), [](const candidate_t& a, const candidate_t& b) { return a.id < b.id; });
  ABTreeEntry& data = tree(fulltext_table_t::data);
  const aggr_t& layout = data.layout();
  probe_t probe(layout);
  walk_t walk(data, trx_);
  const row_t* entry = nullptr;
  bool positioned = false;
  for (const candidate_t& c : kept) {
    for (int step = 0; positioned && step < kOccurrenceSteps && int_column(layout, *entry, 0) < c.id; ++step)
      positioned = walk.next(&entry);
    if (!positioned || int_column(layout, *entry, 0) < c.id) {
      layout.set_int(probe.row(), 0, c.id);
      positioned = walk.seek(probe.row(), &entry);
    }
    for (; positioned; positioned = walk.next(&entry)) {
      if (int_column(layout, *entry, 0) != c.id) break;
      const int64_t table = int_column(layout, *entry, 1);
      const int64_t column = int_column(layout, *entry, 3);
      if (table < INT32_MIN || table > INT32_MAX || column < INT32_MIN || column > INT32_MAX) continue;
      if (!search.mask_.allows(static_cast<int32_t>(table), static_cast<int32_t>(column))) continue;
      if (word.rows.size() >= search.limit_) raise_error("index result too large");
      word.rows.push_back({static_cast<int32_t>(table), c.exactness * c.score, int_column(layout, *entry, 2)});
    }
    // Past the last entry: no later candidate has rows either.
    if (!positioned) break;
  }
}

bool fulltext_index_t::next(ft_search_t& search) {
  auto& words = search.words_;
  for (;;) {
    // The smallest current (table, row id) among the searched words.
    bool any = false;
    int32_t tabid = 0;
    int64_t oid = 0;
    for (const auto& w : words) {
      if (!w.searched) continue;
      if (!w.has_current()) return false;
      const auto& r = w.rows[w.position];
      if (!any || r.tabid < tabid || (r.tabid == tabid && r.oid < oid)) {
        tabid = r.tabid;
        oid = r.oid;
      }
      any = true;
    }
    if (!any) return false;

    int64_t sum = 0;
    bool all_exact = true;
    for (auto& w : words) {
      if (w.searched && w.rows[w.position].tabid == tabid && w.rows[w.position].oid == oid) {
        const ft_search_t::occurrence_t current = w.rows[w.position];
        w.score = current.score;
        // Each repeat of the same occurrence moves the score one step away from zero.
        size_t p = w.position + 1;
        for (; p < w.rows.size() && w.rows[p].tabid == current.tabid && w.rows[p].oid == current.oid &&
               w.rows[p].score == current.score;
             ++p)
          if (w.score < 100 && w.score > -100) w.score += w.score >= 1 ? 1 : -1;
        w.position = p;
      } else {
        w.score = 10;
      }
      sum += w.score < 0 ? -static_cast<int64_t>(w.score) : w.score;
      if (w.score >= 0) all_exact = false;
    }
    const int32_t score = all_exact ? 100 : static_cast<int32_t>(sum / static_cast<int64_t>(words.size()));
    if (tabid == search.last_.tabid && oid == search.last_.oid) continue;
    search.last_ = {tabid, oid, score};
    return true;
  }
}

}  // namespace qzd
