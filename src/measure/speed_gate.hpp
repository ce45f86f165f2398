// The speed gate: how far a target can move in one frame.
#pragma once

#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core/types.hpp>

#include <algorithm>

namespace orvane {

// How far a target may move in one frame: max(dt x maxSpeed, minGateRadius), dt clamped.
inline double speedGateRadius(const EngineConfig& config, double dtSeconds) {
  return std::max(clampedStep(dtSeconds) * config.maxSpeed, config.minGateRadius);
}

// Whether `point` lies within the speed gate's radius of `center`.
inline bool withinSpeedGate(const EngineConfig& config, cv::Point2f center, cv::Point2f point,
                            double dtSeconds) {
  return pointDistance(point, center) <= speedGateRadius(config, dtSeconds);
}

}  // namespace orvane
