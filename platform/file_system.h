// File existence and attributes on UTF-8 paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileAttributes {
  bool is_directory = false;
  bool read_only = false;       // no write permission for the current user
  uint64_t size = 0;            // bytes; 0 for a folder
  int64_t modified_unix_ms = 0; // last write, milliseconds since 1970-01-01 UTC
};

// The attributes of the file or folder at `path`, or nothing when it does not exist
// or cannot be examined.
std::optional<FileAttributes> file_attributes(const std::string& path);
bool file_exists(const std::string& path);   // a file or a folder
bool is_directory(const std::string& path);

}  // namespace platform
