// The GPS source that replays a recorded NMEA log.
//
// Its reader opens the file and then reads one block of at most 256 bytes per pace (100 ms),
// feeding the filter with the source's lock held, so a listener sees exactly the events of
// a live receiver at about 2560 bytes per second. At the end of the file it keeps polling
// once per pace, so a log that another program still writes is followed. The filter is not
// reset first: the file's first line is dropped as a stream's partial first line would be.
//
// A file that cannot be opened raises `cannot_open` once and ends the reader; a failing read
// raises `connection_lost`, closes the file and ends it. A log that merely stays silent is
// never reported.
#pragma once

#include <string>

#include "gps/gps_reader_source.h"

namespace Pexlor::GPS {

class GPSFileDataSource final : public GPSReaderSource {
 public:
  static constexpr uint32_t kBlockBytes = 256;

  explicit GPSFileDataSource(const sunvex::str_t& path, const GPSTimings& timings = {});
  ~GPSFileDataSource() override;

  void* QueryType(int32_t id) override {
    return id == gps_type_ids::kFileDataSource || id == gps_type_ids::kDataSource ? this : nullptr;
  }
  int32_t TypeId() const override { return gps_type_ids::kFileDataSource; }

  const std::string& path() const { return path_; }

 private:
  void ReadStream() override;

  std::string path_;
};

}  // namespace Pexlor::GPS
