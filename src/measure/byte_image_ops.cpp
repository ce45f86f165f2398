#include "measure/byte_image_ops.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measure/wide_vectors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

bool isByteImage(const cv::Mat& m) {
  return !m.empty() && m.type() == CV_8UC1;
}

// dst takes src's size (a region of the right size is kept and written in place).
void prepare(const cv::Mat& src, cv::Mat& dst) {
  if (dst.size() != src.size() || dst.type() != CV_8UC1) dst.create(src.size(), CV_8UC1);
}

#if defined(__SSE2__)
__m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store16(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
#endif

// Applies a pixel operation to every row: `vec` on sixteen pixels at a time and `one` on single
// pixels. A row of sixteen or more ends with sixteen that overlap the previous ones, which every
// operation here may recompute (its output does not feed its input, or it is idempotent).
template <typename Vec, typename One>
void mapRows(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst, Vec vec, One one) {
  int rows = a.rows;
  int cols = a.cols;
  if (a.isContinuous() && b.isContinuous() && dst.isContinuous()) {
    cols *= rows;
    rows = 1;
  }
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* p = a.ptr<std::uint8_t>(y);
    const std::uint8_t* q = b.ptr<std::uint8_t>(y);
    std::uint8_t* out = dst.ptr<std::uint8_t>(y);
    int x = 0;
#if defined(__SSE2__)
    if (cols >= 16) {
      for (; x + 16 <= cols; x += 16) store16(out + x, vec(load16(p + x), load16(q + x)));
      if (x < cols) store16(out + cols - 16, vec(load16(p + cols - 16), load16(q + cols - 16)));
      x = cols;
    }
#else
    (void)vec;
#endif
    for (; x < cols; ++x) out[x] = one(p[x], q[x]);
  }
}

}  // namespace

double maxPixel(const cv::Mat& image) {
  if (!isByteImage(image)) {
    double v = 0.0;
    cv::minMaxLoc(image, nullptr, &v);
    return v;
  }
  std::uint8_t best = 0;
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    int x = 0;
#if defined(__SSE2__)
    if (image.cols >= 16) {
      __m128i m = _mm_setzero_si128();
      for (; x + 16 <= image.cols; x += 16) m = _mm_max_epu8(m, load16(p + x));
      m = _mm_max_epu8(m, load16(p + image.cols - 16));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
      best = std::max(best, static_cast<std::uint8_t>(_mm_cvtsi128_si32(m) & 0xff));
      x = image.cols;
    }
#endif
    for (; x < image.cols; ++x) best = std::max(best, p[x]);
  }
  return best;
}

void thresholdBinary(const cv::Mat& src, cv::Mat& dst, double threshold) {
  // OpenCV compares 8-bit pixels with the threshold's floor; a threshold beyond any int is left
  // to it.
  if (!isByteImage(src) || !(threshold > -1e9 && threshold < 1e9)) {
    cv::threshold(src, dst, threshold, 255, cv::THRESH_BINARY);
    return;
  }
  const int level = static_cast<int>(std::floor(threshold));
  prepare(src, dst);
  if (level < 0 || level >= 255) {
    dst.setTo(cv::Scalar(level < 0 ? 255 : 0));
    return;
  }
  const std::uint8_t t = static_cast<std::uint8_t>(level);
#if defined(__SSE2__)
  // Unsigned comparison through the signed one, both sides shifted by 128.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i tv = _mm_xor_si128(_mm_set1_epi8(static_cast<char>(t)), bias);
  auto vec = [&](__m128i v, __m128i) { return _mm_cmpgt_epi8(_mm_xor_si128(v, bias), tv); };
#else
  auto vec = [](int, int) { return 0; };
#endif
  mapRows(src, src, dst, vec,
          [t](std::uint8_t v, std::uint8_t) -> std::uint8_t { return v > t ? 255 : 0; });
}

std::int64_t countNonZeroPixels(const cv::Mat& image) {
  if (!isByteImage(image)) return cv::countNonZero(image);
  std::int64_t zeros = 0;
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    int x = 0;
#if defined(__SSE2__)
    // Zero pixels become 1 and are summed eight at a time.
    const __m128i one = _mm_set1_epi8(1);
    __m128i sums = _mm_setzero_si128();
    for (; x + 16 <= image.cols; x += 16) {
      const __m128i isZero = _mm_and_si128(_mm_cmpeq_epi8(load16(p + x), _mm_setzero_si128()), one);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(isZero, _mm_setzero_si128()));
    }
    zeros += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#endif
    for (; x < image.cols; ++x) zeros += p[x] == 0 ? 1 : 0;
  }
  return static_cast<std::int64_t>(image.total()) - zeros;
}

void subtractSaturated(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst) {
  if (!isByteImage(a) || !isByteImage(b) || a.size() != b.size() || dst.data == a.data ||
      dst.data == b.data) {
    cv::subtract(a, b, dst);
    return;
  }
  prepare(a, dst);
#if defined(__SSE2__)
  auto vec = [](__m128i p, __m128i q) { return _mm_subs_epu8(p, q); };
#else
  auto vec = [](int, int) { return 0; };
#endif
  mapRows(a, b, dst, vec, [](std::uint8_t p, std::uint8_t q) -> std::uint8_t {
    return p > q ? static_cast<std::uint8_t>(p - q) : 0;
  });
}

void absoluteDifference(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst) {
  if (!isByteImage(a) || !isByteImage(b) || a.size() != b.size() || dst.data == a.data ||
      dst.data == b.data) {
    cv::absdiff(a, b, dst);
    return;
  }
  prepare(a, dst);
#if defined(__SSE2__)
  auto vec = [](__m128i p, __m128i q) {
    return _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
  };
#else
  auto vec = [](int, int) { return 0; };
#endif
  mapRows(a, b, dst, vec, [](std::uint8_t p, std::uint8_t q) -> std::uint8_t {
    return p > q ? static_cast<std::uint8_t>(p - q) : static_cast<std::uint8_t>(q - p);
  });
}

void differenceFromLevel(const cv::Mat& a, std::uint8_t v, bool reversed, bool absolute,
                         cv::Mat& dst) {
  prepare(a, dst);
#if defined(__SSE2__)
  const __m128i level = _mm_set1_epi8(static_cast<char>(v));
  auto vec = [&](__m128i p, __m128i) {
    if (absolute) return _mm_or_si128(_mm_subs_epu8(p, level), _mm_subs_epu8(level, p));
    return reversed ? _mm_subs_epu8(level, p) : _mm_subs_epu8(p, level);
  };
#else
  auto vec = [](int, int) { return 0; };
#endif
  mapRows(a, a, dst, vec, [&](std::uint8_t p, std::uint8_t) -> std::uint8_t {
    if (absolute)
      return p > v ? static_cast<std::uint8_t>(p - v) : static_cast<std::uint8_t>(v - p);
    if (reversed) return v > p ? static_cast<std::uint8_t>(v - p) : 0;
    return p > v ? static_cast<std::uint8_t>(p - v) : 0;
  });
}

void halveNearest(const cv::Mat& src, cv::Mat& dst) {
  const int cols = cv::saturate_cast<int>(src.cols * 0.5);
  const int rows = cv::saturate_cast<int>(src.rows * 0.5);
  if (!isByteImage(src) || cols <= 0 || rows <= 0 || dst.data == src.data) {
    cv::resize(src, dst, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    return;
  }
  dst.create(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = src.ptr<std::uint8_t>(std::min(2 * y, src.rows - 1));
    std::uint8_t* out = dst.ptr<std::uint8_t>(y);
    // 2x stays inside the row for every x below the rounded half but the last of an odd row,
    // where OpenCV takes the last pixel.
    const int inside = std::min(cols, (src.cols + 1) / 2);
    for (int x = 0; x < inside; ++x) out[x] = in[2 * x];
    for (int x = inside; x < cols; ++x) out[x] = in[src.cols - 1];
  }
}

namespace {

// A continuous image is summed as one long row, so that its rows leave no short ends.
struct ByteLines {
  int count;
  int length;
};

ByteLines linesOf(const cv::Mat& image) {
  if (image.isContinuous()) return {1, static_cast<int>(image.total())};
  return {image.rows, image.cols};
}

const std::uint8_t* lineAt(const cv::Mat& image, int i) {
  return image.ptr<std::uint8_t>(i);
}

#if defined(ORVANE_WIDE_VECTORS)
// byteSums 32 pixels a step: the sums by _mm256_sad_epu8, the squares by _mm256_madd_epi16 into
// eight 32-bit lanes that gain at most 4 * 255^2 a step, so moved to 64 bits every 2048 steps;
// the lanes carry on from row to row. A row's last 16 to 31 pixels take one 16-pixel step into
// the low halves, counted as a step; the rest are summed one by one.
__attribute__((target("avx2"))) inline void moveSums(__m256i& sums, __m256i& sq, std::int64_t& sum,
                                                     std::int64_t& squares) {
  alignas(32) std::int64_t s4[4];
  alignas(32) std::int32_t q8[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(s4), sums);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q8), sq);
  sum += s4[0] + s4[1] + s4[2] + s4[3];
  for (const std::int32_t q : q8) squares += q;
  sums = _mm256_setzero_si256();
  sq = _mm256_setzero_si256();
}

// One step of 32 pixels (or 16 in the low half, the high half zero) into the lanes.
__attribute__((target("avx2"))) inline void addStep(__m256i v, __m256i& sums, __m256i& sq,
                                                    int& steps, std::int64_t& sum,
                                                    std::int64_t& squares) {
  const __m256i zero = _mm256_setzero_si256();
  sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
  const __m256i lo = _mm256_unpacklo_epi8(v, zero);
  const __m256i hi = _mm256_unpackhi_epi8(v, zero);
  sq = _mm256_add_epi32(sq, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
  if (++steps == 2048) {
    moveSums(sums, sq, sum, squares);
    steps = 0;
  }
}

__attribute__((target("avx2"))) void byteSumsWide(const cv::Mat& image, std::int64_t& sum,
                                                  std::int64_t& squares) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;
  __m256i sq = zero;
  int steps = 0;
  const ByteLines lines = linesOf(image);
  const int n = lines.length;
  for (int y = 0; y < lines.count; ++y) {
    const std::uint8_t* p = lineAt(image, y);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
      addStep(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x)), sums, sq, steps, sum,
              squares);
    }
    if (x + 16 <= n) {
      addStep(_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x))),
              sums, sq, steps, sum, squares);
      x += 16;
    }
    for (; x < n; ++x) {
      sum += p[x];
      squares += std::int64_t{p[x]} * p[x];
    }
  }
  moveSums(sums, sq, sum, squares);
}
#endif

// The sum of the pixels of a single-channel 8-bit image and the sum of their squares, exactly.
void byteSums(const cv::Mat& image, std::int64_t& sum, std::int64_t& squares) {
#if defined(ORVANE_WIDE_VECTORS)
  if (hasWideVectors()) {
    byteSumsWide(image, sum, squares);
    return;
  }
#endif
  const ByteLines lines = linesOf(image);
  for (int y = 0; y < lines.count; ++y) {
    const std::uint8_t* p = lineAt(image, y);
    const int n = lines.length;
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: their sum by _mm_sad_epu8, their squares by _mm_madd_epi16 into
    // four 32-bit lanes that gain at most 4 * 255^2 a step, so moved to 64 bits every 4096 steps.
    const __m128i zero = _mm_setzero_si128();
    while (x + 16 <= n) {
      __m128i sums = zero;
      __m128i sq = zero;
      for (int steps = 0; steps < 4096 && x + 16 <= n; ++steps, x += 16) {
        const __m128i v = load16(p + x);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
      }
      alignas(16) std::int64_t s2[2];
      alignas(16) std::int32_t q4[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(s2), sums);
      _mm_store_si128(reinterpret_cast<__m128i*>(q4), sq);
      sum += s2[0] + s2[1];
      squares += std::int64_t{q4[0]} + q4[1] + q4[2] + q4[3];
    }
#endif
    for (; x < n; ++x) {
      sum += p[x];
      squares += std::int64_t{p[x]} * p[x];
    }
  }
}

// The mean and deviation of `count` pixels from their exact sums, as cv::meanStdDev scales them.
void meanAndDeviation(std::int64_t sum, std::int64_t squares, std::int64_t count, double& mean,
                      double& deviation) {
  const double scale = count > 0 ? 1.0 / static_cast<double>(count) : 0.0;
  mean = static_cast<double>(sum) * scale;
  deviation = std::sqrt(std::max(static_cast<double>(squares) * scale - mean * mean, 0.0));
}

}  // namespace

void byteMeanStdDev(const cv::Mat& image, double& mean, double& deviation) {
  if (!isByteImage(image)) {
    cv::Scalar m;
    cv::Scalar d;
    cv::meanStdDev(image, m, d);
    mean = m[0];
    deviation = d[0];
    return;
  }
  std::int64_t sum = 0;
  std::int64_t squares = 0;
  byteSums(image, sum, squares);
  meanAndDeviation(sum, squares, static_cast<std::int64_t>(image.total()), mean, deviation);
}

void byteMeanStdDevAround(const cv::Mat& image, const cv::Rect& hole, double& mean,
                          double& deviation) {
  CV_Assert(isByteImage(image) &&
            (hole.empty() || (hole & cv::Rect(0, 0, image.cols, image.rows)) == hole));
  std::int64_t sum = 0;
  std::int64_t squares = 0;
  byteSums(image, sum, squares);
  std::int64_t holeSum = 0;
  std::int64_t holeSquares = 0;
  if (!hole.empty()) byteSums(image(hole), holeSum, holeSquares);
  const std::int64_t count =
      static_cast<std::int64_t>(image.total()) - std::int64_t{hole.width} * hole.height;
  meanAndDeviation(sum - holeSum, squares - holeSquares, count, mean, deviation);
}

void colourMeanStdDevAround(const cv::Mat& image, const cv::Rect& hole, cv::Scalar& mean,
                            cv::Scalar& deviation) {
  CV_Assert(!image.empty() && image.type() == CV_8UC3 &&
            (hole.empty() || (hole & cv::Rect(0, 0, image.cols, image.rows)) == hole));
  std::int64_t sums[3] = {0, 0, 0};
  std::int64_t squares[3] = {0, 0, 0};
  // Each channel's sums over the rows, less those of the hole's part of the row.
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    const bool inHole = !hole.empty() && y >= hole.y && y < hole.y + hole.height;
    for (int x = 0; x < image.cols; ++x) {
      if (inHole && x >= hole.x && x < hole.x + hole.width) {
        x = hole.x + hole.width - 1;
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const std::int64_t v = p[3 * x + c];
        sums[c] += v;
        squares[c] += v * v;
      }
    }
  }
  const std::int64_t count =
      static_cast<std::int64_t>(image.total()) - std::int64_t{hole.width} * hole.height;
  mean = cv::Scalar::all(0.0);
  deviation = cv::Scalar::all(0.0);
  for (int c = 0; c < 3; ++c) meanAndDeviation(sums[c], squares[c], count, mean[c], deviation[c]);
}

void boxMeanRange3(const cv::Mat& image, double& least, double& largest) {
  if (!isByteImage(image) || image.empty()) {
    cv::Mat smoothed;
    cv::blur(image, smoothed, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::minMaxLoc(smoothed, &least, &largest);
    return;
  }
  const int w = image.cols;
  const int h = image.rows;
  // As OpenCV's filter does for a region of a larger image, the pixels round it are read wherever
  // that image has them; only its own edge pixels are repeated.
  cv::Size whole;
  cv::Point origin;
  image.locateROI(whole, origin);
  const std::uint8_t* const topLeft = image.ptr<std::uint8_t>(0);
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(image.step[0]);
  // One row with its two neighbour columns, then the horizontal sums of three rows in turn; kept
  // for the thread.
  thread_local std::vector<std::uint16_t> buffer;
  buffer.resize(static_cast<std::size_t>(4) * w + 2);
  std::uint16_t* extended = buffer.data() + static_cast<std::size_t>(3) * w;
  const int left = origin.x > 0 ? -1 : 0;
  const int right = origin.x + w < whole.width ? w : w - 1;
  const auto rowSums = [&](int y, std::uint16_t* out) {
    const int r = std::clamp(origin.y + y, 0, whole.height - 1);
    const std::uint8_t* row = topLeft + (r - origin.y) * step;
    extended[0] = row[left];
    for (int x = 0; x < w; ++x) extended[x + 1] = row[x];
    extended[w + 1] = row[right];
    for (int x = 0; x < w; ++x) {
      out[x] = static_cast<std::uint16_t>(extended[x] + extended[x + 1] + extended[x + 2]);
    }
  };
  std::uint16_t* line[3] = {buffer.data(), buffer.data() + w, buffer.data() + 2 * w};
  rowSums(-1, line[0]);
  rowSums(0, line[1]);
  int lo = 9 * 255;
  int hi = 0;
  for (int y = 0; y < h; ++y) {
    rowSums(y + 1, line[2]);
    for (int x = 0; x < w; ++x) {
      const int sum = line[0][x] + line[1][x] + line[2][x];
      lo = std::min(lo, sum);
      hi = std::max(hi, sum);
    }
    std::uint16_t* oldest = line[0];
    line[0] = line[1];
    line[1] = line[2];
    line[2] = oldest;
  }
  least = static_cast<double>((lo + 4) / 9);
  largest = static_cast<double>((hi + 4) / 9);
}

}  // namespace orvane
