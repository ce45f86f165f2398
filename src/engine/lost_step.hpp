// The frame a track spends without a sighting.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// How a frame without a sighting counts against the track.
enum class MissCount {
  one,           // one more miss
  intoLostMode,  // at least `maxMisses`, so the next frame is searched by the lost mode
};

// Whether a frame nothing was taken in may hold the track on `predicted` for one more frame
// rather than lose it: the last frame was a sighting or such a hold, fewer than `briefHoldFrames`
// holds ran, the track is not at the frame's edge, and something still stands out of the sky
// there or the place still looks like the anchor (by `holdAnchorShare` of the reference). One
// weak frame of a faint or flickering target is no evidence that it is gone. Never for a
// reacquisition awaiting its confirmation.
bool mayHoldBriefly(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted);

// The track coasts on its prediction: the reacquisition streak ends, the misses grow, the
// candidate score and the confidence drop to 0 and the frame is reported lost with `reason`.
TrackEstimate reportLost(EngineState& engine, cv::Size frame, double dtSeconds, const char* reason,
                         MissCount count = MissCount::one);

}  // namespace orvane
