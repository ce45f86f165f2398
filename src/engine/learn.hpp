// The model learning a committed frame asks for.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// Carries out a learning request: blends the templates, adapts or re-trains the correlator.
// Lets a Correlator::init failure propagate.
void learnModels(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                 const ModelUpdate& update);

}  // namespace orvane
