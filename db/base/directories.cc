#include "db/base/directories.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/text_convert.h"

namespace qzd {

std::string file_system_path(std::u16string_view path) {
  std::string utf8 = platform::utf16_to_utf8(path);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

int create_directories(std::string_view utf8_path) {
  std::string text(utf8_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return 0;
  const std::filesystem::path folder(text);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories reports an existing folder as "nothing created", not as an error;
  // what counts is that the folder is there now.
  return std::filesystem::is_directory(folder, error) ? 0 : -1;
}

int create_directories(const char16_t* path) {
  if (path == nullptr) return 0;
  return create_directories(file_system_path(path));
}

}  // namespace qzd
