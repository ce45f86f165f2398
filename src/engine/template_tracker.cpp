#include "orvane/template_tracker.hpp"

#include "engine/counters.hpp"
#include "engine/time_step.hpp"
#include "geometry/geometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvane {

TemplateTracker::TemplateTracker(const EngineConfig& cfg) : config(cfg), correlator(1e-4) {
  morphKernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3), cv::Point(-1, -1));
}

void TemplateTracker::predictStep(double dtSeconds, int frameWidth, int frameHeight) {
  const float dtc = clampedStepF(dtSeconds);
  const float decay = static_cast<float>(config.velocityDecay);
  const cv::Point2f decayed = velocity * decay;
  center += velocity * dtc;
  lastStep = decayed * dtc;
  velocity = decayed;

  // Sides of at least 1 and at most the frame, centred and clamped into the frame.
  box = boxFromCenter(center, box.size(), cv::Size(frameWidth, frameHeight));
}

bool TemplateTracker::speedGate(cv::Point2f point, double dtSeconds) const {
  const double limit = std::max(clampedStep(dtSeconds) * config.maxSpeed, config.minGateRadius);
  return pointDistance(point, center) <= limit;
}

void TemplateTracker::smoothReported() {
  const double dx = static_cast<double>(center.x) - reportedCenter.x;
  const double dy = static_cast<double>(center.y) - reportedCenter.y;
  if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5) {
    reportedCenter.x += static_cast<float>(0.85 * dx);
    reportedCenter.y += static_cast<float>(0.85 * dy);
  }
  const cv::Size2f target = reportedTargetSize();
  const double dw = static_cast<double>(target.width) - reportedSize.width;
  const double dh = static_cast<double>(target.height) - reportedSize.height;
  if (std::abs(dw) > 0.5 || std::abs(dh) > 0.5) {
    reportedSize.width += static_cast<float>(0.85 * dw);
    reportedSize.height += static_cast<float>(0.85 * dh);
  }
  reportedTopLeft =
      reportedCenter - cv::Point2f(0.5f * reportedSize.width, 0.5f * reportedSize.height);
}

cv::Size2f TemplateTracker::reportedTargetSize() const {
  if (!config.keepUserBoxScale || initialSize.width < 1 || initialSize.height < 1) {
    return cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
  }
  // One factor for both sides keeps the user's aspect; a box measured smaller than at the lock
  // is the target's core showing, not the target receding.
  const double grow = std::max(static_cast<double>(box.width) / initialSize.width,
                               static_cast<double>(box.height) / initialSize.height);
  const double g = std::clamp(grow, 1.0, std::max(config.maxScale, 1.0));
  return cv::Size2f(static_cast<float>(userSize.width * g),
                    static_cast<float>(userSize.height * g));
}

void TemplateTracker::placeReportedAtTarget() {
  reportedSize = reportedTargetSize();
  reportedCenter = center;
  reportedTopLeft = center - cv::Point2f(0.5f * reportedSize.width, 0.5f * reportedSize.height);
}

TrackEstimate TemplateTracker::emitEstimate(TrackState state) {
  smoothReported();
  TrackEstimate e;
  e.targetId = 1;
  e.state = state;
  e.box = cv::Rect2f(reportedTopLeft.x, reportedTopLeft.y, reportedSize.width, reportedSize.height);
  e.center = reportedCenter;
  e.velocity = velocity;
  e.speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
  e.age = countSum(hits, misses);
  e.hits = hits;
  e.misses = misses;
  return e;
}

bool TemplateTracker::overlapsOwnedRegion(const Measurement& m) const {
  const cv::Rect2f candidate(static_cast<float>(m.box.x), static_cast<float>(m.box.y),
                             static_cast<float>(m.box.width), static_cast<float>(m.box.height));
  for (const cv::Rect2f& r : ownedRegions) {
    if (!(r.width > 0.0f) || !(r.height > 0.0f)) continue;
    if (boxIou(r, candidate) >= 0.2) return true;
    const double d = pointDistance(m.center, boxCenter(r));
    if (d <= std::max(0.75 * std::min(r.width, r.height), 10.0)) return true;
  }
  return false;
}

TrackSnapshot TemplateTracker::snapshot() const {
  return TrackSnapshot{box,
                       center,
                       lastStep,
                       velocity,
                       reportedCenter,
                       reportedTopLeft,
                       reportedSize,
                       hits,
                       misses,
                       reacquireStreak,
                       assistCountdown,
                       targetScore,
                       candidateScore,
                       confidence,
                       reason};
}

void TemplateTracker::restore(const TrackSnapshot& s) {
  box = s.box;
  center = s.center;
  lastStep = s.lastStep;
  velocity = s.velocity;
  reportedCenter = s.reportedCenter;
  reportedTopLeft = s.reportedTopLeft;
  reportedSize = s.reportedSize;
  hits = s.hits;
  misses = s.misses;
  reacquireStreak = s.reacquireStreak;
  assistCountdown = s.assistCountdown;
  targetScore = s.targetScore;
  candidateScore = s.candidateScore;
  confidence = s.confidence;
  reason = s.reason;
}

const char* trackStateName(TrackState state) {
  switch (state) {
    case TrackState::tentative:
      return "tentative";
    case TrackState::confirmed:
      return "confirmed";
    case TrackState::lost:
      return "lost";
  }
  return "unknown";
}

}  // namespace orvane
