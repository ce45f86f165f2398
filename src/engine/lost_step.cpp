#include "engine/lost_step.hpp"

#include "engine/counters.hpp"
#include "engine/evidence.hpp"
#include "geometry/geometry.hpp"

#include <algorithm>

namespace orvane {
namespace {

// The anchor likeness of the first frame after the lock is never taken below this for judging a
// faded target, so that an anchor unlike the target from the start vouches for no empty place.
constexpr double kMinReference = 0.2;

}  // namespace

bool mayHoldBriefly(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted) {
  const TrackSnapshot& track = engine.track;
  if (track.holds >= engine.config.briefHoldFrames) return false;
  if (track.misses > 0 || track.reacquireStreak > 0) return false;
  // A target at the frame's edge is leaving the view, not fading.
  if (touchesFrameEdge(track.box, grey.size())) return false;
  if (standsOut(engine, grey, predicted)) return true;
  // A target too faint to stand out for a moment still looks like itself there.
  const double share = engine.config.holdAnchorShare;
  const double reference = std::max(engine.track.anchorReference, kMinReference);
  return share > 0.0 && anchorLikeness(engine, grey, predicted) >= share * reference;
}

TrackEstimate reportLost(EngineState& engine, cv::Size frame, double dtSeconds, const char* reason,
                         MissCount count) {
  TrackSnapshot& track = engine.track;
  track.reacquireStreak = 0;
  track.holds = 0;
  engine.predictStep(dtSeconds, frame.width, frame.height);
  if (count == MissCount::intoLostMode && engine.config.maxMisses > 0) {
    track.misses = std::max(track.misses, engine.config.maxMisses);
  } else {
    countUp(track.misses);
  }
  track.candidateScore = 0.0;
  track.confidence = 0.0;
  track.reason = reason;
  return engine.emitEstimate(TrackState::lost);
}

}  // namespace orvane
