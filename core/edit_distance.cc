#include "core/edit_distance.h"

#include <algorithm>

namespace sunvex {

namespace {
constexpr int kMaxUnits = 40;
}

int edit_distance(const char16_t* a, const char16_t* b, int len_a, int len_b) {
  len_a = std::clamp(len_a, 0, kMaxUnits);
  len_b = std::clamp(len_b, 0, kMaxUnits);
  // One row of the distance matrix at a time.
  int row[kMaxUnits + 1];
  for (int j = 0; j <= len_b; ++j) row[j] = j;
  for (int i = 1; i <= len_a; ++i) {
    int diagonal = row[0];
    row[0] = i;
    for (int j = 1; j <= len_b; ++j) {
      const int above = row[j];
      const int substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[len_b];
}

int similarity_percent(const char16_t* a, const char16_t* b, int len_a, int len_b) {
  const int longer = std::max(len_a, len_b);
  if (longer <= 0) return 100;
  return 100 - 100 * edit_distance(a, b, len_a, len_b) / longer;
}

}  // namespace sunvex
