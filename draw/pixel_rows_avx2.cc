// The AVX2 form of the row blend: the same arithmetic as `blend4_over_opaque` and
// `blend_row32_sse2`, eight pixels at a time; compiled for AVX2 in this function only and
// called only where the processor has it.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "draw/mask_blend.h"
#include "draw/pixel_writers.h"

namespace pixel_formula {

namespace {

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

std::atomic<bool>& avx2_wanted() {
  static std::atomic<bool> wanted{processor_has_avx2()};
  return wanted;
}

}  // namespace

bool use_avx2() { return avx2_wanted().load(std::memory_order_relaxed); }

void set_use_avx2(bool use) { avx2_wanted().store(use && processor_has_avx2(), std::memory_order_relaxed); }

namespace {

// `blend4_over_opaque` for eight pixels.
__attribute__((target("avx2"))) void blend8_over_opaque(uint8_t* d, __m256i v) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i e = _mm256_srli_epi32(v, 24);
  const __m256i rest = _mm256_sub_epi32(_mm256_set1_epi32(256), e);
  // The multipliers fit 32 bits: the low halves of the table's 64-bit entries.
  const __m256i m = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kOpaqueDivisors.m), e, 8);
  const __m256i m_odd = _mm256_srli_epi64(m, 32);
  __m256i out = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (int shift = 0; shift < 24; shift += 8) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i src_c = _mm256_and_si256(_mm256_srl_epi32(v, count), byte);
    const __m256i dst_c = _mm256_and_si256(_mm256_srl_epi32(dst, count), byte);
    const __m256i from_src = _mm256_slli_epi32(_mm256_mullo_epi16(src_c, e), 8);
    const __m256i from_dst = _mm256_mullo_epi16(dst_c, rest);
    const __m256i numerator = _mm256_add_epi32(from_src, _mm256_sub_epi32(_mm256_slli_epi32(from_dst, 8), from_dst));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(numerator, m), 42);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(numerator, 32), m_odd), 42);
    out = _mm256_or_si256(out, _mm256_sll_epi32(_mm256_or_si256(even, _mm256_slli_epi64(odd, 32)), count));
  }
  const __m256i whole = _mm256_cmpeq_epi32(e, byte);
  out = _mm256_blendv_epi8(out, v, whole);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

}  // namespace

__attribute__((target("avx2"))) size_t expand_samples_row32_avx2(const uint8_t* from, const uint8_t* mask,
                                                                   uint8_t* to, size_t pixels) {
  // Each 128-bit lane takes four pixels: twelve sample bytes spread to the low three bytes
  // of four words. A lane's load reads 16 bytes from its first pixel: the loop stops where
  // the second lane's load would pass the samples' end.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; 3 * i + 28 <= 3 * pixels; i += 8) {
    const uint8_t* in = from + 3 * i;
    const __m256i samples = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    __m256i alphas = opaque;
    if (mask != nullptr) {
      alphas = _mm256_slli_epi32(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i))), 24);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i),
                        _mm256_or_si256(_mm256_shuffle_epi8(samples, spread), alphas));
  }
  return i;
}

__attribute__((target("avx2"))) void blend_row32_avx2(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
    const __m256i a = _mm256_and_si256(v, alpha_mask);
    if (_mm256_testz_si256(a, a)) continue;  // all clear
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alpha_mask)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), v);
      continue;
    }
    const __m256i under = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i)), alpha_mask);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(under, alpha_mask)) == -1) {
      blend8_over_opaque(d + 4 * i, v);
      continue;
    }
    blend_row32_sse2(d + 4 * i, s + 4 * i, 8);
  }
  if (i < n) blend_row32_sse2(d + 4 * i, s + 4 * i, n - i);
}

// `blend_covers32_sse2` eight pixels at a time.
__attribute__((target("avx2"))) void blend_covers32_avx2(uint8_t* p, const uint8_t* covers, unsigned len, unsigned r,
                                                         unsigned g, unsigned b, unsigned a) {
  const uint32_t rgb = b | g << 8 | r << 16;
  const __m256i colour = _mm256_set1_epi32(static_cast<int>(rgb));
  const __m256i stored = _mm256_set1_epi32(static_cast<int>(rgb | 0xFF000000u));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(a));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i full = _mm256_set1_epi32(0xFF);
  unsigned i = 0;
  for (; i + 8 <= len; i += 8) {
    uint8_t* d = p + 4 * i;
    // e = a (cover + 1) >> 8 in 32-bit lanes; the products stay below 2^16.
    const __m256i cover = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(covers + i)));
    const __m256i e = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_add_epi32(cover, _mm256_set1_epi32(1)), alpha), 8);
    if (_mm256_testz_si256(e, e)) continue;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(e, full)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), stored);
      continue;
    }
    const __m256i under = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), opaque);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(under, opaque)) == -1) {
      blend8_over_opaque(d, _mm256_or_si256(colour, _mm256_slli_epi32(e, 24)));
      continue;
    }
    blend_covers32_sse2(d, covers + i, 8, r, g, b, a);
  }
  if (i < len) blend_covers32_sse2(p + 4 * i, covers + i, len - i, r, g, b, a);
}

// Sixteen looked-up results a step: the coverages widened to indexes and the results
// gathered from the table.
__attribute__((target("avx2"))) void blend_mask_row_over_ground_avx2(uint8_t* p, const uint8_t* covers, size_t n,
                                                                     const uint32_t* results) {
  const int* table = reinterpret_cast<const int*>(results);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(covers + k));
    if (_mm_testz_si128(sixteen, sixteen)) continue;  // clear: the pixels are the ground
    const __m256i low = _mm256_cvtepu8_epi32(sixteen);
    const __m256i high = _mm256_cvtepu8_epi32(_mm_srli_si128(sixteen, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * k), _mm256_i32gather_epi32(table, low, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * k + 32), _mm256_i32gather_epi32(table, high, 4));
  }
  for (; k < n; ++k) std::memcpy(p + 4 * k, &results[covers[k]], 4);
}

}  // namespace pixel_formula
