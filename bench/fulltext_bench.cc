// Free-text search beside SQLite FTS5 with the trigram tokenizer over the same texts: the
// string attributes of naturalearth_cities.dbf, nc.dbf and naturalearth_lowres.dbf, one
// row per value, repeated with a two-letter suffix on every word of each copy ("LONDON",
// "LONDONAB", ...) until the rows hold 1,000,000 words. Each iteration runs the same
// queries (place names typed as a user would) and counts the rows found.
//
// The full-text index is written by the test-side writer into a plain page file and read
// through the page cache; the FTS5 table lives in an in-memory SQLite database.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/fulltext_index.h"
#include "db/tree/page_cache.h"
#include "tests/support/container_writer.h"
#include "tests/support/fulltext_writer.h"

namespace {

using namespace qzd;

constexpr size_t kWords = 1000000;
const char* const kQueries[] = {"London", "Paris", "Tokyo", "Buenos Aires", "Mecklenburg", "Brazil",
                                "Asia", "Wilmington", "Kingston", "Rio de Janeiro", "Germany", "Alamance"};

// UTF-8 to UTF-16 (the attribute texts are ASCII or UTF-8).
std::u16string wide(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) n = 4, cp = c & 7;
    else if (c >= 0xE0) n = 3, cp = c & 15;
    else if (c >= 0xC0) n = 2, cp = c & 31;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 63);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::vector<std::string> dbf_texts(const std::string& path) {
  DBFHandle dbf = DBFOpen(path.c_str(), "rb");
  if (dbf == nullptr) throw std::runtime_error("the table does not open: " + path);
  std::vector<std::string> out;
  for (int r = 0; r < DBFGetRecordCount(dbf); ++r)
    for (int f = 0; f < DBFGetFieldCount(dbf); ++f) {
      if (DBFGetFieldInfo(dbf, f, nullptr, nullptr, nullptr) != FTString || DBFIsAttributeNULL(dbf, r, f)) continue;
      const char* v = DBFReadStringAttribute(dbf, r, f);
      if (v != nullptr && *v != 0) out.emplace_back(v);
    }
  DBFClose(dbf);
  return out;
}

// The texts of every copy: copy 0 as read, copy c with suffix letters of c on every word.
std::vector<std::string> all_texts() {
  std::vector<std::string> base;
  for (const char* f : {"naturalearth_cities.dbf", "nc.dbf", "naturalearth_lowres.dbf"}) {
    auto t = dbf_texts(bench_data_file(f));
    base.insert(base.end(), t.begin(), t.end());
  }
  std::vector<std::string> out;
  size_t words = 0;
  for (int copy = 0; words < kWords; ++copy) {
    const std::string suffix = copy == 0 ? "" : std::string{char('a' + copy / 26 % 26), char('a' + copy % 26)};
    for (const auto& t : base) {
      if (words >= kWords) break;
      std::string s;
      for (size_t i = 0; i <= t.size(); ++i) {
        const bool end = i == t.size() || t[i] == ' ';
        if (end && i > 0 && t[i - 1] != ' ') {
          s += suffix;
          ++words;
        }
        if (i < t.size()) s.push_back(t[i]);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

struct dataset_t {
  std::unique_ptr<BenchFolder> folder;  // first: goes last, with the file in it
  std::string path;
  std::unique_ptr<storage> store;
  std::unique_ptr<fulltext_index_t> index;
  sqlite3* db = nullptr;
  size_t rows = 0;

  ~dataset_t() {
    index.reset();
    if (store) store->close();
    if (db) sqlite3_close(db);
  }
};

dataset_t& dataset() {
  static std::unique_ptr<dataset_t> d;
  if (d) return *d;
  install_column_coders();
  // Its folder, then the texts, first: a set-up that fails there leaves no half-made dataset
  // for the next case (and a folder that cannot be made is told before the long read).
  auto folder = std::make_unique<BenchFolder>("trelmoss-fulltext-bench-");
  const std::vector<std::string> texts = all_texts();
  d = std::make_unique<dataset_t>();
  d->folder = std::move(folder);
  d->rows = texts.size();
  std::vector<testsupport::fulltext_text_t> rows;
  rows.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back({0, 0, static_cast<int64_t>(i + 1), wide(texts[i])});
  testsupport::ContainerWriter w;
  const auto written = testsupport::write_fulltext_index(w, {}, rows);
  w.finish();
  const auto file = w.plain_file();
  d->path = *d->folder / "fulltext.db";
  std::ofstream(d->path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  storage_params_t params;
  params.path = sunvex::str_t(std::u16string(d->path.begin(), d->path.end()).c_str());
  params.buffer_count = static_cast<int32_t>(file.size() / 8192 + 64);
  d->store = std::make_unique<storage>(nullptr, params);
  const std::u16string p = written.params();
  d->index = std::make_unique<fulltext_index_t>(nullptr, *d->store, u"FT", p.c_str());

  sqlite3_open(":memory:", &d->db);
  sqlite3_exec(d->db, "CREATE VIRTUAL TABLE ft USING fts5(t, tokenize='trigram'); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(d->db, "INSERT INTO ft(rowid, t) VALUES (?, ?)", -1, &ins, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<int64_t>(i + 1));
    sqlite3_bind_text(ins, 2, texts[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(d->db, "COMMIT", nullptr, nullptr, nullptr);
  return *d;
}

void BM_FulltextSearch(benchmark::State& state) {
  dataset_t* d_setup = bench_setup(state, [&]() -> dataset_t& { return dataset(); });
  if (d_setup == nullptr) return;
  dataset_t& d = *d_setup;
  std::vector<std::u16string> queries;
  for (const char* q : kQueries) queries.push_back(wide(q));
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& q : queries) {
      ft_search_t s(*d.index);
      for (bool more = d.index->first(s, q); more; more = d.index->next(s)) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = static_cast<double>(found);
  state.counters["texts"] = static_cast<double>(d.rows);
  state.counters["decoded_MiB"] = static_cast<double>(page_buffers(*d.store).decoded_bytes()) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kQueries)));
}

void BM_SqliteFts5Trigram(benchmark::State& state) {
  dataset_t* d_setup = bench_setup(state, [&]() -> dataset_t& { return dataset(); });
  if (d_setup == nullptr) return;
  dataset_t& d = *d_setup;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(d.db, "SELECT rowid FROM ft WHERE ft MATCH ?", -1, &q, nullptr);
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const char* text : kQueries) {
      // Each word a quoted trigram phrase, all of them required.
      std::string match;
      std::string word;
      for (const char* c = text;; ++c) {
        if (*c == ' ' || *c == 0) {
          // Words shorter than a trigram match nothing in FTS5; the index skips them too.
          if (word.size() >= 3) match += (match.empty() ? "\"" : " AND \"") + word + "\"";
          word.clear();
          if (*c == 0) break;
        } else {
          word.push_back(*c);
        }
      }
      sqlite3_bind_text(q, 1, match.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(q) == SQLITE_ROW) ++found;
      sqlite3_reset(q);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(q);
  state.counters["rows"] = static_cast<double>(found);
  state.counters["texts"] = static_cast<double>(d.rows);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kQueries)));
}

BENCHMARK(BM_FulltextSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteFts5Trigram)->Unit(benchmark::kMicrosecond);

}  // namespace
