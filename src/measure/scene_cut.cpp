#include "measure/scene_cut.hpp"

#include "measure/grid_compare.hpp"
#include "measure/projection_pan.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace orvane {
namespace {

constexpr int kStep = kGridStep;
constexpr int kLevels = 8;
// The coarse match of a pan compares frames shrunk by this factor, then refines the best shift
// at full size within this many px of it.
constexpr int kCoarse = 4;
constexpr int kRefine = kCoarse;
// Rows of the coarse match between checks whether a shift can still beat the best.
constexpr int kPruneRows = 4;
// A pan explains the change only when, shifted, the view changed this share of `fraction` or
// less: another view that happens to share the sky's smooth shades matches less well.
constexpr double kPanExplains = 0.4;
// The profile match of a large pan is tried within this many px of its estimate: a view that
// also tilted or zoomed a little blurs the profiles.
constexpr int kProjectionRefine = 2;

// The grid positions kStep / 2 + kStep * i of a frame `length` px long that, shifted back by
// `d`, lie at least `margin` px inside a frame `other` px long: i in [first, first + count).
struct GridSpan {
  int first = 0;
  int count = 0;
};

GridSpan gridSpan(int length, int d, int other, int margin) {
  const int lo = std::max(kStep / 2, margin + d);
  const int hi = std::min(length, other - margin + d);
  if (hi <= lo) return {};
  const int first = (lo - kStep / 2 + kStep - 1) / kStep;
  const int end = (hi - kStep / 2 + kStep - 1) / kStep;
  return {first, end - first};
}

// Whether at least `fraction` of the grid pixels of `grey` whose position shifted back by
// (dx, dy) lies `margin` px inside `previous` changed, as `countRow(previous row, grey row's
// first sample, previous column of it, samples, readable bytes)` counts them row by row; never
// with no such pixel. The count stops as soon as the rest of the grid cannot change the answer.
template <typename CountRow>
bool gridChanged(const cv::Mat& previous, const cv::Mat& grey, int dx, int dy, double fraction,
                 int margin, CountRow countRow) {
  const GridSpan rows = gridSpan(grey.rows, dy, previous.rows, margin);
  const GridSpan cols = gridSpan(grey.cols, dx, previous.cols, margin);
  const std::int64_t samples = static_cast<std::int64_t>(rows.count) * cols.count;
  if (samples == 0) return false;
  const double needed = fraction * static_cast<double>(samples);
  const int c0 = kStep / 2 + kStep * cols.first;
  const int readable = std::min(grey.cols - c0, previous.cols - (c0 - dx));
  std::int64_t changed = 0;
  std::int64_t left = samples;
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    const int r = kStep / 2 + kStep * i;
    changed += countRow(r - dy, grey.ptr<std::uint8_t>(r) + c0, c0 - dx, cols.count, readable);
    left -= cols.count;
    if (static_cast<double>(changed) >= needed) return true;
    if (static_cast<double>(changed + left) < needed) return false;
  }
  return false;
}

// Whether at least `fraction` of the grid pixels of `grey` whose position shifted back by
// (dx, dy) lies in `previous` differ from it there; never with no such pixel.
bool changedAtShift(const cv::Mat& previous, const cv::Mat& grey, int dx, int dy, double fraction) {
  return gridChanged(previous, grey, dx, dy, fraction, 0,
                     [&](int pr, const std::uint8_t* b, int pc, int n, int readable) {
                       return countChangedOnGrid(previous.ptr<std::uint8_t>(pr) + pc, b, n, kLevels,
                                                 readable);
                     });
}

// The shift of the view from `previous` to `grey` that best matches their shrunk copies (mean
// absolute difference over the overlap), in full-size px.
cv::Point coarsePan(const cv::Mat& previous, const cv::Mat& grey, int reach,
                    ScenePanScratch& scratch) {
  cv::Mat& a = scratch.smallPrevious;
  cv::Mat& b = scratch.small;
  const cv::Size small(std::max(grey.cols / kCoarse, 1), std::max(grey.rows / kCoarse, 1));
  cv::resize(previous, a, small, 0.0, 0.0, cv::INTER_AREA);
  cv::resize(grey, b, small, 0.0, 0.0, cv::INTER_AREA);
  const int r = std::max(reach / kCoarse, 1);
  double best = std::numeric_limits<double>::infinity();
  cv::Point shift(0, 0);
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int x0 = std::max(0, dx);
      const int y0 = std::max(0, dy);
      const int x1 = std::min(small.width, small.width + dx);
      const int y1 = std::min(small.height, small.height + dy);
      if (x1 - x0 < small.width / 2 || y1 - y0 < small.height / 2) continue;
      const double area = static_cast<double>(x1 - x0) * (y1 - y0);
      std::int64_t sum = 0;
      bool beaten = false;
      for (int y = y0; y < y1 && !beaten; ++y) {
        sum +=
            absDiffSum(a.ptr<std::uint8_t>(y - dy) + x0 - dx, b.ptr<std::uint8_t>(y) + x0, x1 - x0);
        // The sum only grows: once its mean reaches the best, this shift cannot win.
        beaten = (y - y0) % kPruneRows == kPruneRows - 1 && static_cast<double>(sum) / area >= best;
      }
      if (beaten) continue;
      const double mean = static_cast<double>(sum) / area;
      if (mean < best) {
        best = mean;
        shift = cv::Point(dx * kCoarse, dy * kCoarse);
      }
    }
  }
  return shift;
}

// Whether at least `fraction` of the grid pixels of `grey` whose position shifted back by
// (dx, dy) lies, with a pixel's margin, in `previous` fall more than kLevels outside the range
// of the 3 x 3 pixels of `previous` round it: noise and a shift of a fraction of a pixel change
// many pixels of a textured view by more than kLevels, but leave them within the shades their
// neighbours held. Never with no such pixel.
bool changedBeyondNeighbours(const cv::Mat& previous, const cv::Mat& grey, int dx, int dy,
                             double fraction) {
  return gridChanged(previous, grey, dx, dy, fraction, 1,
                     [&](int pr, const std::uint8_t* b, int pc, int n, int readable) {
                       return countBeyondNeighboursOnGrid(previous.ptr<std::uint8_t>(pr - 1) + pc,
                                                          previous.ptr<std::uint8_t>(pr) + pc,
                                                          previous.ptr<std::uint8_t>(pr + 1) + pc,
                                                          b, n, kLevels, readable);
                     });
}

// Whether some whole shift within `reach` px (and within `limit` on each axis) of `around`
// leaves less than `fraction` of the view changed.
bool panExplains(const cv::Mat& previous, const cv::Mat& grey, cv::Point around, int reach,
                 cv::Size limit, double fraction, bool withinNeighbours = false) {
  for (int dy = around.y - reach; dy <= around.y + reach; ++dy) {
    for (int dx = around.x - reach; dx <= around.x + reach; ++dx) {
      if (std::abs(dx) > limit.width || std::abs(dy) > limit.height) continue;
      const bool changed = withinNeighbours
                               ? changedBeyondNeighbours(previous, grey, dx, dy, fraction)
                               : changedAtShift(previous, grey, dx, dy, fraction);
      if (!changed) return true;
    }
  }
  return false;
}

}  // namespace

bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction, int panReach) {
  ScenePanScratch scratch;
  return isSceneCut(previous, grey, fraction, panReach, 0.0, scratch);
}

bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction, int panReach,
                double panShare, ScenePanScratch& scratch) {
  if (!(fraction > 0.0) || previous.empty() || grey.empty() || previous.size() != grey.size() ||
      previous.type() != CV_8UC1 || grey.type() != CV_8UC1) {
    return false;
  }
  if (!changedAtShift(previous, grey, 0, 0, fraction)) return false;
  const double explained = kPanExplains * fraction;
  cv::Point coarse(0, 0);
  if (panReach > 0) {
    coarse = coarsePan(previous, grey, panReach, scratch);
    if (panExplains(previous, grey, coarse, kRefine, cv::Size(panReach, panReach), explained)) {
      return false;
    }
  }
  if (panShare > 0.0) {
    const double share = std::min(panShare, 1.0);
    const cv::Size reach(std::max(static_cast<int>(share * grey.cols), panReach),
                         std::max(static_cast<int>(share * grey.rows), panReach));
    const cv::Point pan = projectionPan(previous, grey, reach, scratch);
    for (const cv::Point& around : {pan, coarse}) {
      if (panExplains(previous, grey, around, kProjectionRefine, reach, explained, true)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace orvane
