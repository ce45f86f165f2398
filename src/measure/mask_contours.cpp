#include "measure/mask_contours.hpp"

#include "geometry/geometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace {

// First and last non-zero byte of a row of n; false when there is none.
bool rowExtent(const std::uint8_t* p, int n, int& first, int& last) {
  first = -1;
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Bit i set when byte i of the sixteen at `at` is not zero.
  auto nonZeroBits = [&](int at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
  };
  for (; x + 16 <= n; x += 16) {
    if (const unsigned bits = nonZeroBits(x)) {
      first = x + std::countr_zero(bits);
      break;
    }
  }
#endif
  for (; first < 0 && x < n; ++x) {
    if (p[x] != 0) first = x;
  }
  if (first < 0) return false;

  int end = n;
#if defined(__SSE2__)
  for (; end - 16 >= first; end -= 16) {
    if (const unsigned bits = nonZeroBits(end - 16)) {
      last = end - 16 + std::bit_width(bits) - 1;
      return true;
    }
  }
#endif
  for (last = end - 1; p[last] == 0; --last) {
  }
  return true;
}

// Whether a row of n bytes holds a non-zero one.
bool rowHasNonZero(const std::uint8_t* p, int n) {
  int x = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    __m128i any = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
    }
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff;
  }
#endif
  for (; x < n; ++x) {
    if (p[x] != 0) return true;
  }
  return false;
}

}  // namespace

cv::Rect nonZeroBounds(const cv::Mat& mask) {
  int x0 = mask.cols;
  int x1 = -1;
  int y0 = -1;
  int y1 = -1;
  for (int y = 0; y < mask.rows; ++y) {
    const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
    if (!rowHasNonZero(row, mask.cols)) continue;
    int first = 0;
    int last = 0;
    rowExtent(row, mask.cols, first, last);
    if (y0 < 0) y0 = y;
    y1 = y;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
  }
  if (y0 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours) {
  findOuterContours(mask, contours, cv::Rect(0, 0, mask.cols, mask.rows));
}

void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
                       const cv::Rect& within) {
  if (mask.empty() || mask.type() != CV_8UC1) {
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return;
  }
  const cv::Rect area = within & cv::Rect(0, 0, mask.cols, mask.rows);
  const cv::Rect bounds =
      area.width > 0 && area.height > 0 ? nonZeroBounds(mask(area)) + area.tl() : cv::Rect();
  if (bounds.width <= 0 || bounds.height <= 0) {
    contours.clear();
    return;
  }
  // One pixel of the mask's zeros round the blobs, so that the scan sees them as the whole mask
  // would (OpenCV pads the image it scans with zeros itself).
  const cv::Rect part = growAndClip(bounds, 1, mask.cols, mask.rows);
  cv::findContours(mask(part), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, part.tl());
}

}  // namespace orvane
