/*
 * Renders a fixed demo map with Mapnik, as a whole-world picture or as a square tile from its
 * centre. The constructor writes the map as XML text, with scale limits converted to Mapnik's own
 * denominators, and loads it into the map object that later renders share. Each render first sets
 * that map's size and extent, so whole and tile renders may follow each other in either order.
 * Only the whole render draws into the kept image, which is the one saved as PNG.
 */
#include "bench/peers/mapnik_demo.h"
#include "bench/peers/mapnik_setup.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/box2d.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/font_engine_freetype.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>

#include <algorithm>
#include <sstream>

namespace mapnik_peer {

// width and height keep the size of the whole view, because map itself is resized to the tile's
// side by a centre render.
struct MapnikDemo::State {
  State(int w, int h) : map(w, h), image(w, h), width(w), height(h) {}
  mapnik::Map map;
  mapnik::image_rgba8 image;
  int width, height;
};

namespace {

// Millimetres at 96 DPI in pixels.
double px(double mm) { return mm * 96 / 25.4; }

// The arguments enter the XML unchanged, so datasource must be ready Parameter markup. The srs
// equals the map's, so no layer is reprojected.
std::string layer(const std::string& name, const std::string& style, const std::string& datasource) {
  return "<Layer name=\"" + name + "\" srs=\"+proj=longlat +datum=WGS84 +no_defs\"><StyleName>" + style +
         "</StyleName><Datasource>" + datasource + "</Datasource></Layer>\n";
}

std::string shapefile(const std::string& path) {
  return "<Parameter name=\"type\">shape</Parameter><Parameter name=\"file\">" + path + "</Parameter>";
}

// The whole world fitted to width x height (the longer map side fills the picture).
mapnik::box2d<double> whole_box(int width, int height) {
  // The larger resolution wins so that both sides fit: 800 x 600 gives max(0.45, 0.3) = 0.45
  // degrees a pixel and a box of 360 x 270 degrees, which reaches beyond the poles.
  const double res = std::max(360.0 / width, 180.0 / height);
  return {-res * width / 2, -res * height / 2, res * width / 2, res * height / 2};
}

}  // namespace

MapnikDemo::MapnikDemo(const std::string& data_dir, int width, int height)
    : state_(std::make_unique<State>(width, height)) {
  // Has to precede loading the XML, which needs the shape and raster plug-ins and the DejaVu faces
  // registered.
  register_mapnik_once();
  // The demo project's scale ranges in Mapnik's scale denominators, which may count this
  // map's degrees as metres and count 0.28 mm a pixel: the ratio is taken from Mapnik's
  // own denominator of the whole view against the project's scale of it (at 96 DPI, a
  // degree of 111,319.49 m).
  const char* kSrs = "+proj=longlat +datum=WGS84 +no_defs";
  double ratio = 1;
  {
    mapnik::Map probe(width, height, kSrs);
    probe.zoom_to_box(whole_box(width, height));
    const double res = std::max(360.0 / width, 180.0 / height);
    ratio = probe.scale_denominator() / (res * 111319.49 / (0.0254 / 96));
  }
  // If Mapnik's pixel of 0.28 mm were the only difference, ratio would be 0.2646 / 0.28 = 0.945
  // and a limit of 6,000,000 would become about 5,670,000.
  const auto scale = [ratio](double project_scale) { return project_scale * ratio; };
  std::ostringstream x;
  x << "<Map srs=\"" << kSrs << "\" background-color=\"rgb(18,28,52)\">\n"
    << "<Style name=\"earth\"><Rule><RasterSymbolizer scaling=\"bilinear\"/></Rule></Style>\n"
    << "<Style name=\"countries\"><Rule><MinScaleDenominator>" << scale(6e6) << "</MinScaleDenominator>"
    << "<LineSymbolizer stroke=\"rgb(255,236,190)\" stroke-width=\"" << px(0.3) << "\"/>"
    << "<TextSymbolizer face-name=\"DejaVu Sans Bold\" size=\"" << px(3.6) << "\" fill=\"rgb(70,40,10)\""
    << " halo-fill=\"rgb(255,246,225)\" halo-radius=\"" << px(0.5) << "\" placement=\"interior\">[name]"
    << "</TextSymbolizer></Rule></Style>\n"
    << "<Style name=\"counties\">";
  const char* fills[4] = {"rgb(255,237,160)", "rgb(254,196,79)", "rgb(240,130,40)", "rgb(190,60,20)"};
  // The classes meet without gap or overlap, so a county gets one fill: 1000 takes the first, 1001
  // the second. The comparison signs are escaped because the text is parsed as XML.
  const char* filters[4] = {"[BIR74] &lt;= 1000", "[BIR74] &gt; 1000 and [BIR74] &lt;= 3000",
                            "[BIR74] &gt; 3000 and [BIR74] &lt;= 6000", "[BIR74] &gt; 6000"};
  for (int i = 0; i < 4; ++i)
    x << "<Rule><MaxScaleDenominator>" << scale(20e6) << "</MaxScaleDenominator><Filter>" << filters[i] << "</Filter>"
      << "<PolygonSymbolizer fill=\"" << fills[i] << "\"/><LineSymbolizer stroke=\"rgb(110,70,40)\" stroke-width=\""
      << px(0.2) << "\"/></Rule>";
  // This rule adds to the fill rules: at a project scale of 5,000,000 a county has fill and name,
  // at 10,000,000 the fill alone, at 30,000,000 neither.
  x << "<Rule><MaxScaleDenominator>" << scale(6e6) << "</MaxScaleDenominator>"
    << "<TextSymbolizer face-name=\"DejaVu Sans Book\" size=\""
    << px(3.2) << "\" fill=\"rgb(40,25,15)\" halo-fill=\"rgb(255,250,240)\" halo-radius=\"" << px(0.4)
    << "\" placement=\"interior\">[NAME]</TextSymbolizer></Rule></Style>\n"
    << "<Style name=\"cities\"><Rule><MarkersSymbolizer fill=\"rgb(210,30,30)\" stroke=\"white\" stroke-width=\""
    << px(0.3) << "\" width=\"" << px(1.8) << "\" height=\"" << px(1.8) << "\" allow-overlap=\"true\"/>"
    << "<TextSymbolizer face-name=\"DejaVu Sans Book\" size=\"" << px(3)
    << "\" fill=\"rgb(20,20,20)\" halo-fill=\"white\" halo-radius=\"" << px(0.4)
    << "\" placement-type=\"simple\" placements=\"NE,E,SE,N,S,NW,SW,W\" dx=\"3\" dy=\"3\">"
    << "[name]</TextSymbolizer></Rule></Style>\n"
    << layer("earth", "earth",
             "<Parameter name=\"type\">raster</Parameter><Parameter name=\"file\">" + data_dir +
                 "/earth.jpg</Parameter><Parameter name=\"lox\">-180</Parameter><Parameter name=\"loy\">-90"
                 "</Parameter><Parameter name=\"hix\">180</Parameter><Parameter name=\"hiy\">90</Parameter>")
    << layer("countries", "countries", shapefile(data_dir + "/naturalearth_lowres"))
    << layer("counties", "counties", shapefile(data_dir + "/nc"))
    << layer("cities", "cities", shapefile(data_dir + "/naturalearth_cities")) << "</Map>\n";
  // Strict loading turns problems such as a missing font into an exception, which leaves the
  // constructor.
  mapnik::load_map_string(state_->map, x.str(), true);
}

// Defined here, where State is a complete type, as destroying the owned pointer requires.
MapnikDemo::~MapnikDemo() = default;

void MapnikDemo::RenderWhole() {
  State& s = *state_;
  // Undoes the size a centre render leaves behind.
  s.map.resize(s.width, s.height);
  s.map.zoom_to_box(whole_box(s.width, s.height));
  if (s.image.width() != static_cast<size_t>(s.width)) s.image = mapnik::image_rgba8(s.width, s.height);
  s.image.set(0);
  mapnik::agg_renderer<mapnik::image_rgba8> renderer(s.map, s.image);
  renderer.apply();
}

void MapnikDemo::RenderCentreTile(int side) {
  State& s = *state_;
  // Keeps the whole view's resolution, so the same scale rules apply: at 800 x 600 a side of 256
  // covers 57.6 degrees either way from (0, 0).
  const double res = std::max(360.0 / s.width, 180.0 / s.height), half = res * side / 2;
  s.map.resize(side, side);
  s.map.zoom_to_box(mapnik::box2d<double>(-half, -half, half, half));
  mapnik::image_rgba8 tile(side, side);
  mapnik::agg_renderer<mapnik::image_rgba8> renderer(s.map, tile);
  renderer.apply();
}

void MapnikDemo::SavePng(const std::string& path) { mapnik::save_to_file(state_->image, path, "png"); }

}  // namespace mapnik_peer
