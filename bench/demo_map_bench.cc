// The demo map's start-up to its first full frame at 1600 x 900, and its peak memory:
// the document scripts/make-demo makes from the fetched data (maprender's own file with the
// demo database appended), opened as the viewer opens itself. Split into the document's
// opening (the scan for the database, the workspace, the project read into six map
// copies), the first 256 x 256 tile at the centre of the view and the full frame, each
// drawn on this one thread.
//
// Two forms: in this process (the step times averaged over the iterations; the process's
// libraries, fonts and file pages already warm after the first), and as a whole process of
// its own (bench_demo_startup, spawned per iteration: from the spawn to its exit after the
// full frame, with its peak resident memory from wait4). maprender itself is also timed as
// a process, drawing on one thread and with the render threads.
//
// Where Mapnik is found (`scripts/install-deps --bench`), Mapnik draws the same layers from
// the same files (earth.jpg through its raster input, the three shapefiles) with the same
// colours, sizes and scale ranges, in both forms, in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/demo_map_steps.h"
#include "draw/surface_png.h"

#ifdef TRELMOSS_WITH_MAPNIK
#include "bench/peers/mapnik_demo.h"
#endif

extern char** environ;

namespace {

constexpr int kWidth = 1600, kHeight = 900;

// The demo document, made once per run in a temporary folder removed at exit.
struct Demo {
  Demo() : dir(folder.path()), doc(folder / "demo.map") { bench_make_demo(MKDB_PATH, folder); }
  BenchFolder folder{"trelmoss-demo-bench-"};
  std::string dir, doc;
};

const Demo& demo() {
  static Demo d;
  return d;
}

// The demo document made, or the case's error when it cannot be.
bool have_demo(benchmark::State& state) { return bench_setup(state, demo) != nullptr; }

#if defined(TRELMOSS_WITH_MAPNIK) || defined(MAPNIK_STARTUP_PATH)
// The data folder with the files the peer reads, or the case's error (only the peer's cases
// ask, and they are built only where the peer is).
bool have_peer_data(benchmark::State& state) {
  return bench_setup(state, [] {
    for (const char* base : {"naturalearth_lowres", "naturalearth_cities", "nc"}) bench_shapefile(base);
    return bench_data_file("earth.jpg");
  }) != nullptr;
}
#endif

void keep_png(Canvas& canvas, const std::string& name) {
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    write_canvas_png(canvas, std::string(dir) + "/" + name);
}

void BM_Trelmoss_InProcess(benchmark::State& state) {
  if (!have_demo(state)) return;
  const std::string& doc = demo().doc;
  BitmapCanvas frame(kWidth, kHeight, false);
  demo_bench::startup_t sum;
  for (auto _ : state) {
    const demo_bench::startup_t r = demo_bench::start_up(doc, kWidth, kHeight, frame);
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    state.SetIterationTime((r.scan + r.workspace + r.copies + r.view + r.tile + r.frame) / 1000);
    sum.scan += r.scan, sum.workspace += r.workspace, sum.copies += r.copies, sum.view += r.view;
    sum.tile += r.tile, sum.frame += r.frame;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = sum.scan / n;
  state.counters["workspace_ms"] = sum.workspace / n;
  state.counters["copies_ms"] = sum.copies / n;
  state.counters["view_ms"] = sum.view / n;
  state.counters["tile_ms"] = sum.tile / n;
  state.counters["frame_ms"] = sum.frame / n;
  keep_png(frame, "demo_map_trelmoss.png");
}
BENCHMARK(BM_Trelmoss_InProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Runs `args` as a child process; its wall time from spawn to exit, its peak resident
// memory and the "<name> <number>" lines it printed.
struct child_run_t {
  double wall_ms = 0;
  long peak_kb = 0;
  std::map<std::string, double> values;
  bool ok = false;
};

child_run_t run_child(const std::vector<std::string>& args, const std::string& out_file) {
  child_run_t r;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall_ms = demo_bench::ms_since(t0);
  r.peak_kb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(out_file);
  std::string name;
  double value = 0;
  while (in >> name >> value) r.values[name] = value;
  return r;
}

// Spawns the start-up program per iteration: the wall time as the iteration's time, the
// steps and the peak memory as counters (averages; the peak the largest).
void run_process(benchmark::State& state, const std::vector<std::string>& args) {
  const std::string out = demo().dir + "/child.txt";
  std::map<std::string, double> sums;
  double wall = 0;
  long peak = 0;
  for (auto _ : state) {
    const child_run_t r = run_child(args, out);
    if (!r.ok) {
      state.SkipWithError("the start-up program failed");
      return;
    }
    state.SetIterationTime(r.wall_ms / 1000);
    wall += r.wall_ms;
    peak = std::max(peak, r.peak_kb);
    for (const auto& [name, value] : r.values)
      if (name != "peak_kb") sums[name] += value;
  }
  const double n = static_cast<double>(state.iterations());
  for (const auto& [name, value] : sums) state.counters[name + "_ms"] = value / n;
  state.counters["wall_ms"] = wall / n;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}

void BM_Trelmoss_Process(benchmark::State& state) {
  if (!have_demo(state)) return;
  run_process(state, {DEMO_STARTUP_PATH, demo().doc, std::to_string(kWidth), std::to_string(kHeight)});
}
BENCHMARK(BM_Trelmoss_Process)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// maprender itself from start to exit, drawing the whole map on one thread or through the
// tile grid and the render threads (as the map view will), its PNG encoded and written to
// /dev/null (the same cost in both forms).
void BM_Maprender_Process(benchmark::State& state, bool threaded) {
  if (!have_demo(state)) return;
  std::vector<std::string> args = {MAPRENDER_PATH, demo().doc, "--size",
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight), "--out", "/dev/null"};
  if (threaded) args.push_back("--threads");
  run_process(state, args);
}
BENCHMARK_CAPTURE(BM_Maprender_Process, one_thread, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_Maprender_Process, threads, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

#ifdef VIEWER_PATH
// The viewer itself, the demo map appended to it, on SDL's offscreen video driver: from the
// spawn to the line it prints once the map's first full frame is on the screen (its window
// shown, the document opened by the start-up timer, every tile drawn by the render threads,
// the window painted), with its settings and single-instance socket in a folder of the run;
// the mean, the median and the largest peak resident memory of the starts. Without pushpins,
// and with a pushpin table of 20,000 pins at one place (imported by tools/pins before the
// first start: every start opens that table and checks its index).
void BM_Viewer_Process(benchmark::State& state) {
  if (!have_demo(state)) return;
  const int64_t pins = state.range(0);
  const std::string dir = demo().dir + "/viewer" + std::to_string(pins);
  const std::string program = dir + "/trelmoss";
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  const std::string command = "'" + std::string(MKMAP_PATH) + "' '" + program + "' '" + VIEWER_PATH + "' '" +
                              demo().dir + "/demo.db' --text 'MapGUID={6A1F3C52-9D4B-4E8A-B7C0-2F5D8E91A4B3}' " +
                              "--overwrite >/dev/null";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("mkmap failed");
    return;
  }
  if (pins > 0 && !std::filesystem::exists(dir + "/.local/share/Brindlex")) {
    const std::string kml = dir + "/pins.kml";
    {
      std::ofstream out(kml);
      out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
      for (int64_t i = 0; i < pins; ++i)
        out << "<Placemark><name>Fix " << i << "</name><Point><coordinates>37.6208,55.7539,0</coordinates></Point></Placemark>\n";
      out << "</Document></kml>\n";
    }
    // The viewer's own folders (below): the table lies where the viewer looks for it.
    const std::string import = "env -u XDG_DATA_HOME HOME='" + dir + "' XDG_CONFIG_HOME='" + dir + "/config' '" +
                               PINS_PATH + "' import '" + program + "' '" + kml + "' >/dev/null";
    if (std::system(import.c_str()) != 0) {
      state.SkipWithError("pins import failed");
      return;
    }
  }
  std::vector<std::string> env_text = {"SDL_VIDEODRIVER=offscreen", "XDG_RUNTIME_DIR=" + dir + "/run",
                                       "XDG_CONFIG_HOME=" + dir + "/config", "HOME=" + dir};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  std::vector<std::string> args = {program, "--size", size, "--first-frame"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double first = 0, whole = 0;
  long peak = 0;
  std::vector<double> frames;
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      state.SkipWithError("the viewer did not start");
      return;
    }
    std::string text;
    char buffer[256];
    double seen = -1;
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
      if (text.find("first-frame\n") != std::string::npos) {
        seen = demo_bench::ms_since(t0);
        break;
      }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    const bool ended = ::wait4(pid, &status, 0, &usage) == pid;
    const double all = demo_bench::ms_since(t0);
    if (seen < 0 || !ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the viewer did not show its first frame");
      return;
    }
    state.SetIterationTime(seen / 1000);
    first += seen;
    whole += all;
    frames.push_back(seen);
    peak = std::max(peak, usage.ru_maxrss);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_frame_ms"] = first / n;
  // The median as well: on a shared machine a few slow starts pull the mean up.
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames.empty() ? 0 : frames[frames.size() / 2];
  state.counters["to_exit_ms"] = whole / n;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Viewer_Process)->ArgName("pins_at_one_place")->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
#endif

#ifdef TRELMOSS_WITH_MAPNIK
void BM_Mapnik_InProcess(benchmark::State& state) {
  if (!have_peer_data(state)) return;
  const std::string data = bench_data_dir();
  double open = 0, tile = 0, frame = 0;
  std::unique_ptr<mapnik_peer::MapnikDemo> kept;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto peer = std::make_unique<mapnik_peer::MapnikDemo>(data, kWidth, kHeight);
    const double o = demo_bench::ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    peer->RenderCentreTile(demo_bench::kTile);
    const double t = demo_bench::ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    peer->RenderWhole();
    const double f = demo_bench::ms_since(t0);
    state.SetIterationTime((o + t + f) / 1000);
    open += o, tile += t, frame += f;
    kept = std::move(peer);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_ms"] = open / n;
  state.counters["tile_ms"] = tile / n;
  state.counters["frame_ms"] = frame / n;
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0 && kept != nullptr)
    kept->SavePng(std::string(dir) + "/demo_map_mapnik.png");
}
BENCHMARK(BM_Mapnik_InProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

#ifdef MAPNIK_STARTUP_PATH
void BM_Mapnik_Process(benchmark::State& state) {
  if (!have_peer_data(state)) return;
  run_process(state, {MAPNIK_STARTUP_PATH, bench_data_dir(), std::to_string(kWidth), std::to_string(kHeight)});
}
BENCHMARK(BM_Mapnik_Process)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
#endif
#endif

}  // namespace
