// Whether the whole view changed between two frames: a cut in the video or the camera pointed
// somewhere else.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

// True when at least `fraction` of a sparse grid of pixels (every eighth pixel of every eighth
// row) differs by more than 8 grey levels between `previous` and `grey`. With `panReach` > 0 the
// grid is also compared with `previous` shifted by every whole step up to `panReach` px that a
// coarse match of the two frames suggests, and the frame is a cut only when no such shift explains
// it, leaving less than 0.4 x `fraction` changed (a camera panning after a target moves the
// view, it does not replace it). Frames of different
// sizes or types, empty frames and a fraction of 0 or less never count as a cut.
bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction, int panReach = 0);

}  // namespace orvane
