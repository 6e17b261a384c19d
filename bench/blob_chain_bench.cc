// Large values read from their data-page chains, against reading the same bytes at once.
//
// A 4 MiB value lies in a chain of 8192-byte data pages of a storage file (written once
// per process by the blob coders' chain writer), from a start offset inside its first page.
// - ReadAll: `blob_handle_t::read_all` into one buffer (page by page through the storage).
// - Stream: the server blob stream in its 4096-byte pieces to an output that drops them.
// - PreadWholeFile: one `pread` of as many bytes from the file: the floor for the same
//   amount of data with no page structure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/codecs/blob_compressors.h"
#include "db/tree/blob_stream.h"
#include "db/base/engine_heap.h"
#include "db/file/storage.h"

namespace {

constexpr size_t kValueSize = size_t{4} << 20;

struct stored_value_t {
  BenchFolder folder{"blob_chain_bench-"};
  std::string path = folder / "value.db";
  std::unique_ptr<qzd::storage> store;
  qzd::blob_handle_t handle;

  stored_value_t() {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(std::u16string(path.begin(), path.end()).c_str());
    p.create = true;
    store = std::make_unique<qzd::storage>(nullptr, p);
    std::vector<uint8_t> bytes(kValueSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    const std::vector<uint8_t> lead(1000, 1);
    const qzd::chain_place_t first = qzd::write_value_chain(*store, 0, 0, lead, {});
    const qzd::chain_place_t place = qzd::write_value_chain(*store, first.last_page, first.end_offset, bytes, {});
    handle.first_page = static_cast<int32_t>(place.first_page);
    handle.last_page = static_cast<int32_t>(place.last_page);
    handle.start_offset = place.start_offset;
    handle.end_offset = place.end_offset;
    handle.size = static_cast<int32_t>(kValueSize);
    handle.in_pages = 1;
    store->checkpoint();
  }
  ~stored_value_t() { store.reset(); }
};

stored_value_t& value() {
  static stored_value_t v;
  return v;
}

struct drop_output_t final : qzd::reply_output_t {
  void begin() override {}
  void size(int32_t) override {}
  void write(const void*, int32_t) override {}
};

void BM_ReadAll(benchmark::State& state) {
  stored_value_t& v = value();
  for (auto _ : state) {
    uint8_t* bytes = nullptr;
    int32_t n = 0;
    v.handle.read_all(v.store.get(), nullptr, &bytes, &n, nullptr);
    benchmark::DoNotOptimize(bytes[n / 2]);
    qzd::engine_free(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValueSize));
}
BENCHMARK(BM_ReadAll);

void BM_Stream(benchmark::State& state) {
  stored_value_t& v = value();
  qzd::schema_base_t schema(v.store.get());
  for (auto _ : state) {
    drop_output_t out;
    benchmark::DoNotOptimize(v.handle.open_stream(&schema, nullptr)->stream(out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValueSize));
}
BENCHMARK(BM_Stream);

void BM_PreadWholeFile(benchmark::State& state) {
  stored_value_t& v = value();
  const int fd = open(v.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(kValueSize);
  for (auto _ : state) benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), 8192));
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValueSize));
}
BENCHMARK(BM_PreadWholeFile);

}  // namespace
