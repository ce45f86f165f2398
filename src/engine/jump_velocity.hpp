// A jump is no sample of the target's motion. A move from the prediction farther than the target's
// size is onto the target found again or onto something else; either way the step says nothing of
// how fast the target moves, and one wrong jump taken into the velocity sends the next
// predictions, and a coast after a miss, off in its direction while the target stays.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core/types.hpp>

namespace orvane {

// With `jumpKeepsVelocity` on, whether a tracked move to `measured` is farther from `predicted`
// than the target's larger side at the lock (at least 6 px), so that the velocity is kept as it
// was.
bool jumpKeepsVelocity(const EngineState& engine, cv::Point2f measured, cv::Point2f predicted);

}  // namespace orvane
