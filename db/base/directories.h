// Folder creation for the engine's files (log files, storage files).
//
// Paths are resolved by the file system as they are: a relative path from the current
// folder, which is never changed (no process-wide change of folder, so other threads that
// resolve relative paths meanwhile are not disturbed). Both '/' and '\' separate folders.
#pragma once

#include <string>
#include <string_view>

namespace qzd {

// Creates every missing folder of `path`. 0 when the path names a folder afterwards (an
// empty path is the current folder), -1 when a folder cannot be created.
int create_directories(const char16_t* path);
int create_directories(std::string_view utf8_path);

// The UTF-8 form of an engine path for the file system: '\' becomes '/'.
std::string file_system_path(std::u16string_view path);

}  // namespace qzd
