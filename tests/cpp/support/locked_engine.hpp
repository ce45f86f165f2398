// An engine put straight into the state a fresh lock leaves, for testing one measurement method
// without running initialize.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

namespace orvane::testing {

// Track box `box` of `grey`: centre on the box, templates cut from it (grey only), `previousGrey`
// the frame itself, scores as after a lock. Polarity stays undecided; `largeTarget` follows the
// configured area.
void lockOnBox(EngineState& engine, const cv::Mat& grey, const cv::Rect& box);

}  // namespace orvane::testing
