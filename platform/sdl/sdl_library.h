// SDL2, opened at run time rather than linked.
//
// SDL2 brings some forty-five shared libraries of its own (sound servers and codecs, X11,
// Wayland, D-Bus, systemd, gcrypt); linked, the dynamic loader maps and relocates all of
// them before the program's first line runs, and every millisecond of that delays the map
// document's preload, which starts there. Opened here, on the window system's first use,
// they load while the preload already runs. Programs and tests that call SDL themselves may
// still link it: opening the library again gives the instance already loaded, so both go
// through the same SDL.
#pragma once

#include <SDL.h>

namespace platform {

// The file SDL2 is opened by: its shared object's own name, as the run-time package installs it.
inline constexpr const char kSdlLibraryFile[] = "libSDL2-2.0.so.0";

// Every SDL function the window system calls, by name (X(name) per function).
#define TRELMOSS_SDL_FUNCTIONS(X)       \
  X(SDL_CaptureMouse)                   \
  X(SDL_ConvertPixels)                  \
  X(SDL_CreateColorCursor)              \
  X(SDL_CreateRGBSurfaceWithFormatFrom) \
  X(SDL_CreateSystemCursor)             \
  X(SDL_CreateWindow)                   \
  X(SDL_Delay)                          \
  X(SDL_DestroyWindow)                  \
  X(SDL_FreeCursor)                     \
  X(SDL_FreeSurface)                    \
  X(SDL_GetDisplayBounds)               \
  X(SDL_GetDisplayDPI)                  \
  X(SDL_GetDisplayUsableBounds)         \
  X(SDL_GetError)                       \
  X(SDL_GetModState)                    \
  X(SDL_GetMouseState)                  \
  X(SDL_GetNumVideoDisplays)            \
  X(SDL_GetWindowFlags)                 \
  X(SDL_GetWindowID)                    \
  X(SDL_GetWindowSize)                  \
  X(SDL_GetWindowSurface)               \
  X(SDL_HideWindow)                     \
  X(SDL_InitSubSystem)                  \
  X(SDL_LockSurface)                    \
  X(SDL_MaximizeWindow)                 \
  X(SDL_MinimizeWindow)                 \
  X(SDL_PollEvent)                      \
  X(SDL_PushEvent)                      \
  X(SDL_QuitSubSystem)                  \
  X(SDL_RaiseWindow)                    \
  X(SDL_RegisterEvents)                 \
  X(SDL_RestoreWindow)                  \
  X(SDL_SetCursor)                      \
  X(SDL_SetHint)                        \
  X(SDL_SetWindowHitTest)               \
  X(SDL_SetWindowMinimumSize)           \
  X(SDL_SetWindowOpacity)               \
  X(SDL_SetWindowPosition)              \
  X(SDL_SetWindowSize)                  \
  X(SDL_SetWindowTitle)                 \
  X(SDL_ShowWindow)                     \
  X(SDL_UnlockSurface)                  \
  X(SDL_UpdateWindowSurfaceRects)       \
  X(SDL_WaitEventTimeout)

// SDL's functions under their own names, typed from SDL's own declarations.
struct SdlLibrary {
#define TRELMOSS_SDL_SLOT(name) decltype(&::name) name = nullptr;
  TRELMOSS_SDL_FUNCTIONS(TRELMOSS_SDL_SLOT)
#undef TRELMOSS_SDL_SLOT
};

// The process's SDL: the first call opens kSdlLibraryFile (a caller meanwhile waits for it),
// later ones return the same table. Throws std::runtime_error ("SDL2 could not be loaded: "
// and the loader's reason) when the library cannot be opened or lacks one of the functions;
// the next call then tries again.
const SdlLibrary& sdl_library();

// Opens `file` and binds every function of the table from it, for good (the library stays
// loaded for the life of the process); throws as sdl_library does. A file that cannot serve
// is closed again.
SdlLibrary open_sdl_library(const char* file);

}  // namespace platform
