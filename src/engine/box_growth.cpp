/*
 * Lowers a box's growth limit for targets that stood out weakly at the lock.
 */
#include "engine/box_growth.hpp"

#include <algorithm>

namespace orvane {

double growthLimit(const EngineConfig& config, const LockEvidence& evidence, double allowed) {
  const double contrastToNoise = config.clutterHoldsScale;
  // The negated test also sends a NaN setting to `allowed`.
  if (!(contrastToNoise > 0.0) || !evidence.valid ||
      evidence.anchorContrast >= contrastToNoise * evidence.skyNoise) {
    return allowed;
  }
  return std::min(std::max(config.maxScale, config.minScale), allowed);
}

}  // namespace orvane
