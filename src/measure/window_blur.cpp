#include "measure/window_blur.hpp"

#include "measure/wide_vectors.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

constexpr int kMaxSide = 99;
constexpr int kMaxChannels = 4;

// Position of pixel p of a line of n pixels, reflected at both ends without repeating the edge
// pixel (BORDER_REFLECT_101), as often as a long filter needs.
int reflect101(int p, int n) {
  if (n == 1) return 0;
  while (p < 0 || p >= n) {
    p = p < 0 ? -p : 2 * (n - 1) - p;
  }
  return p;
}

// Sums of `side` consecutive pixels of one channel-interleaved row: out[x] for x < width covers
// in[x * CN] ... in[(x + side - 1) * CN] of the same channel. 16-bit sums wrap, but every window
// sum is below 2^16, so the differences of the running sum are exact.
// prefix[i + 1] = in[0] + ... + in[i] for i < n (modulo 2^16), prefix[0] = 0; one channel of
// 8-bit pixels or of 16-bit column sums.
template <typename T>
void prefixSums(const T* in, int n, std::uint16_t* prefix) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2);
  prefix[0] = 0;
  int i = 0;
#if defined(__SSE2__)
  // Eight sums at a time: the lanes are summed with themselves shifted by one, two and four
  // lanes, and the total so far is added to all of them.
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (; i + 8 <= n; i += 8) {
    __m128i v;
    if constexpr (sizeof(T) == 1) {
      v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)), zero);
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    }
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi16(v, total);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + i + 1), v);
    const __m128i last = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    total = _mm_unpackhi_epi64(last, last);
  }
#endif
  std::uint16_t acc = prefix[i];
  for (; i < n; ++i) {
    acc = static_cast<std::uint16_t>(acc + in[i]);
    prefix[i + 1] = acc;
  }
}

#if defined(ORVANE_WIDE_VECTORS)
// Every lane of each 128-bit half of `v` set to that half's last lane.
__attribute__((target("avx2"))) inline __m256i lastOfHalves(__m256i v) {
  const __m256i last = _mm256_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm256_unpackhi_epi64(last, last);
}

// prefixSums sixteen sums at a time: each 128-bit half is summed as above, then the low half's
// last sum is added to the high half and the total so far to both.
template <typename T>
__attribute__((target("avx2"))) void prefixSumsWide(const T* in, int n, std::uint16_t* prefix) {
  prefix[0] = 0;
  int i = 0;
  __m256i total = _mm256_setzero_si256();
  for (; i + 16 <= n; i += 16) {
    __m256i v;
    if constexpr (sizeof(T) == 1) {
      v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    } else {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    }
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
    // 0x08: the low half cleared, the high half given the low half's sums.
    v = _mm256_add_epi16(v, _mm256_permute2x128_si256(lastOfHalves(v), lastOfHalves(v), 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + i + 1), _mm256_add_epi16(v, total));
    // 0x11: both halves given the high half's. The total is carried by one addition a step, so
    // that the shuffles of one step do not wait on the step before.
    total =
        _mm256_add_epi16(total, _mm256_permute2x128_si256(lastOfHalves(v), lastOfHalves(v), 0x11));
  }
  // Eight more in one 128-bit step; a search window is rarely a multiple of sixteen wide.
  if (i + 8 <= n) {
    __m128i v;
    if constexpr (sizeof(T) == 1) {
      v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    }
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi16(v, _mm256_castsi256_si128(total));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + i + 1), v);
    i += 8;
  }
  std::uint16_t acc = prefix[i];
  for (; i < n; ++i) {
    acc = static_cast<std::uint16_t>(acc + in[i]);
    prefix[i + 1] = acc;
  }
}

// out[i] = ahead[i] - behind[i] for i < n, modulo 2^16.
__attribute__((target("avx2"))) void differencesWide(const std::uint16_t* ahead,
                                                     const std::uint16_t* behind,
                                                     std::uint16_t* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ahead + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(behind + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi16(a, b));
  }
  if (i + 8 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(behind + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi16(a, b));
    i += 8;
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint16_t>(ahead[i] - behind[i]);
}
#endif

// prefixSums with the widest vectors the processor has.
template <typename T>
void fastPrefixSums(const T* in, int n, std::uint16_t* prefix) {
#if defined(ORVANE_WIDE_VECTORS)
  if (hasWideVectors()) {
    prefixSumsWide(in, n, prefix);
    return;
  }
#endif
  prefixSums(in, n, prefix);
}

template <int CN>
void rowBoxSums(const std::uint8_t* in, int width, int side, std::uint16_t* prefix,
                std::uint16_t* out) {
  const int n = width + side - 1;
  if constexpr (CN == 1) {
#if defined(ORVANE_WIDE_VECTORS)
    if (hasWideVectors()) {
      prefixSumsWide(in, n, prefix);
      differencesWide(prefix + side, prefix, out, width);
      return;
    }
#endif
    prefixSums(in, n, prefix);
  } else {
    // One running sum per channel, kept in registers (the byte pointer could alias the sums).
    std::uint16_t acc[CN] = {};
    for (int c = 0; c < CN; ++c) prefix[c] = 0;
    for (int x = 0; x < n; ++x) {
      for (int c = 0; c < CN; ++c) {
        acc[c] = static_cast<std::uint16_t>(acc[c] + in[x * CN + c]);
        prefix[(x + 1) * CN + c] = acc[c];
      }
    }
  }
  const std::uint16_t* ahead = prefix + side * CN;
  const int outCount = width * CN;
  for (int i = 0; i < outCount; ++i) {
    out[i] = static_cast<std::uint16_t>(ahead[i] - prefix[i]);
  }
}

void rowBoxSums(const std::uint8_t* in, int width, int side, int cn, std::uint16_t* prefix,
                std::uint16_t* out) {
  switch (cn) {
    case 1:
      rowBoxSums<1>(in, width, side, prefix, out);
      break;
    case 2:
      rowBoxSums<2>(in, width, side, prefix, out);
      break;
    case 3:
      rowBoxSums<3>(in, width, side, prefix, out);
      break;
    default:
      rowBoxSums<4>(in, width, side, prefix, out);
      break;
  }
}

// One output row: the column sums take the entering row and give the mean, then lose the row
// that leaves. OpenCV rounds each sum to the nearest integer mean. The single-precision product is
// within 4e-5 of sum / area, and for an odd area up to 99 x 99 no mean lies that close to a half,
// so truncating it plus 0.5 is that rounding.
void columnMeans(std::int32_t* __restrict col, const std::uint16_t* __restrict add,
                 const std::uint16_t* __restrict drop, std::uint8_t* __restrict out, int n,
                 float scale) {
  int x = 0;
#if defined(__SSE2__)
  // Eight at a time; the packs saturate, which changes nothing for means of 0 to 255.
  const __m128i zero = _mm_setzero_si128();
  const __m128 vscale = _mm_set1_ps(scale);
  const __m128 half = _mm_set1_ps(0.5f);
  auto mean4 = [&](__m128i sum) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), vscale), half));
  };
  for (; x + 8 <= n; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + x));
    __m128i* c = reinterpret_cast<__m128i*>(col + x);
    const __m128i lo = _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(a, zero));
    const __m128i hi = _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(a, zero));
    const __m128i means = _mm_packs_epi32(mean4(lo), mean4(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means, means));
    _mm_storeu_si128(c, _mm_sub_epi32(lo, _mm_unpacklo_epi16(d, zero)));
    _mm_storeu_si128(c + 1, _mm_sub_epi32(hi, _mm_unpackhi_epi16(d, zero)));
  }
#endif
  for (; x < n; ++x) {
    const std::int32_t s = col[x] + add[x];
    out[x] =
        static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<float>(s) * scale + 0.5f));
    col[x] = s - drop[x];
  }
}

#if defined(ORVANE_WIDE_VECTORS)
// columnMeans sixteen pixels at a time, eight lanes a vector.
__attribute__((target("avx2"))) void columnMeansWide(std::int32_t* __restrict col,
                                                     const std::uint16_t* __restrict add,
                                                     const std::uint16_t* __restrict drop,
                                                     std::uint8_t* __restrict out, int n,
                                                     float scale) {
  int x = 0;
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 half = _mm256_set1_ps(0.5f);
  for (; x + 16 <= n; x += 16) {
    __m256i* c = reinterpret_cast<__m256i*>(col + x);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x + 8));
    const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + x));
    const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + x + 8));
    const __m256i lo = _mm256_add_epi32(_mm256_loadu_si256(c), _mm256_cvtepu16_epi32(a0));
    const __m256i hi = _mm256_add_epi32(_mm256_loadu_si256(c + 1), _mm256_cvtepu16_epi32(a1));
    // The packs work within 128-bit halves; the permute puts the sixteen means back in order.
    const __m256i meanLo =
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(lo), vscale), half));
    const __m256i meanHi =
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(hi), vscale), half));
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(meanLo, meanHi), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
    _mm256_storeu_si256(c, _mm256_sub_epi32(lo, _mm256_cvtepu16_epi32(d0)));
    _mm256_storeu_si256(c + 1, _mm256_sub_epi32(hi, _mm256_cvtepu16_epi32(d1)));
  }
  // Eight more in one 128-bit step, as columnMeans takes them; the rest one by one. (Written out
  // here: the SSE2 kernel run straight after wide vectors stalls on some processors.)
  if (x + 8 <= n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 narrowScale = _mm_set1_ps(scale);
    const __m128 narrowHalf = _mm_set1_ps(0.5f);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + x));
    __m128i* c = reinterpret_cast<__m128i*>(col + x);
    const __m128i lo = _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(a, zero));
    const __m128i hi = _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(a, zero));
    const __m128i meanLo =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(lo), narrowScale), narrowHalf));
    const __m128i meanHi =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(hi), narrowScale), narrowHalf));
    const __m128i means = _mm_packs_epi32(meanLo, meanHi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means, means));
    _mm_storeu_si128(c, _mm_sub_epi32(lo, _mm_unpacklo_epi16(d, zero)));
    _mm_storeu_si128(c + 1, _mm_sub_epi32(hi, _mm_unpackhi_epi16(d, zero)));
    x += 8;
  }
  for (; x < n; ++x) {
    const std::int32_t s = col[x] + add[x];
    out[x] =
        static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<float>(s) * scale + 0.5f));
    col[x] = s - drop[x];
  }
}

#endif

// Small filters on one channel: every window sum is below 2^16, so the sums stay in 16 bits and
// each mean is an integer division, eight pixels a lane. Larger filters and colour images keep
// the row sums above.
constexpr int kMaxNarrowSide = 15;
static_assert(kMaxNarrowSide * kMaxNarrowSide * 255 < 65536);

// Division by an odd filter area, rounded to the nearest integer: (s + half) * multiplier >>
// (16 + shift) equals round(s / area) for every sum of 0 to 255 * area, the largest multiplier
// that fits 16 bits (with an odd area no mean is a tie).
struct MeanDivisor {
  std::uint16_t multiplier = 0;
  int shift = 0;
  std::uint16_t half = 0;
};

constexpr MeanDivisor meanDivisor(int area) {
  MeanDivisor d;
  for (int p = 0; p < 16; ++p) {
    const std::uint64_t k = std::uint64_t{1} << (16 + p);
    const std::uint64_t m =
        (k + static_cast<std::uint64_t>(area) - 1) / static_cast<std::uint64_t>(area);
    if (m > 65535) break;
    d.multiplier = static_cast<std::uint16_t>(m);
    d.shift = p;
  }
  d.half = static_cast<std::uint16_t>((area - 1) / 2);
  return d;
}

// Whether the divisor is exact for every sum a filter of `side` can make.
constexpr bool exactDivisor(int side) {
  const int area = side * side;
  const MeanDivisor d = meanDivisor(area);
  for (std::uint32_t s = 0; s <= 255u * static_cast<std::uint32_t>(area); ++s) {
    const std::uint32_t q = ((s + d.half) * d.multiplier) >> (16 + d.shift);
    if (q != (2 * s + static_cast<std::uint32_t>(area)) / (2 * static_cast<std::uint32_t>(area))) {
      return false;
    }
  }
  return true;
}
static_assert(exactDivisor(3) && exactDivisor(5) && exactDivisor(7) && exactDivisor(9) &&
              exactDivisor(11) && exactDivisor(13) && exactDivisor(15));

// columns[i] += add[i] - drop[i] for i < n (drop may be null), modulo 2^16.
void updateColumns(std::uint16_t* __restrict columns, const std::uint8_t* __restrict add,
                   const std::uint8_t* __restrict drop, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
    __m128i* c = reinterpret_cast<__m128i*>(columns + i);
    __m128i lo = _mm_add_epi16(_mm_loadu_si128(c), _mm_unpacklo_epi8(a, zero));
    __m128i hi = _mm_add_epi16(_mm_loadu_si128(c + 1), _mm_unpackhi_epi8(a, zero));
    if (drop != nullptr) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + i));
      lo = _mm_sub_epi16(lo, _mm_unpacklo_epi8(d, zero));
      hi = _mm_sub_epi16(hi, _mm_unpackhi_epi8(d, zero));
    }
    _mm_storeu_si128(c, lo);
    _mm_storeu_si128(c + 1, hi);
  }
#endif
  for (; i < n; ++i) {
    columns[i] = static_cast<std::uint16_t>(columns[i] + add[i] - (drop != nullptr ? drop[i] : 0));
  }
}

// out[x] = round((prefix[x + side] - prefix[x]) / side^2) for x < n.
void narrowMeans(const std::uint16_t* prefix, int side, const MeanDivisor& d, std::uint8_t* out,
                 int n) {
  const std::uint16_t* ahead = prefix + side;
  int x = 0;
#if defined(__SSE2__)
  const __m128i half = _mm_set1_epi16(static_cast<short>(d.half));
  const __m128i multiplier = _mm_set1_epi16(static_cast<short>(d.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(d.shift);
  auto means = [&](int at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + at));
    const __m128i sum = _mm_add_epi16(_mm_sub_epi16(a, b), half);
    return _mm_srl_epi16(_mm_mulhi_epu16(sum, multiplier), shift);
  };
  for (; x + 16 <= n; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means(x), means(x + 8)));
  }
#endif
  for (; x < n; ++x) {
    const std::uint32_t sum =
        static_cast<std::uint16_t>(ahead[x] - prefix[x]) + static_cast<std::uint32_t>(d.half);
    out[x] = static_cast<std::uint8_t>((sum * d.multiplier) >> (16 + d.shift));
  }
}

}  // namespace

void windowBlur(const cv::Mat& image, const cv::Rect& window, int side, cv::Mat& dst,
                BoxBlurScratch& buffers) {
  const int cn = image.channels();
  const bool direct = image.depth() == CV_8U && cn <= kMaxChannels && side >= 3 &&
                      side <= kMaxSide && (side & 1) == 1 && window.width > 0 &&
                      window.height > 0 &&
                      (cv::Rect(0, 0, image.cols, image.rows) & window) == window;
  if (!direct) {
    cv::blur(image(window), dst, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    return;
  }

  // The image may itself be a region of a larger one; OpenCV's filter then reads that one too.
  const cv::Mat region = image(window);
  cv::Size whole;
  cv::Point origin;
  region.locateROI(whole, origin);
  const std::size_t step = region.step[0];
  const std::uint8_t* const topLeft = region.ptr<std::uint8_t>(0);
  // Row `y` and column `x` of the whole image, counted from the region's origin.
  auto wholeRow = [&](int y) {
    return topLeft +
           (static_cast<std::ptrdiff_t>(y) - origin.y) * static_cast<std::ptrdiff_t>(step);
  };

  const int r = side / 2;
  const int w = window.width;
  const int h = window.height;
  const int extended = w + side - 1;  // columns the filter reads for one output row
  const int x0 = origin.x - r;        // first of them, in whole-image columns
  const bool reflectColumns = x0 < 0 || x0 + extended > whole.width;

  // Of the columns the filter reads, [inBegin, inEnd) lie in the image; only the others are
  // reflected pixel by pixel, the rest of a line is one copy.
  const int inBegin = std::clamp(-x0, 0, extended);
  const int inEnd = std::clamp(whole.width - x0, inBegin, extended);

  if (cn == 1 && side <= kMaxNarrowSide) {
    // Column sums of the `side` rows round each output row, moved down one row at a time; the
    // columns beyond the frame's edge repeat the sums of the columns they reflect.
    const MeanDivisor divisor = meanDivisor(side * side);
    buffers.rowSums.assign(static_cast<std::size_t>(extended), 0);
    buffers.prefix.resize(static_cast<std::size_t>(extended) + 1);
    std::uint16_t* columns = buffers.rowSums.data();
    const int inCount = inEnd - inBegin;
    auto line = [&](int i) {
      return wholeRow(reflect101(origin.y - r + i, whole.height)) + (x0 + inBegin - origin.x);
    };
    for (int i = 0; i < side - 1; ++i) updateColumns(columns + inBegin, line(i), nullptr, inCount);
    dst.create(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
      updateColumns(columns + inBegin, line(y + side - 1), y > 0 ? line(y - 1) : nullptr, inCount);
      if (reflectColumns) {
        for (int x = 0; x < inBegin; ++x)
          columns[x] = columns[reflect101(x0 + x, whole.width) - x0];
        for (int x = inEnd; x < extended; ++x) {
          columns[x] = columns[reflect101(x0 + x, whole.width) - x0];
        }
      }
      fastPrefixSums(columns, extended, buffers.prefix.data());
      narrowMeans(buffers.prefix.data(), side, divisor, dst.ptr<std::uint8_t>(y), w);
    }
    return;
  }

  buffers.rowSums.resize(static_cast<std::size_t>(h + side - 1) * w * cn);
  buffers.prefix.resize(static_cast<std::size_t>(extended + 1) * cn);
  buffers.columns.resize(static_cast<std::size_t>(w) * cn);
  if (reflectColumns) buffers.row.resize(static_cast<std::size_t>(extended) * cn);

  // Horizontal sums of every row the window's filter reads, the frame's edge reflected.
  for (int i = 0; i < h + side - 1; ++i) {
    const std::uint8_t* src = wholeRow(reflect101(origin.y - r + i, whole.height));
    std::uint16_t* out = buffers.rowSums.data() + static_cast<std::size_t>(i) * w * cn;
    if (reflectColumns) {
      std::uint8_t* line = buffers.row.data();
      const auto reflectColumn = [&](int x) {
        const std::ptrdiff_t col = reflect101(x0 + x, whole.width) - origin.x;
        for (int c = 0; c < cn; ++c) line[x * cn + c] = src[col * cn + c];
      };
      for (int x = 0; x < inBegin; ++x) reflectColumn(x);
      std::memcpy(line + static_cast<std::ptrdiff_t>(inBegin) * cn,
                  src + static_cast<std::ptrdiff_t>(x0 + inBegin - origin.x) * cn,
                  static_cast<std::size_t>(inEnd - inBegin) * cn);
      for (int x = inEnd; x < extended; ++x) reflectColumn(x);
      rowBoxSums(line, w, side, cn, buffers.prefix.data(), out);
    } else {
      rowBoxSums(src + static_cast<std::ptrdiff_t>(x0 - origin.x) * cn, w, side, cn,
                 buffers.prefix.data(), out);
    }
  }

  dst.create(h, w, CV_MAKETYPE(CV_8U, cn));
  const int n = w * cn;
  std::int32_t* col = buffers.columns.data();
  std::fill(col, col + n, 0);
  for (int i = 0; i < side - 1; ++i) {
    const std::uint16_t* s = buffers.rowSums.data() + static_cast<std::size_t>(i) * n;
    for (int x = 0; x < n; ++x) col[x] += s[x];
  }
  const float scale = static_cast<float>(1.0 / (side * side));
#if defined(ORVANE_WIDE_VECTORS)
  const bool wide = hasWideVectors();
#endif
  for (int y = 0; y < h; ++y) {
    const std::uint16_t* add = buffers.rowSums.data() + static_cast<std::size_t>(y + side - 1) * n;
    const std::uint16_t* drop = buffers.rowSums.data() + static_cast<std::size_t>(y) * n;
#if defined(ORVANE_WIDE_VECTORS)
    if (wide) {
      columnMeansWide(col, add, drop, dst.ptr<std::uint8_t>(y), n, scale);
      continue;
    }
#endif
    columnMeans(col, add, drop, dst.ptr<std::uint8_t>(y), n, scale);
  }
}

}  // namespace orvane
