// An engine put straight into the state a fresh lock leaves, for testing one measurement method
// without running initialize.
#pragma once

#include "orvane/template_tracker.hpp"

#include <opencv2/core.hpp>

namespace orvane::testing {

// Track box `box` of `grey`: centre on the box, templates cut from it (grey only), `previousGrey`
// the frame itself, scores as after a lock. Polarity stays undecided; `largeTarget` follows the
// configured area.
void lockOnBox(TemplateTracker& engine, const cv::Mat& grey, const cv::Rect& box);

}  // namespace orvane::testing
