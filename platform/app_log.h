// The program's diagnostic log: one line per fact the user is not shown (a settings file that
// could not be written, a map without a usable "MapGUID"). Lines go to the standard error
// stream as "trelmoss: TEXT", unless a test installs a sink of its own. Never give it a
// secret. Any thread may call it.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

using LogSink = std::function<void(std::string_view line)>;

void log_line(std::string_view text);
// Sends every later line to `sink` (tests); an empty sink returns to the standard error.
void set_log_sink(LogSink sink);

}  // namespace platform
