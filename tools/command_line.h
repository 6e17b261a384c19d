// What the command-line tools share: reading a key given in hexadecimal and a size in
// pixels, the message for a database file they cannot open (the engine's texts in words
// that say what to do), the reasons a file cannot be read or written, for their one-line
// failure messages ("TOOL: FILE: what (reason)") and the refusal to write over an input.
// Outputs are written through platform/output_file.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/file/storage_locator.h"
#include "platform/output_file.h"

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

// Why the file at `path` cannot be read: the file system's reason ("No such file or
// directory", "Permission denied", ...) or "a folder"; empty when it is a readable file.
inline std::string input_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

// Why `path` cannot be written as an output (platform/output_file.h): "a folder", the reason
// its folder gives where a file will be made in it ("No such file or directory", "Not a
// directory", "Permission denied", "Read-only file system"), or for a device or a pipe,
// written as it is, why it cannot be opened for writing; empty when nothing stands in the
// way that the file system shows.
inline std::string output_problem(const std::string& path) {
  const int error = platform::output_error(path);
  return error == 0 ? std::string() : platform::output_error_text(error);
}

// Why the file at `path` cannot be read as a document of its own: `input_problem`'s reasons,
// "a character device, not a regular file" (a device, a pipe or a socket has no content to
// read whole) or "the file is empty"; empty when it is a readable file with bytes.
inline std::string document_problem(const std::string& path) {
  if (std::string problem = input_problem(path); !problem.empty()) return problem;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISCHR(st.st_mode)    ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a special file";
    return std::string(what) + ", not a regular file";
  }
  if (st.st_size == 0) return "the file is empty";
  return {};
}

// True when both paths name one file (same device and inode: a hard or symbolic link to a
// file is that file); false when either does not exist.
inline bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when `path` is the file this process's standard output is (/dev/stdout, the pipe or
// terminal it names, or a file the shell opened for it).
inline bool is_standard_output(const std::string& path) {
  struct stat so {}, sp {};
  return ::fstat(STDOUT_FILENO, &so) == 0 && ::stat(path.c_str(), &sp) == 0 && so.st_dev == sp.st_dev &&
         so.st_ino == sp.st_ino;
}

// A tool never writes over one of its inputs: the refusal "OUT: is one of the inputs
// (INPUT); nothing written" when `out` is the same file as one of `inputs`, else empty.
inline std::string output_is_input(const std::string& out, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs)
    if (same_file(out, input)) return out + ": is one of the inputs (" + input + "); nothing written";
  return {};
}

// The engine's texts for a database that does not open, in words that say what to do
// (`key_given`: a key was given with --key); any other text as it is.
inline std::string engine_words(const char* engine_text, bool key_given = false) {
  if (engine_text == nullptr) return "cannot open";
  if (std::strcmp(engine_text, "storage::illegal vendor key") == 0)
    return key_given ? "the database is enciphered and the key given with --key is not its key"
                     : "the database is enciphered: give its key with --key";
  static constexpr struct {
    const char* engine;
    const char* words;
  } kWords[] = {
      {"storage::Can't load registry", "the database is cut short or damaged: its registry cannot be read"},
      {"storage::Can't load remap", "the database is cut short or damaged: its table of moved pages cannot be read"},
      {"storage::Can't load freelist", "the database is cut short or damaged: its list of free pages cannot be read"},
      {"storage::illegal file version",
       "the database is cut short, damaged or of another version: its first page cannot be read"},
      {"storage::illegal page size", "the database is damaged: its first page states a page size no database has"},
  };
  for (const auto& w : kWords)
    if (std::strcmp(engine_text, w.engine) == 0) return w.words;
  return engine_text;
}

// " (reason)", or nothing for an empty reason.
inline std::string in_brackets(const std::string& reason) { return reason.empty() ? reason : " (" + reason + ")"; }

// The message for a database file that cannot be opened: the path, the engine's text (in
// the words of `engine_words`) and the reason the file system or the scan gives:
//   <path>: Can't open storage (No such file or directory)
//   <path>: Can't open storage (a folder)
//   <path>: Can't open storage (no database found in the file)
//   <path>: Can't open storage (no database found in the first 61440000 bytes, as far as the scan reaches)
// The scan reaches `kLocateBlockLimit` blocks from where it starts (`scan_from`): a longer
// file is told how far it was searched. `key_given`: a key was given with --key.
inline std::string open_failure(const std::string& path, const char* engine_text, int64_t scan_from = 0,
                                bool key_given = false) {
  std::string out = path + ": " + engine_words(engine_text, key_given);
  const std::string problem = input_problem(path);
  if (!problem.empty()) return out + " (" + problem + ")";
  if (engine_text && std::strcmp(engine_text, "Can't open storage") == 0) {
    constexpr int64_t reach = int64_t{qzd::kLocateBlockLimit} * qzd::kScanBlockSize;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size - scan_from > reach)
      return out + " (no database found in the " + (scan_from == 0 ? "first " : "") + std::to_string(reach) + " bytes" +
             (scan_from == 0 ? "" : " from byte " + std::to_string(scan_from)) + ", as far as the scan reaches)";
    return out + " (no database found in the file)";
  }
  return out;
}

// The whole of the file at `path`; a file that cannot be read throws std::runtime_error
// "<path>: cannot read (<reason>)".
inline std::vector<uint8_t> read_whole_file(const std::string& path) {
  const std::string problem = input_problem(path);
  if (!problem.empty()) throw std::runtime_error(path + ": cannot read (" + problem + ")");
  std::vector<uint8_t> out;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
  uint8_t block[1 << 16];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) out.insert(out.end(), block, block + n);
  const int error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (error != 0) throw std::runtime_error(path + ": cannot read (" + std::strerror(error) + ")");
  return out;
}

}  // namespace tools
