// Searching again for a target the local ladder did not find, and taking what such a search
// finds as a reacquisition.
#pragma once

#include "engine/engine_state.hpp"
#include "measure/measure_input.hpp"

#include <cstdint>
#include <optional>

namespace orvane {

// A frame without an accepted measurement: wide or full-frame search on the miss schedule, or a
// plain miss reported lost with `lostReason`.
TrackEstimate handleMiss(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                         double dtSeconds, const char* lostReason);

// The largest margin, at most `margin`, whose window round `box` (grown and clipped to the frame)
// covers at most `maxArea` pixels; `margin` itself when `maxArea` <= 0 or it already fits.
int limitWindowMargin(const cv::Rect& box, int margin, std::int64_t maxArea, cv::Size frame);

// Whether a wide or full-frame candidate may be taken as a reacquisition: not on another target,
// confident enough, and for the full frame also alike enough.
bool acceptsReacquisition(const EngineState& engine, const Measurement& candidate, SearchArea area);

// In lost mode, when the sky search found nothing: the contrast search over the whole frame,
// taken (as a tentative reacquisition) only where the candidate looks like the anchor; nothing
// unless `reacquireAnchorShare` is on.
std::optional<TrackEstimate> reacquireLostByAnchor(EngineState& engine, const cv::Mat& frame,
                                                   const cv::Mat& grey, double dtSeconds);

// The first frame after a cut to another view: the old position means nothing, so the target is
// looked for over the whole frame at once. Found, it is a tentative reacquisition ("reacquire-
// full"); not found, the track goes lost ("lost-scene-cut") straight into lost mode.
TrackEstimate reacquireAfterSceneCut(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                                     double dtSeconds);

}  // namespace orvane
