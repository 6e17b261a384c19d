// What the GPS controller writes to: the GPS button's state and the GPS marker's position.
// The map window's `GpsButtonElement` and `GpsElement` are the real ones; tests give fakes.
//
// Every operation here is called on the GPS source's reader thread (the position inside the
// source's lock), so each implementation must be safe to call from there while the
// user-interface thread paints.
#pragma once

#include <cstdint>

namespace Pexlor::UI {

class GpsButtonSink {
 public:
  // 0 no connection, 1 connected without a valid fix, 2 valid fix.
  virtual int32_t GetGpsState() const = 0;
  virtual void SetGpsState(int32_t state) = 0;
  // Reports that the GPS state became 2 (true) or 0 (false).
  virtual void RaiseStateChanged(bool valid_fix) = 0;
  // Asks for the button to be painted again.
  virtual void Invalidate() = 0;

 protected:
  ~GpsButtonSink() = default;
};

class GpsMarkerSink {
 public:
  // A valid position: longitude and latitude in WGS84 degrees.
  virtual void SetPosition(double longitude, double latitude) = 0;

 protected:
  ~GpsMarkerSink() = default;
};

}  // namespace Pexlor::UI
