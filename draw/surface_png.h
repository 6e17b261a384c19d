// A debugging aid: writes what a canvas holds to a PNG file a person can open, canvas row 0
// at the top, with the surface's alpha (opaque for surfaces without one).
#pragma once

#include <string>

#include "core/canvas.h"

// False when the canvas has no surface or the file cannot be written.
bool write_canvas_png(Canvas& canvas, const std::string& path);
