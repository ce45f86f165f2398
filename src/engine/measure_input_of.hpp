// The engine's records seen through a measurement method's input.
#pragma once

#include "engine/engine_state.hpp"
#include "measure/measure_input.hpp"

namespace orvane {

inline MeasureInput measureInputOf(EngineState& engine) {
  return MeasureInput{
      engine.config,           engine.lock,         engine.models,      engine.track,
      engine.context.sizeHint, engine.previousGrey, engine.morphKernel, engine.scratch};
}

}  // namespace orvane
