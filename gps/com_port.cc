/*
 * Pumps bytes from a serial port to event handlers on the calling thread. ReadLoop hands each
 * block to data_received, and after silence or a failed read lets a handler choose between a
 * reconnect and the end of the loop. Open has to succeed first, since ReadLoop returns at once on
 * a closed port.
 */
#include "gps/com_port.h"

#include "platform/tick.h"

namespace Pexlor::GPS {

COMPort::COMPort(const GPSTimings& timings) : timings_(timings), data_timeout_ms_(timings.data_timeout_ms) {}

bool COMPort::Open(const std::string& path) {
  port_.close();
  path_ = path;
  if (!port_.open(path)) return false;
  port_.configure(4800);
  return true;
}

void COMPort::Configure(uint32_t data_timeout_ms, int32_t speed) {
  data_timeout_ms_ = data_timeout_ms;
  speed_ = speed;
  if (port_.is_open()) port_.configure(speed);  // a refused speed leaves the driver's own
}

void COMPort::Reconnect() {
  Close();
  // Open leaves the port at 4800, so without Configure a port used at 9600 would come back at the
  // wrong speed.
  if (Open(path_)) Configure(data_timeout_ms_, speed_);
}

void COMPort::ReadLoop(uint32_t limit_ms) {
  if (!port_.is_open()) return;
  running = true;
  const uint32_t start = platform::tick_count();
  uint32_t last_data = start;
  char block[kBlockBytes];
  while (running) {
    if (stop != nullptr && stop->requested()) {
      running = false;
      return;
    }
    // Stays false when no handler is subscribed, so the first trouble then ends the loop.
    bool retry = false;
    const uint32_t now = platform::tick_count();
    if (now - start > limit_ms) return;  // unsigned: a wrapping tick count still measures
    if (now - last_data > data_timeout_ms_) {
      event_raise(timed_out, this, &retry);
      if (retry) {
        Reconnect();
        // Restarts the silence count; otherwise the next pass would time out again before reading.
        last_data = platform::tick_count();
      } else {
        running = false;
      }
      continue;
    }
    size_t count = 0;
    const platform::SerialRead result = port_.read(block, sizeof(block), timings_.read_wait_ms, &count,
                                                       stop != nullptr ? stop->wake_fd() : -1);
    if (result == platform::SerialRead::kData) {
      last_data = platform::tick_count();
      event_raise(data_received, this, block, static_cast<uint32_t>(count));
    } else if (result != platform::SerialRead::kNoData) {
      event_raise(result == platform::SerialRead::kTimedOut ? timed_out : read_failed, this, &retry);
      if (retry)
        Reconnect();
      else
        running = false;
    }
  }
}

}  // namespace Pexlor::GPS
