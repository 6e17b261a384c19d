// A serial port read in a loop that reports data, time-outs and failures as events, and
// reconnects when a handler asks for it.
//
// It lives on the stack of the thread that reads it (a source's reader or a probe). The
// loop (`COMPort::ReadLoop`) reads blocks of at most 256 bytes, each read waiting at most the
// read wait for a first byte, and raises
//   data_received (port, bytes, count)  for every block that arrived;
//   timed_out (port, &retry)            when no data came for longer than the data time-out,
//                                       or the driver reported a time-out;
//   read_failed (port, &retry)          when a read failed otherwise (the device went away,
//                                       the port is closed after a failed reopen).
// A handler that sets retry has the port closed, reopened and configured again with the
// speed and time-out its user configured last; without one the loop ends. A stop request of
// its owner (`stop`) wakes the read wait, so the loop ends at once, even on a silent port.
#pragma once

#include <cstdint>
#include <string>

#include "core/event.h"
#include "gps/gps_position.h"
#include "gps/stop_signal.h"
#include "platform/serial_port.h"

namespace Pexlor::GPS {

class COMPort {
 public:
  static constexpr uint32_t kBlockBytes = 256;
  static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

  explicit COMPort(const GPSTimings& timings = {});
  COMPort(const COMPort&) = delete;
  COMPort& operator=(const COMPort&) = delete;

  event_t<delegate3_t<COMPort*, char*, uint32_t>> data_received;
  event_t<delegate2_t<COMPort*, bool*>> timed_out;
  event_t<delegate2_t<COMPort*, bool*>> read_failed;

  // Closes the port if open, remembers `path` and opens it; an open port is set to 4800
  // baud (the remembered speed and time-out stay). Whether the port is open.
  bool Open(const std::string& path);
  // Remembers the data time-out and the speed and applies the speed to an open port.
  void Configure(uint32_t data_timeout_ms, int32_t speed);
  void Close() { port_.close(); }
  bool IsOpen() const { return port_.is_open(); }

  // Reads until `limit_ms` have passed (kNoLimit: no limit) or `running` is cleared (by a
  // handler, or when a failure finds no handler that asks for a retry).
  void ReadLoop(uint32_t limit_ms);

  bool running = false;
  // The owner's stop request, checked before every read; null for none.
  const StopSignal* stop = nullptr;

  const std::string& path() const { return path_; }
  uint32_t data_timeout_ms() const { return data_timeout_ms_; }
  int32_t speed() const { return speed_; }

 private:
  void Reconnect();

  platform::SerialPort port_;
  GPSTimings timings_;
  uint32_t data_timeout_ms_;
  int32_t speed_ = 4800;
  std::string path_;
};

}  // namespace Pexlor::GPS
