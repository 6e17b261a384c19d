// Engine diagnostics: timestamped log lines, the file logger and the loggers' start-up.
//
// Log line, UTF-8 bytes written with one write to a file descriptor:
//
//   "[" dd "/" Mon "/" yyyy ":" hh ":" mm ":" ss ":" mmm "] " message ending
//   e.g. "[05/Mar/2026:14:03:07:042] text\n"
//
// with the local time (day of month, English month abbreviation "Jan".."Dec", year,
// hours, minutes, seconds, milliseconds) and the ending ": error\n" for an error or "\n"
// otherwise. A line is at most 4096 UTF-16 units; a longer message is cut so that the
// ending still fits. Its UTF-8 form (at most 3 bytes per unit) stays below 0x6000 bytes.
//
// What the engine calls fatal (log_fatal, a logger's fatal and abort operations) writes its
// line and then raises the engine error with the message, which the engine's entry points
// turn into a failure. Only log_fatal_exit ends the process: it is kept for damage that must
// not be run past (an overwritten guard of an interface instance).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"

namespace qzd {

class name_map_t;
class config_profile_t;

// --- Log lines -----------------------------------------------------------------------------

struct log_time_t {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
  int millisecond;
};

// The clock of log lines: the local time unless replaced (tests pass a fixed clock).
using log_clock_fn = log_time_t (*)();
// Installs `clock` (null: local time again) and returns the previous one.
log_clock_fn set_log_clock(log_clock_fn clock);
log_time_t log_local_time();

// "[05/Mar/2026:14:03:07:042] " for the clock's current time, in a buffer of the calling
// thread that the next call overwrites.
const char16_t* log_timestamp();

// Writes one log line to `fd`; returns the bytes written, 0 for a negative descriptor.
int log_write(int fd, bool error, const char16_t* format, ...);
int log_vwrite(int fd, bool error, const char16_t* format, va_list args);

// A line to standard error without the error ending.
void log_print(const char16_t* format, ...);
// A line to standard error, then the engine error with the message.
[[noreturn]] void log_fatal(const char16_t* format, ...);
// The same on `fd`; nothing at all (no line, no error) for a negative descriptor.
void log_fatal_fd(int fd, const char16_t* format, ...);
// A line to standard error, then the process ends at once with exit code 1 (no handlers,
// no destructors: the memory they would walk may be what was damaged).
[[noreturn]] void log_fatal_exit(const char16_t* format, ...);

// --- Loggers -------------------------------------------------------------------------------

// Base of the implementations of the interface "LOG": the logger's stream and name.
// Operations other than open do nothing and return 0 while no stream is open. The variadic
// front ends call the operations that take an argument list.
class itf_log_stub_t {
 public:
  itf_log_stub_t() = default;
  virtual ~itf_log_stub_t() = default;
  itf_log_stub_t(const itf_log_stub_t&) = delete;
  itf_log_stub_t& operator=(const itf_log_stub_t&) = delete;

  virtual int open(const name_map_t& arguments) = 0;
  virtual int close() = 0;
  virtual int flush() = 0;
  virtual int put_char(char16_t unit) = 0;
  // The formatted text as it is, without timestamp or ending.
  virtual int vprint(const char16_t* format, va_list args) = 0;
  // A log line with the error ending.
  virtual int verror(const char16_t* format, va_list args) = 0;
  // verror, then the engine error with the message.
  virtual int vfatal_error(const char16_t* format, va_list args) = 0;
  virtual int verror_abort(const char16_t* format, va_list args) = 0;
  // A log line with the plain ending.
  virtual int vmessage(const char16_t* format, va_list args) = 0;
  // vmessage, then the engine error with the message.
  virtual int vfatal_message(const char16_t* format, va_list args) = 0;

  int print(const char16_t* format, ...);
  int error(const char16_t* format, ...);
  int fatal_error(const char16_t* format, ...);
  int error_abort(const char16_t* format, ...);
  int message(const char16_t* format, ...);
  int fatal_message(const char16_t* format, ...);

  // The logger's name (empty until open names it) and descriptor (-1: no stream).
  const sunvex::str_t& name() const { return name_; }
  int descriptor() const { return fd_; }

 protected:
  int fd_ = -1;
  bool owns_fd_ = false;  // a file this logger opened (standard error and output are not)
  sunvex::str_t name_;
};

// The implementation "log_file". Its arguments: "name" (the logger's name) and "path":
// "$stderr$", "$stdout$", "$null$" (discard everything; also for a missing path) or a file
// path, opened for appending after its folders are created.
class log_file_stub_t final : public itf_log_stub_t {
 public:
  // Closes a file the logger still holds.
  ~log_file_stub_t() override;

  // 0; a file that cannot be opened raises "ERROR: can't open log file '<path>' for file
  // logger '<name>'" after writing it to standard error.
  int open(const name_map_t& arguments) override;
  // 0, or the result of closing the file; standard error and output stay open.
  int close() override;
  int flush() override;
  int put_char(char16_t unit) override;
  int vprint(const char16_t* format, va_list args) override;
  int verror(const char16_t* format, va_list args) override;
  int vfatal_error(const char16_t* format, va_list args) override;
  int verror_abort(const char16_t* format, va_list args) override;
  int vmessage(const char16_t* format, va_list args) override;
  int vfatal_message(const char16_t* format, va_list args) override;
};

// The record of a "LOG" instance and prototype: the logger object of the implementation.
// Instances filled from one implementation share its logger.
struct log_instance_t {
  itf_log_stub_t* logger;
};
inline constexpr int32_t kLogInstanceSize = sizeof(log_instance_t);

// Registers "log_file" as an implementation of "LOG" (declared by the caller) with the
// interface registry; unregister removes it. 0, or -1 as itf_instantiate / itf_remove_instance.
int register_log_file_impl();
int unregister_log_file_impl();

// The loggers' start-up: declares "LOG" when needed ("Can't declare interface" is fatal),
// registers "log_file" and starts the configured loggers (db/base/interface_startup.h):
// the default logger "LOG-dflt" of class "log_file" with the parameters "name" =
// "LOG-dflt", "class" = "log_file", "source" = "log/dflt.log", which without a "path"
// discards its output, and those of the profile (null: the process-wide one, which is never
// filled). Needs the interface registry.
void log_startup(config_profile_t* profile = nullptr);
// Closes and removes the started loggers, unregisters "log_file" and undeclares "LOG".
void log_shutdown();
// The names of the started loggers, in start order.
std::vector<std::u16string> log_started_names();
// A started logger by name ("LOG-dflt"), or null.
itf_log_stub_t* log_find(const char16_t* name);

}  // namespace qzd
