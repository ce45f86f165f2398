#include "measure/bgr_lab.hpp"

#include "measure/wide_vectors.hpp"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

constexpr int kShift = 12;      // the matrix's fraction bits
constexpr int kGammaShift = 3;  // extra bits of the linear levels
constexpr int kShift2 = kShift + kGammaShift;
constexpr int kCompandSize = 256 * 3 / 2 * (1 << kGammaShift);
constexpr int kLScale = (116 * 255 + 50) / 100;
constexpr int kLShift = -((16 * 255 * (1 << kShift2) + 50) / 100);
constexpr int kChromaBias = 128 * (1 << kShift2) + (1 << (kShift2 - 1));

// sRGB to XYZ over the D65 white point in kShift bits, rows X, Y, Z and columns b, g, r: each
// coefficient rounded to the nearest integer. Constants, so that the products take no loads.
constexpr int coefficient(int row, int column) {
  constexpr double kToXyz[9] = {0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                                0.072169, 0.019334, 0.119193, 0.950227};
  constexpr double kWhite[3] = {0.950456, 1.0, 1.088754};
  const double scaled = static_cast<double>(1 << kShift) * kToXyz[row * 3 + 2 - column];
  return static_cast<int>(scaled / kWhite[row] + 0.5);
}

// The fixed-point tables of the 8-bit conversion: sRGB decoding to 255 << kGammaShift and the
// Lab companding function in kShift2 bits, as 32-bit entries so that vectors can gather them.
struct Tables {
  std::array<std::int32_t, 256> gamma{};
  std::array<std::int32_t, kCompandSize> compand{};

  Tables() {
    for (int i = 0; i < 256; ++i) {
      const double x = static_cast<float>(i) / 255.0f;
      const double linear = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / (1.0 + 0.055), 2.4);
      gamma[i] = cv::saturate_cast<std::uint16_t>(255.0f * static_cast<float>(1 << kGammaShift) *
                                                  static_cast<float>(linear));
    }
    // In single precision, as OpenCV tabulates it.
    const float step = 1.0f / (255.0f * static_cast<float>(1 << kGammaShift));
    for (int i = 0; i < kCompandSize; ++i) {
      const float x = step * static_cast<float>(i);
      const float f = x < 0.008856f ? x * 7.787f + 16.0f / 116.0f
                                    : static_cast<float>(std::cbrt(static_cast<double>(x)));
      compand[i] = cv::saturate_cast<std::uint16_t>(static_cast<float>(1 << kShift2) * f);
    }
    // This entry scales to exactly 17745.5; OpenCV's own cube root lands one unit of the last
    // place below the rounded one there, so its table holds the lower level. The test over every
    // colour checks each entry the conversion reaches.
    compand[324] = 17745;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

int descale(int x, int n) {
  return (x + (1 << (n - 1))) >> n;
}

int saturate(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The companded X, Y and Z of one BGR pixel.
struct Companded {
  int x;
  int y;
  int z;
};

Companded companded(const Tables& t, const std::uint8_t* bgr) {
  const int b = t.gamma[bgr[0]];
  const int g = t.gamma[bgr[1]];
  const int r = t.gamma[bgr[2]];
  constexpr int x0 = coefficient(0, 0), x1 = coefficient(0, 1), x2 = coefficient(0, 2);
  constexpr int y0 = coefficient(1, 0), y1 = coefficient(1, 1), y2 = coefficient(1, 2);
  constexpr int z0 = coefficient(2, 0), z1 = coefficient(2, 1), z2 = coefficient(2, 2);
  return {t.compand[descale(b * x0 + g * x1 + r * x2, kShift)],
          t.compand[descale(b * y0 + g * y1 + r * y2, kShift)],
          t.compand[descale(b * z0 + g * z1 + r * z2, kShift)]};
}

int chromaA(const Companded& f) {
  return saturate((500 * (f.x - f.y) + kChromaBias) >> kShift2);
}

int chromaB(const Companded& f) {
  return saturate((200 * (f.y - f.z) + kChromaBias) >> kShift2);
}

void labRow(const Tables& t, const std::uint8_t* in, std::uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    const Companded f = companded(t, in + 3 * i);
    out[3 * i] = static_cast<std::uint8_t>(saturate(descale(kLScale * f.y + kLShift, kShift2)));
    out[3 * i + 1] = static_cast<std::uint8_t>(chromaA(f));
    out[3 * i + 2] = static_cast<std::uint8_t>(chromaB(f));
  }
}

#if defined(ORVANE_WIDE_VECTORS)
// The companded X, Y and Z of eight BGR pixels (24 bytes at `in`), in 32-bit lanes. The products
// are pairs of 16-bit factors summed by madd: gamma levels are below 2^11 and coefficients below
// 2^12, so no sum leaves 32 bits.
struct WideCompanded {
  __m256i x;
  __m256i y;
  __m256i z;
};

// The gamma levels of one channel's eight bytes, picked from the 24 at lo (16) and hi (8) into
// the low half: bytes c, c + 3, ... of the 24.
__attribute__((target("avx2"))) inline __m256i channelLevels(const Tables& t, __m128i lo,
                                                             __m128i hi, __m128i fromLo,
                                                             __m128i fromHi) {
  const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi));
  return _mm256_i32gather_epi32(t.gamma.data(), _mm256_cvtepu8_epi32(bytes), 4);
}

// Row k of the matrix applied to the (b, g) and (r, 1) pairs, descaled and companded.
__attribute__((target("avx2"))) inline __m256i compandedRow(const Tables& t, __m256i bg, __m256i r1,
                                                            int k) {
  const __m256i first = _mm256_set1_epi32(coefficient(k, 0) | (coefficient(k, 1) << 16));
  const __m256i second = _mm256_set1_epi32(coefficient(k, 2) | ((1 << (kShift - 1)) << 16));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(bg, first), _mm256_madd_epi16(r1, second));
  return _mm256_i32gather_epi32(t.compand.data(), _mm256_srai_epi32(sum, kShift), 4);
}

__attribute__((target("avx2"))) inline WideCompanded companded8(const Tables& t,
                                                                const std::uint8_t* in) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
  constexpr char z = -1;
  const __m256i b =
      channelLevels(t, lo, hi, _mm_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z),
                    _mm_setr_epi8(z, z, z, z, z, z, 2, 5, z, z, z, z, z, z, z, z));
  const __m256i g =
      channelLevels(t, lo, hi, _mm_setr_epi8(1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z),
                    _mm_setr_epi8(z, z, z, z, z, 0, 3, 6, z, z, z, z, z, z, z, z));
  const __m256i r =
      channelLevels(t, lo, hi, _mm_setr_epi8(2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z),
                    _mm_setr_epi8(z, z, z, z, z, 1, 4, 7, z, z, z, z, z, z, z, z));
  const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi32(g, 16));
  const __m256i r1 = _mm256_or_si256(r, _mm256_set1_epi32(1 << 16));
  return {compandedRow(t, bg, r1, 0), compandedRow(t, bg, r1, 1), compandedRow(t, bg, r1, 2)};
}

__attribute__((target("avx2"))) inline __m256i saturate8(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) inline __m256i chromaA8(const WideCompanded& f) {
  const __m256i d = _mm256_mullo_epi32(_mm256_sub_epi32(f.x, f.y), _mm256_set1_epi32(500));
  return saturate8(_mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(kChromaBias)), kShift2));
}

__attribute__((target("avx2"))) inline __m256i chromaB8(const WideCompanded& f) {
  const __m256i d = _mm256_mullo_epi32(_mm256_sub_epi32(f.y, f.z), _mm256_set1_epi32(200));
  return saturate8(_mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(kChromaBias)), kShift2));
}

__attribute__((target("avx2"))) int labRowWide(const Tables& t, const std::uint8_t* in,
                                               std::uint8_t* out, int n) {
  int i = 0;
  // Lane bytes L, a, b, 0 squeezed to twelve bytes in each half.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (; i + 8 <= n; i += 8) {
    const WideCompanded f = companded8(t, in + 3 * i);
    const __m256i l = _mm256_mullo_epi32(f.y, _mm256_set1_epi32(kLScale));
    const __m256i lightness = saturate8(_mm256_srai_epi32(
        _mm256_add_epi32(l, _mm256_set1_epi32(kLShift + (1 << (kShift2 - 1)))), kShift2));
    const __m256i lanes =
        _mm256_or_si256(_mm256_or_si256(lightness, _mm256_slli_epi32(chromaA8(f), 8)),
                        _mm256_slli_epi32(chromaB8(f), 16));
    const __m256i packed = _mm256_shuffle_epi8(lanes, squeeze);
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    std::uint8_t* o = out + 3 * i;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
    const std::int32_t firstTail = _mm_extract_epi32(first, 2);
    std::memcpy(o + 8, &firstTail, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), second);
    const std::int32_t secondTail = _mm_extract_epi32(second, 2);
    std::memcpy(o + 20, &secondTail, 4);
  }
  return i;
}

__attribute__((target("avx2"))) int chromaDifferencesWide(const Tables& t, const std::uint8_t* bgr,
                                                          const std::uint8_t* ta,
                                                          const std::uint8_t* tb, int n,
                                                          std::int64_t& da, std::int64_t& db) {
  int i = 0;
  __m256i sumA = _mm256_setzero_si256();
  __m256i sumB = _mm256_setzero_si256();
  for (; i + 8 <= n; i += 8) {
    const WideCompanded f = companded8(t, bgr + 3 * i);
    const __m256i wantA =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ta + i)));
    const __m256i wantB =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tb + i)));
    sumA = _mm256_add_epi32(sumA, _mm256_abs_epi32(_mm256_sub_epi32(chromaA8(f), wantA)));
    sumB = _mm256_add_epi32(sumB, _mm256_abs_epi32(_mm256_sub_epi32(chromaB8(f), wantB)));
  }
  alignas(32) std::int32_t lanesA[8];
  alignas(32) std::int32_t lanesB[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanesA), sumA);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanesB), sumB);
  for (int k = 0; k < 8; ++k) {
    da += lanesA[k];
    db += lanesB[k];
  }
  return i;
}
#endif

}  // namespace

void convertBgrToLab(const cv::Mat& src, cv::Mat& dst) {
  if (src.type() != CV_8UC3) {
    cv::cvtColor(src, dst, cv::COLOR_BGR2Lab);
    return;
  }
  dst.create(src.size(), CV_8UC3);
  const Tables& t = tables();
  for (int y = 0; y < src.rows; ++y) {
    const std::uint8_t* in = src.ptr<std::uint8_t>(y);
    std::uint8_t* out = dst.ptr<std::uint8_t>(y);
    int done = 0;
#if defined(ORVANE_WIDE_VECTORS)
    if (hasWideVectors()) done = labRowWide(t, in, out, src.cols);
#endif
    labRow(t, in + 3 * done, out + 3 * done, src.cols - done);
  }
}

void addChromaDifferences(const std::uint8_t* bgr, const std::uint8_t* ta, const std::uint8_t* tb,
                          int n, std::int64_t& da, std::int64_t& db) {
  const Tables& t = tables();
  int i = 0;
#if defined(ORVANE_WIDE_VECTORS)
  if (hasWideVectors()) i = chromaDifferencesWide(t, bgr, ta, tb, n, da, db);
#endif
  for (; i < n; ++i) {
    const Companded f = companded(t, bgr + 3 * i);
    da += std::abs(chromaA(f) - static_cast<int>(ta[i]));
    db += std::abs(chromaB(f) - static_cast<int>(tb[i]));
  }
}

}  // namespace orvane
