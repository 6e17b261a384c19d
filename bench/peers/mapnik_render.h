// Mapnik drawing a shapefile, behind an interface free of Mapnik's headers: Mapnik carries
// its own copy of AGG, whose headers must never meet ours in one translation unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mapnik_peer {

// A fill colour, for the features whose class field equals `value` (empty: every other).
struct FillClass {
  std::string value;
  uint8_t r = 0, g = 0, b = 0;
};

class MapnikRender {
 public:
  // A map of the whole shapefile on a white background: each feature filled by its class
  // (or `other`) and outlined with `line` `line_width` pixels wide.
  MapnikRender(const std::string& shapefile, int width, int height, const std::string& class_field,
               const std::vector<FillClass>& classes, const FillClass& other, const FillClass& line, double line_width);
  ~MapnikRender();
  MapnikRender(const MapnikRender&) = delete;
  MapnikRender& operator=(const MapnikRender&) = delete;

  // Draws the layer, whose data are in `data_srs` (a PROJ.4 definition), in the map's
  // `map_srs`, and shows the whole of it.
  void Reproject(const std::string& data_srs, const std::string& map_srs);
  // Shows the map box (x0, y0)-(x1, y1) instead of the whole map from now on.
  void ZoomTo(double x0, double y0, double x1, double y1);
  // Draws the map into the image.
  void Render();
  void SavePng(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mapnik_peer
