#include "engine/lost_step.hpp"

#include "engine/counters.hpp"

#include <algorithm>

namespace orvane {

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
