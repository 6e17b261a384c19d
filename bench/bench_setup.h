// What the benchmarks' set-ups share: running a case's set-up so that its failure fails the
// case with the failure's text, and the temporary folders a set-up makes, removed whatever
// ends the program (the set-up's own failure, an error case, the end of main).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/bench_data.h"

namespace bench_detail {

// The folders of the program's BenchFolders still in place; removed at exit when their
// owner never went (a set-up kept in a static that is never destroyed).
struct LiveFolders {
  std::mutex lock;
  std::vector<std::string> paths;
};

inline LiveFolders& live_folders() {
  static LiveFolders* live = [] {
    auto* made = new LiveFolders;
    std::atexit([] {
      LiveFolders& l = live_folders();
      const std::lock_guard<std::mutex> hold(l.lock);
      for (const std::string& path : l.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
      l.paths.clear();
    });
    return made;
  }();
  return *live;
}

}  // namespace bench_detail

// A folder of the benchmark's own under the temporary directory ($TMPDIR, else /tmp), named
// `prefix`XXXXXX; removed with everything in it when the object goes, and at exit if it is
// still there. Every file a benchmark writes goes in one. Make it a set-up's first member: a
// constructor that throws after it then removes it too. A folder that cannot be made throws
// with the reason, which fails the case (bench_setup) or the program (bench_main.cc): never
// a file written outside it, never an abort.
class BenchFolder {
 public:
  explicit BenchFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = root + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      const int error = errno;
      throw std::runtime_error("no temporary folder could be made in " + root + " (" + std::strerror(error) + ")");
    }
    path_ = pattern;
    bench_detail::LiveFolders& l = bench_detail::live_folders();
    const std::lock_guard<std::mutex> hold(l.lock);
    l.paths.push_back(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    bench_detail::LiveFolders& l = bench_detail::live_folders();
    const std::lock_guard<std::mutex> hold(l.lock);
    l.paths.erase(std::remove(l.paths.begin(), l.paths.end(), path_), l.paths.end());
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::u16string wfile(const std::string& name) const {
    const std::string p = file(name);
    return std::u16string(p.begin(), p.end());  // the benchmarks' paths are ASCII
  }

 private:
  std::string path_;
};

// Runs a case's set-up, `make` (which returns a reference or a value kept by the caller); when
// it throws, the case reports the exception's text as its error (so the benchmarks' main
// fails the program and lists it) and the result is empty. Use it before the case's loop:
//   const World* w = bench_setup(state, [&]() -> const World& { return world(); });
//   if (w == nullptr) return;
template <class Make>
auto bench_setup(benchmark::State& state, Make&& make) {
  using Result = decltype(make());
  if constexpr (std::is_lvalue_reference_v<Result>) {
    using Pointee = std::remove_reference_t<Result>;
    try {
      return static_cast<Pointee*>(&make());
    } catch (const std::exception& e) {
      state.SkipWithError(("set-up failed: " + std::string(e.what())).c_str());
    } catch (...) {
      state.SkipWithError("set-up failed");
    }
    return static_cast<Pointee*>(nullptr);
  } else {
    try {
      return std::make_unique<Result>(make());
    } catch (const std::exception& e) {
      state.SkipWithError(("set-up failed: " + std::string(e.what())).c_str());
    } catch (...) {
      state.SkipWithError("set-up failed");
    }
    return std::unique_ptr<Result>();
  }
}

// Makes the demo document (demo.db, demo.map, demo.png) in `folder` with scripts/make-demo
// and the tools beside `mkdb` (mkdb, mkmap, maprender) from the data folder's files; throws
// when the data is missing or a step fails.
inline void bench_make_demo(const std::string& mkdb, const BenchFolder& folder) {
  for (const char* base : {"naturalearth_lowres", "naturalearth_cities", "nc"}) bench_shapefile(base);
  bench_data_file("earth.jpg");
  const std::string tools = std::filesystem::path(mkdb).parent_path().string();
  const std::string command = "'" + std::string(TRELMOSS_SOURCE_DIR) + "/scripts/make-demo' '" + tools + "' '" +
                              bench_data_dir() + "' '" + folder.path() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("scripts/make-demo failed: " + command);
}
