// The records the front classes return. Both build the shared per-target record of the
// coordinator (TargetResult: the estimate, the scores and reason, the multi-target flags) and
// narrow it to a TrackResult in one place, so a field is copied in one function only.
#pragma once

#include "engine/template_tracker.hpp"
#include "multi/multi_target.hpp"
#include "orvane/track_result.hpp"

#include <cstdint>

namespace orvane {

// A Tracker's frame as that record: the estimate with the engine's current scores and reason; the
// fields of the multi-target cycle stay at their defaults.
TargetResult singleTargetRecord(const TrackEstimate& estimate, const TemplateTracker& engine);

// The result of frame number `frame`: the record's fields, doubles narrowed to float; the
// record's reason is moved out.
TrackResult narrowResult(std::int32_t frame, TargetResult& record);

}  // namespace orvane
