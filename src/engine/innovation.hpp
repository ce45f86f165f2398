// How far a track's measurements fall from its predictions. A target that moves steadily is
// measured close to where it was predicted; a step from the prediction many times larger than
// that is more likely onto another object than the target's own motion.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core/types.hpp>

namespace orvane {

// Folds the distance of a measured centre from the prediction into the track's running mean
// square innovation (with `jumpInnovationFactor` on).
void noteInnovation(EngineState& engine, cv::Point2f measured, cv::Point2f predicted);

// The distance from the prediction beyond which a move is larger than this track's own motion
// explains: `jumpInnovationFactor` root-mean-square innovations, never below `floor`; infinite
// with the factor off or before the first measurement.
double innovationRadius(const EngineState& engine, double floor);

}  // namespace orvane
