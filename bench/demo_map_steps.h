// The demo map's start-up, step by step as the viewer takes it, for the demo map benchmark
// and its start-up program: the scan of the document, its workspace, the six map copies
// from the project, the first view (the map's full extent fitted to the window), the first
// tile at the centre of that view and the first full frame.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "map/map_object.h"

namespace demo_bench {

// The side of a tile of the view, in pixels.
inline constexpr int kTile = 256;

struct startup_t {
  // Milliseconds of each step.
  double scan = 0, workspace = 0, copies = 0, view = 0, tile = 0, frame = 0;
  std::string error;  // empty when every step went through
};

inline double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The view of the whole map in a width x height device rectangle at 96 DPI, as maprender
// and the viewer fit it.
inline std::unique_ptr<DisplayTransform> whole_view(MapObject& map, int width, int height) {
  auto t = std::make_unique<DisplayTransform>(RectF{0, 0, static_cast<float>(width), static_cast<float>(height)},
                                              map.GetMapUnits(), 96.0, 1.0);
  t->spatial_reference = map.GetSpatialReference();
  t->FitExtent(map.GetFullExtent());
  return t;
}

// The tile of kTile x kTile pixels at the centre of `whole`, at its resolution.
inline std::unique_ptr<DisplayTransform> centre_tile(MapObject& map, const DisplayTransform& whole) {
  const sunvex::bbox_t& v = whole.visible_extent;
  const double cx = (v.xmin + v.xmax) / 2, cy = (v.ymin + v.ymax) / 2, half = whole.resolution * kTile / 2;
  auto t = std::make_unique<DisplayTransform>(RectF{0, 0, kTile, kTile}, map.GetMapUnits(), 96.0, 1.0);
  t->spatial_reference = map.GetSpatialReference();
  t->FitExtent(sunvex::finite_bbox(cx - half, cy - half, cx + half, cy + half));
  return t;
}

inline void draw_into(MapObject& map, DisplayTransform& t, Canvas& canvas) {
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  DrawProgress progress;
  map.Draw(kDrawAll, ctx, &progress);
}

// Opens the document at `path` and draws the centre tile (copy 1) and the whole view
// (copy 0) of width x height pixels into `frame`; everything opened is closed again.
inline startup_t start_up(const std::string& path, int width, int height, BitmapCanvas& frame) {
  startup_t r;
  const sunvex::str_t wide_path(path.c_str());
  auto t0 = std::chrono::steady_clock::now();
  int64_t database_block = -1;
  {
    const std::unique_ptr<qzd::blob_source_t> file = open_document_file(path);
    if (file != nullptr) database_block = scan_map_document_to_database(*file).database_block;
  }
  r.scan = ms_since(t0);
  if (database_block < 0) {
    r.error = "no database in " + path;
    return r;
  }
  t0 = std::chrono::steady_clock::now();
  // The loader below takes this workspace from the process-wide cache.
  Pexlor::GeoDatabase::DbWorkspace* opened =
      Pexlor::GeoDatabase::DbWorkspace::Open(wide_path, nullptr, 0, database_block);
  r.workspace = ms_since(t0);
  if (opened == nullptr) {
    r.error = "no workspace over " + path;
    return r;
  }
  t0 = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<MapObject>> maps;
  Pexlor::GeoDatabase::Workspace* ws = nullptr;
  const MapLoadOutcome outcome = load_map_project(maps, wide_path, &ws, 6, nullptr, 0);
  r.copies = ms_since(t0);
  if (outcome == MapLoadOutcome::Opened && maps.size() == 6) {
    t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DisplayTransform> whole = whole_view(*maps[0], width, height);
    r.view = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    {
      BitmapCanvas tile(kTile, kTile, false);
      std::unique_ptr<DisplayTransform> centre = centre_tile(*maps[1], *whole);
      draw_into(*maps[1], *centre, tile);
    }
    r.tile = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    draw_into(*maps[0], *whole, frame);
    r.frame = ms_since(t0);
  } else {
    r.error = std::string("the document does not open: ") + map_load_outcome_text(outcome);
  }
  maps.clear();
  if (ws != nullptr && ws != opened) ws->Close();
  opened->Close();
  return r;
}

}  // namespace demo_bench
