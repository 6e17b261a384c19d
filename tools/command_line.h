// What the command-line tools share: reading a key given in hexadecimal and a size in
// pixels, and the message for a database file they cannot open.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// A key of 1 to 48 bytes written as pairs of hexadecimal digits; false for anything else.
inline bool parse_hex_key(const std::string& text, std::vector<uint8_t>& out) {
  if (text.empty() || text.size() % 2 || text.size() > 2 * 48) return false;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(text[i]), lo = static_cast<unsigned char>(text[i + 1]);
    if (!std::isxdigit(hi) || !std::isxdigit(lo)) return false;
    const auto digit = [](unsigned char c) { return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10; };
    bytes.push_back(static_cast<uint8_t>(digit(hi) << 4 | digit(lo)));
  }
  out = std::move(bytes);
  return true;
}

// "WxH" (or "WXH") with both whole numbers in lo .. hi; false for anything else.
inline bool parse_size(const std::string& text, int lo, int hi, int& w, int& h) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0) return false;
  char* end = nullptr;
  const long a = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  const char* second = text.c_str() + x + 1;
  if (!std::isdigit(static_cast<unsigned char>(*second))) return false;
  const long b = std::strtol(second, &end, 10);
  if (*end != 0 || a < lo || b < lo || a > hi || b > hi) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

// The message for a database file that cannot be opened: the path, the engine's own text
// and the reason the file system or the scan gives:
//   <path>: Can't open storage (No such file or directory)
//   <path>: Can't open storage (a folder)
//   <path>: Can't open storage (no database found in the file)

inline std::string open_failure(const std::string& path, const char* engine_text) {
  std::string out = path + ": " + (engine_text ? engine_text : "cannot open");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out + " (" + std::strerror(errno) + ")";
  if (S_ISDIR(st.st_mode)) return out + " (a folder)";
  if (::access(path.c_str(), R_OK) != 0) return out + " (" + std::strerror(errno) + ")";
  if (engine_text && std::strcmp(engine_text, "Can't open storage") == 0) return out + " (no database found in the file)";
  return out;
}

}  // namespace tools
