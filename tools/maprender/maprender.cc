// maprender: draws a map document without a window, and finds the features at a point.
//
//   maprender DOC --size WxH [--extent X0,Y0,X1,Y1] [--password P] [--out FILE.png]
//             [--identify X,Y]
//
// DOC is opened as the viewer opens it (six map copies from its project, with the
// password's digest and the key blocks when --password is given). The view of W x H pixels
// at 96 DPI shows the extent (map units; default: the map's full extent). --out draws copy 0
// with every pass (flags 0xFFFF) on this thread into a 32-bit bitmap canvas and writes it as
// a PNG. --identify asks the last copy (the one the viewer identifies with) for the features
// at the map point X,Y and prints one line per hit, in identify order:
//   <layer name> TAB <object id> TAB <label> TAB <distance in map units>
// A layer that fails while it draws or identifies is reported on standard error
// ("maprender: <layer>: <message>") and the others are drawn; the status is then 3.
// A document that does not open, or a map without an extent of its own (only layers of the
// shapefile store) drawn without --extent, gives its reason with status 1; bad arguments
// the usage and status 2.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/md5.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "map/map_document.h"
#include "map/map_object.h"
#include "platform/text_convert.h"

namespace {

using sunvex::str_t;

int usage() {
  std::fputs(
      "usage: maprender DOC --size WxH [--extent X0,Y0,X1,Y1] [--password P] [--out FILE.png] [--identify X,Y]\n",
      stderr);
  return 2;
}

// "W x H" with both in 1 .. 16384.
bool parse_size(const std::string& text, int& w, int& h) {
  char x = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  return w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

// n comma-separated finite numbers.
bool parse_numbers(const std::string& text, double* out, int n) {
  const char* p = text.c_str();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    out[i] = std::strtod(p, &end);
    if (end == p || !std::isfinite(out[i])) return false;
    p = end;
    if (i + 1 < n) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == 0;
}

bool report_errors(MapObject& map) {
  const std::vector<std::string> errors = map.TakeErrors();
  for (const std::string& e : errors) std::fprintf(stderr, "maprender: %s\n", e.c_str());
  return errors.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string doc, out, password;
  bool has_password = false, has_size = false, has_extent = false, has_identify = false;
  int width = 0, height = 0;
  double extent[4] = {0, 0, 0, 0};
  double point[2] = {0, 0};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a == "--size" && more && !has_size) {
      if (!parse_size(argv[++i], width, height)) return usage();
      has_size = true;
    } else if (a == "--extent" && more && !has_extent) {
      if (!parse_numbers(argv[++i], extent, 4) || extent[0] >= extent[2] || extent[1] >= extent[3]) return usage();
      has_extent = true;
    } else if (a == "--password" && more && !has_password) {
      password = argv[++i];
      has_password = true;
    } else if (a == "--out" && more && out.empty()) {
      out = argv[++i];
      if (out.empty()) return usage();
    } else if (a == "--identify" && more && !has_identify) {
      if (!parse_numbers(argv[++i], point, 2)) return usage();
      has_identify = true;
    } else if (!a.empty() && a[0] != '-' && doc.empty()) {
      doc = a;
    } else {
      return usage();
    }
  }
  if (doc.empty() || !has_size || (out.empty() && !has_identify)) return usage();

  uint8_t digest[sunvex::kMd5DigestSize] = {};
  const bool keyed = has_password && sunvex::md5_of_units(platform::utf8_to_utf16(password), digest);
  std::vector<std::unique_ptr<MapObject>> maps;
  const MapLoadOutcome outcome = load_map_project(maps, str_t(platform::utf8_to_utf16(doc)), nullptr, 6,
                                                  keyed ? digest : nullptr, keyed ? sunvex::kMd5DigestSize : 0);
  sunvex::wipe_secret(digest, sizeof digest);
  if (outcome != MapLoadOutcome::Opened || maps.empty()) {
    std::fprintf(stderr, "maprender: %s: %s\n", doc.c_str(), map_load_outcome_text(outcome));
    return 1;
  }

  if (!has_extent && maps.front()->GetFullExtent().kind != sunvex::kBoxFinite) {
    std::fprintf(stderr, "maprender: %s: the map has no extent of its own; give --extent\n", doc.c_str());
    return 1;
  }

  bool clean = true;
  const RectF device{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const auto view_of = [&](MapObject& map) {
    auto t = std::make_unique<DisplayTransform>(device, map.GetMapUnits(), 96.0, 1.0);
    t->spatial_reference = map.GetSpatialReference();
    const sunvex::bbox_t box =
        has_extent ? sunvex::finite_bbox(extent[0], extent[1], extent[2], extent[3]) : map.GetFullExtent();
    t->FitExtent(box);
    return t;
  };

  if (!out.empty()) {
    MapObject& map = *maps.front();
    std::unique_ptr<DisplayTransform> t = view_of(map);
    BitmapCanvas canvas(static_cast<float>(width), static_cast<float>(height), false);
    DrawContext ctx;
    ctx.canvas = &canvas;
    ctx.transformation = t.get();
    DrawProgress progress;
    map.Draw(kDrawAll, ctx, &progress);
    clean = report_errors(map) && clean;
    if (!write_canvas_png(canvas, out)) {
      std::fprintf(stderr, "maprender: cannot write %s\n", out.c_str());
      return 1;
    }
  }

  if (has_identify) {
    MapObject& map = *maps.back();
    std::unique_ptr<DisplayTransform> t = view_of(map);
    std::vector<IdentifyHit> hits;
    map.Identify(hits, point[0], point[1], *t);
    clean = report_errors(map) && clean;
    for (const IdentifyHit& hit : hits) {
      std::printf("%s\t%lld\t%s\t%.6g\n", platform::utf16_to_utf8(hit.layer_name.view()).c_str(),
                  static_cast<long long>(hit.feature_id), platform::utf16_to_utf8(hit.label.view()).c_str(),
                  hit.distance);
    }
  }
  return clean ? 0 : 3;
}
