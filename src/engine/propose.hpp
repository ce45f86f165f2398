// The per-frame step of the engine: the measurement ladder, its acceptance test and the lost mode.
#pragma once

#include "engine/engine_state.hpp"

namespace orvane {

// Search margin round the predicted box: 2.5 frames of motion plus 40 px, at least 60 and at most
// `searchMarginMax`; a speed too large to count saturates at `searchMarginMax`.
int searchMargin(const EngineState& engine, double dtSeconds);

// Whether a present candidate is strong enough to be applied: sharp template peak statistics when
// it carries them, and a confidence threshold that tiny motion candidates must clear by more.
bool isAcceptable(const EngineState& engine, const Measurement& m);

// The engine gives up local search for the sky search after `maxMisses` misses (0 never does).
bool inLostMode(const EngineState& engine);

}  // namespace orvane
