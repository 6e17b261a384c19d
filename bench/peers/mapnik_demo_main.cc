// Mapnik's start-up for the demo map's layers as a program of its own (the peer of
// bench_demo_startup):
//   bench_demo_startup_mapnik DATA WIDTH HEIGHT [OUT.png]
// prints "<step> <milliseconds>" for open (styles, fonts and datasources), tile and frame,
// then "peak_kb <peak resident memory>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/peers/mapnik_demo.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: bench_demo_startup_mapnik DATA WIDTH HEIGHT [OUT.png]\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 4 || argc > 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 2;
  auto t0 = std::chrono::steady_clock::now();
  mapnik_peer::MapnikDemo demo(argv[1], width, height);
  const double open = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  demo.RenderCentreTile(256);
  const double tile = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  demo.RenderWhole();
  const double frame = ms_since(t0);
  if (argc == 5) demo.SavePng(argv[4]);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("open %.3f\ntile %.3f\nframe %.3f\npeak_kb %ld\n", open, tile, frame, usage.ru_maxrss);
  return 0;
}
