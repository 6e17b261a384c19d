// Building a database from a shapefile of 16 shifted copies of the Natural Earth countries
// (2,832 polygons with their attributes): `mkdb` beside GDAL's `ogr2ogr -f GPKG` on the same
// file, in one run. The copies are written once in set-up (copy k moved by k·0.37° east and
// k·0.21° north, so that no two copies share a coordinate); each iteration is one run of the
// program, its start included, into a file removed before the run. Without ogr2ogr (Debian
// package gdal-bin, installed by scripts/install-deps --bench) its row is skipped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "tests/support/shifted_copies.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

constexpr int kCopies = 16;

// A folder holding "countries16.shp" (.shx, .dbf and the countries' .prj beside it).
struct Fixture {
  storage_test::temp_dir_t dir;
  std::string shp, error;
  int records = 0;

  Fixture() {
    const std::string stem = bench_data_dir() + "/naturalearth_lowres";
    shp = dir.file("countries16.shp");
    records = testsupport::write_shifted_copies(stem, dir.file("countries16"), kCopies, &error);
    if (records < 0) return;
    std::error_code ec;
    std::filesystem::copy_file(stem + ".prj", dir.file("countries16.prj"), ec);
    if (ec) error = stem + ".prj: " + ec.message();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string find_ogr2ogr() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + "ogr2ogr";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// Processor time (user and system) of the finished child processes so far, in ms.
double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs `command` once per iteration, the output file removed before each run. Besides the
// wall time, "cpu_ms" is the processor time of each run (on a shared machine the steadier
// measure).
void run_each_iteration(benchmark::State& state, const std::string& command, const std::string& output,
                        const char* failure) {
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    std::remove(output.c_str());
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(failure);
      return;
    }
  }
  state.counters["cpu_ms"] = benchmark::Counter((children_cpu_ms() - cpu_before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * fixture().records);
}

void BM_Mkdb(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string out = f.dir.file("mkdb.db");
  run_each_iteration(state, testsupport::shell_quoted(MKDB_PATH) + " " + testsupport::shell_quoted(out) + " " + testsupport::shell_quoted(f.shp) + " >/dev/null", out,
                     "mkdb failed");
}
BENCHMARK(BM_Mkdb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ogr2ogrGpkg(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string ogr = find_ogr2ogr();
  if (ogr.empty() || !f.error.empty()) {
    state.SkipWithError(ogr.empty() ? "ogr2ogr not found (Debian package gdal-bin): the peer is skipped" : f.error.c_str());
    return;
  }
  const std::string out = f.dir.file("ogr.gpkg");
  run_each_iteration(state, testsupport::shell_quoted(ogr) + " -f GPKG " + testsupport::shell_quoted(out) + " " + testsupport::shell_quoted(f.shp) + " >/dev/null 2>&1", out,
                     "ogr2ogr failed");
}
BENCHMARK(BM_Ogr2ogrGpkg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
