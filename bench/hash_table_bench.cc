// Hash-table lookups of the engine against std::unordered_map on the same keys.
//
// - u32 keys to pointers: hash_table_t (grown through its primes) and unordered_map, at
//   sizes from a page-cache-like 1,000 to 1,000,000 entries; hits and misses.
// - wide-text names: hash_map_t::new_wstr with the registries' 101 buckets and
//   unordered_map<u16string_view>, for a registry-sized set of names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/base/hash_table.h"

namespace {

// Times finds and builds in pairs, one benchmark on the engine's table and its twin on the
// standard map, both fed identical input. The find benchmarks fill their container before the
// timed loop; the build pair times a container's whole life. Key and name makers are
// deterministic, so twins and repeated runs see the same data: seed 1 gives the stored keys and
// seed 2 the keys for misses. Stored values are placeholders that are never dereferenced.
std::vector<uint32_t> make_keys(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> keys(n);
  for (auto& key : keys) key = random();
  return keys;
}

// Lookup order: the same keys shuffled, so that neither table sees its insertion order.
std::vector<uint32_t> shuffled(std::vector<uint32_t> keys) {
  // The fixed seed gives both tables the same lookup order; the by-value parameter leaves the
  // caller's keys in insertion order.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

void BM_HashTable_FindHit(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  qzd::hash_table_t* table = qzd::hash_table_t::create(0, 0);
  // The address of the local pointer serves as a ready non-null value, so a hit differs from a
  // null result.
  for (uint32_t key : keys) table->set(key, &table);
  const auto lookups = shuffled(keys);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->find(lookups[i]));
    // Wraps by comparison, keeping a division out of the timed loop. The size must be at least 1,
    // because lookups[i] is read before this test.
    if (++i == lookups.size()) i = 0;
  }
  qzd::hash_table_t::free(&table);
}

void BM_UnorderedMap_FindHit(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  std::unordered_map<uint32_t, void*> map;
  for (uint32_t key : keys) map[key] = &map;
  const auto lookups = shuffled(keys);
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(lookups[i]);
    // The end test keeps a miss from dereferencing end(), and its cost is part of the measured
    // lookup.
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    if (++i == lookups.size()) i = 0;
  }
}

void BM_HashTable_FindMiss(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  qzd::hash_table_t* table = qzd::hash_table_t::create(0, 0);
  for (uint32_t key : keys) table->set(key, &table);
  // A second random stream, not a proven disjoint set: at 1,000,000 keys about 1,000,000 *
  // 1,000,000 / 2^32, or some 230, may still hit. Both twins get the same ones.
  const auto misses = make_keys(keys.size(), 2);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->find(misses[i]));
    if (++i == misses.size()) i = 0;
  }
  qzd::hash_table_t::free(&table);
}

void BM_UnorderedMap_FindMiss(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  std::unordered_map<uint32_t, void*> map;
  for (uint32_t key : keys) map[key] = &map;
  const auto misses = make_keys(keys.size(), 2);
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(misses[i]);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    if (++i == misses.size()) i = 0;
  }
}

void BM_HashTable_Build(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // Creation, growth and freeing all fall inside the timed loop.
    qzd::hash_table_t* table = qzd::hash_table_t::create(0, 0);
    for (uint32_t key : keys) table->set(key, &table);
    benchmark::DoNotOptimize(table->count());
    qzd::hash_table_t::free(&table);
  }
  // Items are insertions attempted, not entries kept: random keys can repeat, and a repeat still
  // counts.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMap_Build(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // Declared inside the loop so that its destructor is timed too, matching the explicit free in
    // the twin.
    std::unordered_map<uint32_t, void*> map;
    for (uint32_t key : keys) map[key] = &map;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Registry-like names: "Log3.Arg2.Name", "TAB$$roads$$geometry", ...
std::vector<std::u16string> make_names(size_t n) {
  std::vector<std::u16string> names;
  const char16_t* stems[] = {u"Log", u"Plugin", u"Client", u"TAB$$roads$$", u"idx_"};
  // The running number makes names unique although stems repeat every five: 0 gives "Log0.Name", 7
  // gives "Client7.Name".
  for (size_t i = 0; names.size() < n; ++i) {
    std::u16string name = stems[i % std::size(stems)];
    for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
    name += u".Name";
    names.push_back(name);
  }
  return names;
}

void BM_HashMapWstr_Find(benchmark::State& state) {
  const auto names = make_names(static_cast<size_t>(state.range(0)));
  qzd::hash_map_t* map = qzd::hash_map_t::new_wstr(101, nullptr);
  for (const auto& name : names) map->insert(name.c_str(), 1);
  const auto lookups = make_names(names.size());  // equal texts at other addresses
  size_t i = 0;
  for (auto _ : state) {
    // Only a pointer is passed, with no length, unlike the string_view twin, whose keys carry
    // theirs.
    benchmark::DoNotOptimize(map->find(lookups[i].c_str()));
    if (++i == lookups.size()) i = 0;
  }
  qzd::hash_map_t::free(&map);
}

void BM_UnorderedMapWstr_Find(benchmark::State& state) {
  const auto names = make_names(static_cast<size_t>(state.range(0)));
  // The keys are views into the strings of names, which must therefore outlive the map and stay
  // unmodified.
  std::unordered_map<std::u16string_view, uintptr_t> map;
  for (const auto& name : names) map.emplace(name, 1);
  const auto lookups = make_names(names.size());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(lookups[i]));
    if (++i == lookups.size()) i = 0;
  }
}

}  // namespace

BENCHMARK(BM_HashTable_FindHit)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_UnorderedMap_FindHit)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_HashTable_FindMiss)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_UnorderedMap_FindMiss)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_HashTable_Build)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Build)->Arg(1000)->Arg(100000);
// 500 names come to nearly five for each of the 101 buckets requested, 50 to about one for every
// two.
BENCHMARK(BM_HashMapWstr_Find)->Arg(50)->Arg(500);
BENCHMARK(BM_UnorderedMapWstr_Find)->Arg(50)->Arg(500);
