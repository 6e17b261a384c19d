// Opening a link in the desktop's browser or mail program. Links come from map data (the
// about page's web and e-mail addresses, values on feature cards), so only three kinds are
// opened: "http:", "https:" and "mailto:" URLs (the scheme in any case). Anything else, such
// as a "file:" URL, a drive or network path, a relative path or a script URL, is refused
// and logged; so is a URL holding a control character. A "mailto:" URL opens without its
// query part (from "?" on: no headers, bodies or attachments). An accepted URL is handed to
// `xdg-open` as its one argument, started without a shell, so blanks, semicolons and
// quotes in it stay part of the URL. Where `xdg-open` is missing the link is logged and
// nothing else happens.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Starts a program: `argv[0]` is the program (looked up in PATH), the rest its arguments.
// True when it started.
using UrlLauncher = std::function<bool(const std::vector<std::string>& argv)>;

// True for an http, https or mailto URL without control characters.
bool url_may_open(std::u16string_view url);

// Opens `url` as above; true when the launcher started. The check comes first: a refused
// URL never reaches the launcher.
bool open_url(std::u16string_view url);

// Replaces the launcher (tests record the argument vectors); an empty one restores
// `xdg-open` through posix_spawn.
void set_url_launcher(UrlLauncher launcher);

}  // namespace platform
