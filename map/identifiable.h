// `Identifiable` (interface 5020): the part of a layer that finds features at a map point.
// The map's identify subscribes a collector to `found`, asks the layer, and unsubscribes.
// Each raise of `found` passes every subscriber, in subscription order, a pointer to one
// copy of the hit made for that raise.
//
// The identify radius of a symbol is half its size in map units: a marker's size, a line's
// width, a fill's outline width, the largest over a multi-layer symbol's layers; other
// symbols have none.
#pragma once

#include <cstdint>

#include "core/delegate.h"
#include "core/event.h"
#include "map/identify_hit.h"

class DisplayTransform;
class Symbol;

class Identifiable {
 public:
  using found_event = event_t<Pexlor::delegate1_t<IdentifyHit*>>;

  // Raises `found` once for every feature of the layer accepted at the map point (x, y):
  // within `tolerance` map units of it, the symbol's radius taken into account. `caller`
  // is passed on as the hits' layer order; `polygon_pass` tells the first of the map's two
  // passes from the second. An area holding the point is at distance 0 in either.
  virtual void layer_identify(double x, double y, DisplayTransform& transform, double tolerance, int32_t caller,
                              bool polygon_pass) = 0;

  // Raises `found` with a copy of the hit.
  void raise_identify_hit(const IdentifyHit& hit) {
    IdentifyHit copy = hit;
    event_raise(found, &copy);
  }

  found_event found;

 protected:
  ~Identifiable() = default;
};

// Raises `maximum` (map units) to the symbol's identify radius for the transform: the
// size in millimetres as device pixels (the symbol's scale dependence and the transform's
// reference scale counted), halved, in single precision, times the map units per pixel.
// A null symbol contributes nothing.
void symbol_identify_radius(const DisplayTransform& transform, Symbol* symbol, double& maximum);
