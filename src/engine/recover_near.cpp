#include "engine/recover_near.hpp"

#include "engine/apply.hpp"
#include "engine/evidence.hpp"
#include "engine/identity.hpp"
#include "engine/still_memory.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {
namespace {

// The window's half side: half the anchor's side, growing every frame since the sighting by
// this floor or this share of the step the target made, whichever is more (its speed and heading
// are known only roughly).
constexpr double kMinGrowth = 1.5;
constexpr double kGrowthOfStep = 0.35;
// The anchor likeness of a place at the window's rim counts this much less than at its centre.
constexpr double kDistancePenalty = 0.25;
// Places refused (a still object, nothing standing out) are passed over for the next best, at
// most this many times.
constexpr int kMaxTries = 3;
// The reference likeness is never taken below this, as for any likeness-only reacquisition.
constexpr double kMinReference = 0.4;

}  // namespace

void noteSighting(EngineState& engine, const TrackEstimate& estimate, double dtSeconds,
                  bool viewChanged) {
  if (engine.config.recoverNearFrames <= 0) return;
  TrackSnapshot& t = engine.track;
  if (viewChanged && estimate.state != TrackState::confirmed) {
    t.sinceSighting = -1;
  } else if (estimate.state == TrackState::confirmed) {
    t.sightingCenter = t.center;
    t.sightingVelocity = t.velocity;
    t.sightingBox = t.box;
    t.sinceSighting = 0;
  } else if (t.sinceSighting >= 0 && t.sinceSighting < std::numeric_limits<std::int32_t>::max()) {
    t.sightingCenter += t.sightingVelocity * clampedStepF(dtSeconds);
    t.sinceSighting += 1;
  }
}

std::optional<TrackEstimate> recoverNearLoss(EngineState& engine, const cv::Mat& frame,
                                             const cv::Mat& grey, double dtSeconds) {
  const EngineConfig& cfg = engine.config;
  TrackSnapshot& t = engine.track;
  if (cfg.recoverNearFrames <= 0 || t.sinceSighting < 0 ||
      t.sinceSighting >= cfg.recoverNearFrames) {
    return std::nullopt;
  }
  const cv::Mat& anchor = engine.models.anchorTemplate;
  if (engine.lock.featureless || anchor.empty() || grey.type() != anchor.type()) {
    return std::nullopt;
  }
  // A target last seen at the frame's edge most likely left the view.
  if (touchesFrameEdge(t.sightingBox, grey.size())) return std::nullopt;

  const float dtc = clampedStepF(dtSeconds);
  const cv::Point2f carried = t.sightingCenter + t.sightingVelocity * dtc;
  const double step = std::hypot(static_cast<double>(t.sightingVelocity.x),
                                 static_cast<double>(t.sightingVelocity.y)) *
                      dtc;
  const int side = std::max(anchor.cols, anchor.rows);
  const double frames = static_cast<double>(t.sinceSighting) + 1.0;
  const double reach = std::min(0.5 * side + frames * std::max(kMinGrowth, kGrowthOfStep * step),
                                static_cast<double>(std::max(cfg.searchMarginMax, side)));
  const int r = static_cast<int>(std::ceil(reach));
  const cv::Rect wanted(static_cast<int>(std::lround(carried.x - 0.5f * anchor.cols)) - r,
                        static_cast<int>(std::lround(carried.y - 0.5f * anchor.rows)) - r,
                        anchor.cols + 2 * r, anchor.rows + 2 * r);
  const cv::Rect window = intersection(wanted, cv::Rect(0, 0, grey.cols, grey.rows));
  if (window.width < anchor.cols || window.height < anchor.rows) return std::nullopt;

  cv::Mat& match = engine.scratch.recoverNear;
  cv::matchTemplate(grey(window), anchor, match, cv::TM_CCOEFF_NORMED);
  // The distance penalty, written into the map so that refused places can be blanked out.
  const float halfW = 0.5f * static_cast<float>(anchor.cols);
  const float halfH = 0.5f * static_cast<float>(anchor.rows);
  const auto centreAt = [&](int col, int row) {
    return cv::Point2f(static_cast<float>(window.x + col) + halfW,
                       static_cast<float>(window.y + row) + halfH);
  };
  for (int row = 0; row < match.rows; ++row) {
    float* m = match.ptr<float>(row);
    for (int col = 0; col < match.cols; ++col) {
      const double d = pointDistance(centreAt(col, row), carried) / std::max(reach, 1.0);
      m[col] =
          std::isfinite(m[col]) ? static_cast<float>(m[col] - kDistancePenalty * d * d) : -2.0f;
    }
  }

  const double need = cfg.recoverNearShare * std::max(t.anchorReference, kMinReference);
  for (int tries = 0; tries < kMaxTries; ++tries) {
    double best = 0.0;
    cv::Point at;
    cv::minMaxLoc(match, nullptr, &best, nullptr, &at);
    if (best < need - 2.0 * kDistancePenalty) break;  // no place left that could pass
    const cv::Point2f c = centreAt(at.x, at.y);
    Measurement m;
    m.center = c;
    m.box = boxFromCenter(c, t.box.size(), grey.size());
    m.method = MeasureMethod::reacquireWide;
    const double likeness = anchorLikeness(engine, grey, c);
    m.appearance = likeness;
    m.confidence = likeness;
    m.cost = likeness;
    if (likeness >= need && !engine.overlapsOwnedRegion(m) && standsOut(engine, grey, c) &&
        !alreadyThere(engine, grey, c) && reacquisitionLooksRight(engine, grey, m, std::nullopt)) {
      // A first find that the next frame's find does not follow on from is two single finds,
      // not one confirmed twice.
      if (t.reacquireStreak > 0) {
        const cv::Point2f ahead = t.center + t.velocity * dtc;
        if (pointDistance(c, ahead) > static_cast<double>(side)) t.reacquireStreak = 0;
      }
      return acceptReacquisition(engine, frame, grey, m, dtSeconds);
    }
    // Blank the refused peak's neighbourhood, the size of the anchor.
    const cv::Rect around(at.x - anchor.cols / 2, at.y - anchor.rows / 2, anchor.cols, anchor.rows);
    match(intersection(around, cv::Rect(0, 0, match.cols, match.rows))).setTo(-2.0f);
  }
  return std::nullopt;
}

}  // namespace orvane
