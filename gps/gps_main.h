// The entry object of the GPS input, and the device search.
//
// `GPSMain` holds the configuration, builds the configured source (`gps_connect`) and
// re-raises every event of that source as its own, with itself as the sender, so that its
// users subscribe once. The position events arrive on the source's reader thread, still
// inside the source's lock; `running_changed` on the thread that connects or stops.
//
// `gps_autodetect_port` probes serial ports one after another and reports its progress to a
// `GpsProbeListener`; the first port that answers wins.
#pragma once

#include <memory>
#include <vector>

#include "gps/gps_data_source.h"

namespace Pexlor::GPS {

class GPSMain : public TypedObject {
 public:
  using PositionEvent = event_t<delegate2_t<GPSMain*, const GPSPosition&>>;
  using StateEvent = event_t<delegate1_t<GPSMain*>>;

  GPSMain() = default;
  ~GPSMain() override;
  GPSMain(const GPSMain&) = delete;
  GPSMain& operator=(const GPSMain&) = delete;

  void* QueryType(int32_t id) override { return id == gps_type_ids::kMain ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kMain; }

  // True for a serial port with a port name, or a log file with a path.
  bool HasSourceSettings() const;
  // Stops the source (it stays until the next `gps_connect`) and raises
  // `running_changed`(false).
  void Stop();

  GPSDataSource* source() const { return source_.get(); }

  event_t<delegate2_t<GPSMain*, bool>> running_changed;
  PositionEvent used_satellites;
  PositionEvent satellites_in_view;
  PositionEvent satellites_used_count;
  PositionEvent position;
  StateEvent cannot_open;
  StateEvent connection_lost;

  GPSConfig config;
  GPSTimings timings;  // handed to the sources it builds

 private:
  friend void gps_connect(GPSMain* gps);

  void OnUsedSatellites(GPSDataSource* source, const GPSPosition& p);
  void OnSatellitesInView(GPSDataSource* source, const GPSPosition& p);
  void OnSatellitesUsedCount(GPSDataSource* source, const GPSPosition& p);
  void OnPosition(GPSDataSource* source, const GPSPosition& p);
  void OnCannotOpen(GPSDataSource* source);
  void OnConnectionLost(GPSDataSource* source);

  std::unique_ptr<GPSDataSource> source_;
};

// Builds the configured source in place of any earlier one (which is stopped and destroyed
// first), subscribes to it, raises `running_changed`(true) and starts it. Nothing happens,
// and nothing is raised, when the settings are not usable.
void gps_connect(GPSMain* gps);

// Probes `ports` in order at `baud_rate` and sets `*found_index` to the first that answers,
// or -1. The listener (may be null) hears set_range(0, n); before each port is_cancelled
// (which ends the search), set_position(i) and on_checking_port; at the end, unless
// cancelled, set_position(n). Each probe takes up to the probe time of `timings`.
void gps_autodetect_port(const std::vector<sunvex::str_t>& ports, GpsProbeListener* listener, int32_t baud_rate,
                         int32_t* found_index, const GPSTimings& timings = {});

}  // namespace Pexlor::GPS
