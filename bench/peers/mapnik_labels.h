// Mapnik placing and drawing labels, behind an interface free of Mapnik's headers: Mapnik
// carries its own copy of AGG, whose headers must never meet ours in one translation unit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mapnik_peer {

struct NamedPoint {
  double x;
  double y;
  std::string name;
};

// A map of the whole world in degrees: the countries' names (from the polygons of
// `countries_shapefile`, field "name", placed inside each polygon) and the names of the
// points (placed around each point, up to eight positions), in DejaVu Sans with a white
// halo; no two labels overlap. With `dot_px` above 0 every point is first drawn as a dot of
// that diameter that no label may cover (the markers enter the collision detector first).
class MapnikLabels {
 public:
  MapnikLabels(const std::string& countries_shapefile, const std::vector<NamedPoint>& points, int width, int height,
               double country_px, double point_px, double dot_px = 0);
  ~MapnikLabels();
  MapnikLabels(const MapnikLabels&) = delete;
  MapnikLabels& operator=(const MapnikLabels&) = delete;

  // Places and draws every label into a cleared image; the number of labels placed (the
  // collision detector's entries that carry a text).
  size_t Render();
  void SavePng(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mapnik_peer
