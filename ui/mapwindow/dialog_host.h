// `DialogHost`: what the map window asks of the program that holds it, to run the dialogs
// that live above the map window's library (the go-to and about windows now). The program's main
// window implements it; tests give fakes. A map window without one opens no such dialog.
// User-interface thread only.
#pragma once

#include <cstdint>

namespace Pexlor::UI {

class MapHost;

// What the go-to window left behind after it was accepted.
struct GotoXYOutcome {
  // The chosen point as a geographic position (WGS84 degrees), or NaN, NaN when none is
  // known.
  double x = 0;
  double y = 0;
  // The user asked for a pushpin at the point.
  bool add_pushpin = false;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Runs the go-to window modally over the map window. The window moves the view itself.
  // Returns 0 when it was accepted (`outcome` filled in), else 1 (or the loop's abort code).
  virtual int32_t RunGotoXY(MapHost& host, GotoXYOutcome& outcome) = 0;
  // Runs the about window modally over the map window, with the map's properties and logo
  // read through `host`. Returns its result (1 where there is none).
  virtual int32_t RunAbout(MapHost& host) { return 1; }
};

}  // namespace Pexlor::UI
