/*
 * Draws a point shapefile as icons with captions, using one Mapnik style that holds a rule for
 * each pin class. The constructor writes that style as XML, loads it and sets the visible box;
 * Render can then be called repeatedly before SavePng. WritePng stands apart from the map and only
 * turns a caller's pixel buffer into a PNG file.
 */
#include "bench/peers/mapnik_pins.h"
#include "bench/peers/mapnik_setup.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/box2d.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/font_engine_freetype.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>

#include <cstring>
#include <sstream>

namespace mapnik_peer {

struct MapnikPins::State {
  State(int width, int height) : map(width, height), image(width, height) {}
  mapnik::Map map;
  mapnik::image_rgba8 image;
};

MapnikPins::MapnikPins(const std::string& shapefile, const std::vector<PinClass>& classes, int width, int height,
                       double marker_px, double marker_dx_px, double text_px, double halo_px, double x0, double y0,
                       double x1, double y1)
    : state_(std::make_unique<State>(width, height)) {
  register_mapnik_once();
  std::ostringstream xml;
  xml << "<Map srs=\"+proj=longlat +datum=WGS84 +no_defs\">\n<Style name=\"pins\">\n";
  // There is no rule for the remaining features, so a point whose TYPE matches none of the classes
  // is not drawn at all.
  for (const PinClass& c : classes) {
    // Room for the hash sign, six hex digits and the closing zero: (210, 30, 30) becomes #d21e1e.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.r, c.g, c.b);
    xml << "<Rule><Filter>[TYPE] = " << c.type << "</Filter>"
        << "<MarkersSymbolizer file=\"" << xml_escaped(c.icon_png) << "\" width=\"" << marker_px
        << "\" transform=\"translate(" << marker_dx_px << ",0)\" allow-overlap=\"true\"/>"
        << "<TextSymbolizer face-name=\"DejaVu Sans Book\" size=\"" << text_px << "\" fill=\"" << colour
        << "\" halo-fill=\"white\" halo-radius=\"" << halo_px
        << "\" placement-type=\"simple\" placements=\"NE,E,SE,N,S,W,NW,SW\" dx=\"3\" dy=\"3\">[NAME]</TextSymbolizer>"
        << "</Rule>\n";
  }
  xml << "</Style>\n<Layer name=\"pins\" srs=\"+proj=longlat +datum=WGS84 +no_defs\"><StyleName>pins</StyleName>"
         "<Datasource><Parameter name=\"type\">shape</Parameter><Parameter name=\"file\">"
      << xml_escaped(shapefile) << "</Parameter></Datasource></Layer>\n</Map>\n";
  mapnik::load_map_string(state_->map, xml.str(), true);
  state_->map.zoom_to_box(mapnik::box2d<double>(x0, y0, x1, y1));
}

// Defaulted here because the unique_ptr needs the complete State to delete it.
MapnikPins::~MapnikPins() = default;

void MapnikPins::Render() {
  state_->image.set(0xffffffff);
  // Without a detector passed in, the renderer starts with its own empty one, so captions from an
  // earlier Render block nothing.
  mapnik::agg_renderer<mapnik::image_rgba8> renderer(state_->map, state_->image);
  renderer.apply();
}

void MapnikPins::SavePng(const std::string& path) { mapnik::save_to_file(state_->image, path, "png"); }

bool MapnikPins::WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  // Guards the copy below, which takes its length from the buffer: 100 x 50 pixels need exactly
  // 20000 bytes. The cast comes first so that the product is formed in size_t, not int.
  if (rgba.size() != static_cast<size_t>(width) * height * 4) return false;
  mapnik::image_rgba8 image(width, height);
  std::memcpy(image.bytes(), rgba.data(), rgba.size());
  // Only marks the pixels as straight alpha; their values stay as copied.
  image.set_premultiplied(false);
  // A failed save is reported by Mapnik as an exception, which becomes a false result here.
  try {
    mapnik::save_to_file(image, path, "png");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace mapnik_peer
