// One frame for every target slot: propose, decide ownership, then commit or coast each engine.
#pragma once

#include "multi/multi_target.hpp"

#include <opencv2/core/types.hpp>

#include <string_view>

namespace orvane {

// Reports the slot's motion prediction instead of the engine's box: an unusable box (not finite
// or a side below 2) is replaced by `predictedBox` clipped to the frame; a result whose box is
// still below 2 x 2, or whose box's centre lies outside the frame (the target has left the view),
// is left as it is, any other is marked prediction-only and suppressed with `reason`.
void publishPrediction(const TargetSlot& slot, const cv::Rect2f& predictedBox, cv::Size frame,
                       TargetResult& result, std::string_view reason);

}  // namespace orvane
