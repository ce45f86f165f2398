/*
 * Compares rows of bytes from two frames, either summing every absolute difference or counting
 * sampled pixels that changed. With SSE2, each kernel first runs a vector loop while whole loads
 * fit, then a plain loop carries on from the same index. That second loop finishes the tail, and
 * does all the work without SSE2 or when the threshold does not fit a byte. Both loops must apply
 * the same strict test, or counts would depend on the build.
 */
#include "measure/grid_compare.hpp"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace {

#if defined(__SSE2__)
__m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// How many of the two sampled lanes (0 and kGridStep) of `over` are not zero.
int sampledNonZero(__m128i over) {
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
  // Keeps only bits 0 and 8, so the other fourteen lanes cannot count; with both set, 257 gives 1
  // + 1 = 2.
  const int set = ~zero & (1 | (1 << kGridStep));
  return (set & 1) + (set >> kGridStep);
}
#endif

// The byte saturating arithmetic below needs a threshold that fits a byte.
bool byteLevels(int levels) {
  return levels >= 0 && levels < 255;
}

}  // namespace

std::int64_t absDiffSum(const std::uint8_t* a, const std::uint8_t* b, int n) {
  int i = 0;
  std::int64_t sum = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(load(a + i), load(b + i)));
  // The SAD instruction leaves one partial sum in each 64-bit half, so both halves are added.
  sum = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; i < n; ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum;
}

int countChangedOnGrid(const std::uint8_t* a, const std::uint8_t* b, int n, int levels,
                       int readable) {
  int k = 0;
  int changed = 0;
#if defined(__SSE2__)
  if (byteLevels(levels)) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(levels));
    // Two samples a load; the second ends 16 bytes on.
    for (; k + 2 <= n && k * kGridStep + 16 <= readable; k += 2) {
      const __m128i va = load(a + k * kGridStep);
      const __m128i vb = load(b + k * kGridStep);
      // One of the two saturating subtractions is zero, so OR yields the absolute difference: 10
      // against 30 gives 0 | 20 = 20. With a limit of 15, 5 remains and counts; a difference of
      // exactly 15 leaves 0.
      const __m128i diff = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
      changed += sampledNonZero(_mm_subs_epu8(diff, limit));
    }
  }
#endif
  for (; k < n; ++k) {
    const int o = k * kGridStep;
    if (std::abs(int{a[o]} - int{b[o]}) > levels) ++changed;
  }
  return changed;
}

int countBeyondNeighboursOnGrid(const std::uint8_t* above, const std::uint8_t* row,
                                const std::uint8_t* below, const std::uint8_t* b, int n, int levels,
                                int readable) {
  int k = 0;
  int changed = 0;
#if defined(__SSE2__)
  if (byteLevels(levels)) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(levels));
    // Two samples a load; the loads one column on end 17 bytes on.
    for (; k + 2 <= n && k * kGridStep + 17 <= readable; k += 2) {
      const int o = k * kGridStep;
      __m128i lo = _mm_set1_epi8(static_cast<char>(0xff));
      __m128i hi = _mm_setzero_si128();
      // Shifting the load by one column each way puts a sample's three neighbours in the same
      // lane.
      for (const std::uint8_t* p : {above + o, row + o, below + o}) {
        const __m128i left = load(p - 1);
        const __m128i centre = load(p);
        const __m128i right = load(p + 1);
        lo = _mm_min_epu8(lo, _mm_min_epu8(_mm_min_epu8(left, centre), right));
        hi = _mm_max_epu8(hi, _mm_max_epu8(_mm_max_epu8(left, centre), right));
      }
      const __m128i v = load(b + o);
      // v > hi + levels or v < lo - levels, without leaving the byte range.
      const __m128i over = _mm_or_si128(_mm_subs_epu8(_mm_subs_epu8(v, hi), limit),
                                        _mm_subs_epu8(_mm_subs_epu8(lo, v), limit));
      changed += sampledNonZero(over);
    }
  }
#endif
  for (; k < n; ++k) {
    const int o = k * kGridStep;
    int lo = 255;
    int hi = 0;
    for (const std::uint8_t* p : {above + o, row + o, below + o}) {
      for (int j = -1; j <= 1; ++j) {
        lo = std::min(lo, int{p[j]});
        hi = std::max(hi, int{p[j]});
      }
    }
    const int v = b[o];
    // Plain ints let the bounds pass 0 and 255: hi 250 with levels 10 gives 260, which no byte
    // exceeds.
    if (v > hi + levels || v < lo - levels) ++changed;
  }
  return changed;
}

}  // namespace orvane
