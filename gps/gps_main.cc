/*
 * Builds the configured source, passes its events on with the `GPSMain` as the sender, and
 * searches serial ports for a receiver. `gps_connect` replaces `source_`, subscribes the handlers
 * and starts the source; after that each handler runs on whatever thread raised the source's
 * event. The handlers work on the `GPSMain` itself, so its source has to end before it does.
 * `gps_autodetect_port` stands apart: it uses a prober of its own and touches no `GPSMain`.
 */
#include "gps/gps_main.h"

#include "gps/gps_com_data_source.h"
#include "gps/gps_file_data_source.h"

namespace Pexlor::GPS {

GPSMain::~GPSMain() {
  if (source_ != nullptr) source_->Stop();
  source_.reset();
}

bool GPSMain::HasSourceSettings() const {
  return (config.source_type == GPSConfig::kSerialPort && !config.port_name.empty()) ||
         (config.source_type == GPSConfig::kLogFile && !config.file_path.empty());
}

void GPSMain::Stop() {
  if (source_ != nullptr) source_->Stop();
  // Raised even when there was no source to stop, so handlers must accept a false without an
  // earlier true.
  event_raise(running_changed, this, false);
}

void gps_connect(GPSMain* gps) {
  if (!gps->HasSourceSettings()) return;
  // The new source is complete before the old one is touched: if its constructor throws, the old
  // source stays in place and keeps running.
  std::unique_ptr<GPSDataSource> fresh;
  if (gps->config.source_type == GPSConfig::kSerialPort)
    fresh = std::make_unique<GPSCOMDataSource>(gps->config.port_name, gps->config.baud_rate, gps->timings);
  else
    fresh = std::make_unique<GPSFileDataSource>(gps->config.file_path, gps->timings);
  if (gps->source_ != nullptr) {
    gps->source_->Stop();
    gps->source_.reset();
  }
  gps->source_ = std::move(fresh);
  GPSDataSource& s = *gps->source_;
  event_subscribe(s.used_satellites, make_member_delegate(gps, &GPSMain::OnUsedSatellites));
  event_subscribe(s.satellites_in_view, make_member_delegate(gps, &GPSMain::OnSatellitesInView));
  event_subscribe(s.satellites_used_count, make_member_delegate(gps, &GPSMain::OnSatellitesUsedCount));
  event_subscribe(s.position, make_member_delegate(gps, &GPSMain::OnPosition));
  event_subscribe(s.cannot_open, make_member_delegate(gps, &GPSMain::OnCannotOpen));
  event_subscribe(s.connection_lost, make_member_delegate(gps, &GPSMain::OnConnectionLost));
  // Subscribing and announcing come before `Start`, because the reader thread may raise events as
  // soon as it exists. Handlers of `running_changed` have thus returned before the first event of
  // the new source.
  event_raise(gps->running_changed, gps, true);
  s.Start();
}

void GPSMain::OnUsedSatellites(GPSDataSource*, const GPSPosition& p) {
  const GPSPosition copy = p;
  event_raise(used_satellites, this, copy);
}

void GPSMain::OnSatellitesInView(GPSDataSource*, const GPSPosition& p) {
  const GPSPosition copy = p;
  event_raise(satellites_in_view, this, copy);
}

void GPSMain::OnSatellitesUsedCount(GPSDataSource*, const GPSPosition& p) {
  const GPSPosition copy = p;
  event_raise(satellites_used_count, this, copy);
}

void GPSMain::OnPosition(GPSDataSource*, const GPSPosition& p) {
  const GPSPosition copy = p;
  event_raise(position, this, copy);
}

void GPSMain::OnCannotOpen(GPSDataSource*) { event_raise(cannot_open, this); }

void GPSMain::OnConnectionLost(GPSDataSource*) { event_raise(connection_lost, this); }

void gps_autodetect_port(const std::vector<sunvex::str_t>& ports, GpsProbeListener* listener, int32_t baud_rate,
                         int32_t* found_index, const GPSTimings& timings) {
  *found_index = -1;
  const auto n = static_cast<int32_t>(ports.size());
  if (listener != nullptr) listener->set_range(0, n);
  GPSCOMDataSource prober(sunvex::str_t(), baud_rate, timings);
  for (int32_t i = 0; i < n; ++i) {
    if (listener != nullptr) {
      if (listener->is_cancelled()) break;
      listener->set_position(i);
      listener->on_checking_port(ports[static_cast<size_t>(i)]);
    }
    if (prober.Probe(ports[static_cast<size_t>(i)], baud_rate, listener)) {
      *found_index = i;
      break;
    }
  }
  // Reached after a hit as well: with four ports and an answer at index 1, this function reports
  // positions 0, 1 and then 4.
  if (listener != nullptr && !listener->is_cancelled()) listener->set_position(n);
}

}  // namespace Pexlor::GPS
