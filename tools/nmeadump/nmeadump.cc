// nmeadump LOG: prints what a recorded NMEA 0183 log decodes to, one line per event of the
// GPS input's filter, read in the blocks the log-file source reads. "-" reads standard
// input. Coordinates are printed in decimal degrees, times in UTC.
//
//   position 2094-03-23T12:35:19Z valid lat 48.117300 lon 11.516667 speed 41.48 km/h course 84.4
//   satellites_used_count 8
//   used_satellites 4 5 - 9 12 - - 24 - - - -
//   satellites_in_view 3: 3/3/111/0 4/15/270/0 6/1/10/0      (prn/elevation/azimuth/snr)
//
// Unlike the log-file source, the first line of the log is read too.
//
// A log that cannot be read, and one that holds no NMEA sentence (no line passes the
// filter's checks: random bytes, a picture, an empty file), print one line to standard
// error, "nmeadump: LOG: what (reason)", with status 1; bad arguments give the usage and
// status 2, --help the usage on standard output and status 0.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gps/gps_file_data_source.h"
#include "gps/gps_filter.h"
#include "tools/command_line.h"

namespace {

using Pexlor::GPS::GPSFilter;
using Pexlor::GPS::GPSPosition;
using Pexlor::GPS::GPSSatelliteInView;

class Printer {
 public:
  explicit Printer(GPSFilter* f) {
    event_subscribe(f->used_satellites, make_member_delegate(this, &Printer::OnUsed));
    event_subscribe(f->satellites_in_view, make_member_delegate(this, &Printer::OnInView));
    event_subscribe(f->position, make_member_delegate(this, &Printer::OnPosition));
    event_subscribe(f->satellites_used_count, make_member_delegate(this, &Printer::OnUsedCount));
  }

  void OnUsed(GPSFilter*, const std::vector<int32_t>& prns) {
    std::printf("used_satellites");
    for (const int32_t prn : prns) {
      if (prn == Pexlor::GPS::kNoPrn)
        std::printf(" -");
      else
        std::printf(" %d", prn);
    }
    std::printf("\n");
  }

  void OnInView(GPSFilter*, GPSSatelliteInView* first, int32_t count) {
    std::printf("satellites_in_view %d:", count);
    for (int32_t i = 0; i < count; ++i) {
      const GPSSatelliteInView& s = first[i];
      std::printf(" %d/%d/%d/%d", s.prn, s.elevation, s.azimuth, s.snr);
    }
    std::printf("\n");
  }

  void OnPosition(GPSFilter*, const GPSPosition& p) {
    std::printf("position");
    if (p.has_fix_time) {
      const std::tm& t = p.fix_time;
      std::printf(" %04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
    }
    std::printf(p.valid ? " valid" : " invalid");
    if (p.has_latitude && p.has_longitude)
      std::printf(" lat %.6f lon %.6f", Pexlor::GPS::nmea_to_degrees(p.latitude),
                  Pexlor::GPS::nmea_to_degrees(p.longitude));
    if (p.has_speed) std::printf(" speed %.2f km/h", p.speed_kmh);
    if (p.has_course) std::printf(" course %.1f", p.course_deg);
    std::printf("\n");
  }

  void OnUsedCount(GPSFilter*, int32_t n) { std::printf("satellites_used_count %d\n", n); }
};

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: nmeadump LOG   (\"-\" reads standard input)\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool from_stdin = std::strcmp(argv[1], "-") == 0;
  const char* name = from_stdin ? "standard input" : argv[1];
  if (!from_stdin) {
    const std::string problem = tools::input_problem(argv[1]);
    if (!problem.empty()) {
      std::fprintf(stderr, "nmeadump: %s: cannot open (%s)\n", name, problem.c_str());
      return 1;
    }
  }
  std::FILE* in = from_stdin ? stdin : std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "nmeadump: %s: cannot open (%s)\n", name, std::strerror(errno));
    return 1;
  }
  GPSFilter filter;
  Printer printer(&filter);
  filter.Feed("\n", 1);  // the log's first line is a whole line
  char block[Pexlor::GPS::GPSFileDataSource::kBlockBytes];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof(block), in)) > 0) filter.Feed(block, static_cast<uint32_t>(n));
  const int error = std::ferror(in) != 0 ? errno : 0;
  if (!from_stdin) std::fclose(in);
  filter.Feed("\n", 1);  // a last line without its line end
  std::fflush(stdout);
  if (error != 0) {
    std::fprintf(stderr, "nmeadump: %s: cannot read (%s)\n", name, std::strerror(error));
    return 1;
  }
  if (!filter.sentence_seen()) {
    std::fprintf(stderr, "nmeadump: %s: holds no NMEA sentence\n", name);
    return 1;
  }
  return 0;
}
