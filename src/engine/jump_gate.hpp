// The jump guard of the correlation assist: how far a correlation peak may lie from the
// prediction before it is taken for a jump onto something else.
#pragma once

#include "orvane/engine_config.hpp"

#include <opencv2/core/types.hpp>

#include <algorithm>

namespace orvane {

// max(larger side of the track box x jumpGateFactor (at least 0), 6 px).
inline double jumpGateRadius(const EngineConfig& config, const cv::Rect& box) {
  const double side = std::max(box.width, box.height);
  return std::max(side * std::max(config.jumpGateFactor, 0.0), 6.0);
}

}  // namespace orvane
