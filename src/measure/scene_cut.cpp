#include "measure/scene_cut.hpp"

#include "measure/projection_pan.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace orvane {
namespace {

constexpr int kStep = 8;
constexpr int kLevels = 8;
// The coarse match of a pan compares frames shrunk by this factor, then refines the best shift
// at full size within this many px of it.
constexpr int kCoarse = 4;
constexpr int kRefine = kCoarse;
// A pan explains the change only when, shifted, the view changed this share of `fraction` or
// less: another view that happens to share the sky's smooth shades matches less well.
constexpr double kPanExplains = 0.4;
// The profile match of a large pan is tried within this many px of its estimate: a view that
// also tilted or zoomed a little blurs the profiles.
constexpr int kProjectionRefine = 2;

// Whether at least `fraction` of the grid pixels of `grey` whose position shifted back by
// (dx, dy) lies in `previous` differ from it there; never with no such pixel.
bool changedAtShift(const cv::Mat& previous, const cv::Mat& grey, int dx, int dy, double fraction) {
  std::int64_t samples = 0;
  std::int64_t changed = 0;
  for (int r = kStep / 2; r < grey.rows; r += kStep) {
    const int pr = r - dy;
    if (pr < 0 || pr >= previous.rows) continue;
    const std::uint8_t* a = previous.ptr<std::uint8_t>(pr);
    const std::uint8_t* b = grey.ptr<std::uint8_t>(r);
    for (int c = kStep / 2; c < grey.cols; c += kStep) {
      const int pc = c - dx;
      if (pc < 0 || pc >= previous.cols) continue;
      ++samples;
      if (std::abs(int{a[pc]} - int{b[c]}) > kLevels) ++changed;
    }
  }
  return samples > 0 && static_cast<double>(changed) >= fraction * static_cast<double>(samples);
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
      std::int64_t sum = 0;
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* pa = a.ptr<std::uint8_t>(y - dy);
        const std::uint8_t* pb = b.ptr<std::uint8_t>(y);
        for (int x = x0; x < x1; ++x) sum += std::abs(int{pa[x - dx]} - int{pb[x]});
      }
      const double mean = static_cast<double>(sum) / (static_cast<double>(x1 - x0) * (y1 - y0));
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
  std::int64_t samples = 0;
  std::int64_t changed = 0;
  for (int r = kStep / 2; r < grey.rows; r += kStep) {
    const int pr = r - dy;
    if (pr < 1 || pr >= previous.rows - 1) continue;
    const std::uint8_t* b = grey.ptr<std::uint8_t>(r);
    const std::uint8_t* above = previous.ptr<std::uint8_t>(pr - 1);
    const std::uint8_t* row = previous.ptr<std::uint8_t>(pr);
    const std::uint8_t* below = previous.ptr<std::uint8_t>(pr + 1);
    for (int c = kStep / 2; c < grey.cols; c += kStep) {
      const int pc = c - dx;
      if (pc < 1 || pc >= previous.cols - 1) continue;
      int lo = 255;
      int hi = 0;
      for (const std::uint8_t* p : {above, row, below}) {
        for (int k = pc - 1; k <= pc + 1; ++k) {
          lo = std::min(lo, int{p[k]});
          hi = std::max(hi, int{p[k]});
        }
      }
      ++samples;
      const int v = b[c];
      if (v > hi + kLevels || v < lo - kLevels) ++changed;
    }
  }
  return samples > 0 && static_cast<double>(changed) >= fraction * static_cast<double>(samples);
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
