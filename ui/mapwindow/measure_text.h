// Measuring on the map: the two lengths of a measured line and the read-out the info panel
// shows, as free functions the measure element and the map window share.
//
// A measured line is a list of map points whose last one follows the pointer (the moving
// point). Its total is the sum of the segments between the clicked points, the moving
// segment left out; its last length is the moving segment's.
//
// How a segment is measured depends on the map:
// - with a spatial reference whose units are not metres (code 9): both points are
//   reprojected once to WGS84 longitude and latitude and the segment is the great circle on
//   a sphere of 111194.8742964 metres per degree of arc, in metres;
// - otherwise planar, sqrt(dx^2 + dy^2) in map units, converted to metres by the units code
//   (a map in feet without a spatial reference reads in metres too); with units code 0 the
//   length stays in map units.
// The reprojection uses the geodata layer's cached transformation objects (one per thread
// and pair of references), never a new PROJ context per call; a point it cannot transform
// keeps its coordinates.
//
// The read-out is the total, three blanks, then the last length, each "%.2f " and a unit
// word: km (at least 1 km) or m, or with British units ml (at least 1 mile, metres x 39.37 /
// 63360) or ft (metres x 39.37 / 12). A map with neither spatial reference nor units code
// shows "%.2f   %.2f" of the raw lengths followed by three blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"

namespace Pexlor::GeoDatabase {
class SpatialReference;
}

namespace Pexlor::UI {

// Map units to metres by the units code (1 inches ... 12 decimetres, as the display
// transformation counts them); code 0 and unknown codes leave the length as it is.
double units_to_metres(int32_t units, double length);

// The great-circle distance in metres between two points in degrees of longitude and
// latitude; 0 for equal points.
double great_circle_metres(double lon1, double lat1, double lon2, double lat2);

struct LineLengths {
  double total = 0;  // the fixed segments
  double last = 0;   // the segment to the moving point
};

// True when the line is measured on the great circle (see above).
bool measures_great_circle(const GeoDatabase::SpatialReference* reference, int32_t units);

// The lengths of the line of `n` points (x, y pairs in `xy`, map coordinates of
// `reference`); `geographic` is the WGS84 reference to reproject to and `scratch` keeps the
// reprojected points between calls (grown as needed). Fewer than two points give 0 and 0.
LineLengths measure_line_lengths(const double* xy, size_t n, const GeoDatabase::SpatialReference* reference,
                                 int32_t units, const GeoDatabase::SpatialReference* geographic,
                                 std::vector<double>* scratch);

// The unit words of the read-out (the map window passes their translations).
struct MeasureUnitWords {
  sunvex::str_t km = u"km";
  sunvex::str_t m = u"m";
  sunvex::str_t ml = u"ml";
  sunvex::str_t ft = u"ft";
};

// One length in metres as "%.2f " and its unit word.
sunvex::str_t format_measure_length(double metres, bool british, const MeasureUnitWords& words);

// The info panel's text for the two lengths; `in_metres` is whether the map has a spatial
// reference or a units code (else the raw form).
sunvex::str_t measure_info_text(double total, double last, bool in_metres, bool british,
                                const MeasureUnitWords& words);

// Whether a key message drops the last measured point: Backspace (8) or Delete (46) on the
// key-down (message 0x0100) only, so one press drops one point and auto-repeat one per
// repeat; the key-up does nothing.
bool drops_measure_point(uint32_t virtual_key, uint32_t message);

}  // namespace Pexlor::UI
