// Checks of a large target's measurements. A large target's boundary is the blob of the contrast
// image round it; a blob that runs on out of the search window is more than the target (its
// contrail, a cloud's edge, the ground it flies over), and the box of the part inside the window
// slides along it with every frame the window follows.
#pragma once

#include "measure/track_records.hpp"

#include <opencv2/core.hpp>

namespace orvane {

struct EngineConfig;

// Whether the measured box reaches past a side of `window` that is not on the frame's edge (the
// boundary pads its blob's box, so a blob at the window's edge gives a box past it).
bool runsOutOfWindow(const cv::Rect& box, const cv::Rect& window, cv::Size frame);

// Whether the ladder takes a large target's boundary measurement `m`, measured in `window`: always
// with `boundaryInsideWindow` off, else only when it does not run out of the window.
bool boundaryFitsWindow(const EngineConfig& config, const Measurement& m, const cv::Rect& window,
                        cv::Size frame);

}  // namespace orvane
