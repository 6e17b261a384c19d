// test-label: ui threads
// SDL2 opened at run time. This program does not link SDL2, so it sees the library arrive
// only when the back end opens it: not when the program loads, then once for every caller,
// with every function bound; a file that cannot serve is refused with the loader's reason.
#include "platform/sdl/sdl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether SDL2 is in the process, without loading it.
bool sdl_loaded() {
  void* handle = dlopen(platform::kSdlLibraryFile, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Everything that loads SDL2 in this program is in this one test, so that it begins with
// SDL2 absent whatever order the tests run in.
TEST(SdlLibraryTest, OpensOnceOnFirstUseWithEveryFunctionBound) {
  // Neither the program nor the back end's library brought SDL2 when they were loaded.
  ASSERT_FALSE(sdl_loaded());

  // Several threads ask at once: one opens the library, the others wait for it; all get
  // the same table.
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<const platform::SdlLibrary*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &platform::sdl_library();
    });
  for (std::thread& t : threads) t.join();
  for (const platform::SdlLibrary* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_EQ(&platform::sdl_library(), seen[0]);
  EXPECT_TRUE(sdl_loaded());

  const platform::SdlLibrary& sdl = *seen[0];
  size_t entries = 0;
#define TRELMOSS_CHECK_ENTRY(name) \
  ++entries;                       \
  EXPECT_NE(sdl.name, nullptr) << #name;
  TRELMOSS_SDL_FUNCTIONS(TRELMOSS_CHECK_ENTRY)
#undef TRELMOSS_CHECK_ENTRY
  // Every slot of the table is one of the listed functions.
  EXPECT_EQ(sizeof(platform::SdlLibrary), entries * sizeof(void*));

  // The functions are SDL's own and share its state: a call on no window fails and leaves
  // its reason where SDL_GetError reads it.
  EXPECT_EQ(sdl.SDL_GetWindowFlags(nullptr), 0u);
  EXPECT_STRNE(sdl.SDL_GetError(), "");
}

TEST(SdlLibraryTest, AFileThatCannotServeIsRefusedWithTheLoadersReason) {
  const struct {
    const char* file;
    const char* reason;  // part of the loader's message
  } cases[] = {
      {"libtrelmoss-absent-sdl.so.0", "libtrelmoss-absent-sdl.so.0"},
      // A library that is there but holds none of SDL's functions.
      {"libm.so.6", "undefined symbol: SDL_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      (void)platform::open_sdl_library(c.file);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("SDL2 could not be loaded: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
