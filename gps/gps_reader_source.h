// What the serial-port and log-file sources share: a reader thread that feeds an NMEA filter,
// the current position that the filter's events update, the lock around it, and the stop
// request.
//
// The filter's four events update the current position under the lock and raise the
// matching source event with a copy of the whole position, still under the lock:
//   GSA list  -> `used_prns`, then `used_satellites`
//   GSV list  -> the first min(n, 12) satellite entries and their count, `satellites_in_view`
//   GGA count -> `satellites_used`, `satellites_used_count`
//   RMC fix   -> merged in, coordinates converted to degrees, `position`
// The lock is re-entrant: the log-file reader holds it across a whole `GPSFilter::Feed`.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/worker_thread.h"
#include "gps/gps_data_source.h"
#include "gps/gps_filter.h"
#include "gps/stop_signal.h"
#include "platform/sync.h"

namespace Pexlor::GPS {

class GPSReaderSource : public GPSDataSource {
 public:
  ~GPSReaderSource() override;

  GPSPosition GetPosition() override;
  // Clears the stop request and starts the reader; nothing while a reader runs.
  void Start() override;
  // Sets the stop request; off the reader thread also waits for the reader to end.
  void Stop() override;

  const GPSTimings& timings() const { return timings_; }
  // True while the reader's body runs.
  bool reader_running() const { return reader_running_.load(); }

 protected:
  explicit GPSReaderSource(const GPSTimings& timings);

  // The reader thread's body.
  virtual void ReadStream() = 0;
  // Stops the reader and waits for it: the first thing every derived destructor does, so
  // that the reader never sees a half-destroyed source.
  void EndReader();

  bool stop_requested() const { return stop_.requested(); }
  const StopSignal& stop_signal() const { return stop_; }
  // Pauses, ended early by a stop request; true when a stop is requested.
  bool Pause(uint32_t ms) { return stop_.wait(ms); }

  GPSTimings timings_;
  platform::CriticalSection lock_;  // guards `current_` and `filter_`
  GPSPosition current_;
  GPSFilter filter_;

 private:
  void RunReader();
  void OnUsedSatellites(GPSFilter* filter, const std::vector<int32_t>& prns);
  void OnSatellitesInView(GPSFilter* filter, GPSSatelliteInView* first, int32_t count);
  void OnSatellitesUsedCount(GPSFilter* filter, int32_t count);
  void OnPosition(GPSFilter* filter, const GPSPosition& fix);

  StopSignal stop_;
  std::atomic<bool> reader_running_{false};
  std::unique_ptr<WorkerThread> reader_;
};

}  // namespace Pexlor::GPS
