#include "core/edit_distance.h"

#include <algorithm>
#include <cstdint>

namespace sunvex {

namespace {
constexpr int kMaxUnits = 40;
constexpr size_t kWordUnits = 64;
}

int short_edit_distance(std::u16string_view a, std::u16string_view b) {
  // The pattern is the shorter text: one bit per unit.
  if (a.size() > b.size()) std::swap(a, b);
  const size_t m = a.size();
  if (m > kWordUnits) return -1;
  if (m == 0) return static_cast<int>(b.size());
  // Where each unit stands in the pattern: a table for units below 128, a walk over the
  // pattern for the others.
  uint64_t ascii[128] = {};
  bool wide = false;
  for (size_t i = 0; i < m; ++i) {
    if (a[i] < 128) ascii[a[i]] |= uint64_t{1} << i;
    else wide = true;
  }
  const auto positions = [&](char16_t c) {
    if (c < 128) return ascii[c];
    uint64_t eq = 0;
    if (wide)
      for (size_t i = 0; i < m; ++i)
        if (a[i] == c) eq |= uint64_t{1} << i;
    return eq;
  };
  // The column of the distance matrix as bits of its vertical steps (+1 in `pv`, -1 in
  // `mv`), moved on one unit of `b` at a time; `distance` follows its last row.
  const uint64_t last = uint64_t{1} << (m - 1);
  uint64_t pv = ~uint64_t{0};
  uint64_t mv = 0;
  int distance = static_cast<int>(m);
  for (const char16_t c : b) {
    const uint64_t eq = positions(c);
    const uint64_t xv = eq | mv;
    const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    uint64_t ph = mv | ~(xh | pv);
    uint64_t mh = pv & xh;
    if (ph & last) ++distance;
    else if (mh & last) --distance;
    // The first row grows by one each unit (the distance to an empty pattern).
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return distance;
}

int edit_distance(const char16_t* a, const char16_t* b, int len_a, int len_b) {
  len_a = std::clamp(len_a, 0, kMaxUnits);
  len_b = std::clamp(len_b, 0, kMaxUnits);
  return short_edit_distance(std::u16string_view(a, static_cast<size_t>(len_a)),
                             std::u16string_view(b, static_cast<size_t>(len_b)));
}

int similarity_percent(const char16_t* a, const char16_t* b, int len_a, int len_b) {
  const int longer = std::max(len_a, len_b);
  if (longer <= 0) return 100;
  return 100 - 100 * edit_distance(a, b, len_a, len_b) / longer;
}

}  // namespace sunvex
