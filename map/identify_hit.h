// `IdentifyHit`: one feature found at a point (by identify) or by a search, and the order in
// which such hits are shown.
//
// `hit_before` (X, Y): the first rule that separates the two decides.
//   1. The larger layer order first.
//   2. Distances that differ by 0.00001 or more (taken in single precision): the larger
//      distance first.
//   3. Labels that differ: the label that sorts first (ordinal on UTF-16 units).
//   4. Layer names that differ: the name that sorts first.
//   5. The smaller layer rank (the layer's position in its map's depth-first layer list)
//      first, so that the order is the same on every run.
//   6. The smaller feature id first.
//
// `identify_hit_before` first groups hits by how close they lie: with tolerances
// t0 < t1 < ... < tn-1, a hit's class is INT_MAX at distance 0, n - i for the first i with
// distance < ti, and -1 beyond them all. The larger class comes first; within a class
// `hit_before` decides.
//
// Rule 2 compares within a tolerance, so neither order is transitive across chains of
// nearly equal distances: sort hits with `sort_identify_hits` (or `sort_hits`), never with
// `std::sort`, whose partition may run past the ends of the range under such an order.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/str.h"

class FeatureLayer;

struct IdentifyHit {
  // The feature's object id in its feature class (64-bit, as the geodata layer's ids are).
  int64_t feature_id = 0;
  // The generation of the feature class's rows the id was read in
  // (`Table::RowsGeneration`): when the rows have been made anew since, the id names
  // another feature or none, and the hit names nothing.
  uint64_t rows_generation = 0;
  // The text shown for the feature.
  sunvex::str_t label;
  // The layer that found the feature; not owned.
  FeatureLayer* layer = nullptr;
  // The layer's name and its position in its map's depth-first layer list, taken from the
  // layer when the hit is made (rules 4 and 5).
  sunvex::str_t layer_name;
  int32_t layer_rank = 0;
  // The position of the layer among the layers searched.
  int32_t layer_order = 0;
  // Distance from the point in map units; 0 when the point lies on or in the feature.
  double distance = 0;
  // The map point the hit belongs to (the map's reference): the identify point; NaN for
  // search hits, whose callout stands at the shape's own point.
  double x = std::numeric_limits<double>::quiet_NaN();
  double y = std::numeric_limits<double>::quiet_NaN();
};

bool hit_before(const IdentifyHit& x, const IdentifyHit& y);

// The closeness class of a distance for ascending tolerances.
int32_t identify_hit_class(std::span<const double> tolerances, double distance);
bool identify_hit_before(std::span<const double> tolerances, const IdentifyHit& x, const IdentifyHit& y);

// Sort in `hit_before` order / in identify order. A merge sort: every comparison stays
// inside the range whatever the comparison answers, and equal inputs give equal outputs.
void sort_hits(std::vector<IdentifyHit>& hits);
void sort_identify_hits(std::vector<IdentifyHit>& hits, std::span<const double> tolerances);
