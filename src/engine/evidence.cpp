#include "engine/evidence.hpp"

#include "engine/engine_state.hpp"
#include "geometry/geometry.hpp"
#include "measure/area_resize.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/byte_median.hpp"
#include "measure/featureless_likeness.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane {
namespace {

// The ring of sky round the lock box whose pixel noise is measured: this share of the box's
// larger side, within [6, 24] px.
constexpr double kRingFraction = 0.5;
constexpr int kRingMin = 6;
constexpr int kRingMax = 24;
// Pixel noise is never taken below this, grey levels: compressed video flattens the sky.
constexpr double kNoiseFloor = 1.0;
// The mean absolute difference of horizontal neighbours is this multiple of a Gaussian noise's
// standard deviation (2 / sqrt(pi)).
constexpr double kNeighbourDifference = 1.1283791670955126;

// A target clearly out of the sky at the lock has a spot contrast of at least this many times the
// sky noise; a sighting then stands out while its spot contrast reaches this many times the noise
// and this share of the target's at the lock (a target fades, but not into the noise).
constexpr double kVisibleAtLock = 4.0;
constexpr double kStandOutNoise = 2.5;
constexpr double kStandOutShare = 0.12;
// The middle's mean and the band's median are steadier than a spot's extreme: a sighting's centre
// contrast must reach this many times the pixel noise and this many times the noise of the
// difference itself (small boxes average few pixels), and this share of the lock's, so that a
// place beside the target that only touches it does not pass; the lock must have shown half as
// much again.
constexpr double kCentreNoise = 2.0;
constexpr double kCentreDifferenceNoise = 6.0;
constexpr double kCentreShare = 0.2;
constexpr double kCentreVisibleAtLock = 1.5;

// The band of sky round a box for the centre contrast: this share of the box's larger side, at
// least 2 px.
constexpr double kBandFraction = 0.25;
constexpr int kBandMin = 2;

int bandOf(const cv::Rect& box) {
  return std::max(kBandMin,
                  static_cast<int>(std::lround(kBandFraction * std::max(box.width, box.height))));
}

// The centre contrast of `box` (see LockEvidence); 0 where the box's middle or its band of sky
// is off the frame.
double centreContrast(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect frame(0, 0, grey.cols, grey.rows);
  const cv::Rect middle = middleHalf(box);
  if (intersection(middle, frame) != middle) return 0.0;
  const cv::Rect outer = growAndClip(box, bandOf(box), grey.cols, grey.rows);
  if (outer.area() <= intersection(box, frame).area()) return 0.0;
  const cv::Rect hole(box.x - outer.x, box.y - outer.y, box.width, box.height);
  return std::abs(cv::mean(grey(middle))[0] - byteMedianOutside(grey(outer), hole));
}

// The least centre contrast that a sighting of a box of `size` must show, before the share of the
// lock's: the noise of a mean of the middle's pixels less a median of the band's (whose variance
// is pi / 2 times a mean's) in units of the pixel noise, never below kCentreNoise.
double centreFloor(cv::Size size, double skyNoise) {
  const cv::Rect box(0, 0, size.width, size.height);
  const double middle = static_cast<double>(middleHalf(box).area());
  const int band = bandOf(box);
  const double ring =
      static_cast<double>((size.width + 2 * band) * (size.height + 2 * band) - box.area());
  const double differenceNoise = std::sqrt(1.0 / middle + 1.5707963267948966 / ring);
  return skyNoise * std::max(kCentreNoise, kCentreDifferenceNoise * differenceNoise);
}

cv::Rect anchorBoxAt(const EngineState& engine, cv::Point2f center) {
  const cv::Size size = engine.models.anchorTemplate.size();
  const float x = center.x - 0.5f * static_cast<float>(size.width);
  const float y = center.y - 0.5f * static_cast<float>(size.height);
  return cv::Rect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), size.width,
                  size.height);
}

// The largest departure of the 3 x 3 mean from the patch's median grey level: a spot of the target
// stands out by its contrast, while the mean tames single noisy pixels.
double spotContrast(const cv::Mat& patch) {
  if (patch.rows < 3 || patch.cols < 3) return 0.0;
  double lo = 0.0;
  double hi = 0.0;
  boxMeanRange3(patch, lo, hi);
  const double median = byteMedian(patch);
  return std::max(hi - median, median - lo);
}

// Mean absolute difference of horizontal neighbours in `grey` over `area` outside `hole`.
double ringNoise(const cv::Mat& grey, const cv::Rect& area, const cv::Rect& hole) {
  double sum = 0.0;
  long count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const unsigned char* row = grey.ptr<unsigned char>(y);
    const bool rowInHole = y >= hole.y && y < hole.y + hole.height;
    for (int x = area.x; x + 1 < area.x + area.width; ++x) {
      if (rowInHole && x + 1 >= hole.x && x < hole.x + hole.width) continue;
      sum += std::abs(static_cast<int>(row[x + 1]) - static_cast<int>(row[x]));
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) / kNeighbourDifference : 0.0;
}

}  // namespace

LockEvidence measureLockEvidence(const cv::Mat& grey, const cv::Rect& box) {
  LockEvidence e;
  const cv::Rect frame(0, 0, grey.cols, grey.rows);
  const cv::Rect inside = intersection(box, frame);
  if (grey.type() != CV_8UC1 || inside.width < 2 || inside.height < 2) return e;
  const int ring = std::clamp(
      static_cast<int>(std::lround(kRingFraction * std::max(inside.width, inside.height))),
      kRingMin, kRingMax);
  const cv::Rect area = growAndClip(inside, ring, grey.cols, grey.rows);
  e.anchorContrast = spotContrast(grey(inside));
  e.centreContrast = centreContrast(grey, inside);
  e.skyNoise = std::max(ringNoise(grey, area, inside), kNoiseFloor);
  e.valid = true;
  return e;
}

bool standsOut(EngineState& engine, const cv::Mat& grey, cv::Point2f center) {
  const LockEvidence& e = engine.evidence;
  if (!e.valid || grey.type() != CV_8UC1) return true;
  // A target smaller than its box stands out of the patch's own median as a spot; one that fills
  // its box is its patch's median, and only its middle against the sky round it shows it.
  if (e.anchorContrast >= kVisibleAtLock * e.skyNoise) {
    const cv::Rect patch =
        intersection(anchorBoxAt(engine, center), cv::Rect(0, 0, grey.cols, grey.rows));
    if (patch.width < 3 || patch.height < 3) return false;
    const double need = std::max(kStandOutNoise * e.skyNoise, kStandOutShare * e.anchorContrast);
    return spotContrast(grey(patch)) >= need;
  }
  const cv::Rect box = anchorBoxAt(engine, center);
  const double floor = centreFloor(box.size(), e.skyNoise);
  if (e.centreContrast < kCentreVisibleAtLock * floor) return true;  // nothing to judge by
  return centreContrast(grey, box) >= std::max(floor, kCentreShare * e.centreContrast);
}

namespace {

double likenessTo(EngineState& engine, const cv::Mat& anchor, const cv::Mat& grey,
                  cv::Point2f center) {
  if (anchor.empty() || grey.type() != anchor.type()) return 0.0;
  const cv::Rect box = anchorBoxAt(engine, center);
  if (box.x < 0 || box.y < 0 || box.x + box.width > grey.cols || box.y + box.height > grey.rows) {
    return 0.0;
  }
  if (engine.lock.featureless) return levelLikeness(grey(box), anchor, engine.lock.skyNoise);
  cv::Mat& match = engine.scratch.appearance.match;
  cv::matchTemplate(grey(box), anchor, match, cv::TM_CCOEFF_NORMED);
  const double v = match.at<float>(0, 0);
  return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0;
}

}  // namespace

double anchorLikeness(EngineState& engine, const cv::Mat& grey, cv::Point2f center) {
  return likenessTo(engine, engine.models.anchorTemplate, grey, center);
}

double templateLikeness(EngineState& engine, const cv::Mat& grey, cv::Point2f center) {
  return likenessTo(engine, engine.models.templ, grey, center);
}

double anchorLikenessOfBox(EngineState& engine, const cv::Mat& grey, const cv::Rect& box) {
  const cv::Mat& anchor = engine.models.anchorTemplate;
  if (anchor.empty() || grey.type() != anchor.type() || box.width < 1 || box.height < 1) {
    return 0.0;
  }
  if (box.x < 0 || box.y < 0 || box.x + box.width > grey.cols || box.y + box.height > grey.rows) {
    return 0.0;
  }
  cv::Mat patch = grey(box);
  if (patch.size() != anchor.size()) {
    resizeArea(patch, engine.scratch.appearance.resized, anchor.size());
    patch = engine.scratch.appearance.resized;
  }
  if (engine.lock.featureless) return levelLikeness(patch, anchor, engine.lock.skyNoise);
  cv::Mat& match = engine.scratch.appearance.match;
  cv::matchTemplate(patch, anchor, match, cv::TM_CCOEFF_NORMED);
  const double v = match.at<float>(0, 0);
  return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0;
}

}  // namespace orvane
