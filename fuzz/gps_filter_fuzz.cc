// The NMEA filter over arbitrary receiver bytes: a stream cut into blocks whose sizes the
// input chooses (each block is preceded by one byte giving its length), fed to one filter
// kept across blocks. Every event must carry sane values, and the filter's memory must stay
// under its caps whatever the bytes are. A third pass interleaves the input's bytes, as a
// receiver's binary packets, with well-formed sentences: every one of those sentences must
// come out as its event whatever binary bytes stand before it.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gps/gps_filter.h"

namespace {

using Pexlor::GPS::GPSFilter;
using Pexlor::GPS::GPSPosition;
using Pexlor::GPS::GPSSatelliteInView;

volatile double g_sink;

class Checker {
 public:
  explicit Checker(GPSFilter* f) {
    event_subscribe(f->used_satellites, make_member_delegate(this, &Checker::OnUsed));
    event_subscribe(f->satellites_in_view, make_member_delegate(this, &Checker::OnInView));
    event_subscribe(f->position, make_member_delegate(this, &Checker::OnPosition));
    event_subscribe(f->satellites_used_count, make_member_delegate(this, &Checker::OnUsedCount));
  }
  void OnUsed(GPSFilter*, const std::vector<int32_t>& prns) {
    if (prns.size() < 12 || prns.size() > 12 * GPSFilter::kSystems) std::abort();
  }
  void OnInView(GPSFilter*, GPSSatelliteInView* first, int32_t count) {
    if (count < 0 || static_cast<size_t>(count) > GPSFilter::kMaxSatellitesInView) std::abort();
    for (int32_t i = 0; i < count; ++i) g_sink = g_sink + first[i].prn;
  }
  void OnPosition(GPSFilter*, const GPSPosition& p) {
    if (p.satellites.size() != 12) std::abort();
    if (p.valid && (std::fabs(p.latitude) > 9000 || std::fabs(p.longitude) > 18000)) std::abort();
    if (p.valid) ++valid_positions;
    g_sink = g_sink + p.latitude + p.longitude + p.speed_kmh + p.course_deg;
  }
  void OnUsedCount(GPSFilter*, int32_t n) {
    if (n < 0) std::abort();
    g_sink = g_sink + n;
  }
  int valid_positions = 0;
};

constexpr char kFix[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GPSFilter filter;
  Checker checker(&filter);
  size_t at = 0;
  while (at < size) {
    const size_t want = data[at++];
    const size_t n = want < size - at ? want : size - at;
    filter.Feed(reinterpret_cast<const char*>(data + at), static_cast<uint32_t>(n));
    at += n;
    if (filter.line_capacity() > GPSFilter::kMaxLineBytes + 1 ||
        filter.collected_satellites() > GPSFilter::kMaxCollectedSatellites * GPSFilter::kTalkerCount)
      std::abort();
  }
  // The same bytes as one block, into a filter that has seen a line end.
  GPSFilter whole;
  Checker whole_checker(&whole);
  whole.Feed("\n", 1);
  whole.Feed(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));

  // Binary packets of the input's bytes (none holding '$', CR or LF, which a binary
  // protocol may carry but which would make a line of their own) with a fix after each.
  std::string stream;
  int fixes = 0;
  at = 0;
  while (at < size && fixes < 64) {
    const size_t want = data[at++] % 64;
    for (size_t i = 0; i < want && at < size; ++i, ++at) {
      const char c = static_cast<char>(data[at]);
      if (c != '$' && c != '\r' && c != '\n') stream.push_back(c);
    }
    stream += kFix;
    ++fixes;
  }
  GPSFilter mixed;
  Checker mixed_checker(&mixed);
  mixed.Feed(stream.data(), static_cast<uint32_t>(stream.size()));
  if (mixed_checker.valid_positions != fixes) std::abort();
  return 0;
}
