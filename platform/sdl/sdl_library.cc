#include "platform/sdl/sdl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace platform {

namespace {

[[noreturn]] void fail(const std::string& reason) {
  throw std::runtime_error("SDL2 could not be loaded: " + reason);
}

// Binds `slot` to the function `name` of `handle`; the loader's reason when it is missing,
// else an empty text.
template <class F>
std::string bind(void* handle, const char* name, F& slot) {
  dlerror();  // forgets an earlier error, so that the one read below is this look-up's
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (slot != nullptr) return {};
  const char* reason = dlerror();
  return reason != nullptr ? reason : std::string(name) + " is null";
}

}  // namespace

SdlLibrary open_sdl_library(const char* file) {
  // Bound now, all of it: a library that lacks a function (or one of its own dependencies)
  // fails here, with the loader's message, rather than at the first call.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    fail(reason != nullptr ? reason : std::string(file) + ": cannot be opened");
  }
  SdlLibrary table;
  std::string missing;
#define TRELMOSS_SDL_BIND(name) \
  if (missing.empty()) missing = bind(handle, #name, table.name);
  TRELMOSS_SDL_FUNCTIONS(TRELMOSS_SDL_BIND)
#undef TRELMOSS_SDL_BIND
  if (!missing.empty()) {
    dlclose(handle);
    fail(missing);
  }
  // Kept open for the life of the process: windows, cursors and SDL's own threads live on
  // it until the end.
  return table;
}

const SdlLibrary& sdl_library() {
  static const SdlLibrary library = open_sdl_library(kSdlLibraryFile);  // a second caller waits for the first
  return library;
}

}  // namespace platform
