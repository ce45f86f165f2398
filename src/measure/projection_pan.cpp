#include "measure/projection_pan.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace orvane {
namespace {

// Sums down every column of `image` over rows [rowBegin, rowEnd).
void columnSums(const cv::Mat& image, int rowBegin, int rowEnd, std::vector<std::int32_t>& out) {
  out.assign(static_cast<std::size_t>(image.cols), 0);
  for (int r = rowBegin; r < rowEnd; ++r) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(r);
    for (int c = 0; c < image.cols; ++c) out[static_cast<std::size_t>(c)] += p[c];
  }
}

// Sums along every row of `image` over columns [colBegin, colEnd).
void rowSums(const cv::Mat& image, int colBegin, int colEnd, std::vector<std::int32_t>& out) {
  out.assign(static_cast<std::size_t>(image.rows), 0);
  for (int r = 0; r < image.rows; ++r) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(r);
    std::int32_t sum = 0;
    for (int c = colBegin; c < colEnd; ++c) sum += p[c];
    out[static_cast<std::size_t>(r)] = sum;
  }
}

// The shift d in [-reach, reach] for which b[i] best matches a[i - d] (mean absolute difference
// over the overlap), trying shifts from 0 outwards so that ties keep the smaller one.
int bestShift(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, int reach) {
  const int n = static_cast<int>(b.size());
  reach = std::min(reach, n - 1);
  double best = std::numeric_limits<double>::infinity();
  int shift = 0;
  for (int k = 0; k <= 2 * reach; ++k) {
    const int d = (k % 2 == 0) ? k / 2 : -(k + 1) / 2;
    const int i0 = std::max(0, d);
    const int i1 = std::min(n, n + d);
    std::int64_t sum = 0;
    for (int i = i0; i < i1; ++i) {
      sum += std::abs(std::int64_t{a[static_cast<std::size_t>(i - d)]} -
                      std::int64_t{b[static_cast<std::size_t>(i)]});
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(i1 - i0);
    if (mean < best) {
      best = mean;
      shift = d;
    }
  }
  return shift;
}

// The lines [begin, end) of a frame of `n` lines that, shifted back by `d`, lie in the other.
int sharedBegin(int d) {
  return std::max(0, d);
}
int sharedEnd(int n, int d) {
  return std::min(n, n + d);
}

}  // namespace

cv::Point projectionPan(const cv::Mat& previous, const cv::Mat& grey, cv::Size reach,
                        ScenePanScratch& scratch) {
  const int w = grey.cols;
  const int h = grey.rows;
  const int rx = std::clamp(reach.width, 0, w - 1);
  const int ry = std::clamp(reach.height, 0, h - 1);
  // A first vertical estimate over whole rows, then the horizontal one over the rows the frames
  // share at it, then the vertical one again over the columns they share: a diagonal pan blurs
  // each profile with lines the other frame does not hold.
  int dy = 0;
  if (ry > 0) {
    rowSums(previous, 0, w, scratch.previousProfile);
    rowSums(grey, 0, w, scratch.profile);
    dy = bestShift(scratch.previousProfile, scratch.profile, ry);
  }
  int dx = 0;
  if (rx > 0) {
    columnSums(previous, sharedBegin(-dy), sharedEnd(h, -dy), scratch.previousProfile);
    columnSums(grey, sharedBegin(dy), sharedEnd(h, dy), scratch.profile);
    dx = bestShift(scratch.previousProfile, scratch.profile, rx);
  }
  if (ry > 0 && dx != 0) {
    rowSums(previous, sharedBegin(-dx), sharedEnd(w, -dx), scratch.previousProfile);
    rowSums(grey, sharedBegin(dx), sharedEnd(w, dx), scratch.profile);
    dy = bestShift(scratch.previousProfile, scratch.profile, ry);
  }
  return {dx, dy};
}

}  // namespace orvane
