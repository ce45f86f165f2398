// Searches for a target that the local ladder did not find.
#pragma once

#include "orvane/template_tracker.hpp"

#include <optional>

namespace orvane {

// A frame without an accepted measurement: wide or full-frame search on the miss schedule, or a
// plain miss reported lost with `lostReason`.
TrackEstimate handleMiss(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                         double dtSeconds, const char* lostReason);

// Lost mode: segments the sky in growing windows round the coasting position; reason
// "sky-reacquire".
std::optional<Measurement> skySearch(TemplateTracker& engine, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds);

}  // namespace orvane
