// What every Mapnik peer shares: registering Mapnik's input plug-ins and the fonts once per
// process, and texts escaped for the XML style documents the peers write.
#pragma once

#include <mapnik/datasource_cache.hpp>
#include <mapnik/font_engine_freetype.hpp>

#include <string>

namespace mapnik_peer {

// The shapefile, CSV and other input plug-ins, and the DejaVu fonts the peers' styles name.
inline void register_mapnik_once() {
  static const bool registered = [] {
    mapnik::datasource_cache::instance().register_datasources(TRELMOSS_MAPNIK_INPUT_PLUGINS);
    mapnik::freetype_engine::register_fonts("/usr/share/fonts/truetype/dejavu/", true);
    return true;
  }();
  (void)registered;
}


inline std::string xml_escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace mapnik_peer
