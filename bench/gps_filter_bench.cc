// The NMEA filter over a 10 MB synthetic receiver log (RMC, GGA, GSA and a three-sentence
// GSV cycle once a second, about seven hours across midnight), beside gpsd's `gpsdecode`
// decoding the same log. A third benchmark checks that both give the same fixes: time,
// position to 1e-6 degrees, speed and course.
//
// The track is built so that the course and speed the filter derives from consecutive fixes
// (111,100 m per degree, the longitude scaled by the cosine of the latitude) equal the ones
// the sentences state, which are what gpsd reports. Positions carry six decimals of minutes.
//
// A second pair decodes one hour of a receiver of three systems (GPS, GLONASS, Galileo): each
// second a combined RMC and GGA, one GSA per system carrying its NMEA 4.10 system ID, and
// one GSV cycle per talker (12, 8 and 6 satellites, the GLONASS and Galileo sentences with
// the 4.10 signal field), by the filter and by `gpsdecode`.
//
// `gpsdecode` comes with the gpsd-clients package (benchmarks only; scripts/install-deps
// --bench); without it the peers and the check are left out of the list, with a message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gps/gps_filter.h"
#include "tests/support/storage_file_fixtures.h"

extern char** environ;

namespace {

using Pexlor::GPS::GPSFilter;
using Pexlor::GPS::GPSPosition;
using Pexlor::GPS::GPSSatelliteInView;

constexpr size_t kLogBytes = 10 * 1000 * 1000;
constexpr double kMetresPerDegree = 111100;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kKnotsPerMetreSecond = 3600.0 / 1852.0;

std::string sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
  std::string out = "$";
  out += body;
  out += tail;
  return out;
}

// ddmm.mmmmmm and the hemisphere of a coordinate in degrees.
std::string nmea_coordinate(double degrees, int degree_digits, char positive, char negative) {
  const char hemisphere = degrees < 0 ? negative : positive;
  const double a = std::fabs(degrees);
  int whole = static_cast<int>(a);
  double minutes = (a - whole) * 60;
  if (std::round(minutes * 1e6) >= 60e6) {
    ++whole;
    minutes = 0;
  }
  char text[40];
  std::snprintf(text, sizeof(text), "%0*d%09.6f,%c", degree_digits, whole, minutes, hemisphere);
  return text;
}

struct Log {
  ~Log() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string text;
  std::string path;  // the same bytes in a file, for gpsdecode
};

const Log& synthetic_log() {
  static const Log log = [] {
    Log l;
    l.text.reserve(kLogBytes + 1024);
    double lat = 48.0, lon = 11.0;
    double course = 30.0;         // degrees, turning slowly
    double stated_course = course;  // the course of the step that reached the fix
    const double speed = 20.0;  // metres per second
    std::tm start{};
    start.tm_year = 124;  // 2024-03-23 20:00:00 UTC: the log runs past midnight
    start.tm_mon = 2;
    start.tm_mday = 23;
    start.tm_hour = 20;
    const time_t t0 = timegm(&start);
    for (long s = 0; l.text.size() < kLogBytes; ++s) {
      const time_t t = t0 + s;
      std::tm u{};
      gmtime_r(&t, &u);
      char hhmmss[48], ddmmyy[48];
      std::snprintf(hhmmss, sizeof(hhmmss), "%02d%02d%02d.00", u.tm_hour, u.tm_min, u.tm_sec);
      std::snprintf(ddmmyy, sizeof(ddmmyy), "%02d%02d%02d", u.tm_mday, u.tm_mon + 1, u.tm_year % 100);
      const std::string la = nmea_coordinate(lat, 2, 'N', 'S');
      const std::string lo = nmea_coordinate(lon, 3, 'E', 'W');
      char motion[48];
      std::snprintf(motion, sizeof(motion), "%.4f,%.4f", speed * kKnotsPerMetreSecond, std::fmod(stated_course + 360, 360));
      l.text += sentence(std::string("GPRMC,") + hhmmss + ",A," + la + "," + lo + "," + motion + "," + ddmmyy + ",,,A");
      l.text += sentence(std::string("GPGGA,") + hhmmss + "," + la + "," + lo + ",1,09,0.9,545.4,M,46.9,M,,");
      l.text += sentence("GPGSA,A,3,02,05,07,09,12,13,15,18,21,,,,1.8,0.9,1.5");
      for (int g = 1; g <= 3; ++g) {
        std::string gsv = "GPGSV,3," + std::to_string(g) + ",12";
        for (int k = 0; k < 4; ++k) {
          const int prn = (g - 1) * 4 + k + 2;
          char group[64];
          std::snprintf(group, sizeof(group), ",%d,%d,%d,%d", prn, 10 + 5 * k, 30 * k + g, 30 + k);
          gsv += group;
        }
        l.text += sentence(gsv);
      }
      // The next fix: one second along the stated course, by the filter's own flat measure.
      // Coordinates are rounded to what the sentence can hold before the next step.
      const double step_lat = speed * std::cos(course * kRadiansPerDegree) / kMetresPerDegree;
      const double next_lat = lat + step_lat;
      const double next_lon =
          lon + speed * std::sin(course * kRadiansPerDegree) / (kMetresPerDegree * std::cos(next_lat * kRadiansPerDegree));
      lat = next_lat;
      lon = next_lon;
      stated_course = course;
      course += 0.01;
      if (course >= 269) course -= 360;
    }
    std::string pattern = storage_test::temp_root() + "/gps_bench_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      (void)!write(fd, l.text.data(), l.text.size());
      close(fd);
      l.path = pattern;
    }
    return l;
  }();
  return log;
}

// One hour of the three-system receiver described above, standing still at one place.
const Log& multi_system_log() {
  static const Log log = [] {
    Log l;
    std::tm start{};
    start.tm_year = 124;
    start.tm_mon = 2;
    start.tm_mday = 23;
    start.tm_hour = 23;  // runs past midnight
    start.tm_min = 30;
    const time_t t0 = timegm(&start);
    const std::string la = nmea_coordinate(48.1173, 2, 'N', 'S');
    const std::string lo = nmea_coordinate(11.516667, 3, 'E', 'W');
    struct System {
      const char* talker;
      int first_prn, in_view, used, id;
      bool signal_field;
    };
    const System systems[] = {{"GP", 2, 12, 8, 1, false}, {"GL", 65, 8, 4, 2, true}, {"GA", 11, 6, 3, 3, true}};
    for (long s = 0; s < 3600; ++s) {
      const time_t t = t0 + s;
      std::tm u{};
      gmtime_r(&t, &u);
      char hhmmss[48], ddmmyy[48];
      std::snprintf(hhmmss, sizeof(hhmmss), "%02d%02d%02d.00", u.tm_hour, u.tm_min, u.tm_sec);
      std::snprintf(ddmmyy, sizeof(ddmmyy), "%02d%02d%02d", u.tm_mday, u.tm_mon + 1, u.tm_year % 100);
      l.text += sentence(std::string("GNRMC,") + hhmmss + ",A," + la + "," + lo + ",0.00,0.00," + ddmmyy + ",,,A,V");
      l.text += sentence(std::string("GNGGA,") + hhmmss + "," + la + "," + lo + ",1,15,0.8,545.4,M,46.9,M,,");
      for (const System& sys : systems) {
        std::string gsa = "GNGSA,A,3";
        for (int k = 0; k < 12; ++k) gsa += k < sys.used ? "," + std::to_string(sys.first_prn + k) : std::string(",");
        gsa += ",1.5,0.8,1.2," + std::to_string(sys.id);
        l.text += sentence(gsa);
      }
      for (const System& sys : systems) {
        const int sentences = (sys.in_view + 3) / 4;
        for (int g = 1; g <= sentences; ++g) {
          std::string gsv = std::string(sys.talker) + "GSV," + std::to_string(sentences) + "," + std::to_string(g) + "," +
                            std::to_string(sys.in_view);
          for (int k = 0; k < 4 && (g - 1) * 4 + k < sys.in_view; ++k) {
            const int index = (g - 1) * 4 + k;
            char group[64];
            std::snprintf(group, sizeof(group), ",%d,%d,%d,%d", sys.first_prn + index, 10 + 5 * k, 30 * k + g, 30 + k);
            gsv += group;
          }
          if (sys.signal_field) gsv += ",1";
          l.text += sentence(gsv);
        }
      }
    }
    std::string pattern = storage_test::temp_root() + "/gps_bench_multi_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      (void)!write(fd, l.text.data(), l.text.size());
      close(fd);
      l.path = pattern;
    }
    return l;
  }();
  return log;
}

struct Fix {
  double lat, lon, speed_ms, course;
};

// Collects the filter's valid fixes by UTC time.
class FixCollector {
 public:
  explicit FixCollector(GPSFilter* f) { event_subscribe(f->position, make_member_delegate(this, &FixCollector::On)); }
  void On(GPSFilter*, const GPSPosition& p) {
    ++positions;
    if (!keep || !p.valid || !p.has_fix_time) return;
    std::tm t = p.fix_time;
    fixes[static_cast<long>(timegm(&t))] = {Pexlor::GPS::nmea_to_degrees(p.latitude),
                                            Pexlor::GPS::nmea_to_degrees(p.longitude), p.speed_kmh / 3.6,
                                            p.course_deg};
  }
  bool keep = false;
  long positions = 0;
  std::map<long, Fix> fixes;
};

void feed_all(GPSFilter& filter, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 256) {
    const size_t n = std::min<size_t>(256, text.size() - at);
    filter.Feed(text.data() + at, static_cast<uint32_t>(n));
  }
}

void BM_GPSFilterFeed(benchmark::State& state) {
  const Log& log = synthetic_log();
  long positions = 0;
  for (auto _ : state) {
    GPSFilter filter;
    FixCollector fixes(&filter);
    feed_all(filter, log.text);
    positions = fixes.positions;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.text.size()));
  state.counters["fixes"] = static_cast<double>(positions);
}
BENCHMARK(BM_GPSFilterFeed)->Unit(benchmark::kMillisecond);

std::string find_gpsdecode() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/gpsdecode";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Runs gpsdecode with the log on its standard input and its output into `out_path`; true
// when it ran and ended with status 0.
bool run_gpsdecode(const std::string& program, const std::string& log_path, const std::string& out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, log_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>("gpsdecode"), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_GpsdDecode(benchmark::State& state) {
  const std::string program = find_gpsdecode();
  if (program.empty()) {
    state.SkipWithError("gpsdecode not found (Debian package gpsd-clients): the peer is skipped");
    return;
  }
  const Log& log = synthetic_log();
  for (auto _ : state) {
    if (!run_gpsdecode(program, log.path, "/dev/null")) {
      state.SkipWithError("gpsdecode failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.text.size()));
}

// What the filter made of the last epoch of a log: satellites in view and PRNs used.
class EpochCollector {
 public:
  explicit EpochCollector(GPSFilter* f) {
    event_subscribe(f->position, make_member_delegate(this, &EpochCollector::OnPosition));
    event_subscribe(f->satellites_in_view, make_member_delegate(this, &EpochCollector::OnInView));
    event_subscribe(f->used_satellites, make_member_delegate(this, &EpochCollector::OnUsed));
  }
  void OnPosition(GPSFilter*, const GPSPosition& p) { valid_fixes += p.valid ? 1 : 0; }
  void OnInView(GPSFilter*, GPSSatelliteInView*, int32_t count) { in_view = count; }
  void OnUsed(GPSFilter*, const std::vector<int32_t>& prns) {
    used = 0;
    for (int32_t prn : prns) used += prn != Pexlor::GPS::kNoPrn ? 1 : 0;
  }
  long valid_fixes = 0;
  int32_t in_view = 0;
  int32_t used = 0;
};

void BM_GPSFilterMultiSystemHour(benchmark::State& state) {
  const Log& log = multi_system_log();
  long fixes = 0;
  int32_t in_view = 0, used = 0;
  for (auto _ : state) {
    GPSFilter filter;
    EpochCollector epoch(&filter);
    feed_all(filter, log.text);
    fixes = epoch.valid_fixes;
    in_view = epoch.in_view;
    used = epoch.used;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.text.size()));
  state.counters["fixes"] = static_cast<double>(fixes);
  state.counters["in_view"] = in_view;
  state.counters["used"] = used;
  if (fixes != 3600 || in_view != 26 || used != 15) state.SkipWithError("the filter lost fixes or satellites");
}
BENCHMARK(BM_GPSFilterMultiSystemHour)->Unit(benchmark::kMillisecond);

void BM_GpsdDecodeMultiSystemHour(benchmark::State& state) {
  const std::string program = find_gpsdecode();
  if (program.empty()) {
    state.SkipWithError("gpsdecode not found (Debian package gpsd-clients): the peer is skipped");
    return;
  }
  const Log& log = multi_system_log();
  for (auto _ : state) {
    if (!run_gpsdecode(program, log.path, "/dev/null")) {
      state.SkipWithError("gpsdecode failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.text.size()));
}

// The number after `"key":` in a JSON line, or NaN.
double json_number(const std::string& line, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = line.find(k);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(line.c_str() + at + k.size(), nullptr);
}

long json_time(const std::string& line) {
  const size_t at = line.find("\"time\":\"");
  if (at == std::string::npos) return -1;
  std::tm t{};
  if (strptime(line.c_str() + at + 8, "%Y-%m-%dT%H:%M:%S", &t) == nullptr) return -1;
  return static_cast<long>(timegm(&t));
}

double angle_difference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360);
  return d > 180 ? 360 - d : d;
}

void BM_SameFixesAsGpsd(benchmark::State& state) {
  const std::string program = find_gpsdecode();
  if (program.empty()) {
    state.SkipWithError("gpsdecode not found (Debian package gpsd-clients): the check is skipped");
    return;
  }
  const Log& log = synthetic_log();
  GPSFilter filter;
  FixCollector ours(&filter);
  ours.keep = true;
  feed_all(filter, log.text);
  const std::string out = log.path + ".json";
  if (!run_gpsdecode(program, log.path, out)) {
    state.SkipWithError("gpsdecode failed");
    return;
  }
  std::ifstream in(out);
  long compared = 0, differ = 0;
  double worst_position = 0, worst_speed = 0, worst_course = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
    const long t = json_time(line);
    const auto it = ours.fixes.find(t);
    if (it == ours.fixes.end()) continue;
    ++compared;
    const Fix& f = it->second;
    const double dp = std::max(std::fabs(f.lat - json_number(line, "lat")), std::fabs(f.lon - json_number(line, "lon")));
    const double ds = std::fabs(f.speed_ms - json_number(line, "speed"));
    const double dc = angle_difference(f.course, json_number(line, "track"));
    worst_position = std::max(worst_position, dp);
    worst_speed = std::max(worst_speed, ds);
    worst_course = std::max(worst_course, dc);
    // gpsd prints speeds to 1 mm/s; the derived course carries the rounding of the positions.
    if (!(dp <= 1e-6 && ds <= 0.01 && dc <= 0.02)) ++differ;
  }
  std::remove(out.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(compared);
  state.counters["fixes_compared"] = static_cast<double>(compared);
  state.counters["fixes_ours"] = static_cast<double>(ours.fixes.size());
  state.counters["fixes_differ"] = static_cast<double>(differ);
  state.counters["worst_deg"] = worst_position;
  state.counters["worst_speed_ms"] = worst_speed;
  state.counters["worst_course_deg"] = worst_course;
  if (compared + 2 < static_cast<long>(ours.fixes.size()) || differ != 0)
    state.SkipWithError("the filter and gpsdecode give different fixes");
}

// The peers and the check run only where gpsdecode is installed; elsewhere they are left out
// of the list (a case that cannot measure what it names would fail the program).
[[maybe_unused]] const bool gpsd_cases = [] {
  if (find_gpsdecode().empty()) {
    std::fprintf(stderr, "gpsdecode not found (Debian package gpsd-clients): its peers and check are left out\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_GpsdDecode", BM_GpsdDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_GpsdDecodeMultiSystemHour", BM_GpsdDecodeMultiSystemHour)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameFixesAsGpsd", BM_SameFixesAsGpsd)->Iterations(1);
  return true;
}();

}  // namespace
