// Reference pictures for window tests: a 32-bit surface (a window's back store) compared
// with a committed PNG, with a small tolerance for rounding in anti-aliased edges and
// glyphs. With UPDATE_GOLDENS=1 in the environment the reference is (re)written from the
// surface instead. When a comparison fails, the picture the test made and a difference
// picture are written to the temporary folder ($TMPDIR, else /tmp) as
// `<name>.<pid>.actual.png` and `<name>.<pid>.diff.png`, and the message names them; with
// KEEP_PICTURES=1 the actual picture is written there on success too, for a person to look at.
#pragma once

#include <string>

#include "draw/surface_png.h"  // write_surface_png: the surface's colour as an RGB PNG
#include "platform/surface.h"

struct GoldenResult {
  bool ok = false;
  std::string message;  // why it failed, or what was written
  int off_pixels = 0;   // pixels beyond the channel tolerance
  int worst = 0;        // the largest channel difference seen
};

// Compares `surface` with the PNG at `reference_path`: at most `max_off_pixels` pixels may
// differ by more than `channel_tolerance` levels in a channel; sizes must agree. When it
// fails, a difference picture is written beside the actual one: the reference in grey,
// every pixel beyond the tolerance in red.
GoldenResult check_golden(const platform::MemorySurface& surface, const std::string& reference_path,
                          int channel_tolerance = 4, int max_off_pixels = 8);

// The window pictures' rule: at most 2 levels per channel on at most 0.1 % of the pixels.
GoldenResult check_window_golden(const platform::MemorySurface& surface, const std::string& reference_path);
