// The speed gate: how far a target can move in one frame.
#pragma once

#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core/types.hpp>

#include <algorithm>

namespace orvane {

// Whether `point` lies within max(dt x maxSpeed, minGateRadius) of `center` (dt clamped).
inline bool withinSpeedGate(const EngineConfig& config, cv::Point2f center, cv::Point2f point,
                            double dtSeconds) {
  const double limit = std::max(clampedStep(dtSeconds) * config.maxSpeed, config.minGateRadius);
  return pointDistance(point, center) <= limit;
}

}  // namespace orvane
