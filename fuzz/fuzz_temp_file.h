// One temporary file (or folder) per fuzz target, in /dev/shm when it can be written (else
// TMPDIR or /tmp), made on first use and removed when the process ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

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

// A private folder (mode 0700) for targets whose code under test makes files of its own
// beside the one it reads (a lock file, a temporary file renamed over it); empty when none
// can be made.
inline const std::string& fuzz_temp_folder(const char* stem) {
  static const std::string path = [stem] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }();
  static const bool removed_at_exit = [] {
    atexit([] {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    });
    return true;
  }();
  (void)removed_at_exit;
  return path;
}

