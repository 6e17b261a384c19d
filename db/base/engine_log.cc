/*
 * Formats log messages, writes them to a descriptor as UTF-8, and manages the named loggers that
 * do so. A line passes from format_message to write_line, which adds a timestamp and an ending;
 * the raising variants then raise the same message as an engine error. log_file_stub_t applies
 * these helpers to the descriptor chosen by its open, and its output operations return 0 while it
 * has none. log_startup must run before log_find can give out a logger, and log_shutdown undoes
 * its steps in reverse.
 */
#include "db/base/engine_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine_error.h"
#include "core/unicode.h"
#include "core/wide_format.h"
#include "db/base/directories.h"
#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"
#include "db/base/interface_startup.h"

namespace qzd {

namespace {

// One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so 4096
// units need at most 12288 bytes.
constexpr size_t kMaxLineUnits = 4096;
constexpr size_t kMaxLineBytes = 0x6000;
static_assert(kMaxLineUnits * 3 <= kMaxLineBytes, "a line's UTF-8 form always fits");
constexpr size_t kTimestampUnits = 128;
constexpr char16_t kErrorEnding[] = u": error\n";
constexpr char16_t kPlainEnding[] = u"\n";

std::atomic<log_clock_fn> g_clock{nullptr};

// Collects formatter output into a fixed array, dropping what does not fit.
class bounded_sink final : public sunvex::wide_sink {
 public:
  bounded_sink(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void write(const char16_t* units, size_t count) override {
    // length_ never exceeds capacity_, so the subtraction cannot wrap; once the array is full,
    // later writes copy nothing.
    const size_t n = std::min(count, capacity_ - length_);
    std::memcpy(out_ + length_, units, n * sizeof(char16_t));
    length_ += n;
  }
  size_t length() const { return length_; }

 private:
  char16_t* out_;
  size_t capacity_;
  size_t length_ = 0;
};

// Writes all bytes, retrying after interruptions; returns the bytes written.
int write_bytes(int fd, const char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, bytes + done, n - done);
    // A signal may interrupt the call before anything is written; other errors, or a write of 0,
    // end the loop and the short count is returned.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<int>(done);
}

// The UTF-8 form of the units, in pieces of at most one line's bytes.
int write_units(int fd, const char16_t* units, size_t count) {
  char bytes[kMaxLineBytes];
  int written = 0;
  while (count > 0) {
    const char16_t* cursor = units;
    // The encoder moves cursor past the units it used and the next round starts there, so long
    // text goes out piece by piece.
    const size_t n = utf8_encode(bytes, &cursor, count, sizeof bytes);
    written += write_bytes(fd, bytes, n);
    count -= static_cast<size_t>(cursor - units);
    units = cursor;
  }
  return written;
}

size_t timestamp_into(char16_t* out, size_t capacity) {
  static constexpr const char16_t* kMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                  u"May", u"Jun", u"Jul", u"Aug",
                                                  u"Sep", u"Oct", u"Nov", u"Dec"};
  const log_clock_fn clock = g_clock.load(std::memory_order_acquire);
  const log_time_t t = clock ? clock() : log_local_time();
  // A clock installed through set_log_clock may return any month; clamping keeps the table index
  // within 0 to 11.
  const int month = std::clamp(t.month, 1, 12);
  bounded_sink sink(out, capacity - 1);
  sunvex::format_wide(sink, u"[%02d/%ls/%d:%02d:%02d:%02d:%03d] ", t.day, kMonths[month - 1],
                      t.year, t.hour, t.minute, t.second, t.millisecond);
  out[sink.length()] = 0;
  return sink.length();
}

// The formatted message, cut to `capacity` - 1 units and terminated.
size_t format_message(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  bounded_sink sink(out, capacity - 1);
  if (format) sunvex::vformat_wide(sink, format, args);
  out[sink.length()] = 0;
  return sink.length();
}

// One log line around an already formatted message.
int write_line(int fd, bool error, const char16_t* message, size_t message_length) {
  if (fd < 0) return 0;
  char16_t line[kMaxLineUnits];
  size_t length = timestamp_into(line, kTimestampUnits);
  const std::u16string_view ending = error ? kErrorEnding : kPlainEnding;
  // The ending's space is set aside first, so a long message loses its tail but not the newline.
  // With a 27-unit timestamp and the 8-unit error ending, 4061 units remain.
  const size_t room = kMaxLineUnits - length - ending.size();
  const size_t n = std::min(message_length, room);
  std::memcpy(line + length, message, n * sizeof(char16_t));
  length += n;
  std::memcpy(line + length, ending.data(), ending.size() * sizeof(char16_t));
  length += ending.size();
  char bytes[kMaxLineBytes];
  const char16_t* cursor = line;
  const size_t byte_count = utf8_encode(bytes, &cursor, length, sizeof bytes);
  return write_bytes(fd, bytes, byte_count);
}

// Writes the line, then raises the message as the engine error.
[[noreturn]] void write_line_and_raise(int fd, bool error, const char16_t* message,
                                       size_t length) {
  // The line must go out first, because raise_error does not return. The raised text has neither
  // timestamp nor ending, and is cut to the error buffer with one byte kept for the terminator.
  write_line(fd, error, message, length);
  char text[kEngineErrorCapacity];
  const char16_t* cursor = message;
  const size_t bytes = utf8_encode(text, &cursor, length, sizeof text - 1);
  text[bytes] = 0;
  raise_error(text);
}

// The same from a format and its arguments.
[[noreturn]] void format_line_and_raise(int fd, bool error, const char16_t* format,
                                        va_list args) {
  char16_t message[kMaxLineUnits];
  const size_t length = format_message(message, kMaxLineUnits, format, args);
  write_line_and_raise(fd, error, message, length);
}

}  // namespace

log_clock_fn set_log_clock(log_clock_fn clock) {
  // Passing null brings back the local time; the earlier clock is returned so that a caller can
  // restore it.
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

log_time_t log_local_time() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  // struct tm counts years from 1900 and months from 0. The nanoseconds are cut, not rounded:
  // 45900000 gives 45 ms, so the field stays within 0 to 999.
  return log_time_t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,       local.tm_hour,
                    local.tm_min,         local.tm_sec,     static_cast<int>(now.tv_nsec / 1000000)};
}

const char16_t* log_timestamp() {
  // Each thread has its own buffer, and the next call on that thread overwrites it, so the text
  // must be copied to be kept.
  thread_local char16_t buffer[kTimestampUnits];
  timestamp_into(buffer, kTimestampUnits);
  return buffer;
}

int log_vwrite(int fd, bool error, const char16_t* format, va_list args) {
  if (fd < 0) return 0;
  // This buffer and the two in write_line take about 40 KB of stack together (8192 + 8192 + 24576
  // bytes), which matters on threads with small stacks.
  char16_t message[kMaxLineUnits];
  const size_t length = format_message(message, kMaxLineUnits, format, args);
  return write_line(fd, error, message, length);
}

int log_write(int fd, bool error, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = log_vwrite(fd, error, format, args);
  va_end(args);
  return written;
}

void log_print(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  log_vwrite(STDERR_FILENO, false, format, args);
  va_end(args);
}

void log_fatal(const char16_t* format, ...) {
  char16_t message[kMaxLineUnits];
  va_list args;
  va_start(args, format);
  const size_t length = format_message(message, kMaxLineUnits, format, args);
  // The list is ended before raising, because nothing after the raise would run.
  va_end(args);
  write_line_and_raise(STDERR_FILENO, false, message, length);
}

void log_fatal_exit(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  log_vwrite(STDERR_FILENO, false, format, args);
  va_end(args);
  // _Exit skips exit handlers and static destructors; the line is not held back in a buffer, as it
  // went straight to the descriptor.
  std::_Exit(1);
}

void log_fatal_fd(int fd, const char16_t* format, ...) {
  // A negative descriptor makes this return normally, so callers cannot count on it to stop them.
  if (fd < 0) return;
  char16_t message[kMaxLineUnits];
  va_list args;
  va_start(args, format);
  const size_t length = format_message(message, kMaxLineUnits, format, args);
  va_end(args);
  write_line_and_raise(fd, false, message, length);
}

// --- itf_log_stub_t front ends ---------------------------------------------------------------

// The fatal operations raise; the argument list is ended on that way out too.
#define QZD_LOG_FRONT_END(name, operation)                \
  int itf_log_stub_t::name(const char16_t* format, ...) { \
    va_list args;                                         \
    va_start(args, format);                               \
    int result;                                           \
    try {                                                 \
      result = operation(format, args);                   \
    } catch (...) {                                       \
      va_end(args);                                       \
      throw;                                              \
    }                                                     \
    va_end(args);                                         \
    return result;                                        \
  }
QZD_LOG_FRONT_END(print, vprint)
QZD_LOG_FRONT_END(error, verror)
QZD_LOG_FRONT_END(fatal_error, vfatal_error)
QZD_LOG_FRONT_END(error_abort, verror_abort)
QZD_LOG_FRONT_END(message, vmessage)
QZD_LOG_FRONT_END(fatal_message, vfatal_message)
#undef QZD_LOG_FRONT_END

// --- log_file_stub_t -----------------------------------------------------------------------

namespace {

// Streams formatter output to a descriptor in UTF-8, a buffer at a time.
class descriptor_sink final : public sunvex::wide_sink {
 public:
  explicit descriptor_sink(int fd) : fd_(fd) {}
  void write(const char16_t* units, size_t count) override { written_ += write_units(fd_, units, count); }
  int written() const { return written_; }

 private:
  int fd_;
  int written_ = 0;
};

}  // namespace

log_file_stub_t::~log_file_stub_t() { close(); }

int log_file_stub_t::open(const name_map_t& arguments) {
  // Closing first releases an earlier file and resets fd_ to -1 and owns_fd_ to false. The
  // branches below rely on this: the null path leaves both as they are, and the standard streams
  // stay unowned, so close() does not close them.
  close();
  // A missing name leaves the logger unnamed; a missing path discards everything.
  if (const auto* name = static_cast<const char16_t*>(arguments.get(u"name"))) name_ = name;
  const auto* path = static_cast<const char16_t*>(arguments.get(u"path"));
  if (path == nullptr) path = u"$null$";
  const std::u16string_view kind(path);
  if (kind == u"$stderr$") {
    fd_ = STDERR_FILENO;
  } else if (kind == u"$stdout$") {
    fd_ = STDOUT_FILENO;
  } else if (kind != u"$null$") {
    // The folders of the path are created as needed; the path is opened as it is, relative
    // paths from the current folder.
    const std::string file = file_system_path(kind);
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code ignored;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ignored)) {
      // The result is ignored because a folder that could not be made shows up as a failed open
      // below.
      create_directories(folder.string());
    }
    // O_APPEND puts each write at the current end of the file, so existing lines are kept even
    // with several writers. O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      log_fatal(u"ERROR: can't open log file '%ls' for file logger '%ls'", path, name_.c_str());
    }
    fd_ = fd;
    owns_fd_ = true;
  }
  return 0;
}

int log_file_stub_t::close() {
  int result = 0;
  if (fd_ >= 0 && owns_fd_) result = ::close(fd_);
  // The state is reset even if ::close fails, so a second call, such as the one from the
  // destructor, does nothing and returns 0.
  fd_ = -1;
  owns_fd_ = false;
  return result;
}

int log_file_stub_t::flush() { return 0; }  // writes go straight to the descriptor

int log_file_stub_t::put_char(char16_t unit) {
  if (fd_ < 0) return 0;
  return write_units(fd_, &unit, 1);
}

int log_file_stub_t::vprint(const char16_t* format, va_list args) {
  if (fd_ < 0 || format == nullptr) return 0;
  // The output is raw: no timestamp, no ending and no length limit, unlike the line operations
  // below.
  descriptor_sink sink(fd_);
  sunvex::vformat_wide(sink, format, args);
  return sink.written();
}

int log_file_stub_t::verror(const char16_t* format, va_list args) {
  return fd_ < 0 ? 0 : log_vwrite(fd_, true, format, args);
}

int log_file_stub_t::vfatal_error(const char16_t* format, va_list args) {
  // A logger without a descriptor returns 0 and does not raise, so a fatal call on a "$null$"
  // logger comes back to its caller.
  if (fd_ < 0) return 0;
  format_line_and_raise(fd_, true, format, args);
}

int log_file_stub_t::verror_abort(const char16_t* format, va_list args) {
  if (fd_ < 0) return 0;
  // The process is not ended here: the error is raised just as in vfatal_error.
  format_line_and_raise(fd_, true, format, args);
}

int log_file_stub_t::vmessage(const char16_t* format, va_list args) {
  return fd_ < 0 ? 0 : log_vwrite(fd_, false, format, args);
}

int log_file_stub_t::vfatal_message(const char16_t* format, va_list args) {
  if (fd_ < 0) return 0;
  format_line_and_raise(fd_, false, format, args);
}

// --- Registration and start-up -------------------------------------------------------------

namespace {

constexpr char16_t kLogInterface[] = u"LOG";
constexpr char16_t kLogFileClass[] = u"log_file";
constexpr char16_t kDefaultLogger[] = u"LOG-dflt";

// "log_file"'s own prototype names no logger; every implementation made from it gets a
// logger object of its own, which its instances share.
void construct_log_file(void* target, const void*) {
  static_cast<log_instance_t*>(target)->logger = new log_file_stub_t;
}
void destroy_log_file(void* prototype) {
  auto* record = static_cast<log_instance_t*>(prototype);
  delete record->logger;
  record->logger = nullptr;
}

// The implementation's parameters as the logger's argument map (texts stay owned by the
// parameter map).
int start_logger(void* instance, const name_text_map_t& params) {
  itf_log_stub_t* logger = static_cast<log_instance_t*>(instance)->logger;
  if (!logger) return -1;
  name_map_t arguments;
  params.for_each(
      [](const char16_t* name, const char16_t* text, void* user) {
        static_cast<name_map_t*>(user)->insert(name, const_cast<char16_t*>(text));
      },
      &arguments);
  return logger->open(arguments);
}

int stop_logger(void* instance) {
  itf_log_stub_t* logger = static_cast<log_instance_t*>(instance)->logger;
  return logger ? logger->close() : 0;
}

std::mutex g_loggers_lock;
std::vector<std::u16string> g_loggers;

}  // namespace

int register_log_file_impl() {
  const log_instance_t prototype{};
  return itf_instantiate(kLogInterface, kLogFileClass, &prototype, kLogInstanceSize,
                         construct_log_file, destroy_log_file);
}

int unregister_log_file_impl() { return itf_remove_instance(kLogInterface, kLogFileClass); }

void log_startup(config_profile_t* profile) {
  // The interface is declared before a class is registered under it, and the class is registered
  // before entries are started from it. log_fatal raises, so a failed declaration skips the rest.
  if (!itf_is_declared(kLogInterface) && itf_declare(kLogInterface, kLogInstanceSize) != 0)
    log_fatal(u"Can't declare interface");
  register_log_file_impl();
  const itf_startup_spec_t spec{kLogInterface, u"Log", kDefaultLogger, kLogFileClass,
                                u"log/dflt.log", true, 0, -1, "Incorrect number of logs",
                                start_logger};
  std::vector<std::u16string> started = itf_start_entries(spec, profile);
  std::lock_guard<std::mutex> guard(g_loggers_lock);
  g_loggers.insert(g_loggers.end(), started.begin(), started.end());
}

void log_shutdown() {
  std::vector<std::u16string> loggers;
  {
    std::lock_guard<std::mutex> guard(g_loggers_lock);
    // Emptying the list first makes log_find refuse these names before their loggers are closed,
    // and the stopping then runs without the lock. A second shutdown finds an empty list.
    loggers.swap(g_loggers);
  }
  itf_stop_entries(kLogInterface, loggers, stop_logger);
  unregister_log_file_impl();
  itf_undeclare(kLogInterface);
}

std::vector<std::u16string> log_started_names() {
  std::lock_guard<std::mutex> guard(g_loggers_lock);
  return g_loggers;
}

itf_log_stub_t* log_find(const char16_t* name) {
  if (name == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_loggers_lock);
    bool started = false;
    for (const std::u16string& n : g_loggers) started = started || n == name;
    if (!started) return nullptr;
  }
  log_instance_t record{};
  void* instance = itf_alloc_instance(kLogInterface, name);
  if (!instance) return nullptr;
  // The record is copied out before the temporary instance is freed. The logger itself belongs to
  // the implementation, whose destroy_log_file deletes it, so callers must not delete it or keep
  // it past shutdown. Without a successful fill the result is null.
  if (itf_fill_instance(kLogInterface, name, instance, kLogInstanceSize) > 0)
    record = *static_cast<log_instance_t*>(instance);
  itf_free_instance(kLogInterface, name, &instance);
  return record.logger;
}

}  // namespace qzd
