/*
 * Reads a serial receiver on the reader thread and probes other ports with a separate port object
 * and filter. ReadStream waits for its port, then stays in ReadLoop, whose events come back to the
 * OnPort handlers. These feed the filter or answer through retry whether to reconnect.
 */
#include "gps/gps_com_data_source.h"

#include "platform/text_convert.h"

namespace Pexlor::GPS {

GPSCOMDataSource::GPSCOMDataSource(const sunvex::str_t& port_name, int32_t baud_rate, const GPSTimings& timings)
    : GPSReaderSource(timings), path_(platform::utf16_to_utf8(port_name.view())), baud_rate_(baud_rate) {}

// The reader runs ReadStream and uses path_, so it must end before this class's members are
// destroyed.
GPSCOMDataSource::~GPSCOMDataSource() { EndReader(); }

void GPSCOMDataSource::ReadStream() {
  failed_once_ = false;
  COMPort port(timings_);
  port.stop = &stop_signal();
  event_subscribe(port.data_received, make_member_delegate(this, &GPSCOMDataSource::OnPortData));
  event_subscribe(port.timed_out, make_member_delegate(this, &GPSCOMDataSource::OnPortTimeout));
  event_subscribe(port.read_failed, make_member_delegate(this, &GPSCOMDataSource::OnPortError));
  if (!stop_requested()) {
    // No event while waiting for the port to appear.
    do {
      // The pause follows a successful open too, so reading starts one retry pause later.
      port.Open(path_);
    } while (!Pause(timings_.retry_pause_ms) && !port.IsOpen());
  }
  if (!stop_requested()) {
    port.Configure(timings_.data_timeout_ms, baud_rate_);
    {
      platform::CriticalSectionLock hold(lock_);
      filter_.Reset();
    }
    port.ReadLoop(COMPort::kNoLimit);
  }
  if (!port.IsOpen()) event_raise(cannot_open, this);
  while (!Pause(timings_.retry_pause_ms)) {
    // Only a stop request ends the reader.
  }
}

void GPSCOMDataSource::OnPortData(COMPort* port, char* bytes, uint32_t count) {
  if (stop_requested()) {
    port->running = false;
    return;
  }
  filter_.Feed(bytes, count);
  failed_once_ = false;
  // Feed raises events whose handlers may call Stop, so the request is checked again.
  if (stop_requested()) port->running = false;
}

void GPSCOMDataSource::OnPortTimeout(COMPort* port, bool* retry) { OnPortTrouble(port, retry, connection_lost); }

void GPSCOMDataSource::OnPortError(COMPort* port, bool* retry) { OnPortTrouble(port, retry, cannot_open); }

void GPSCOMDataSource::OnPortTrouble(COMPort* port, bool* retry, StateEvent& report) {
  if (stop_requested()) {
    port->running = false;
    return;
  }
  *retry = true;
  if (!failed_once_) {
    failed_once_ = true;  // the first failure after data reconnects silently
    return;
  }
  event_raise(report, this);
  // A stop during the pause withdraws the retry, so ReadLoop ends instead of reopening the port.
  if (Pause(timings_.retry_pause_ms)) {
    *retry = false;
    port->running = false;
  }
}

bool GPSCOMDataSource::Probe(const sunvex::str_t& port_name, int32_t baud_rate, GpsProbeListener*) {
  COMPort port(timings_);
  event_subscribe(port.data_received, make_member_delegate(this, &GPSCOMDataSource::OnProbeData));
  if (!port.Open(platform::utf16_to_utf8(port_name.view()))) return false;
  port.Configure(timings_.data_timeout_ms, baud_rate);
  // sentence_seen stays set until Reset, so an earlier port's success would count for this one.
  probe_filter_.Reset();
  // With no handler to ask for a retry, a time-out or failed read ends the loop; a sentence does
  // not, so a talking port takes the whole probe_ms.
  port.ReadLoop(timings_.probe_ms);
  return probe_filter_.sentence_seen();
}

void GPSCOMDataSource::OnProbeData(COMPort*, char* bytes, uint32_t count) { probe_filter_.Feed(bytes, count); }

}  // namespace Pexlor::GPS
