#include "engine/lost_step.hpp"

#include "engine/counters.hpp"
#include "engine/evidence.hpp"

#include <algorithm>

namespace orvane {

bool mayHoldBriefly(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted) {
  const TrackSnapshot& track = engine.track;
  if (track.holds >= engine.config.briefHoldFrames) return false;
  if (track.misses > 0 || track.reacquireStreak > 0) return false;
  return standsOut(engine, grey, predicted);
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
