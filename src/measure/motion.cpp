#include "measure/motion.hpp"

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

// The smallest moving blob, in pixels, whatever the track box.
constexpr double kMinBlobArea = 4.0;

// The share of the track box's area at which a blob's area term is full.
constexpr double kFullAreaFraction = 0.08;

// A blob must look like the target or lie near the prediction: its appearance at least
// `minLikeness`, or its distance at most `maxDistance` window margins.
struct MotionAdmission {
  double minLikeness;
  double maxDistance;
};
constexpr MotionAdmission kAdmission{0.35, 0.35};

// cost = distance * (distance in margins) + unlike * (1 - appearance) - area * (area term).
struct MotionWeights {
  double distance;
  double unlike;
  double area;
};
constexpr MotionWeights kCostWeights{0.45, 0.65, 0.1};

// confidence = foreground * (the foreground measurement's confidence)
//            + likeness * (appearance, within [0, 1]) + nearness * (1 - distance, at most 1)
//            + area * (area term), clamped to [0, 1].
struct MotionConfidenceWeights {
  double foreground;
  double likeness;
  double nearness;
  double area;
};
constexpr MotionConfidenceWeights kConfidenceWeights{0.1, 0.35, 0.35, 0.2};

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

// Thresholds the window's difference from the previous grey frame and cleans it, all in place in
// the scratch difference image, and leaves its outer contours in the scratch contour list.
void findMovingBlobs(const MeasureInput& in, const cv::Mat& grey, const cv::Rect& window) {
  const EngineConfig& config = in.config;
  MotionScratch& scratch = in.scratch.motion;
  cv::Mat& diff = scratch.diff;
  absoluteDifference(grey(window), in.previousGrey(window), diff);
  cv::Scalar mean;
  cv::Scalar stddev;
  cv::meanStdDev(diff, mean, stddev);
  double threshold = mean[0] + config.motionStdFactor * stddev[0];
  if (threshold <= config.foregroundMinContrast) threshold = config.foregroundMinContrast;
  thresholdBinary(diff, diff, threshold);
  morphologyInPlace(diff, cv::MORPH_OPEN, in.morphKernel, scratch.morph);
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(diff, cv::MORPH_CLOSE, in.morphKernel, scratch.morph);
  findOuterContours(diff, scratch.contours, live);
}

// The areas a moving blob may have for a track box, and the box's own area (at least 1).
struct MotionAreaLimits {
  double trackArea = 0.0;
  double minArea = 0.0;
  double maxArea = 0.0;
};

// `box` must have positive sides.
MotionAreaLimits motionAreaLimits(const EngineConfig& config, cv::Size box) {
  MotionAreaLimits limits;
  // Taken in double so that a huge box cannot overflow.
  const double boxArea = static_cast<double>(box.width) * static_cast<double>(box.height);
  limits.trackArea = boxArea > 1.0 ? boxArea : 1.0;
  limits.minArea = limits.trackArea * config.motionMinAreaFraction;
  double minAreaPlusOne = limits.minArea + 1.0;
  if (!(limits.minArea > kMinBlobArea)) {
    limits.minArea = kMinBlobArea;
    minAreaPlusOne = kMinBlobArea + 1.0;
  }
  limits.maxArea = std::max(limits.trackArea * config.motionMaxAreaFactor, minAreaPlusOne);
  return limits;
}

// What scoring one moving blob needs.
struct MovingBlobContext {
  const MeasureInput& in;
  const cv::Mat& frame;
  const cv::Mat& grey;
  cv::Rect window;
  cv::Size trackBox;
  double trackArea = 0.0;
  double margin = 1.0;  // the window's margin round the prediction, at least 1
  cv::Point2f predictedCenter;
  double dtSeconds = 0.0;
};

// The blob's centroid in frame coordinates; its box's centre when its moments vanish.
cv::Point2f blobCentroid(const std::vector<cv::Point>& contour, const cv::Rect& window) {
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
  return centroid;
}

// Where a moving blob puts the track box: centred on the blob, or where the foreground
// measurement finds the target round it, with that measurement's confidence and appearance.
struct BlobPlacement {
  cv::Rect box;
  cv::Point2f center;
  double fgConfidence = 0.0;
  std::optional<double> fgAppearance;
};

// Empty when the frame edge would cut the box centred on `centroid`.
std::optional<BlobPlacement> placeOnBlob(const MovingBlobContext& ctx, cv::Point2f centroid) {
  const MeasureInput& in = ctx.in;
  const int w = ctx.trackBox.width;
  const int h = ctx.trackBox.height;
  const cv::Rect candidateBox =
      intersection(static_cast<int>(std::lroundf(centroid.x - 0.5f * static_cast<float>(w))),
                   static_cast<int>(std::lroundf(centroid.y - 0.5f * static_cast<float>(h))), w, h,
                   cv::Rect(0, 0, ctx.grey.cols, ctx.grey.rows));
  if (candidateBox.width != w || candidateBox.height != h) return std::nullopt;

  BlobPlacement place{candidateBox, centroid, 0.0, std::nullopt};
  if (const auto fg = measureForeground(in, ctx.frame, ctx.grey, candidateBox, centroid)) {
    place.box = fg->box;
    place.center = fg->center;
    place.fgConfidence = fg->confidence;
    // The foreground measurement has scored its own box already, against the same templates.
    if (!in.models.templ.empty()) place.fgAppearance = fg->appearance;
  }
  return place;
}

// The moving blob of `area` as a measurement, the track box placed on it. Empty when the frame
// edge would cut the box, when it is out of reach, or when it neither looks like the target nor
// lies close to the prediction.
std::optional<Measurement> scoreMovingBlob(const MovingBlobContext& ctx,
                                           const std::vector<cv::Point>& contour, double area) {
  const MeasureInput& in = ctx.in;
  const std::optional<BlobPlacement> place = placeOnBlob(ctx, blobCentroid(contour, ctx.window));
  if (!place) return std::nullopt;
  const cv::Rect& box = place->box;
  const cv::Point2f center = place->center;
  const double fgConfidence = place->fgConfidence;
  const std::optional<double>& fgAppearance = place->fgAppearance;
  if (!in.speedGate(center, ctx.dtSeconds)) return std::nullopt;

  const double distance = pointDistance(center, ctx.predictedCenter) / ctx.margin;
  const double likeness =
      fgAppearance ? *fgAppearance : appearanceScore(in, ctx.frame, ctx.grey, box);
  if (!(likeness >= kAdmission.minLikeness || distance <= kAdmission.maxDistance)) {
    return std::nullopt;
  }
  const double areaTerm = std::min(area / std::max(ctx.trackArea * kFullAreaFraction, 1.0), 1.0);
  const MotionWeights& cw = kCostWeights;
  const double cost = cw.distance * distance + cw.unlike * (1.0 - likeness) - cw.area * areaTerm;
  const MotionConfidenceWeights& fw = kConfidenceWeights;
  const double confidence =
      std::clamp(fw.foreground * fgConfidence + fw.likeness * std::clamp(likeness, 0.0, 1.0) +
                     fw.nearness * (1.0 - std::min(distance, 1.0)) + fw.area * areaTerm,
                 0.0, 1.0);

  Measurement m;
  m.box = box;
  m.center = center;
  m.appearance = likeness;
  m.cost = cost;
  m.confidence = confidence;
  m.method = MeasureMethod::motion;
  m.peakPsr = 0.0;
  m.peakRatio = 1.0;
  m.peakStatsValid = false;
  m.correlationPsr = 0.0;
  m.touchesWindowEdge = false;
  return m;
}

// The cheapest candidate (the earlier one on a tie). A rival closer than `ambiguityRadius` that
// looks as good makes the choice a guess: the confidence drops with how little the chosen one
// looks better. `candidates` must not be empty.
Measurement chooseMovingBlob(const std::vector<Measurement>& candidates, double ambiguityRadius) {
  std::size_t bestIndex = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].cost < candidates[bestIndex].cost) bestIndex = i;
  }
  Measurement best = candidates[bestIndex];

  if (ambiguityRadius > 0.0 && candidates.size() >= 2) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i == bestIndex) continue;
      const Measurement& other = candidates[i];
      if (pointDistance(other.center, best.center) < ambiguityRadius) {
        best.confidence = std::min(
            ((best.appearance - other.appearance) + 1.0) * best.confidence * 0.5, best.confidence);
        break;
      }
    }
  }
  return best;
}

}  // namespace

std::optional<Measurement> measureMotion(const MeasureInput& in, const cv::Mat& frame,
                                         const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                         double dtSeconds) {
  MotionScratch& scratch = in.scratch.motion;
  const cv::Mat& previous = in.previousGrey;
  if (previous.empty() || previous.cols != grey.cols || previous.rows != grey.rows) {
    return std::nullopt;
  }
  const cv::Rect window = growAndClip(predicted, margin, grey.cols, grey.rows);
  if (window.width <= 0 || window.height <= 0) return std::nullopt;
  findMovingBlobs(in, grey, window);

  // A track box without area gives no candidate box to measure.
  const cv::Size trackBox = in.track.box.size();
  if (trackBox.width <= 0 || trackBox.height <= 0) return std::nullopt;
  const MotionAreaLimits limits = motionAreaLimits(in.config, trackBox);
  const MovingBlobContext context{.in = in,
                                  .frame = frame,
                                  .grey = grey,
                                  .window = window,
                                  .trackBox = trackBox,
                                  .trackArea = limits.trackArea,
                                  .margin = static_cast<double>(std::max(margin, 1)),
                                  .predictedCenter = boxCenter(predicted),
                                  .dtSeconds = dtSeconds};

  std::vector<Measurement>& candidates = scratch.candidates;
  candidates.clear();
  for (std::size_t i = 0; i < scratch.contours.size(); ++i) {
    const double area = cv::contourArea(scratch.contours[i], false);
    if (!(limits.minArea <= area && area <= limits.maxArea)) continue;
    if (isVacatedPlace(in.lock.polarity, grey(window), previous(window), scratch, i)) continue;
    const std::optional<Measurement> m = scoreMovingBlob(context, scratch.contours[i], area);
    if (m) candidates.push_back(*m);
  }
  if (candidates.empty()) return std::nullopt;
  return chooseMovingBlob(candidates, in.config.motionAmbiguityRadius);
}

}  // namespace orvane
