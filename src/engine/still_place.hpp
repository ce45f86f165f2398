// A place that did not change since the last frame holds nothing that moved there. A measurement
// well away from where the track was, on a patch the last frame already showed as it is now, is on
// something that stood there while the track was elsewhere: a patch of background or a still
// object the target passes, not the target that moved to it.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

namespace orvane {

// With `stillPlaceNoise` on: whether `m`'s centre lies farther than half the target's larger side
// (at least 3 px) from the track's centre of the last frame, and the anchor-sized patch round it
// differs from the last frame's by no more than that many times the sky noise measured at the lock
// (a mean absolute difference), so that the measurement is not taken.
bool stillElsewhere(const EngineState& engine, const cv::Mat& grey, const Measurement& m);

}  // namespace orvane
