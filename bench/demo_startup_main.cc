// The demo map's start-up as a program of its own, so that the demo map benchmark can time
// a whole process from its start to its first full frame and read its peak memory:
//   bench_demo_startup DOC WIDTH HEIGHT [OUT.png]
// prints "<step> <milliseconds>" for scan, workspace, copies, view, tile and frame, then
// "peak_kb <peak resident memory>"; status 1 when the document does not open.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/demo_map_steps.h"
#include "draw/surface_png.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: bench_demo_startup DOC WIDTH HEIGHT [OUT.png]\n";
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
  BitmapCanvas frame(static_cast<float>(width), static_cast<float>(height), false);
  const demo_bench::startup_t r = demo_bench::start_up(argv[1], width, height, frame);
  if (!r.error.empty()) {
    std::fprintf(stderr, "bench_demo_startup: %s\n", r.error.c_str());
    return 1;
  }
  if (argc == 5 && !write_canvas_png(frame, argv[4])) return 1;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("scan %.3f\nworkspace %.3f\ncopies %.3f\nview %.3f\ntile %.3f\nframe %.3f\npeak_kb %ld\n", r.scan,
              r.workspace, r.copies, r.view, r.tile, r.frame, usage.ru_maxrss);
  return 0;
}
