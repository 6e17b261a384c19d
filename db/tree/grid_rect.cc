#include "db/tree/grid_rect.h"

namespace qzd {

namespace {

// Spreads the four bits of a nibble to bits 3, 7, 11 and 15 of a 16-bit group.
constexpr uint32_t kSpread[16] = {0,     8,     128,   136,   2048,  2056,  2176,  2184,
                                  32768, 32776, 32896, 32904, 34816, 34824, 34944, 34952};

}  // namespace

void grid_rect_t::set(uint32_t left, uint32_t right, uint32_t bottom, uint32_t top) {
  x0 = left;
  x1 = right;
  y0 = bottom;
  y1 = top;
  width = static_cast<int32_t>(x1 - x0);
  height = static_cast<int32_t>(y1 - y0);
  make_key();
}

void grid_rect_t::make_key() {
  const uint32_t a = x0, b = ~x1, c = y0, d = ~y1;
  // Each 32-bit key word takes one group of 8 index bits: nibble n of the indexes lands in
  // the 16-bit group n of the key.
  for (int word = 0; word < 4; ++word) {
    uint32_t w = 0;
    for (int half = 0; half < 2; ++half) {
      const int shift = 8 * word + 4 * half;
      const uint32_t group = kSpread[(a >> shift) & 15] | (kSpread[(b >> shift) & 15] >> 1) |
                             (kSpread[(c >> shift) & 15] >> 2) | (kSpread[(d >> shift) & 15] >> 3);
      w |= group << (16 * half);
    }
    key[word] = w;
  }
}

int compare_grid_keys(const grid_rect_t& a, const grid_rect_t& b) {
  for (int word = 3; word >= 0; --word) {
    if (a.key[word] != b.key[word]) return a.key[word] < b.key[word] ? -1 : 1;
  }
  return 0;
}

}  // namespace qzd
