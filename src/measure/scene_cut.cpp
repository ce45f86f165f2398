#include "measure/scene_cut.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// Whether at least `fraction` of the grid pixels of `grey` whose position shifted back by
// (dx, dy) lies in `previous` differ from it there; never with no such pixel.
bool changedAtShift(const cv::Mat& previous, const cv::Mat& grey, int dx, int dy,
                    double fraction) {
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
cv::Point coarsePan(const cv::Mat& previous, const cv::Mat& grey, int reach) {
  cv::Mat a;
  cv::Mat b;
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

}  // namespace

bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction, int panReach) {
  if (!(fraction > 0.0) || previous.empty() || grey.empty() || previous.size() != grey.size() ||
      previous.type() != CV_8UC1 || grey.type() != CV_8UC1) {
    return false;
  }
  if (!changedAtShift(previous, grey, 0, 0, fraction)) return false;
  if (panReach <= 0) return true;
  const cv::Point pan = coarsePan(previous, grey, panReach);
  for (int dy = pan.y - kRefine; dy <= pan.y + kRefine; ++dy) {
    for (int dx = pan.x - kRefine; dx <= pan.x + kRefine; ++dx) {
      if (std::abs(dx) > panReach || std::abs(dy) > panReach) continue;
      if (!changedAtShift(previous, grey, dx, dy, kPanExplains * fraction)) return false;
    }
  }
  return true;
}

}  // namespace orvane
