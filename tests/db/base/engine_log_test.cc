// test-label: engine
#include "db/base/engine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"

namespace {

namespace fs = std::filesystem;
using qzd::log_file_stub_t;
using qzd::log_time_t;

// Year, month from 1, day, hour, minute, second, millisecond: these values print as
// [05/Mar/2026:14:03:07:042].
log_time_t g_time{2026, 3, 5, 14, 3, 7, 42};
// The clock hook is a plain function without context, so the time it returns sits in a global that
// tests can change.
log_time_t fixed_clock() { return g_time; }

// Every test runs on the fixed clock.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    g_time = log_time_t{2026, 3, 5, 14, 3, 7, 42};
    // set_log_clock returns the clock it replaces, which TearDown puts back.
    previous_ = qzd::set_log_clock(fixed_clock);
  }
  void TearDown() override { qzd::set_log_clock(previous_); }

 private:
  qzd::log_clock_fn previous_ = nullptr;
};

// A pipe whose read end collects what was written to its write end.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  int in() const { return fds[1]; }
  // Can be called once. The write end must be closed first, or read would wait for more data
  // instead of returning 0 at the end. Writer and reader are one thread, so the text written
  // before has to fit in the pipe's buffer.
  std::string drain() {
    ::close(fds[1]);
    // Marks the end as closed so that the destructor does not close a reused number.
    fds[1] = -1;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
};

// Points a standard descriptor at a temporary file for the scope.
struct Redirect {
  int target;
  int saved;
  std::FILE* file;
  explicit Redirect(int fd) : target(fd), saved(::dup(fd)), file(std::tmpfile()) {
    // Text buffered so far belongs to the old target, so it is flushed before the descriptor is
    // switched.
    std::fflush(nullptr);
    ::dup2(fileno(file), target);
  }
  // Call once: it puts the descriptor back, closes the temporary file and returns what was
  // written. Flushing comes first, or text still buffered in stdio would land on the restored
  // target.
  std::string restore() {
    std::fflush(nullptr);
    ::dup2(saved, target);
    ::close(saved);
    std::string text;
    // Writing through the duplicated descriptor moved the shared file position to the end.
    std::rewind(file);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
};

// A folder of its own below the current folder, removed afterwards.
struct LocalFolder {
  std::string name;
  // The process id separates test processes, and the counter separates folders within one.
  LocalFolder() : name("log_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)) {}
  ~LocalFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not do.
    fs::remove_all(name, ignored);
  }
  static inline int counter = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A name_map_t of argument texts that live as long as the test.
struct Arguments {
  qzd::name_map_t map;
  Arguments& add(const char16_t* name, const char16_t* value) {
    map.insert(name, const_cast<char16_t*>(value));
    return *this;
  }
};

// --- Log lines -----------------------------------------------------------------------------

TEST_F(LogTest, LineFormat) {
  struct Row {
    bool error;
    const char16_t* message;
    std::string line;
  };
  // Errors end in ": error" and a newline, other lines in a newline only. Text is written as
  // UTF-8: U+20AC becomes the three bytes E2 82 AC.
  const Row rows[] = {
      {false, u"text", "[05/Mar/2026:14:03:07:042] text\n"},
      {true, u"disk full", "[05/Mar/2026:14:03:07:042] disk full: error\n"},
      {false, u"caf\u00E9 \u20AC", "[05/Mar/2026:14:03:07:042] caf\xC3\xA9 \xE2\x82\xAC\n"},
      {false, u"", "[05/Mar/2026:14:03:07:042] \n"},
  };
  for (const Row& row : rows) {
    Pipe pipe;
    // %ls takes UTF-16 text here, unlike the C library's wchar_t.
    const int written = qzd::log_write(pipe.in(), row.error, u"%ls", row.message);
    EXPECT_EQ(pipe.drain(), row.line);
    // The result counts bytes, not characters: the row with the euro sign gives 27 for the
    // timestamp, 9 for its six characters and 1 for the newline, 37 in total.
    EXPECT_EQ(written, static_cast<int>(row.line.size()));
  }
}

TEST_F(LogTest, FormatsArguments) {
  Pipe pipe;
  qzd::log_write(pipe.in(), false, u"%d rows in '%ls' (%.2e)", 12, u"roads", 1500.0);
  EXPECT_EQ(pipe.drain(), "[05/Mar/2026:14:03:07:042] 12 rows in 'roads' (1.50e+03)\n");
}

TEST_F(LogTest, TimestampFields) {
  struct Row {
    log_time_t time;
    std::u16string text;
  };
  const Row rows[] = {
      {{2026, 3, 5, 14, 3, 7, 42}, u"[05/Mar/2026:14:03:07:042] "},
      {{1999, 12, 31, 0, 0, 0, 0}, u"[31/Dec/1999:00:00:00:000] "},
      {{2001, 1, 9, 23, 59, 59, 999}, u"[09/Jan/2001:23:59:59:999] "},
  };
  for (const Row& row : rows) {
    g_time = row.time;
    EXPECT_EQ(std::u16string(qzd::log_timestamp()), row.text);
  }
  const char16_t* months[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  for (int m = 1; m <= 12; ++m) {
    g_time.month = m;
    // The month stands after the bracket, two day digits and a slash, so at index 4.
    EXPECT_EQ(std::u16string(qzd::log_timestamp()).substr(4, 3), months[m - 1]);
  }
}

TEST_F(LogTest, LongMessagesAreCutAndKeepTheirEnding) {
  const std::u16string message(5000, u'x');
  const std::string timestamp = "[05/Mar/2026:14:03:07:042] ";
  for (const bool error : {false, true}) {
    Pipe pipe;
    qzd::log_write(pipe.in(), error, u"%ls", message.c_str());
    const std::string line = pipe.drain();
    const std::string ending = error ? ": error\n" : "\n";
    // The limit of 4096 bytes covers the whole line, so the message is what gets shortened: 4096 -
    // 27 - 1 = 4068 x's remain in a plain line and 4096 - 27 - 8 = 4061 in an error line.
    EXPECT_EQ(line.size(), 4096u);
    EXPECT_EQ(line.substr(0, timestamp.size()), timestamp);
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
    EXPECT_EQ(line.find_first_not_of('x', timestamp.size()), 4096 - ending.size());
  }
}

TEST_F(LogTest, NegativeDescriptorWritesNothing) {
  EXPECT_EQ(qzd::log_write(-1, true, u"x"), 0);
  qzd::log_fatal_fd(-1, u"nothing, and no error");
}

TEST_F(LogTest, FatalWritesItsLineAndRaisesInsteadOfEndingTheProcess) {
  Pipe pipe;
  try {
    qzd::log_fatal_fd(pipe.in(), u"can't go on: %d", 7);
    FAIL() << "no engine error";
  } catch (const char* message) {
    // The raised text is the formatted message alone, without timestamp or newline.
    EXPECT_STREQ(message, "can't go on: 7");
  }
  EXPECT_EQ(pipe.drain(), "[05/Mar/2026:14:03:07:042] can't go on: 7\n");

  // Without a descriptor argument, log_fatal and log_print write to standard error.
  Redirect err(STDERR_FILENO);
  try {
    qzd::log_fatal(u"Can't declare interface");
    // ADD_FAILURE continues where FAIL would return, so err.restore() below still runs.
    ADD_FAILURE() << "no engine error";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Can't declare interface");
  }
  qzd::log_print(u"plain");
  EXPECT_EQ(err.restore(),
            "[05/Mar/2026:14:03:07:042] Can't declare interface\n"
            "[05/Mar/2026:14:03:07:042] plain\n");
}

TEST_F(LogTest, LocalClockFollowsTheSystemTime) {
  qzd::set_log_clock(nullptr);  // TZ=UTC under ctest
  const time_t before = ::time(nullptr);
  const log_time_t t = qzd::log_local_time();
  struct tm local {};
  localtime_r(&before, &local);
  // tm_year counts from 1900, while log_time_t holds the full year.
  EXPECT_EQ(t.year, local.tm_year + 1900);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
  qzd::set_log_clock(fixed_clock);
}

// --- File logger ---------------------------------------------------------------------------

TEST_F(LogTest, FileLoggerOnStandardOutput) {
  Redirect out(STDOUT_FILENO);
  std::string captured;
  {
    // The inner scope destroys the logger before the descriptor is checked, so the check covers
    // both close() and the destructor.
    log_file_stub_t logger;
    Arguments args;
    args.add(u"name", u"console").add(u"path", u"$stdout$");
    EXPECT_EQ(logger.open(args.map), 0);
    EXPECT_EQ(logger.name(), u"console");
    EXPECT_EQ(logger.descriptor(), STDOUT_FILENO);
    logger.message(u"text");
    logger.error(u"bad %ls", u"thing");
    // print and put_char add neither timestamp nor newline, so their output runs together on one
    // line.
    logger.print(u"%d-%ls|", 5, u"\u00E9");
    logger.put_char(u'!');
    // Closing drops the logger's descriptor but must leave the process's standard output open.
    EXPECT_EQ(logger.close(), 0);
    EXPECT_EQ(logger.descriptor(), -1);
    EXPECT_EQ(logger.message(u"after close"), 0);
  }
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output was closed";
  captured = out.restore();
  EXPECT_EQ(captured,
            "[05/Mar/2026:14:03:07:042] text\n"
            "[05/Mar/2026:14:03:07:042] bad thing: error\n"
            "5-\xC3\xA9|!");
}

TEST_F(LogTest, FileLoggerWithoutAStreamDoesNothing) {
  // The cast gives both list elements one type, which the range loop needs to deduce its list.
  for (const char16_t* path : {u"$null$", static_cast<const char16_t*>(nullptr)}) {
    log_file_stub_t logger;
    Arguments args;
    if (path) args.add(u"path", path);  // and no name: the logger stays unnamed
    EXPECT_EQ(logger.open(args.map), 0);
    EXPECT_TRUE(logger.name().empty());
    EXPECT_EQ(logger.descriptor(), -1);
    EXPECT_EQ(logger.message(u"x"), 0);
    EXPECT_EQ(logger.error(u"x"), 0);
    EXPECT_EQ(logger.print(u"x"), 0);
    EXPECT_EQ(logger.put_char(u'x'), 0);
    EXPECT_EQ(logger.flush(), 0);
    // The fatal operations neither write nor raise without a stream.
    EXPECT_EQ(logger.fatal_error(u"x"), 0);
    EXPECT_EQ(logger.error_abort(u"x"), 0);
    EXPECT_EQ(logger.fatal_message(u"x"), 0);
    EXPECT_EQ(logger.close(), 0);
  }
}

TEST_F(LogTest, FileLoggerCreatesMissingFoldersAndAppends) {
  LocalFolder folder;
  const fs::path before = fs::current_path();
  const std::string relative = folder.name + "/logs/sub/x.log";
  const std::u16string path(relative.begin(), relative.end());
  // Two loggers open the same path in turn; the second must add to the file and not empty it.
  for (const char16_t* message : {u"first", u"second"}) {
    log_file_stub_t logger;
    Arguments args;
    args.add(u"name", u"file").add(u"path", path.c_str());
    EXPECT_EQ(logger.open(args.map), 0);
    EXPECT_GE(logger.descriptor(), 0);
    logger.message(u"%ls", message);
    EXPECT_EQ(logger.close(), 0);
  }
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(read_file(relative),
            "[05/Mar/2026:14:03:07:042] first\n[05/Mar/2026:14:03:07:042] second\n");

  // Backslashes separate folders as well.
  const std::string windows_style = folder.name + "\\win\\y.log";
  const std::u16string wide(windows_style.begin(), windows_style.end());
  log_file_stub_t logger;
  Arguments args;
  args.add(u"name", u"win").add(u"path", wide.c_str());
  EXPECT_EQ(logger.open(args.map), 0);
  logger.message(u"w");
  // Read while the logger is still open, so message() must have passed its bytes on without
  // waiting for flush or close.
  EXPECT_EQ(read_file(folder.name + "/win/y.log"), "[05/Mar/2026:14:03:07:042] w\n");
}

TEST_F(LogTest, FileLoggerFatalOperationsWriteThenRaise) {
  LocalFolder folder;
  const std::string relative = folder.name + "/fatal.log";
  const std::u16string path(relative.begin(), relative.end());
  log_file_stub_t logger;
  Arguments args;
  args.add(u"name", u"f").add(u"path", path.c_str());
  ASSERT_EQ(logger.open(args.map), 0);
  struct Row {
    int (log_file_stub_t::*operation)(const char16_t*, ...);
    const char* ending;
  };
  // fatal_error and error_abort mark the line as an error, fatal_message does not; the raised text
  // is the same for the three.
  const Row rows[] = {
      {&log_file_stub_t::fatal_error, ": error\n"},
      {&log_file_stub_t::error_abort, ": error\n"},
      {&log_file_stub_t::fatal_message, "\n"},
  };
  std::string expected;
  for (const Row& row : rows) {
    try {
      (logger.*row.operation)(u"stop %d", 3);
      ADD_FAILURE() << "no engine error";
    } catch (const char* message) {
      EXPECT_STREQ(message, "stop 3");
    }
    // One logger serves the three rows, so the lines add up in one file and the logger has to stay
    // usable after it raised.
    expected += std::string("[05/Mar/2026:14:03:07:042] stop 3") + row.ending;
  }
  EXPECT_EQ(read_file(relative), expected);
}

TEST_F(LogTest, AFileThatCannotBeOpenedRaisesTheEngineError) {
  LocalFolder folder;
  fs::create_directory(folder.name);
  std::ofstream(folder.name + "/plain").put('x');
  const std::string relative = folder.name + "/plain/x.log";  // a folder that is a file
  const std::u16string path(relative.begin(), relative.end());
  log_file_stub_t logger;
  Arguments args;
  args.add(u"name", u"broken").add(u"path", path.c_str());
  // open also reports its failure on standard error; the redirect lets the test check that text.
  Redirect err(STDERR_FILENO);
  try {
    logger.open(args.map);
    ADD_FAILURE() << "no engine error";
  } catch (const char* message) {
    EXPECT_EQ(std::string(message),
              "ERROR: can't open log file '" + relative + "' for file logger 'broken'");
  }
  const std::string written = err.restore();
  EXPECT_NE(written.find("ERROR: can't open log file"), std::string::npos);
  // A failed open leaves the logger without a stream.
  EXPECT_EQ(logger.descriptor(), -1);
}

// --- Start-up ------------------------------------------------------------------------------

TEST_F(LogTest, StartupMakesTheDefaultLoggerThatDiscardsEverything) {
  // The registry must be started before log_startup and shut down after log_shutdown.
  ASSERT_EQ(qzd::itf_registry_startup(), 0);
  qzd::log_startup();
  qzd::itf_log_stub_t* logger = qzd::log_find(u"LOG-dflt");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->name(), u"LOG-dflt");
  EXPECT_EQ(logger->descriptor(), -1);
  EXPECT_EQ(logger->message(u"nothing"), 0);
  EXPECT_FALSE(fs::exists("log/dflt.log"));
  EXPECT_EQ(qzd::log_find(u"other"), nullptr);

  EXPECT_EQ(qzd::log_started_names(), std::vector<std::u16string>{u"LOG-dflt"});
  // The built-in class and the default logger made from it.
  EXPECT_EQ(qzd::itf_implementation_count(u"LOG"), 2);

  qzd::log_shutdown();
  EXPECT_EQ(qzd::log_find(u"LOG-dflt"), nullptr);
  // Declaring LOG works only if log_shutdown removed it; the next line takes this probe back.
  EXPECT_EQ(qzd::itf_declare(u"LOG", 8), 0) << "LOG was left declared";
  EXPECT_EQ(qzd::itf_undeclare(u"LOG"), 0);
  qzd::itf_registry_shutdown();
}

TEST_F(LogTest, StartupWithoutTheRegistryFails) {
  Redirect err(STDERR_FILENO);
  // The error is a plain C string; EXPECT_THROW catches it and goes on, so the redirect is undone.
  EXPECT_THROW(qzd::log_startup(), const char*);
  err.restore();
}

}  // namespace
