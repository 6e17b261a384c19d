/*
 * Runs the reader thread and turns the filter's events into updates of `current_`, each followed
 * by a source event. A derived `ReadStream` feeds `filter_`, which calls the handlers here on the
 * feeding thread. They change `current_` under `lock_` and raise the event before releasing it. A
 * handler of a source event must therefore not wait for another thread that calls `GetPosition`,
 * as that thread waits for the same lock.
 */
#include "gps/gps_reader_source.h"

#include <algorithm>

#include "platform/thread.h"

namespace Pexlor::GPS {

GPSReaderSource::GPSReaderSource(const GPSTimings& timings) : timings_(timings) {
  event_subscribe(filter_.used_satellites, make_member_delegate(this, &GPSReaderSource::OnUsedSatellites));
  event_subscribe(filter_.satellites_in_view, make_member_delegate(this, &GPSReaderSource::OnSatellitesInView));
  event_subscribe(filter_.satellites_used_count, make_member_delegate(this, &GPSReaderSource::OnSatellitesUsedCount));
  event_subscribe(filter_.position, make_member_delegate(this, &GPSReaderSource::OnPosition));
}

GPSReaderSource::~GPSReaderSource() {
  EndReader();
  event_unsubscribe(filter_.used_satellites, make_member_delegate(this, &GPSReaderSource::OnUsedSatellites));
  event_unsubscribe(filter_.satellites_in_view, make_member_delegate(this, &GPSReaderSource::OnSatellitesInView));
  event_unsubscribe(filter_.satellites_used_count,
                    make_member_delegate(this, &GPSReaderSource::OnSatellitesUsedCount));
  event_unsubscribe(filter_.position, make_member_delegate(this, &GPSReaderSource::OnPosition));
}

GPSPosition GPSReaderSource::GetPosition() {
  platform::CriticalSectionLock hold(lock_);
  return current_;
}

void GPSReaderSource::Start() {
  if (reader_ != nullptr && reader_->running()) return;
  reader_.reset();
  // Cleared before the new thread exists; otherwise its reader could see the request left by the
  // last `Stop` and end at once.
  stop_.clear();
  reader_ = std::make_unique<WorkerThread>(make_member_delegate(this, &GPSReaderSource::RunReader));
}

void GPSReaderSource::Stop() {
  stop_.request();
  // A handler may call `Stop` on the reader thread itself, where a join would wait for its own
  // end. The request is already set, and the reader ends once `ReadStream` returns.
  if (reader_ == nullptr || platform::current_thread_id() == reader_->id()) return;
  thread_join(*reader_);
}

void GPSReaderSource::EndReader() {
  stop_.request();
  if (reader_ != nullptr) thread_join(*reader_);
}

void GPSReaderSource::RunReader() {
  reader_running_.store(true);
  // Catching here also makes sure that `reader_running_` goes back to false after an exception.
  try {
    ReadStream();
  } catch (...) {
    // A failure of the port or of a handler ends the reader; the source stays usable.
  }
  reader_running_.store(false);
}

void GPSReaderSource::OnUsedSatellites(GPSFilter*, const std::vector<int32_t>& prns) {
  platform::CriticalSectionLock hold(lock_);
  current_.used_prns = prns;
  const GPSPosition copy = current_;
  event_raise(used_satellites, this, copy);
}

void GPSReaderSource::OnSatellitesInView(GPSFilter*, GPSSatelliteInView* first, int32_t count) {
  platform::CriticalSectionLock hold(lock_);
  // A list of 20 satellites is cut to its first 12. A list of 5 replaces entries 0 to 4 and leaves
  // older satellites in the rest, so users must go by the count.
  const int32_t n = std::clamp<int32_t>(count, 0, static_cast<int32_t>(kSatelliteSlots));
  current_.satellites_in_view_count = n;
  current_.has_satellites_in_view_count = true;
  for (int32_t i = 0; i < n; ++i) current_.satellites[static_cast<size_t>(i)] = first[i];
  const GPSPosition copy = current_;
  event_raise(satellites_in_view, this, copy);
}

void GPSReaderSource::OnSatellitesUsedCount(GPSFilter*, int32_t count) {
  platform::CriticalSectionLock hold(lock_);
  current_.satellites_used = count;
  current_.has_satellites_used = true;
  const GPSPosition copy = current_;
  event_raise(satellites_used_count, this, copy);
}

void GPSReaderSource::OnPosition(GPSFilter*, const GPSPosition& fix) {
  platform::CriticalSectionLock hold(lock_);
  current_.MergeFrom(fix);
  // `MergeFrom` has just put the raw ddmm.mmmm values into `current_`, and they are converted in
  // place. Without new coordinates `current_` still holds degrees, and a second conversion would
  // turn 48.1173 into about 0.80.
  if (fix.has_latitude && fix.has_longitude) {
    current_.latitude = nmea_to_degrees(current_.latitude);
    current_.longitude = nmea_to_degrees(current_.longitude);
  }
  const GPSPosition copy = current_;
  event_raise(position, this, copy);
}

}  // namespace Pexlor::GPS
