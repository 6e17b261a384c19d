#include "gps/gps_file_data_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text_convert.h"

namespace Pexlor::GPS {
namespace {

// Opens a log for reading without ever blocking: a named pipe or a device given as the log
// would otherwise hold the reader (and a stop) until a writer appears. A folder is no log.
int open_log(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

GPSFileDataSource::GPSFileDataSource(const sunvex::str_t& path, const GPSTimings& timings)
    : GPSReaderSource(timings), path_(platform::utf16_to_utf8(path.view())) {}

GPSFileDataSource::~GPSFileDataSource() { EndReader(); }

void GPSFileDataSource::ReadStream() {
  if (stop_requested()) return;
  HandleGuard file(open_log(path_));
  if (stop_requested()) return;
  if (!file) event_raise(cannot_open, this);
  char block[kBlockBytes];
  while (!stop_requested()) {
    if (Pause(timings_.log_pace_ms) || !file) return;
    ssize_t n = 0;
    do {
      n = ::read(file.get(), block, sizeof(block));
    } while (n < 0 && errno == EINTR);
    if (stop_requested()) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      event_raise(connection_lost, this);
      file.reset();
    } else if (n > 0) {
      platform::CriticalSectionLock hold(lock_);
      filter_.Feed(block, static_cast<uint32_t>(n));
    }
  }
}

}  // namespace Pexlor::GPS
