// Canvases that draw straight into a window's back store (`platform::WindowSystem::
// back_store`), as skinned windows and the map window draw their pictures. The window layer
// replaces a store when the window is resized (copying the old picture into the new one where
// both reach), so such a canvas is made again whenever the store it was made over changed.
// `StoreCanvasSource` remembers that store and makes the canvases.
#pragma once

#include <cstdint>
#include <memory>

#include "core/canvas.h"

namespace platform {
class MemorySurface;
}

namespace Pexlor::UI {

class StoreCanvasSource {
 public:
  // Whether the last canvas made still draws into `store` (same address, pixels and size).
  bool Matches(const platform::MemorySurface& store) const;
  // A new canvas over `store` (32-bit, of some area), whose part beyond what the previous
  // store covered is cleared to `fresh`; `store` is remembered.
  std::unique_ptr<Canvas> Make(platform::MemorySurface& store, Colour fresh);
  // No store any more: the next canvas is cleared whole.
  void Forget();
  bool HasStore() const { return store_ != nullptr; }

 private:
  // The store as it was when the last canvas was made (never read through; compared only).
  const void* store_ = nullptr;
  const uint8_t* bits_ = nullptr;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace Pexlor::UI
