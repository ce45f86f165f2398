// The records the front classes return, made from the engine's and the coordinator's outputs.
#pragma once

#include "multi/multi_target.hpp"
#include "engine/template_tracker.hpp"
#include "orvane/track_result.hpp"

#include <cstdint>

namespace orvane {

// A Tracker's result: the estimate with the engine's current scores and reason; the fields of
// the multi-target cycle stay at their defaults.
TrackResult singleTargetResult(std::int32_t frame, const TrackEstimate& estimate,
                               const TemplateTracker& engine);

// One target's result of a MultiTracker frame; the record's reason is moved out.
TrackResult multiTargetResult(std::int32_t frame, TargetResult& record);

}  // namespace orvane
