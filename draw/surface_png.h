// A debugging aid: writes what a canvas or a window's back store holds to a PNG file a person
// can open, top row first.
#pragma once

#include <string>

#include "core/canvas.h"

namespace platform {
class MemorySurface;
}

// The canvas with the surface's alpha (opaque for surfaces without one), canvas row 0 at the
// top. False when the canvas has no surface or the file cannot be written.
bool write_canvas_png(Canvas& canvas, const std::string& path);

// A 32-bit back store (blue, green, red, unused) as an opaque picture, display row 0 at the
// top. False when the store is empty or the file cannot be written.
bool write_surface_png(const platform::MemorySurface& store, const std::string& path);
