// The coordinator's own motion memory of a target: the prediction made before any engine looks
// at the new frame, and the update of the slot at the end of the cycle.
#pragma once

#include "multi/multi_target.hpp"

#include <opencv2/core/types.hpp>

namespace orvane {

struct SlotPrediction {
  cv::Point2f center{0.0f, 0.0f};
  cv::Rect2f box{0.0f, 0.0f, 0.0f, 0.0f};
};

// Where the slot expects its target after dt seconds (at least 1/240 s), with its motion size, or
// its initial size when the motion size has a side below 2.
SlotPrediction predictSlot(const TargetSlot& slot, double dtSeconds);

// Motion memory after the frame: a target that did not keep a trustworthy observation (suppressed,
// lost, prediction-only or interacting) drifts on its prediction with a decaying velocity; any
// other follows its observation.
void updateSlotMotion(TargetSlot& slot, const TargetResult& result,
                      const TemplateTrackerProposal& proposal, cv::Point2f predictedCenter,
                      double velocityDecay);

// Reported state after the frame; the estimate is kept only from reports worth trusting.
void updateSlotState(TargetSlot& slot, const TargetResult& result);

// The result of a proposal before any ownership decision. Refuses a proposal without content with
// std::logic_error "invalid template tracker proposal".
TargetResult resultFromProposal(const TargetSlot& slot, const TemplateTrackerProposal& proposal);

}  // namespace orvane
