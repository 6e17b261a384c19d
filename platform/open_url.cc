#include "platform/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/app_log.h"
#include "platform/text_convert.h"

extern char** environ;

namespace platform {

namespace {

std::mutex& launcher_lock() {
  static std::mutex lock;
  return lock;
}

UrlLauncher& launcher_slot() {
  static UrlLauncher launcher;
  return launcher;
}

// Starts the program with posix_spawnp and reaps it on a thread of its own, so that a
// launcher that waits for the browser never holds up the caller.
bool spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    log_line("cannot start " + argv[0] + ": " + std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool starts_with_scheme(std::u16string_view url, std::u16string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// The URL as a log can show it: control characters become '?'.
std::string printable(std::u16string_view url) {
  std::u16string shown(url.substr(0, 200));
  for (char16_t& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  return utf16_to_utf8(shown);
}

}  // namespace

bool url_may_open(std::u16string_view url) {
  for (const char16_t c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return starts_with_scheme(url, u"http:") || starts_with_scheme(url, u"https:") ||
         starts_with_scheme(url, u"mailto:");
}

bool open_url(std::u16string_view url) {
  if (!url_may_open(url)) {
    log_line("link not opened (only http, https and mailto links open): " + printable(url));
    return false;
  }
  // A mail link opens without its query part: the headers and parameters it may carry
  // ("attach=", "body=", further recipients) come from map data, not from the user.
  if (starts_with_scheme(url, u"mailto:")) url = url.substr(0, url.find(u'?'));
  const std::vector<std::string> argv{"xdg-open", utf16_to_utf8(url)};
  UrlLauncher launcher;
  {
    std::lock_guard<std::mutex> hold(launcher_lock());
    launcher = launcher_slot();
  }
  const bool started = launcher ? launcher(argv) : spawn_program(argv);
  if (!started) log_line("link not opened (no program to open it): " + printable(url));
  return started;
}

void set_url_launcher(UrlLauncher launcher) {
  std::lock_guard<std::mutex> hold(launcher_lock());
  launcher_slot() = std::move(launcher);
}

}  // namespace platform
