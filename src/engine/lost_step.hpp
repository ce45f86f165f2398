// The frame a track spends without a sighting.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// How a frame without a sighting counts against the track.
enum class MissCount {
  one,           // one more miss
  intoLostMode,  // at least `maxMisses`, so the next frame is searched by the lost mode
};

// The track coasts on its prediction: the reacquisition streak ends, the misses grow, the
// candidate score and the confidence drop to 0 and the frame is reported lost with `reason`.
TrackEstimate reportLost(EngineState& engine, cv::Size frame, double dtSeconds, const char* reason,
                         MissCount count = MissCount::one);

}  // namespace orvane
