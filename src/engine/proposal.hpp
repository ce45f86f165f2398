// Packing the outcome of one `propose` into a proposal.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// Builds the proposal from the engine's state after the frame's step (`estimate` is the step's
// result) and the state `before` it; one allocation. The engine is not changed.
TemplateTrackerProposal buildProposal(EngineState& engine, const TrackSnapshot& before,
                                      const TrackEstimate& estimate, const cv::Mat& grey,
                                      double dtSeconds);

}  // namespace orvane
