/*
 * Turns a country shapefile and a list of named points into one Mapnik map and draws their labels.
 * The constructor does the loading once: it writes the points as CSV text, embeds that in an XML
 * document with the styles, and has Mapnik parse it into the state. Render then draws from the
 * loaded map with a cleared image and a new collision detector, so it can be repeated, and SavePng
 * writes the pixels the last Render left.
 */
#include "bench/peers/mapnik_labels.h"
#include "bench/peers/mapnik_setup.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/box2d.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/font_engine_freetype.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/label_collision_detector.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>

#include <memory>
#include <sstream>

namespace mapnik_peer {

struct MapnikLabels::State {
  State(int width, int height) : map(width, height), image(width, height) {}
  mapnik::Map map;
  mapnik::image_rgba8 image;
};

namespace {

// A CSV field in double quotes.
std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // A quote inside the field is doubled, so the name A "B" is written as "A ""B""". A comma
    // needs nothing more, since the outer quotes keep it from splitting the field.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

MapnikLabels::MapnikLabels(const std::string& countries_shapefile, const std::vector<NamedPoint>& points, int width,
                           int height, double country_px, double point_px, double dot_px)
    : state_(std::make_unique<State>(width, height)) {
  // Has to come before the map is loaded, which looks up the csv and shape plug-ins and the DejaVu
  // face.
  register_mapnik_once();
  std::ostringstream csv;
  // Seventeen significant digits carry a double through text and back unchanged.
  csv.precision(17);
  csv << "x,y,name\n";
  for (const NamedPoint& p : points) csv << p.x << "," << p.y << "," << csv_field(p.name) << "\n";
  // The labels' offset from their point: 3 pixels, or clear of the point's own dot (Mapnik
  // keeps every label off every marker in its collision detector, its own included).
  const double offset = dot_px > 0 ? dot_px / 2 + 2 : 3;
  // The points layer stands before the countries, so point labels claim their room first. With
  // dot_px at 6 the offset is 6 / 2 + 2 = 5 pixels; with 0 the dots style is defined but no layer
  // uses it.
  std::ostringstream xml;
  xml << "<Map srs=\"+proj=longlat +datum=WGS84 +no_defs\">\n"
      << "<Style name=\"dots\"><Rule><MarkersSymbolizer marker-type=\"ellipse\" width=\"" << dot_px
      << "\" height=\"" << dot_px
      << "\" fill=\"#d21e1e\" stroke=\"white\" stroke-width=\"1\" allow-overlap=\"true\"/></Rule></Style>\n"
      << "<Style name=\"points\"><Rule><TextSymbolizer face-name=\"DejaVu Sans Book\" size=\"" << point_px
      << "\" fill=\"black\" halo-fill=\"white\" halo-radius=\"1\" placement-type=\"simple\""
         " placements=\"NE,E,SE,N,S,W,NW,SW\" dx=\""
      << offset << "\" dy=\"" << offset << "\">[name]</TextSymbolizer></Rule></Style>\n"
      << "<Style name=\"countries\"><Rule><TextSymbolizer face-name=\"DejaVu Sans Book\" size=\"" << country_px
      << "\" fill=\"#204060\" halo-fill=\"white\" halo-radius=\"1\" placement=\"interior\">[name]"
         "</TextSymbolizer></Rule></Style>\n"
      << "<Layer name=\"points\" srs=\"+proj=longlat +datum=WGS84 +no_defs\">"
      << (dot_px > 0 ? "<StyleName>dots</StyleName>" : "") << "<StyleName>points</StyleName>"
         "<Datasource><Parameter name=\"type\">csv</Parameter><Parameter name=\"inline\"><![CDATA["
      << csv.str() << "]]></Parameter></Datasource></Layer>\n"
      << "<Layer name=\"countries\" srs=\"+proj=longlat +datum=WGS84 +no_defs\"><StyleName>countries</StyleName>"
         "<Datasource><Parameter name=\"type\">shape</Parameter><Parameter name=\"file\">"
      << xml_escaped(countries_shapefile) << "</Parameter></Datasource></Layer>\n"
      << "</Map>\n";
  mapnik::load_map_string(state_->map, xml.str(), true);
  // Mapnik by default grows the box to the image's shape: at 800 x 600 the 360 degrees of width
  // give 0.45 degrees a pixel, so 270 degrees are shown in height.
  state_->map.zoom_to_box(mapnik::box2d<double>(-180, -90, 180, 90));
}

MapnikLabels::~MapnikLabels() = default;

size_t MapnikLabels::Render() {
  // The map has no background colour, so pixels of an earlier call would otherwise show through.
  state_->image.set(0);
  const double w = state_->image.width(), h = state_->image.height();
  // Made here rather than by the renderer so that its entries can be counted afterwards. It
  // reaches 64 pixels past each edge of the image.
  auto detector = std::make_shared<mapnik::label_collision_detector4>(mapnik::box2d<double>(-64, -64, w + 64, h + 64));
  mapnik::agg_renderer<mapnik::image_rgba8> renderer(state_->map, state_->image, detector);
  renderer.apply();
  size_t placed = 0;
  // Dots enter the detector without a text, so they are not counted.
  for (auto it = detector->begin(); it != detector->end(); ++it) placed += it->get().text.length() > 0 ? 1 : 0;
  return placed;
}

void MapnikLabels::SavePng(const std::string& path) { mapnik::save_to_file(state_->image, path, "png"); }

}  // namespace mapnik_peer
