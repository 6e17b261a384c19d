// `GpsController`: joins the GPS input to the map window. The window makes one when the user
// switches GPS on, gives it the GPS button and the GPS marker, sets it connected and calls
// `gps_connect` on its `GPSMain`. Every GPS event then becomes a button state and every valid
// position a move of the marker:
//
//   state 0 (no connection): at the start, after `Stop`, after cannot-open or connection-lost
//   state 1 (connected, no valid fix): a position event without a valid fix
//   state 2 (valid fix): a position event with a valid fix; the marker moves to it
//
// Becoming 2 reports `RaiseStateChanged(true)`, becoming 0 `RaiseStateChanged(false)`; each
// change invalidates the button. The satellite events (GSA, GSV, GGA) carry the whole
// current position and run the position handler as well, so a GGA or GSA after a valid fix
// sets the marker again to the same point. A source failure never moves the marker.
//
// The controller always reads a serial port (source type 2), at the given speed, or 4800
// when the speed is not positive. It keeps six listener lists that receive a copy of every
// event (the application registers none).
//
// Threads: construction, `Stop` and destruction on the user-interface thread; the handlers
// on the source's reader thread (the position events inside the source's lock). The
// destructor stops and destroys the source first, which waits for its reader, so that no
// handler runs once it returns; it never touches the button or the marker, which must
// outlive the controller.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/event.h"
#include "core/str.h"
#include "gps/gps_main.h"
#include "ui/mapwindow/gps_sinks.h"

namespace Pexlor::UI {

class GpsController {
 public:
  using PositionListeners = event_t<delegate2_t<GpsController*, const GPS::GPSPosition&>>;
  using FailureListeners = event_t<delegate1_t<GpsController*>>;

  GpsController(const sunvex::str_t& port_name, int32_t baud_rate);
  ~GpsController();
  GpsController(const GpsController&) = delete;
  GpsController& operator=(const GpsController&) = delete;

  // Set by the map window after construction; not owned.
  void SetButton(GpsButtonSink* button) { button_ = button; }
  void SetMarker(GpsMarkerSink* marker) { marker_ = marker; }
  GpsButtonSink* button() const { return button_; }
  GpsMarkerSink* marker() const { return marker_; }

  // The user has GPS switched on.
  void SetConnected(bool connected) { connected_.store(connected); }
  bool connected() const { return connected_.load(); }

  // Builds the configured source and starts reading (`gps_connect`).
  void Connect();
  // Not connected; the source stops (it waits for the reader); then the button goes to
  // state 0 (reported with false) unless it is there already.
  void Stop();

  GPS::GPSMain& gps() { return gps_; }

  PositionListeners used_satellites_listeners;
  PositionListeners satellites_in_view_listeners;
  PositionListeners satellites_used_count_listeners;
  PositionListeners position_listeners;
  FailureListeners cannot_open_listeners;
  FailureListeners connection_lost_listeners;

 private:
  void OnUsedSatellites(GPS::GPSMain* sender, const GPS::GPSPosition& p);
  void OnSatellitesInView(GPS::GPSMain* sender, const GPS::GPSPosition& p);
  void OnSatellitesUsedCount(GPS::GPSMain* sender, const GPS::GPSPosition& p);
  void OnPosition(GPS::GPSMain* sender, const GPS::GPSPosition& p);
  void OnCannotOpen(GPS::GPSMain* sender);
  void OnConnectionLost(GPS::GPSMain* sender);
  void OnSourceFailure();
  void Subscribe(bool on);

  GPS::GPSMain gps_;
  std::atomic<bool> connected_{false};
  GpsButtonSink* button_ = nullptr;
  GpsMarkerSink* marker_ = nullptr;
};

}  // namespace Pexlor::UI
