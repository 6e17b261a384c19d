// The GPS source of a receiver on a serial port.
//
// Its reader thread opens the port (trying once per retry pause, silently, until it opens or
// a stop is requested), configures it at the source's speed, and reads until stopped,
// feeding every block to the stream filter. Trouble is reported as it lasts:
// - the first time-out or read failure after data reconnects silently;
// - from the second in a row, a time-out raises `connection_lost` and a failure
//   `cannot_open`, each followed by a retry pause and a reconnect, as often as it happens;
// - data clears the count; no event announces the recovery (the next positions do);
// - a port that never opened raises `cannot_open` once as the reader ends.
// After a reconnect the port runs again at the configured speed.
//
// `Probe` tests one port with a filter of its own: it reads up to the probe time and answers
// whether a complete sentence arrived. It never touches the current position.
#pragma once

#include <string>

#include "gps/com_port.h"
#include "gps/gps_reader_source.h"

namespace Pexlor::GPS {

class GPSCOMDataSource final : public GPSReaderSource {
 public:
  // `port_name` is the port's device path.
  GPSCOMDataSource(const sunvex::str_t& port_name, int32_t baud_rate, const GPSTimings& timings = {});
  ~GPSCOMDataSource() override;

  void* QueryType(int32_t id) override {
    return id == gps_type_ids::kCOMDataSource || id == gps_type_ids::kDataSource ? this : nullptr;
  }
  int32_t TypeId() const override { return gps_type_ids::kCOMDataSource; }

  bool Probe(const sunvex::str_t& port_name, int32_t baud_rate, GpsProbeListener* listener) override;

  const std::string& path() const { return path_; }
  int32_t baud_rate() const { return baud_rate_; }

 private:
  void ReadStream() override;
  void OnPortData(COMPort* port, char* bytes, uint32_t count);
  void OnPortTimeout(COMPort* port, bool* retry);
  void OnPortError(COMPort* port, bool* retry);
  void OnPortTrouble(COMPort* port, bool* retry, StateEvent& report);
  void OnProbeData(COMPort* port, char* bytes, uint32_t count);

  std::string path_;
  int32_t baud_rate_;
  bool failed_once_ = false;  // a failure since the last data block (reader thread only)
  GPSFilter probe_filter_;
};

}  // namespace Pexlor::GPS
