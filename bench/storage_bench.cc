// Page fetches of the storage: the page cipher alone (the per-page key schedule and the
// keystream over one page), and storage::read_page over a plain file and a hashed file, with
// and without a key (back-end read, decipher, header swap).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/file/page_cipher.h"
#include "db/file/storage.h"

namespace {

const uint8_t kKey[] = {'b', 'e', 'n', 'c', 'h', '-', 'k', 'e', 'y'};

void BM_PageCipher_Apply(benchmark::State& state) {
  const size_t page_size = static_cast<size_t>(state.range(0));
  qzd::page_cipher_t cipher;
  cipher.set_vendor_key(0x12345678u, kKey, sizeof kKey);
  std::vector<uint8_t> page(page_size, 0x5A);
  uint32_t n = 1;
  for (auto _ : state) {
    cipher.apply(n, page.data(), page.size());
    n = n % 100000 + 1;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PageCipher_Apply)->Arg(4096)->Arg(8192)->Arg(65536);

// A file of 1,024 data pages made through the create path, then opened read-only.
class page_file_t {
 public:
  page_file_t(int kind, bool keyed) : dir_("storage_bench-") {
    const std::u16string path(dir_.path().begin(), dir_.path().end());
    qzd::storage_params_t params;
    params.path = sunvex::str_t(path + u"/db");
    params.back_end_kind = kind;
    if (keyed) {
      params.key = kKey;
      params.key_length = sizeof kKey;
    }
    {
      params.create = true;
      qzd::storage writer(nullptr, params);
      std::vector<uint8_t> bytes(static_cast<size_t>(writer.payload_size()) * 1024, 0x33);
      first_ = writer.write_chain(0, qzd::page_kind::tree_or_blob, bytes);
      writer.close();
    }
    params.create = false;
    reader_ = std::make_unique<qzd::storage>(nullptr, params);
  }
  ~page_file_t() { reader_.reset(); }
  qzd::storage* reader() { return reader_.get(); }
  uint32_t first() const { return first_; }

 private:
  BenchFolder dir_;
  std::unique_ptr<qzd::storage> reader_;
  uint32_t first_ = 0;
};

void BM_Storage_ReadPage(benchmark::State& state) {
  page_file_t file(static_cast<int>(state.range(0)), state.range(1) != 0);
  qzd::storage* s = file.reader();
  if (s == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::vector<uint8_t> image(static_cast<size_t>(s->page_size()));
  std::mt19937 random(5);
  for (auto _ : state) {
    const uint32_t page = file.first() + random() % 1024;
    if (s->read_page(page, image.data()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s->page_size());
}
// Arguments: back-end kind (1 plain, 2 hashed), key (0, 1).
BENCHMARK(BM_Storage_ReadPage)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1});

}  // namespace
