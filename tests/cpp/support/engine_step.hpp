// One frame of a single-target engine as the public tracker runs it.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

namespace orvane::testing {

// The frame interval of the engine tests' scenes, s.
constexpr double kFrameDt = 1.0 / 30.0;

// A proposal on `frame` (its grey image `grey`) with no other target's box, then its commit
// with learning and geometry.
TrackEstimate stepAlone(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                        double dtSeconds = kFrameDt);

}  // namespace orvane::testing
