// Mapnik drawing the demo map's layers from the same files (earth.jpg through Mapnik's
// raster input, the countries, North Carolina counties and cities from their shapefiles)
// with the demo project's colours, sizes and scale ranges, behind an interface free of
// Mapnik's headers (Mapnik carries its own copy of AGG).
#pragma once

#include <memory>
#include <string>

namespace mapnik_peer {

class MapnikDemo {
 public:
  // Loads the map (styles, fonts, the four datasources) for a width x height image.
  MapnikDemo(const std::string& data_dir, int width, int height);
  ~MapnikDemo();
  MapnikDemo(const MapnikDemo&) = delete;
  MapnikDemo& operator=(const MapnikDemo&) = delete;

  // Draws the whole world, fitted as the demo map fits it, into the image.
  void RenderWhole();
  // Draws the side x side tile at the centre of the whole view, at its resolution.
  void RenderCentreTile(int side);
  void SavePng(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mapnik_peer
