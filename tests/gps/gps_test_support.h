// Helpers of the GPS tests: NMEA sentences with their checksum, pseudo-terminals that play a
// receiver, and a listener that records what a source raises.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gps/gps_data_source.h"
#include "platform/tick.h"

namespace gps_test {

// "$" + body + "*HH" + CR LF, HH the exclusive-or of the body's characters.
inline std::string nmea(std::string_view body, bool line_end = true) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X", sum);
  std::string out = "$";
  out += body;
  out += tail;
  if (line_end) out += "\r\n";
  return out;
}

// One second of a receiver: RMC, GGA, GSA and a GSV cycle of `in_view` satellites.
inline std::string receiver_second(const std::string& hhmmss, int in_view = 4) {
  std::string out = nmea("GPRMC," + hhmmss + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  out += nmea("GPGGA," + hhmmss + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  out += nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  const int total = in_view == 0 ? 1 : (in_view + 3) / 4;
  for (int s = 1; s <= total; ++s) {
    char head[48];
    std::snprintf(head, sizeof(head), "GPGSV,%d,%d,%d", total, s, in_view);
    std::string body = head;
    for (int k = 0; k < 4; ++k) {
      const int index = (s - 1) * 4 + k;
      if (index >= in_view) break;
      char group[48];
      std::snprintf(group, sizeof(group), ",%d,45,%d,40", index + 1, 10 * index);
      body += group;
    }
    out += nmea(body);
  }
  return out;
}

// A binary navigation packet in the style of common receivers' own protocols: sync bytes,
// class, length, a payload holding NULs and bytes of most values, a checksum, no line end.
// It holds no '$', CR or LF.
inline std::string binary_packet() {
  std::string packet = "\xB5\x62\x01\x07\x5C";
  packet.push_back('\0');
  for (int i = 0; i < 92; ++i) {
    const char b = static_cast<char>(i * 37 % 256);
    packet.push_back(b == '$' || b == '\n' || b == '\r' ? '\0' : b);
  }
  packet += "\x3A\x7F";
  return packet;
}

// `seconds` seconds of a receiver that sends RMC and GGA and then a binary packet, which
// the next second's RMC follows at once.
inline std::string mixed_receiver_seconds(int seconds, int first = 0) {
  std::string out;
  for (int s = first; s < first + seconds; ++s) {
    char hhmmss[16];
    std::snprintf(hhmmss, sizeof(hhmmss), "12%02d%02d", s / 60 % 60, s % 60);
    out += nmea(std::string("GPRMC,") + hhmmss + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    out += nmea(std::string("GPGGA,") + hhmmss + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    out += binary_packet();
  }
  return out;
}

// A pseudo-terminal: the test writes to the master, the source opens the slave's path.
class Pty {
 public:
  Pty() {
    int slave = -1;
    char name[128] = {};
    // Raw from the start: nothing is echoed back while the source has not configured it.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave, name, &raw, nullptr) != 0) return;
    path_ = name;
    ::close(slave);  // the source opens its own; nothing else holds the slave
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  void write(const std::string& bytes) {
    if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
  }
  // Unplugs the receiver: the slave's reads fail and its path goes away.
  void close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// What a source raised, in order, with the tick of each event.
class Recorder {
 public:
  struct Entry {
    std::string what;
    uint32_t tick;
    Pexlor::GPS::GPSPosition position;
  };

  void Subscribe(Pexlor::GPS::GPSDataSource& s) {
    event_subscribe(s.used_satellites, make_member_delegate(this, &Recorder::OnUsed));
    event_subscribe(s.satellites_in_view, make_member_delegate(this, &Recorder::OnInView));
    event_subscribe(s.satellites_used_count, make_member_delegate(this, &Recorder::OnUsedCount));
    event_subscribe(s.position, make_member_delegate(this, &Recorder::OnPosition));
    event_subscribe(s.cannot_open, make_member_delegate(this, &Recorder::OnCannotOpen));
    event_subscribe(s.connection_lost, make_member_delegate(this, &Recorder::OnConnectionLost));
  }

  void OnUsed(Pexlor::GPS::GPSDataSource*, const Pexlor::GPS::GPSPosition& p) { add("used_satellites", p); }
  void OnInView(Pexlor::GPS::GPSDataSource*, const Pexlor::GPS::GPSPosition& p) { add("satellites_in_view", p); }
  void OnUsedCount(Pexlor::GPS::GPSDataSource*, const Pexlor::GPS::GPSPosition& p) { add("satellites_used_count", p); }
  void OnPosition(Pexlor::GPS::GPSDataSource*, const Pexlor::GPS::GPSPosition& p) { add("position", p); }
  void OnCannotOpen(Pexlor::GPS::GPSDataSource*) { add("cannot_open", {}); }
  void OnConnectionLost(Pexlor::GPS::GPSDataSource*) { add("connection_lost", {}); }

  void add(const std::string& what, const Pexlor::GPS::GPSPosition& p) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      entries_.push_back({what, platform::tick_count(), p});
    }
    changed_.notify_all();
  }

  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_;
  }
  size_t count(const std::string& what) {
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    for (const Entry& e : entries_) n += e.what == what;
    return n;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(e.what);
    return out;
  }
  // Waits until `done` holds for the entries (true) or `ms` pass (false).
  bool wait_until(const std::function<bool(const std::vector<Entry>&)>& done, uint32_t ms) {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return done(entries_); });
  }
  bool wait_for_count(const std::string& what, size_t n, uint32_t ms) {
    return wait_until(
        [&](const std::vector<Entry>& es) {
          size_t k = 0;
          for (const Entry& e : es) k += e.what == what;
          return k >= n;
        },
        ms);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Time constants a tenth of the real ones.
inline Pexlor::GPS::GPSTimings fast_timings() {
  Pexlor::GPS::GPSTimings t;
  t.data_timeout_ms = 300;
  t.retry_pause_ms = 100;
  t.read_wait_ms = 100;
  t.log_pace_ms = 10;
  t.probe_ms = 300;
  return t;
}

}  // namespace gps_test
