// Building a database from a shapefile of 1, 16 and 64 shifted copies of the Natural Earth
// countries (177, 2,832 and 11,328 polygons with their attributes; the argument is the number
// of copies): `mkdb` beside GDAL's `ogr2ogr -f GPKG` on the same file, in one run. The copies
// are written once per size in set-up (copy k moved by k·0.37° east and k·0.21° north, so
// that no two copies share a coordinate); each iteration is one run of the program, its start
// included, into a file removed before the run. "us_per_row" is the wall time of a run over
// its rows, so that the cost a row can be compared between the sizes. ogr2ogr comes with the
// Debian package gdal-bin, which scripts/install-deps installs; without it the peer's rows
// report an error, which fails the program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_setup.h"
#include "tests/support/shifted_copies.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

// A folder holding "countriesN.shp" for N copies (.shx, .dbf and the countries' .prj beside it).
struct Fixture {
  BenchFolder dir{"trelmoss-mkdb-"};
  std::string shp, error;
  int records = 0;

  explicit Fixture(int copies) {
    bench_shapefile("naturalearth_lowres");
    bench_data_file("naturalearth_lowres.prj");
    const std::string stem = bench_data_dir() + "/naturalearth_lowres";
    const std::string name = "countries" + std::to_string(copies);
    shp = dir.file(name + ".shp");
    records = testsupport::write_shifted_copies(stem, dir.file(name), copies, &error);
    if (records < 0) return;
    std::error_code ec;
    std::filesystem::copy_file(stem + ".prj", dir.file(name + ".prj"), ec);
    if (ec) error = stem + ".prj: " + ec.message();
  }
};

Fixture& fixture(int copies) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  std::unique_ptr<Fixture>& f = made[copies];
  if (!f) f = std::make_unique<Fixture>(copies);
  return *f;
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
void run_each_iteration(benchmark::State& state, const Fixture& f, const std::string& command,
                        const std::string& output, const char* failure) {
  const double cpu_before = children_cpu_ms();
  double wall_us = 0;
  for (auto _ : state) {
    std::remove(output.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(failure);
      return;
    }
    wall_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter((children_cpu_ms() - cpu_before) / runs);
  state.counters["us_per_row"] = benchmark::Counter(wall_us / runs / f.records);
  state.SetItemsProcessed(state.iterations() * f.records);
}

void BM_Mkdb(benchmark::State& state) {
  Fixture* f_setup = bench_setup(state, [&]() -> Fixture& { return fixture(static_cast<int>(state.range(0))); });
  if (f_setup == nullptr) return;
  Fixture& f = *f_setup;
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string out = f.dir.file("mkdb.db");
  run_each_iteration(state, f, testsupport::shell_quoted(MKDB_PATH) + " " + testsupport::shell_quoted(out) + " " + testsupport::shell_quoted(f.shp) + " >/dev/null", out,
                     "mkdb failed");
}
BENCHMARK(BM_Mkdb)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ogr2ogrGpkg(benchmark::State& state) {
  Fixture* f_setup = bench_setup(state, [&]() -> Fixture& { return fixture(static_cast<int>(state.range(0))); });
  if (f_setup == nullptr) return;
  Fixture& f = *f_setup;
  const std::string ogr = find_ogr2ogr();
  if (ogr.empty() || !f.error.empty()) {
    state.SkipWithError(ogr.empty() ? "ogr2ogr not found (Debian package gdal-bin): the peer is skipped" : f.error.c_str());
    return;
  }
  const std::string out = f.dir.file("ogr.gpkg");
  run_each_iteration(state, f, testsupport::shell_quoted(ogr) + " -f GPKG " + testsupport::shell_quoted(out) + " " + testsupport::shell_quoted(f.shp) + " >/dev/null 2>&1", out,
                     "ogr2ogr failed");
}
BENCHMARK(BM_Ogr2ogrGpkg)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
