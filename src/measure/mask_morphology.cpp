#include "measure/mask_morphology.hpp"

#include "geometry/geometry.hpp"
#include "measure/mask_contours.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace {

// Whether `kernel` is the 3 x 3 cross: what cv::getStructuringElement makes for a 3 x 3 ellipse.
bool isCross3(const cv::Mat& kernel) {
  if (kernel.rows != 3 || kernel.cols != 3 || kernel.type() != CV_8UC1) return false;
  static const uchar cross[3][3] = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  for (int r = 0; r < 3; ++r) {
    const uchar* k = kernel.ptr<uchar>(r);
    for (int c = 0; c < 3; ++c) {
      if ((k[c] != 0) != (cross[r][c] != 0)) return false;
    }
  }
  return true;
}

struct MaxOp {
  static uchar apply(uchar a, uchar b) { return std::max(a, b); }
#if defined(__SSE2__)
  static __m128i apply(__m128i a, __m128i b) {
    return _mm_max_epu8(a, b);
  }
#endif
};
struct MinOp {
  static uchar apply(uchar a, uchar b) { return std::min(a, b); }
#if defined(__SSE2__)
  static __m128i apply(__m128i a, __m128i b) {
    return _mm_min_epu8(a, b);
  }
#endif
};

// One output row of a dilation (MaxOp) or erosion (MinOp) by the cross. Neighbours outside the
// image are left out, as the default border value does; a missing row above or below is passed as
// the row itself, which changes nothing.
template <typename Op>
void crossRow(const uchar* __restrict up, const uchar* __restrict mid, const uchar* __restrict down,
              uchar* __restrict out, int n) {
  if (n == 1) {
    out[0] = Op::apply(Op::apply(mid[0], up[0]), down[0]);
    return;
  }
  out[0] = Op::apply(Op::apply(Op::apply(mid[0], mid[1]), up[0]), down[0]);
  int x = 1;
#if defined(__SSE2__)
  auto load = [](const uchar* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto sixteen = [&](int at) {
    const __m128i h = Op::apply(Op::apply(load(mid + at - 1), load(mid + at)), load(mid + at + 1));
    const __m128i v = Op::apply(Op::apply(h, load(up + at)), load(down + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
  };
  if (n >= 18) {
    for (; x + 17 <= n; x += 16) sixteen(x);
    // The last pixels before the edge one: sixteen more ending there, overlapping the previous
    // ones (which come out the same).
    if (x < n - 1) sixteen(n - 17);
    x = n - 1;
  }
#endif
  for (; x < n - 1; ++x) {
    const uchar h = Op::apply(Op::apply(mid[x - 1], mid[x]), mid[x + 1]);
    out[x] = Op::apply(Op::apply(h, up[x]), down[x]);
  }
  const int l = n - 1;
  out[l] = Op::apply(Op::apply(Op::apply(mid[l - 1], mid[l]), up[l]), down[l]);
}

template <typename Op>
void crossFilter(const cv::Mat& src, cv::Mat& dst) {
  dst.create(src.size(), CV_8UC1);
  const int rows = src.rows;
  const int cols = src.cols;
  for (int y = 0; y < rows; ++y) {
    const uchar* mid = src.ptr<uchar>(y);
    const uchar* up = y > 0 ? src.ptr<uchar>(y - 1) : mid;
    const uchar* down = y + 1 < rows ? src.ptr<uchar>(y + 1) : mid;
    crossRow<Op>(up, mid, down, dst.ptr<uchar>(y), cols);
  }
}

// Whether OpenCV's closing of the whole mask with `kernel` may be taken round its non-zero pixels
// only: a whole single-channel 8-bit mask and an odd kernel that holds its centre.
bool closesAroundBlobs(const cv::Mat& mask, const cv::Mat& kernel, const cv::Mat& scratch) {
  return !mask.empty() && mask.type() == CV_8UC1 && !mask.isSubmatrix() &&
         scratch.data != mask.data && kernel.type() == CV_8UC1 && (kernel.cols & 1) == 1 &&
         (kernel.rows & 1) == 1 && kernel.at<uchar>(kernel.rows / 2, kernel.cols / 2) != 0;
}

// The closing on the part of the mask round its non-zero pixels, as OpenCV's closing of the
// whole mask: a large kernel on a target's window leaves most of the window at 0. With r the
// kernel's larger half side, the dilation is 0 beyond the bounds grown by r, so the erosion, no
// larger than the dilation at the kernel's centre, is too; inside that box it reads only the
// bounds grown by 2r, which the dilation computes exactly (beyond them the mask is 0, which no
// maximum depends on). Returns the box that holds every non-zero pixel.
cv::Rect closeAroundBlobs(cv::Mat& mask, const cv::Mat& kernel, cv::Mat& scratch) {
  const cv::Rect bounds = nonZeroBounds(mask);
  if (bounds.width <= 0) return {};
  const int r = std::max(kernel.cols, kernel.rows) / 2;
  const cv::Rect outer = growAndClip(bounds, 2 * r, mask.cols, mask.rows);
  const cv::Rect inner = growAndClip(bounds, r, mask.cols, mask.rows);
  scratch.create(mask.size(), CV_8UC1);
  cv::Mat region = mask(outer);
  cv::Mat dilated = scratch(outer);
  cv::dilate(region, dilated, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::erode(dilated, region, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  // What the erosion left beyond the inner box came from the scratch round the region.
  const cv::Rect local(inner.x - outer.x, inner.y - outer.y, inner.width, inner.height);
  region(cv::Rect(0, 0, outer.width, local.y)).setTo(0);
  region(cv::Rect(0, local.y + local.height, outer.width, outer.height - local.y - local.height))
      .setTo(0);
  region(cv::Rect(0, local.y, local.x, local.height)).setTo(0);
  region(
      cv::Rect(local.x + local.width, local.y, outer.width - local.x - local.width, local.height))
      .setTo(0);
  return inner;
}

}  // namespace

cv::Rect morphologyInPlace(cv::Mat& mask, int op, const cv::Mat& kernel, cv::Mat& scratch) {
  const bool direct = (op == cv::MORPH_OPEN || op == cv::MORPH_CLOSE) && !mask.empty() &&
                      mask.type() == CV_8UC1 && !mask.isSubmatrix() && isCross3(kernel) &&
                      scratch.data != mask.data;
  if (!direct) {
    if (op == cv::MORPH_CLOSE && closesAroundBlobs(mask, kernel, scratch)) {
      return closeAroundBlobs(mask, kernel, scratch);
    }
    cv::morphologyEx(mask, mask, op, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    return cv::Rect(0, 0, mask.cols, mask.rows);
  }
  // Only the part round the non-zero pixels can change: a dilation reaches one pixel beyond them
  // and an erosion none, and every other pixel stays 0. Each pass works on a region with its
  // edges taken as the image's; that changes nothing where it is used (the pixels beyond the
  // region's edges are 0, which neither a maximum nor a minimum taken at a 0 pixel depends on).
  const cv::Rect bounds = nonZeroBounds(mask);
  if (bounds.width <= 0) return {};
  scratch.create(mask.size(), CV_8UC1);
  if (op == cv::MORPH_CLOSE) {
    // The dilation is exact on the bounds grown by 2, and the erosion then exact on the bounds
    // grown by 1; beyond those its output is 0 because the dilation's is.
    const cv::Rect outer = growAndClip(bounds, 2, mask.cols, mask.rows);
    cv::Mat region = mask(outer);
    cv::Mat between = scratch(outer);
    crossFilter<MaxOp>(region, between);
    crossFilter<MinOp>(between, region);
    return growAndClip(bounds, 1, mask.cols, mask.rows);
  }
  // The erosion leaves nothing beyond the bounds; the dilation then reaches one pixel further.
  const cv::Rect outer = growAndClip(bounds, 1, mask.cols, mask.rows);
  cv::Mat region = mask(outer);
  cv::Mat between = scratch(outer);
  crossFilter<MinOp>(region, between);
  crossFilter<MaxOp>(between, region);
  return outer;
}

}  // namespace orvane
