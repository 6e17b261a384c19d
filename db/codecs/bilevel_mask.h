// Bilevel mask code: a w x h transparency mask (one byte per pixel, 0 or 255) as a
// two-dimensional change code. (doc/file-format.md, section 13, "Bilevel mask code".)
//
// Change map: pixel (x, y) is a change when it differs from pixel (x - 1, y), or for
// x = 0, y >= 1 from pixel (0, y - 1); (0, 0) never is. Each row starts with the first
// pixel of the row above (row 0: the header's value) and flips at every change.
// Links: for rows y = 0 .. r - 1 (r = the last row that, with the row above it, has
// changes), the i-th change of row y links to the i-th change of row y + 1 when there is
// one (displacement dx = x(y + 1) - x(y); the change in row y + 1 is predicted), else it
// terminates. n = changes of rows 0 .. r - 1.
//
// Code (bits least significant first, fields bit 0 first; vluint7 = 8-bit groups, low
// first, bit 7 set while more follow):
//   header   8      23 all 255, 15 all 0; else 27 (first pixel 0) or 59 (first pixel 255).
//                   Readers test bit 2 (solid), bit 3 (solid 0), bit 4 (solid 255; with
//                   bits 3 and 4 clear an 8-bit fill value follows), bit 5 (first pixel)
//   n        vluint7
//   positions of the unpredicted changes over the w*h pixels (position list)
//   n > 0:   flags of the n changes in raster order: 1 = all link; 0 1 = all terminate;
//            0 0 b + position list over n entries of the changes whose flag is b
//   links:   displacement code, then one value per linking change in raster order
// Position list over m entries: vluint7 count, mode bit; mode 1: count positions of
// bit-length(m - 1) bits each; mode 0 (read only): one bit, a displacement code and count
// gaps (position = previous + gap + 1, from -1).
// Displacement code: v -> u = v (v >= 0) or -v - 1, symbol 2 * bitlen(u) + (v < 0), then the
// bits of u below its top bit. Tree: vluint7 S, vluint7 f; S = 1: the symbol in f bits
// (empty code); S >= 2: S - 1 internal nodes breadth first, each for branch 0 then 1:
// 1 and a symbol in f bits for a leaf, 0 for an internal node.
//
// Errors: a mask byte other than 0 and 255 raises "only BlackWhite mode is availibale"; a
// code that lists positions outside the mask, a link that leaves the next row or lands on
// a change, fewer changes than n, or a malformed tree raises "bilevel mask: corrupt code";
// a code shorter than its fields "bit stream: read past end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qzd {

struct raster_handle_t;

// The code of a w x h mask.
std::vector<uint8_t> bilevel_mask_encode(std::span<const uint8_t> mask, int w, int h);

// Codes the handle's raw mask (w0 x w1 pixels) in place when its code is shorter than the
// raw bytes: mask size = code length, raw mask size = 0, and true. An empty mask, or one
// whose code would not be shorter, stays raw (false).
bool bilevel_mask_coder(raster_handle_t& handle);

// Rebuilds a w x h mask from its code into out (resized to w * h). Returns true.
bool bilevel_mask_decode(std::vector<uint8_t>& out, std::span<const uint8_t> code, int w, int h);

}  // namespace qzd
