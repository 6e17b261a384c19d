// Floating-point column coders and the regular grids under a page's values.
//
// A grid is an origin O and a step S. A value v has the grid index
// k = floor((v - O) / S + 0.5) (a 64-bit integer) and the grid value g = k * S + O, both
// evaluated in double precision without contraction, so every reader computes the same g.
// Pages on a grid store k per value and a correction that turns g back into v:
//
//   exact correction (NumlenDblCompressor)   c = bits(v) - bits(g) modulo 2^64
//   significand correction (stdDblCompressor) c = 0 restores g; otherwise
//       M = 53-bit significand of g (implicit one included) + c, renormalised into
//       [2^52, 2^53) by shifting and moving the exponent; the value has g's sign, the
//       moved exponent and the low 52 bits of M.
//
// Restoring a significand correction that would leave no significand, or an exponent
// outside the 11-bit field, raises "double: corrupt correction".
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzd {

struct gridData {
  double origin = 0;
  double step = 0;

  // k of v; false when it is not a finite 64-bit index.
  bool index_of(double v, int64_t* k) const;
  double value_at(int64_t k) const { return static_cast<double>(k) * step + origin; }

  // bits(g) + c.
  static double exact_restore(double g, int64_t correction);
  static int64_t exact_correction(double v, double g);
  // The significand rule above.
  static double restore(double g, int64_t correction);
  // A grid index and significand correction that restore v exactly, trying k and its two
  // neighbours; false when none does (the page is then stored plainly). Only finite
  // normal values or values equal to their grid value qualify.
  bool snap(double v, int64_t* k, int64_t* correction) const;
};

// Finds a grid under the values (sorted in place); false when there is none. The origin
// is the smallest value. `tolerance` is the smallest step considered.
bool find_grid(double* values, size_t n, double tolerance, double* origin, double* step);

// Small integers p, q with a : b close to p : q, for positive a <= b whose exponents differ
// by at most 7; false otherwise.
bool ratio_convergent(double a, double b, int64_t* p, int64_t* q);

}  // namespace qzd
