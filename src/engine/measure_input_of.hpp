// The engine's records seen through a measurement method's input.
#pragma once

#include "measure/measure_input.hpp"
#include "orvane/template_tracker.hpp"

namespace orvane {

inline MeasureInput measureInputOf(TemplateTracker& engine) {
  return MeasureInput{
      engine.config,           engine.lock,         engine.models,      engine.track,
      engine.context.sizeHint, engine.previousGrey, engine.morphKernel, engine.scratch};
}

}  // namespace orvane
