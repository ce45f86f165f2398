// Applying an accepted measurement to the engine: the new track state and the learning request.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// How an accepted measurement is taken.
enum class Sighting {
  tracked,      // the next sighting of a tracked target
  reacquiring,  // a reacquisition that still awaits confirmation
  reacquired,   // a reacquisition confirmed with this frame
};

// Makes `m` the engine's new state (centre, velocity, box within its size limits, scores, reason)
// and leaves the learning request in `pendingUpdate`. A reacquisition restarts the motion from
// rest and places the reported box at once; only a tracked or confirmed sighting may teach the
// appearance. Never fails.
void applyMeasurement(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                      const Measurement& m, Sighting sighting, double dtSeconds);

// Applies an accepted ladder candidate and advances the counters; confirmed, or tentative while
// a reacquisition awaits confirmation.
TrackEstimate acceptMeasurement(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                const Measurement& m, double dtSeconds);

// Applies a candidate found by a reacquisition search: the streak grows, and the track is
// confirmed once it reaches `reacquireConfirmFrames` (at least 1), tentative until then.
TrackEstimate acceptReacquisition(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                  const Measurement& m, double dtSeconds);

}  // namespace orvane
