/*
 * Draws a polygon shapefile coloured by the value of one field, building the map from Mapnik's own
 * objects instead of an XML document. The constructor makes the style, attaches the layer and
 * shows its whole extent. Reproject and ZoomTo change the stored map, and the next Render draws it
 * as it then stands. Reproject resets the view to the whole map, so a ZoomTo has to follow it,
 * with its box in the new map coordinates.
 */
#include "bench/peers/mapnik_render.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/color.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/expression.hpp>
#include <mapnik/feature_type_style.hpp>
#include <mapnik/image.hpp>
#include <mapnik/image_util.hpp>
#include <mapnik/layer.hpp>
#include <mapnik/map.hpp>
#include <mapnik/rule.hpp>
#include <mapnik/symbolizer.hpp>

namespace mapnik_peer {

struct MapnikRender::State {
  State(int width, int height) : map(width, height), image(width, height) {}
  mapnik::Map map;
  mapnik::image_rgba8 image;
};

namespace {

// The fill is appended before the stroke, so the outline is drawn over it. Only the colour of
// `line` is used, not its value.
mapnik::rule fill_rule(const FillClass& fill, const FillClass& line, double width) {
  mapnik::rule rule;
  mapnik::polygon_symbolizer polygon;
  mapnik::put(polygon, mapnik::keys::fill, mapnik::color(fill.r, fill.g, fill.b));
  rule.append(std::move(polygon));
  mapnik::line_symbolizer stroke;
  mapnik::put(stroke, mapnik::keys::stroke, mapnik::color(line.r, line.g, line.b));
  mapnik::put(stroke, mapnik::keys::stroke_width, width);
  rule.append(std::move(stroke));
  return rule;
}

}  // namespace

MapnikRender::MapnikRender(const std::string& shapefile, int width, int height, const std::string& class_field,
                           const std::vector<FillClass>& classes, const FillClass& other, const FillClass& line,
                           double line_width)
    : state_(std::make_unique<State>(width, height)) {
  // The static initialiser runs once per process, however many maps are made, and before the
  // datasource below is created. Fonts are not needed, as the rules hold no text.
  static const bool registered = [] {
    mapnik::datasource_cache::instance().register_datasources(TRELMOSS_MAPNIK_INPUT_PLUGINS);
    return true;
  }();
  (void)registered;
  mapnik::Map& map = state_->map;
  map.set_background(mapnik::color(255, 255, 255));
  mapnik::feature_type_style style;
  // Without classes a single unfiltered rule paints every feature, and class_field is not used.
  if (!classes.empty()) {
    std::string others;
    for (const FillClass& c : classes) {
      const std::string test = "[" + class_field + "] = '" + c.value + "'";
      mapnik::rule rule = fill_rule(c, line, line_width);
      rule.set_filter(mapnik::parse_expression(test));
      style.add_rule(std::move(rule));
      // Collects the tests for the rule of the remaining features: with field F and values a and
      // b, its filter becomes not ([F] = 'a' or [F] = 'b').
      others += (others.empty() ? "" : " or ") + test;
    }
    mapnik::rule rest = fill_rule(other, line, line_width);
    rest.set_filter(mapnik::parse_expression("not (" + others + ")"));
    style.add_rule(std::move(rest));
  } else {
    style.add_rule(fill_rule(other, line, line_width));
  }
  map.insert_style("style", std::move(style));
  mapnik::parameters p;
  p["type"] = "shape";
  p["file"] = shapefile;
  mapnik::layer layer("layer");
  layer.set_datasource(mapnik::datasource_cache::instance().create(p));
  layer.add_style("style");
  map.add_layer(layer);
  // Comes after add_layer, because the extent is taken from the map's layers.
  map.zoom_all();
}

MapnikRender::~MapnikRender() = default;

void MapnikRender::Reproject(const std::string& data_srs, const std::string& map_srs) {
  mapnik::Map& map = state_->map;
  // Both reference systems are set before zooming, since the layer's extent has to be converted
  // from one to the other.
  map.get_layer(0).set_srs(data_srs);
  map.set_srs(map_srs);
  map.zoom_all();
}

void MapnikRender::ZoomTo(double x0, double y0, double x1, double y1) {
  state_->map.zoom_to_box(mapnik::box2d<double>(x0, y0, x1, y1));
}

void MapnikRender::Render() {
  // No clearing is needed here: the renderer first fills the image with the map's white
  // background.
  mapnik::agg_renderer<mapnik::image_rgba8> renderer(state_->map, state_->image);
  renderer.apply();
}

void MapnikRender::SavePng(const std::string& path) { mapnik::save_to_file(state_->image, path, "png"); }

}  // namespace mapnik_peer
