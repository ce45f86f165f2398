// How far a target's box may grow past the lock box.
#pragma once

#include "engine/evidence.hpp"
#include "orvane/engine_config.hpp"

namespace orvane {

// `allowed`, or with `clutterHoldsScale` at most the profile's `maxScale` where the target stood
// out of the sky round it less than that many times the pixel noise there at the lock.
double growthLimit(const EngineConfig& config, const LockEvidence& evidence, double allowed);

}  // namespace orvane
