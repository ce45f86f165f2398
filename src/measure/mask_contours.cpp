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

// One row of dropLonePixels: `up` and `down` are the rows above and below, absent beyond the
// image's first and last rows.
template <bool HasUp, bool HasDown>
void dropLonePixelsOfRow(const std::uint8_t* cur, const std::uint8_t* up, const std::uint8_t* down,
                         std::uint8_t* out, int cols) {
  auto vertical = [&](int x) {
    return static_cast<std::uint8_t>((HasUp ? up[x] : 0) | (HasDown ? down[x] : 0));
  };
  auto column = [&](int x) { return static_cast<std::uint8_t>(vertical(x) | cur[x]); };
  if (cols == 1) {
    out[0] = vertical(0) != 0 ? cur[0] : 0;
    return;
  }
  out[0] = (vertical(0) | column(1)) != 0 ? cur[0] : 0;
  // Branch-free, so that the compiler runs it on sixteen or more pixels at a time.
  for (int x = 1; x + 1 < cols; ++x) {
    const std::uint8_t neighbours =
        static_cast<std::uint8_t>(column(x - 1) | vertical(x) | column(x + 1));
    out[x] = static_cast<std::uint8_t>(cur[x] & -static_cast<std::uint8_t>(neighbours != 0));
  }
  out[cols - 1] = (vertical(cols - 1) | column(cols - 2)) != 0 ? cur[cols - 1] : 0;
}

// dst = src where at least one of the pixel's eight neighbours is non-zero, else 0; pixels beyond
// the image count as 0. dst is an image of src's size apart from src.
void dropLonePixels(const cv::Mat& src, cv::Mat& dst) {
  const int rows = src.rows;
  const int cols = src.cols;
  auto row = [&](int y) { return src.ptr<std::uint8_t>(y); };
  if (rows == 1) {
    dropLonePixelsOfRow<false, false>(row(0), nullptr, nullptr, dst.ptr<std::uint8_t>(0), cols);
    return;
  }
  dropLonePixelsOfRow<false, true>(row(0), nullptr, row(1), dst.ptr<std::uint8_t>(0), cols);
  for (int y = 1; y + 1 < rows; ++y) {
    dropLonePixelsOfRow<true, true>(row(y), row(y - 1), row(y + 1), dst.ptr<std::uint8_t>(y), cols);
  }
  dropLonePixelsOfRow<true, false>(row(rows - 1), row(rows - 2), nullptr,
                                   dst.ptr<std::uint8_t>(rows - 1), cols);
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

namespace {

// The part of `mask` a contour scan within `within` needs: the bounds of its non-zero pixels
// there, grown by one pixel of the mask's zeros round the blobs so that the scan sees them as the
// whole mask would (OpenCV pads the image it scans with zeros itself); empty when there are none.
cv::Rect scanPart(const cv::Mat& mask, const cv::Rect& within) {
  const cv::Rect area = within & cv::Rect(0, 0, mask.cols, mask.rows);
  const cv::Rect bounds =
      area.width > 0 && area.height > 0 ? nonZeroBounds(mask(area)) + area.tl() : cv::Rect();
  if (bounds.width <= 0 || bounds.height <= 0) return {};
  return growAndClip(bounds, 1, mask.cols, mask.rows);
}

}  // namespace

void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours) {
  findOuterContours(mask, contours, cv::Rect(0, 0, mask.cols, mask.rows));
}

void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
                       const cv::Rect& within) {
  if (mask.empty() || mask.type() != CV_8UC1) {
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return;
  }
  const cv::Rect part = scanPart(mask, within);
  if (part.empty()) {
    contours.clear();
    return;
  }
  cv::findContours(mask(part), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, part.tl());
}

void findBlobContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
                      const cv::Rect& within, cv::Mat& scratch) {
  if (mask.empty() || mask.type() != CV_8UC1) {
    findOuterContours(mask, contours, within);
    std::erase_if(contours, [](const std::vector<cv::Point>& c) { return c.size() == 1; });
    return;
  }
  const cv::Rect part = scanPart(mask, within);
  if (part.empty()) {
    contours.clear();
    return;
  }
  // The part holds every neighbour of every non-zero pixel, so the lone pixels are judged on it,
  // and the copy keeps its ring of zeros for the scan.
  scratch.create(mask.size(), CV_8UC1);
  cv::Mat copy = scratch(part);
  dropLonePixels(mask(part), copy);
  cv::findContours(copy, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, part.tl());
}

}  // namespace orvane
