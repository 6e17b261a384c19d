// Finding the database in a host file: the storage locator's scan against a plain search.
//
// The host is a 64 MiB file of random bytes with a main page at 61,000,000 bytes, near the
// end of the scan's reach (120,000 blocks of 512 bytes), so every variant reads about 61 MB
// from the page cache.
// - LocateStorage: `locate_storage` (64 KiB reads, the 16-byte-position rule per block).
// - BlockReads: the same matching with one 512-byte read per block.
// - ReadAndMemmem: 64 KiB reads and `memmem` for the main page's 8 signature bytes (no
//   position rule): the cost of reading plus the C library's search.
// - MemmemInMemory: `memmem` over the bytes already in memory: the search alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/file/storage_locator.h"

namespace {

constexpr int64_t kHostSize = int64_t{64} << 20;
constexpr int64_t kBase = 61000000;
const unsigned char kNeedle[8] = {'S', 'T', 'R', 'G', 0, 0, 0, 8};

// The host file, written once per process.
struct host_file_t {
  BenchFolder folder{"locate_storage_bench-"};
  std::string path = folder / "host.bin";
  std::vector<uint8_t> bytes;

  host_file_t() {
    bytes.resize(static_cast<size_t>(kHostSize));
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      memcpy(&bytes[i], &x, 8);
    }
    memcpy(&bytes[kBase + 16], kNeedle, sizeof kNeedle);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    if (fd >= 0) close(fd);
  }

};

host_file_t& host() {
  static host_file_t file;
  return file;
}

void BM_LocateStorage(benchmark::State& state) {
  const std::string& path = host().path;
  for (auto _ : state) {
    int64_t base = 0;
    int32_t kind = 0;
    if (qzd::locate_storage(path, &base, &kind) != 0 || base != kBase) state.SkipWithError("not found");
    benchmark::DoNotOptimize(base);
  }
  state.SetBytesProcessed(state.iterations() * (kBase + 512));
}
BENCHMARK(BM_LocateStorage)->Unit(benchmark::kMillisecond);

void BM_BlockReads(benchmark::State& state) {
  const int fd = open(host().path.c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t window[1024];
  for (auto _ : state) {
    int64_t found = -1;
    for (int64_t block = 0; block < qzd::kLocateBlockLimit && found < 0; ++block) {
      if (pread(fd, window, 520, block * 512) < 520) break;
      int position = 0;
      if (qzd::match_storage_header(window, &position) != 0) found = block * 512 + 4 * position - 16;
    }
    if (found != kBase) state.SkipWithError("not found");
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * (kBase + 512));
}
BENCHMARK(BM_BlockReads)->Unit(benchmark::kMillisecond);

void BM_ReadAndMemmem(benchmark::State& state) {
  const int fd = open(host().path.c_str(), O_RDONLY | O_CLOEXEC);
  constexpr size_t kChunk = 64 * 1024, kOverlap = sizeof kNeedle - 1;
  std::vector<uint8_t> buffer(kChunk + kOverlap);
  for (auto _ : state) {
    int64_t found = -1;
    size_t kept = 0;
    for (int64_t offset = 0; found < 0;) {
      const ssize_t got = pread(fd, buffer.data() + kept, kChunk, offset);
      if (got <= 0) break;
      const size_t n = kept + static_cast<size_t>(got);
      const void* hit = memmem(buffer.data(), n, kNeedle, sizeof kNeedle);
      if (hit != nullptr)
        found = offset - static_cast<int64_t>(kept) + (static_cast<const uint8_t*>(hit) - buffer.data()) - 16;
      kept = std::min(kOverlap, n);
      memmove(buffer.data(), buffer.data() + n - kept, kept);
      offset += got;
    }
    if (found != kBase) state.SkipWithError("not found");
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * (kBase + 512));
}
BENCHMARK(BM_ReadAndMemmem)->Unit(benchmark::kMillisecond);

void BM_MemmemInMemory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = host().bytes;
  for (auto _ : state) {
    const void* hit = memmem(bytes.data(), bytes.size(), kNeedle, sizeof kNeedle);
    if (hit == nullptr || static_cast<const uint8_t*>(hit) - bytes.data() != kBase + 16)
      state.SkipWithError("not found");
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(state.iterations() * (kBase + 512));
}
BENCHMARK(BM_MemmemInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
