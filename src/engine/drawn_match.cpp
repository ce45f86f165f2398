#include "engine/drawn_match.hpp"

#include "engine/engine_state.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Longer side of the patch, px: enough to tell an object's outline, small enough that a large
// target costs no more to match than a small one.
constexpr int kPatchSide = 32;
// Reach of the search round the reported centre, share of the patch's longer side (at least 2 px).
constexpr double kSearchReach = 0.2;
// Smallest mean of the two normalised correlations for the match to count.
constexpr double kMinMatch = 0.4;
// Share of the best score from which another placement ties with it.
constexpr double kTieShare = 0.98;
// Learning rate of the learned patch per matched frame: slow, so that it follows a turning or
// growing object without taking on the background a match slid onto.
constexpr double kLearnRate = 0.02;
// Largest magnitude of the integer pattern the match runs on: 32 x 32 values of it times 255
// stay within 32-bit sums.
constexpr double kPatternRange = 8000.0;

// The peak's offset from the middle sample by a parabola through it and its neighbours.
float parabolicOffset(float left, float centre, float right) {
  const float d = left - 2.0f * centre + right;
  if (!(d < 0.0f)) return 0.0f;
  return std::clamp(0.5f * (left - right) / d, -0.5f, 0.5f);
}

// Whether a placement two or more steps from the best scores nearly as well: the patch then slides
// along something that looks the same all along (a trail, an edge), which places nothing.
bool isAmbiguous(const cv::Mat& s, cv::Point at) {
  const float near = static_cast<float>(kTieShare) * s.at<float>(at.y, at.x);
  for (int v = 0; v < s.rows; ++v) {
    const float* row = s.ptr<float>(v);
    for (int u = 0; u < s.cols; ++u) {
      if (std::max(std::abs(u - at.x), std::abs(v - at.y)) >= 2 && row[u] >= near) return true;
    }
  }
  return false;
}

// `src` less its mean, divided by its norm, into `unit`; false for a flat patch.
bool unitPattern(const cv::Mat& src, cv::Mat& unit) {
  const cv::Scalar mean = cv::mean(src);
  cv::subtract(src, mean, unit, cv::noArray(), CV_32F);
  const double norm = cv::norm(unit, cv::NORM_L2);
  if (!(norm > 1e-3)) return false;
  unit *= 1.0 / norm;
  return true;
}

// `src` averaged over f x f blocks into `dst`; sides that are not multiples of f lose their
// last rows or columns.
void shrink(const cv::Mat& src, int f, cv::Mat& dst) {
  if (f == 1) {
    src.copyTo(dst);
    return;
  }
  const cv::Mat whole = src(cv::Rect(0, 0, src.cols / f * f, src.rows / f * f));
  const double s = 1.0 / f;
  cv::resize(whole, dst, cv::Size(whole.cols / f, whole.rows / f), s, s, cv::INTER_AREA);
}

}  // namespace

void lockDrawnPatch(EngineState& engine, const cv::Mat& grey, const cv::Rect& drawn) {
  DrawnPatch& p = engine.drawnPatch;
  p.anchor.release();
  p.learned.release();
  p.swing = ExtentSwing{};
  if (!(engine.config.reportedMatchShare > 0.0) || drawn.width < 1 || drawn.height < 1) return;
  // Whole power-of-two factors keep the area averaging on its fast path.
  const int side = std::max(drawn.width, drawn.height);
  p.factor = 1;
  while (side > kPatchSide * p.factor) p.factor *= 2;
  const int f = p.factor;
  const cv::Size size(std::max(3, (drawn.width + f / 2) / f),
                      std::max(3, (drawn.height + f / 2) / f));
  // The patch's own box in the frame, centred on the drawn one.
  const cv::Rect cut(drawn.x + (drawn.width - size.width * f) / 2,
                     drawn.y + (drawn.height - size.height * f) / 2, size.width * f,
                     size.height * f);
  if (cut.x < 0 || cut.y < 0 || cut.x + cut.width > grey.cols || cut.y + cut.height > grey.rows) {
    return;
  }
  shrink(grey(cut), f, p.window);
  p.window.convertTo(p.learned, CV_32F);
  if (!unitPattern(p.learned, p.anchor)) {
    p.anchor.release();
    p.learned.release();
  }
}

void matchDrawnPatch(EngineState& engine, const cv::Mat& grey, TrackEstimate& estimate,
                     const cv::Rect2f* measured) {
  DrawnPatch& p = engine.drawnPatch;
  const double share = std::min(engine.config.reportedMatchShare, 1.0);
  if (!(share > 0.0) || p.anchor.empty()) return;
  noteExtent(p.swing, measured);
  if (estimate.state == TrackState::lost) return;
  const SwingingAxes swings = swingsBeyond(p.swing, engine.config.reportedMatchMaxSwing);
  if (swings.x && swings.y) return;
  if (!std::isfinite(estimate.center.x) || !std::isfinite(estimate.center.y)) return;

  const int tw = p.anchor.cols;
  const int th = p.anchor.rows;
  const int reach = std::max(
      2, static_cast<int>(std::ceil(kSearchReach * static_cast<double>(std::max(tw, th)))));
  // The search window round the reported centre, in frame px.
  const int f = p.factor;
  const int wf = (tw + 2 * reach) * f;
  const int hf = (th + 2 * reach) * f;
  const int x0 = static_cast<int>(std::lround(estimate.center.x - 0.5f * static_cast<float>(wf)));
  const int y0 = static_cast<int>(std::lround(estimate.center.y - 0.5f * static_cast<float>(hf)));
  if (x0 < 0 || y0 < 0 || x0 + wf > grey.cols || y0 + hf > grey.rows) return;
  shrink(grey(cv::Rect(x0, y0, wf, hf)), f, p.window);

  // The mean of the two normalised correlations is the correlation with the mean of the two
  // unit patterns, so one pass serves both.
  if (unitPattern(p.learned, p.unit)) {
    cv::addWeighted(p.anchor, 0.5, p.unit, 0.5, 0.0, p.unit);
  } else {
    p.anchor.copyTo(p.unit);
  }
  double lo = 0.0;
  double hi = 0.0;
  cv::minMaxLoc(p.unit, &lo, &hi);
  const double range = std::max(std::abs(lo), std::abs(hi));
  if (!(range > 0.0)) return;
  const double k = kPatternRange / range;
  p.unit.convertTo(p.pattern.values, CV_16S, k);
  prepareWindow(p.window, p.fine);
  prepareTemplate(p.pattern, p.fine.wide.cols);
  zeroMeanMatch(p.fine, p.pattern, p.scores);

  double best = 0.0;
  cv::Point at;
  cv::minMaxLoc(p.scores, nullptr, &best, nullptr, &at);
  if (!(best >= kMinMatch * k)) return;
  const cv::Mat& s = p.scores;
  const bool insideX = at.x > 0 && at.x + 1 < s.cols;
  const bool insideY = at.y > 0 && at.y + 1 < s.rows;
  if (isAmbiguous(s, at)) return;
  float dx = 0.0f;
  float dy = 0.0f;
  if (insideX) {
    dx = parabolicOffset(s.at<float>(at.y, at.x - 1), s.at<float>(at.y, at.x),
                         s.at<float>(at.y, at.x + 1));
  }
  if (insideY) {
    dy = parabolicOffset(s.at<float>(at.y - 1, at.x), s.at<float>(at.y, at.x),
                         s.at<float>(at.y + 1, at.x));
  }
  const float ff = static_cast<float>(f);
  const cv::Point2f found(
      static_cast<float>(x0) + (static_cast<float>(at.x) + dx + 0.5f * static_cast<float>(tw)) * ff,
      static_cast<float>(y0) +
          (static_cast<float>(at.y) + dy + 0.5f * static_cast<float>(th)) * ff);
  cv::Point2f shift = (found - estimate.center) * static_cast<float>(share);
  if (swings.x) shift.x = 0.0f;
  if (swings.y) shift.y = 0.0f;
  estimate.center += shift;
  estimate.box.x += shift.x;
  estimate.box.y += shift.y;

  cv::accumulateWeighted(p.window(cv::Rect(at.x, at.y, tw, th)), p.learned, kLearnRate);
}

}  // namespace orvane
