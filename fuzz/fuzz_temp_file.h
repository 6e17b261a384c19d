// One temporary file per fuzz target, in /dev/shm when it can be written (else TMPDIR or
// /tmp), made on first use and removed when the process ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

inline const std::string& fuzz_temp_file(const char* stem) {
  static const std::string path = [stem] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) abort();
    close(fd);
    return pattern;
  }();
  static const bool removed_at_exit = [] {
    atexit([] { unlink(path.c_str()); });
    return true;
  }();
  (void)removed_at_exit;
  return path;
}
