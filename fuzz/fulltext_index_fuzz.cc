// A search over arbitrary full-text index pages: the four sub-table trees built from the
// input must give results or the engine's error, never read outside a page, loop, or
// leave a page pinned.
//
// Input: byte 0 picks the page size (bits 0-1: 512, 1024, 2048, 4096) and the column mask
// (bit 2: a one-byte mask over two tables, bits taken from byte 5); bytes 1-4 the roots of
// "_DATA", "_DICT", "_STAT" and "_TRIPLES" among the input pages; byte 6 the query's length
// n (at most 48), then n bytes of query (each byte one unit, bytes from 0x80 up map to
// U+0080..U+00FF); the rest is pages 1..k of a plain page file as stored. The harness
// adds the main page and a registry naming the four sections behind them. Seeds are
// indexes written by the test-side full-text writer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/base/memory_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/file/storage.h"
#include "db/index/fulltext_index.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "fuzz/memory_pages.h"

namespace {

constexpr int32_t kPageSizes[4] = {512, 1024, 2048, 4096};
constexpr int32_t kMaxPages = 64;
constexpr int kMaxResults = 100000;
constexpr size_t kHeader = 7;
constexpr size_t kMaxQuery = 48;

void put_vl(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t bytes[10];
  const size_t n = qzd::encode_vluint7(v, bytes);
  out.insert(out.end(), bytes, bytes + n);
}

// A registry body naming the four sub-tables of index "FT" at the given roots.
std::vector<uint8_t> registry_body(const uint32_t roots[4]) {
  std::vector<uint8_t> body;
  put_vl(body, 4);
  for (int t = 0; t < 4; ++t) {
    std::string name = "FT";
    for (const char16_t* s = qzd::kFulltextSubTables[t].suffix; *s; ++s) name.push_back(static_cast<char>(*s));
    put_vl(body, name.size());
    body.insert(body.end(), name.begin(), name.end());
    put_vl(body, 300);
    put_vl(body, roots[t]);
    put_vl(body, 0);
    put_vl(body, 0);
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const int32_t page_size = kPageSizes[data[0] & 3];
  const size_t query_length = std::min<size_t>(data[6], kMaxQuery);
  if (size < kHeader + query_length) return 0;
  std::u16string query;
  for (size_t i = 0; i < query_length; ++i) query.push_back(static_cast<char16_t>(data[kHeader + i]));
  const uint8_t* page_bytes = data + kHeader + query_length;
  const size_t page_bytes_size = size - kHeader - query_length;
  const int32_t pages =
      static_cast<int32_t>(std::min<size_t>(page_bytes_size / static_cast<size_t>(page_size), kMaxPages));
  if (pages < 1) return 0;
  uint32_t roots[4];
  for (int t = 0; t < 4; ++t) roots[t] = 1 + data[1 + t] % static_cast<uint32_t>(pages);

  const uint32_t registry = static_cast<uint32_t>(pages) + 1;
  std::vector<uint8_t> file(static_cast<size_t>(page_size) * (registry + 1), 0);
  qzd::main_page_t main;
  main.registry_root = registry;
  main.storage_id = 0x51DE5EEDu;
  main.page_size = static_cast<uint32_t>(page_size);
  qzd::encode_main_page(main, file.data(), static_cast<size_t>(page_size));
  std::memcpy(file.data() + page_size, page_bytes, static_cast<size_t>(pages) * static_cast<size_t>(page_size));
  const std::vector<uint8_t> body = registry_body(roots);
  uint8_t* registry_page = file.data() + static_cast<size_t>(registry) * static_cast<size_t>(page_size);
  qzd::write_disk_header(registry_page,
                         {static_cast<uint32_t>(qzd::page_kind::registry), static_cast<uint32_t>(body.size()), 0, 0});
  std::memcpy(registry_page + 16, body.data(), body.size());

  qzd::ft_column_mask_t mask;
  if (data[0] & 4) mask = {{data[5]}, 2};

  try {
    qzd::storage_params_t params;
    params.path = sunvex::str_t(u"fuzz.db");
    params.page_size = page_size;
    params.buffer_count = 4;
    qzd::storage store(nullptr, params, std::make_unique<fuzz_support::memory_pages_t>(std::move(file), page_size));
    try {
      qzd::fulltext_index_t index(nullptr, store, u"FT", u"MAXID=12;");
      qzd::ft_search_t search(index, mask);
      int results = 0;
      for (bool more = index.first(search, query); more && results < kMaxResults; more = index.next(search)) ++results;
    } catch (const char*) {
    }
    if (qzd::page_buffers(store).pinned_slots() != 0) abort();
    store.close();
  } catch (const char*) {
  }
  return 0;
}
