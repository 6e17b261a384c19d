// The contract of every GPS input source, and the listener of the device search.
//
// A source keeps one current position and raises six events on its reader thread:
//   used_satellites        a GSA sentence set a new PRN list
//   satellites_in_view     a GSV cycle completed a satellite list
//   satellites_used_count  a GGA sentence gave the number of satellites used
//   position               an RMC sentence was read, valid fix or not
//   cannot_open            the port or file cannot be opened, or reading fails
//   connection_lost        no data came for too long, or a file read failed
// The first four carry a copy of the whole current position after the update and are raised
// with the source's lock held; the last two are raised without it.
//
// Listeners subscribe before `Start` and unsubscribe after `Stop` (events are not locked
// against subscription from another thread). `Stop` waits for the reader to end: no event
// arrives after it returns. A handler may call `Stop` (it then only asks the reader to end)
// but must not destroy the source.
#pragma once

#include <cstdint>

#include "core/event.h"
#include "gps/gps_position.h"

namespace Pexlor::GPS {

class GpsProbeListener;

class GPSDataSource : public TypedObject {
 public:
  using PositionEvent = event_t<delegate2_t<GPSDataSource*, const GPSPosition&>>;
  using StateEvent = event_t<delegate1_t<GPSDataSource*>>;

  GPSDataSource() = default;
  GPSDataSource(const GPSDataSource&) = delete;
  GPSDataSource& operator=(const GPSDataSource&) = delete;

  void* QueryType(int32_t id) override { return id == gps_type_ids::kDataSource ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kDataSource; }

  // A copy of the current position taken under the source's lock; empty for the base.
  virtual GPSPosition GetPosition();
  // Starts the reader thread (once).
  virtual void Start() {}
  // Asks the reader to end and waits until it has (unless called on the reader itself).
  virtual void Stop() {}
  // Whether a receiver answers on `port_name` at `baud_rate`; false for the base.
  virtual bool Probe(const sunvex::str_t& port_name, int32_t baud_rate, GpsProbeListener* listener);

  PositionEvent used_satellites;
  PositionEvent satellites_in_view;
  PositionEvent satellites_used_count;
  PositionEvent position;
  StateEvent cannot_open;
  StateEvent connection_lost;
};

// Progress of the device search (`gps_autodetect_port`), called on the searching thread.
class GpsProbeListener {
 public:
  // Before each port with its index, and with the port count at the end.
  virtual void set_position(int32_t index) = 0;
  // Once at the start with (0, port count).
  virtual void set_range(int32_t min, int32_t max) = 0;
  // Before each port is probed.
  virtual void on_checking_port(const sunvex::str_t& port_name) = 0;
  // Asked before each port and at the end.
  virtual bool is_cancelled() = 0;

 protected:
  ~GpsProbeListener() = default;
};

}  // namespace Pexlor::GPS
