/*
 * Ranks the features found at a point or by a search. A pair of hits is compared either by the
 * tie-break chain alone or first by a closeness class derived from the tolerances, and both public
 * sorts hand their comparison to one merge sort that moves hits between two vectors.
 */
#include "map/identify_hit.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "core/point_rect.h"

bool hit_before(const IdentifyHit& x, const IdentifyHit& y) {
  if (x.layer_order != y.layer_order) return x.layer_order > y.layer_order;
  if (!near_equal_1e5(x.distance, y.distance)) return x.distance > y.distance;
  if (const int c = x.label.compare(y.label); c != 0) return c < 0;
  if (const int c = x.layer_name.compare(y.layer_name); c != 0) return c < 0;
  if (x.layer_rank != y.layer_rank) return x.layer_rank < y.layer_rank;
  return x.feature_id < y.feature_id;
}

int32_t identify_hit_class(std::span<const double> tolerances, double distance) {
  // Tested first, so an exact hit outranks every tolerance class even when the tolerance list is
  // empty.
  if (distance == 0) return INT_MAX;
  const size_t n = tolerances.size();
  for (size_t i = 0; i < n; ++i) {
    // The test is strict: with tolerances 2 and 5, distance 1 gives class 2, distance 3 gives 1
    // and distance 5 gives -1.
    if (distance < tolerances[i]) return static_cast<int32_t>(n - i);
  }
  return -1;
}

bool identify_hit_before(std::span<const double> tolerances, const IdentifyHit& x, const IdentifyHit& y) {
  const int32_t cx = identify_hit_class(tolerances, x.distance);
  const int32_t cy = identify_hit_class(tolerances, y.distance);
  if (cx != cy) return cx > cy;
  return hit_before(x, y);
}

namespace {

// Bottom-up merge sort: runs of width 1, 2, 4, ... merged between the hits and one buffer.
// Every index stays inside its run whatever `before` answers.
template <class Before>
void merge_sort(std::vector<IdentifyHit>& hits, Before before) {
  const size_t n = hits.size();
  if (n < 2) return;
  std::vector<IdentifyHit> buffer(n);
  std::vector<IdentifyHit>* from = &hits;
  std::vector<IdentifyHit>* to = &buffer;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n lets the last runs be short or empty: with n = 5 and width 2, lo = 4 gives
      // mid = hi = 5, and the lone hit is just moved across.
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      // The right run's hit goes first only when it comes strictly before: equal hits keep
      // their input order.
      while (a < mid && b < hi) (*to)[out++] = std::move(before((*from)[b], (*from)[a]) ? (*from)[b++] : (*from)[a++]);
      while (a < mid) (*to)[out++] = std::move((*from)[a++]);
      while (b < hi) (*to)[out++] = std::move((*from)[b++]);
    }
    std::swap(from, to);
  }
  // After an odd number of passes the sorted hits lie in the buffer and must be moved back.
  if (from != &hits) hits = std::move(*from);
}

}  // namespace

void sort_hits(std::vector<IdentifyHit>& hits) { merge_sort(hits, hit_before); }

void sort_identify_hits(std::vector<IdentifyHit>& hits, std::span<const double> tolerances) {
  merge_sort(hits, [tolerances](const IdentifyHit& x, const IdentifyHit& y) {
    return identify_hit_before(tolerances, x, y);
  });
}
