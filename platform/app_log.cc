/*
 * Passes each diagnostic line to the installed sink or to standard error; one mutex covers the
 * sink and its use.
 */
#include "platform/app_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::mutex& app_log_lock() {
  static std::mutex lock;
  return lock;
}

LogSink& app_log_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void log_line(std::string_view text) {
  std::lock_guard<std::mutex> hold(app_log_lock());
  if (app_log_sink()) {
    // The lock is held here, so a sink must not log or replace the sink itself.
    app_log_sink()(text);
    return;
  }
  const std::string line = "trelmoss: " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

void set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> hold(app_log_lock());
  app_log_sink() = std::move(sink);
}

}  // namespace platform
