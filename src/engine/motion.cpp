#include "engine/motion.hpp"

#include "geometry/geometry.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/contour_mean.hpp"
#include "measure/foreground.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvane {
namespace {

// Grey levels by which a blob's mean may run against the target's polarity before it counts as
// the place the target left: half the smallest foreground contrast.
constexpr double kVacatedChange = 9.0;

// A blob where the frame turned from the target's shade back to sky is the place the target has
// just left, not the target. Blobs with both the leading and the trailing edge of a
// target that moved less than its size average out and stay.
bool isVacatedPlace(int polarity, const cv::Mat& now, const cv::Mat& before, MotionScratch& sc,
                    std::size_t index) {
  if (polarity == 0) return false;
  const cv::Rect r = cv::boundingRect(sc.contours[index]);
  if (r.width <= 0 || r.height <= 0) return false;
  const double change = meanUnderContour(now, sc.contours, index, r, sc.contourFill) -
                        meanUnderContour(before, sc.contours, index, r, sc.contourFill);
  return polarity * change < -kVacatedChange;
}

}  // namespace

std::optional<Measurement> measureMotion(TemplateTracker& engine, const cv::Mat& frame,
                                         const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                         double dtSeconds) {
  const EngineConfig& config = engine.config;
  MotionScratch& scratch = engine.scratch.motion;

  const cv::Mat& previous = engine.previousGrey;
  if (previous.empty() || previous.cols != grey.cols || previous.rows != grey.rows) {
    return std::nullopt;
  }
  const cv::Rect window = growAndClip(predicted, margin, grey.cols, grey.rows);
  if (window.width <= 0 || window.height <= 0) return std::nullopt;

  // Difference, threshold and clean-up all work in place on one image.
  cv::Mat& diff = scratch.diff;
  absoluteDifference(grey(window), previous(window), diff);
  cv::Scalar mean;
  cv::Scalar stddev;
  cv::meanStdDev(diff, mean, stddev);
  double threshold = mean[0] + config.motionStdFactor * stddev[0];
  if (threshold <= config.foregroundMinContrast) threshold = config.foregroundMinContrast;
  thresholdBinary(diff, diff, threshold);
  morphologyInPlace(diff, cv::MORPH_OPEN, engine.morphKernel, scratch.morph);
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(diff, cv::MORPH_CLOSE, engine.morphKernel, scratch.morph);
  findOuterContours(diff, scratch.contours, live);

  // Taken in double so that a huge box cannot overflow.
  const int w = engine.track.box.width;
  const int h = engine.track.box.height;
  // A track box without area gives no candidate box to measure.
  if (w <= 0 || h <= 0) return std::nullopt;
  const double boxArea = static_cast<double>(w) * static_cast<double>(h);
  const double area = boxArea > 1.0 ? boxArea : 1.0;
  double lo = area * config.motionMinAreaFraction;
  double loPlus = lo + 1.0;
  if (!(lo > 4.0)) {
    lo = 4.0;
    loPlus = 5.0;
  }
  const double hi = std::max(area * config.motionMaxAreaFactor, loPlus);
  const double norm = std::max(margin, 1);
  const cv::Rect frameBox(0, 0, grey.cols, grey.rows);
  const cv::Point2f predictedCenter = boxCenter(predicted);

  std::vector<Measurement>& candidates = scratch.candidates;
  candidates.clear();
  for (std::size_t i = 0; i < scratch.contours.size(); ++i) {
    const std::vector<cv::Point>& contour = scratch.contours[i];
    const double a = cv::contourArea(contour, false);
    if (!(lo <= a && a <= hi)) continue;
    if (isVacatedPlace(engine.lock.polarity, grey(window), previous(window), scratch, i)) continue;

    cv::Point2f centroid;
    const cv::Moments mo = cv::moments(contour);
    if (std::abs(mo.m00) > 1e-6) {
      centroid.x = static_cast<float>(mo.m10 / mo.m00) + static_cast<float>(window.x);
      centroid.y = static_cast<float>(mo.m01 / mo.m00) + static_cast<float>(window.y);
    } else {
      const cv::Rect r = cv::boundingRect(contour);
      centroid.x = static_cast<float>(r.x + window.x) + 0.5f * static_cast<float>(r.width);
      centroid.y = static_cast<float>(r.y + window.y) + 0.5f * static_cast<float>(r.height);
    }

    // A blob whose box the frame edge would cut is dropped.
    const cv::Rect candidateBox = intersection(
        static_cast<int>(std::lroundf(centroid.x - 0.5f * static_cast<float>(w))),
        static_cast<int>(std::lroundf(centroid.y - 0.5f * static_cast<float>(h))), w, h, frameBox);
    if (candidateBox.width != w || candidateBox.height != h) continue;

    cv::Rect b = candidateBox;
    cv::Point2f c = centroid;
    double fgConfidence = 0.0;
    std::optional<double> fgAppearance;
    if (const auto fg = measureForeground(engine, frame, grey, candidateBox, centroid)) {
      b = fg->box;
      c = fg->center;
      fgConfidence = fg->confidence;
      // The foreground measurement has scored its own box already, against the same templates.
      if (!engine.models.templ.empty()) fgAppearance = fg->appearance;
    }
    if (!engine.speedGate(c, dtSeconds)) continue;

    const double e = pointDistance(c, predictedCenter) / norm;
    const double s = fgAppearance ? *fgAppearance : appearanceScore(engine, frame, grey, b);
    if (!(s >= 0.35 || e <= 0.35)) continue;
    const double z = std::min(a / std::max(area * 0.08, 1.0), 1.0);
    const double cost = 0.45 * e + 0.65 * (1.0 - s) - 0.1 * z;
    const double confidence = std::clamp(0.1 * fgConfidence + 0.35 * std::clamp(s, 0.0, 1.0) +
                                             0.35 * (1.0 - std::min(e, 1.0)) + 0.2 * z,
                                         0.0, 1.0);

    Measurement m;
    m.box = b;
    m.center = c;
    m.appearance = s;
    m.cost = cost;
    m.confidence = confidence;
    m.method = MeasureMethod::motion;
    m.peakPsr = 0.0;
    m.peakRatio = 1.0;
    m.peakStatsValid = false;
    m.correlationPsr = 0.0;
    m.touchesWindowEdge = false;
    candidates.push_back(m);
  }
  if (candidates.empty()) return std::nullopt;

  std::size_t bestIndex = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].cost < candidates[bestIndex].cost) bestIndex = i;
  }
  Measurement best = candidates[bestIndex];

  // A rival that looks as good close by makes the choice a guess.
  const double radius = config.motionAmbiguityRadius;
  if (radius > 0.0 && candidates.size() >= 2) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i == bestIndex) continue;
      const Measurement& other = candidates[i];
      if (pointDistance(other.center, best.center) < radius) {
        best.confidence = std::min(
            ((best.appearance - other.appearance) + 1.0) * best.confidence * 0.5, best.confidence);
        break;
      }
    }
  }
  return best;
}

}  // namespace orvane
