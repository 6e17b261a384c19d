// Mapnik drawing a point shapefile as pins with captions, behind an interface free of
// Mapnik's headers: Mapnik carries its own copy of AGG, whose headers must never meet ours
// in one translation unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mapnik_peer {

// One class of pins: the features whose TYPE equals `type` get the picture `icon_png` (a
// PNG file) and a caption in (r, g, b).
struct PinClass {
  int type = 0;
  std::string icon_png;
  uint8_t r = 0, g = 0, b = 0;
};

class MapnikPins {
 public:
  // A map in degrees of the box (x0, y0)-(x1, y1) drawing `shapefile`'s points: each point's
  // picture `marker_px` wide, moved right by `marker_dx_px`, every picture drawn and kept
  // free of captions; and its NAME in DejaVu Sans `text_px` high with a white halo of
  // `halo_px`, placed around the point (eight positions), no two captions overlapping.
  MapnikPins(const std::string& shapefile, const std::vector<PinClass>& classes, int width, int height,
             double marker_px, double marker_dx_px, double text_px, double halo_px, double x0, double y0, double x1,
             double y1);
  ~MapnikPins();
  MapnikPins(const MapnikPins&) = delete;
  MapnikPins& operator=(const MapnikPins&) = delete;

  // Draws the pins and their captions into a cleared image.
  void Render();
  void SavePng(const std::string& path);
  // Writes straight (not premultiplied) RGBA pixels, rows top-down, as a PNG file.
  static bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mapnik_peer
