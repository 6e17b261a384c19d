// Presenting a 1920 x 1080 back store through the window layer's SDL back end (invalidate,
// paint, present), beside a bare SDL loop that copies the same picture into the window
// surface and calls SDL_UpdateWindowSurface; both under SDL's offscreen video driver, so
// that the figures need no display and measure the copying, not a compositor.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdl/sdl_window_system.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void fill_picture(uint8_t* pixels, size_t stride) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = pixels + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 0xFF;
    }
}

// The handler has its picture ready: painting leaves the back store as it is.
struct ReadyPicture : platform::WindowHandler {
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    return e.kind == platform::EventKind::kPaint;
  }
};

void BM_WindowLayerPresent(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  platform::SdlWindowSystem system;
  ReadyPicture handler;
  platform::WindowOptions options;
  options.rect = {0, 0, kWidth, kHeight};
  const platform::WindowId window = system.create_window(options, &handler);
  system.show(window, true);
  system.pump_events(0);
  platform::MemorySurface& store = *system.back_store(window);
  fill_picture(store.bits(), store.stride());
  for (auto _ : state) {
    system.invalidate(window);
    system.update(window);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_WindowLayerPresent)->Unit(benchmark::kMicrosecond);

void BM_BareSdlPresent(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bare", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  if (!surface) {
    state.SkipWithError(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  const size_t stride = static_cast<size_t>(kWidth) * 4;
  std::vector<uint8_t> picture(stride * kHeight);
  fill_picture(picture.data(), stride);
  for (auto _ : state) {
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(pixels + static_cast<size_t>(y) * surface->pitch, picture.data() + y * stride, stride);
    SDL_UpdateWindowSurface(window);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_BareSdlPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
