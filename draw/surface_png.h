// Writes what a canvas or a window's back store holds to a PNG file a person can open, top
// row first: the tools' pictures and a debugging aid. The file is an output file
// (platform/output_file.h): written whole through a new file beside it, or as it is when
// it is a device or a pipe; a failed write keeps what was at the path.
#pragma once

#include <string>

#include "core/canvas.h"

namespace platform {
class MemorySurface;
}

// The canvas with the surface's alpha (opaque for surfaces without one), canvas row 0 at the
// top. False when the canvas has no surface or the file cannot be written, with the reason
// in `reason` (the file system's, such as "No space left on device") when one is given.
bool write_canvas_png(Canvas& canvas, const std::string& path, std::string* reason = nullptr);

// A 32-bit back store (blue, green, red, unused) as an opaque picture, display row 0 at the
// top. False when the store is empty or the file cannot be written (the reason as above).
bool write_surface_png(const platform::MemorySurface& store, const std::string& path, std::string* reason = nullptr);
