/*
 * Keeps two views of one target: the track, which prediction moves directly, and the reported box,
 * which trails it to hide jitter. Prediction changes the track alone, so the reported fields stay
 * behind until they are smoothed or placed. Smoothing closes part of the remaining gap at every
 * call, so its result depends on how often it runs; placing jumps straight to the track. Estimates
 * are built from the reported centre and size but carry the track's own velocity and counters.
 */
#include "engine/engine_state.hpp"

#include "engine/counters.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/speed_gate.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvane {

EngineState::EngineState(const EngineConfig& cfg) : config(cfg), correlator(1e-4) {
  track.reason = "uninitialized";
  morphKernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3), cv::Point(-1, -1));
}

// The centre moves with the velocity from before the decay, while `lastStep` takes the decayed
// one: at velocity 10, decay 0.9 and a step of 0.1 the centre moves 1.0 and `lastStep` is 0.9.
void EngineState::predictStep(double dtSeconds, int frameWidth, int frameHeight) {
  const float dtc = clampedStepF(dtSeconds);
  const float decay = static_cast<float>(config.velocityDecay);
  const cv::Point2f decayed = track.velocity * decay;
  track.center += track.velocity * dtc;
  track.lastStep = decayed * dtc;
  track.velocity = decayed;

  // Sides of at least 1 and at most the frame, centred and clamped into the frame.
  track.box = boxFromCenter(track.center, track.box.size(), cv::Size(frameWidth, frameHeight));
}

bool EngineState::speedGate(cv::Point2f point, double dtSeconds) const {
  return withinSpeedGate(config, track.center, point, dtSeconds);
}

void EngineState::smoothReported() {
  const double dx = static_cast<double>(track.center.x) - track.reportedCenter.x;
  const double dy = static_cast<double>(track.center.y) - track.reportedCenter.y;
  // Gaps of up to half a pixel on both axes are left alone, so a still target's box does not
  // shimmer. A gap of 10 px shrinks to 1.5, then to 0.225, and rests there.
  if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5) {
    track.reportedCenter.x += static_cast<float>(0.85 * dx);
    track.reportedCenter.y += static_cast<float>(0.85 * dy);
  }
  const cv::Size2f target = reportedTargetSize();
  const double dw = static_cast<double>(target.width) - track.reportedSize.width;
  const double dh = static_cast<double>(target.height) - track.reportedSize.height;
  if (std::abs(dw) > 0.5 || std::abs(dh) > 0.5) {
    track.reportedSize.width += static_cast<float>(0.85 * dw);
    track.reportedSize.height += static_cast<float>(0.85 * dh);
  }
  // Derived last, so the corner matches the centre and size just smoothed.
  track.reportedTopLeft = track.reportedCenter - cv::Point2f(0.5f * track.reportedSize.width,
                                                             0.5f * track.reportedSize.height);
}

cv::Size2f EngineState::reportedTargetSize() const {
  // Sides below 1 must leave here, since they are divisors below.
  if (!config.keepUserBoxScale || lock.initialSize.width < 1 || lock.initialSize.height < 1) {
    return cv::Size2f(static_cast<float>(track.box.width), static_cast<float>(track.box.height));
  }
  // One factor for both sides keeps the user's aspect; a box measured smaller than at the lock
  // is the target's core showing, not the target receding.
  const double grow = std::max(static_cast<double>(track.box.width) / lock.initialSize.width,
                               static_cast<double>(track.box.height) / lock.initialSize.height);
  // The upper bound is held at 1 or more because `std::clamp` needs ordered bounds. A 20x10 lock
  // box now measured 30x12 gives 1.5, so a 24x16 user box becomes 36x24 if `maxScale` allows it.
  const double g = std::clamp(grow, 1.0, std::max(config.maxScale, 1.0));
  return cv::Size2f(static_cast<float>(lock.userSize.width * g),
                    static_cast<float>(lock.userSize.height * g));
}

void EngineState::placeReportedOnTrack() {
  track.reportedSize =
      cv::Size2f(static_cast<float>(track.box.width), static_cast<float>(track.box.height));
  track.reportedCenter = track.center;
  track.reportedTopLeft =
      cv::Point2f(static_cast<float>(track.box.x), static_cast<float>(track.box.y));
  // Overwrites all three fields set above, so the corner then follows from the centre instead of
  // the track box.
  if (config.keepUserBoxScale) placeReportedAtTarget();
}

void EngineState::placeReportedAtTarget() {
  track.reportedSize = reportedTargetSize();
  track.reportedCenter = track.center;
  track.reportedTopLeft =
      track.center - cv::Point2f(0.5f * track.reportedSize.width, 0.5f * track.reportedSize.height);
}

// Smooths by itself, so a caller that has already smoothed in this frame would move the reported
// box twice.
TrackEstimate EngineState::emitEstimate(TrackState state) {
  smoothReported();
  TrackEstimate e;
  e.targetId = 1;
  e.state = state;
  e.box = cv::Rect2f(track.reportedTopLeft.x, track.reportedTopLeft.y, track.reportedSize.width,
                     track.reportedSize.height);
  e.center = track.reportedCenter;
  e.velocity = track.velocity;
  e.speed = speedOf(track.velocity);
  e.age = countSum(track.hits, track.misses);
  e.hits = track.hits;
  e.misses = track.misses;
  return e;
}

bool EngineState::overlapsOwnedRegion(const Measurement& m) const {
  const cv::Rect2f candidate(static_cast<float>(m.box.x), static_cast<float>(m.box.y),
                             static_cast<float>(m.box.width), static_cast<float>(m.box.height));
  for (const cv::Rect2f& r : context.ownedRegions) {
    if (!(r.width > 0.0f) || !(r.height > 0.0f)) continue;
    if (boxIou(r, candidate) >= 0.2) return true;
    const double d = pointDistance(m.center, boxCenter(r));
    // Catches a small candidate inside a large region, where the overlap ratio stays low. A 20x40
    // region claims centres within 15 px, an 8x8 one within 10.
    if (d <= std::max(0.75 * std::min(r.width, r.height), 10.0)) return true;
  }
  return false;
}

TrackSnapshot EngineState::snapshot() const {
  return track;
}

// Puts back the track alone; the lock, context and pending update keep their present values.
void EngineState::restore(const TrackSnapshot& s) {
  track = s;
}

const char* reasonWord(MeasureMethod method) {
  switch (method) {
    case MeasureMethod::correlation:
      return "correlation";
    case MeasureMethod::templateMatch:
      return "template";
    case MeasureMethod::motion:
      return "motion";
    case MeasureMethod::contrast:
      return "contrast";
    case MeasureMethod::foreground:
      return "foreground";
    case MeasureMethod::boundary:
      return "boundary";
    case MeasureMethod::skyReacquire:
      return "sky-reacquire";
    case MeasureMethod::reacquireWide:
      return "reacquire-wide";
    case MeasureMethod::reacquireFull:
      return "reacquire-full";
  }
  return "unknown";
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
