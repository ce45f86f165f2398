// Whether the whole view changed between two frames: a cut in the video or the camera pointed
// somewhere else.
#pragma once

#include "measure/projection_pan.hpp"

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

// As above, and with `panShare` > 0 a pan of up to that share of the frame's width and height,
// estimated from the frames' row and column profiles (or the coarse match within `panReach`), is
// no cut either when, shifted by it (give or take 2 px), less than 0.4 x `fraction` of the grid
// pixels fall more than 8 levels outside the shades of their 3 x 3 neighbourhood in `previous`:
// that leaves the grain of a camera and a pan by a fraction of a pixel to the same view.
// `scratch` holds the buffers.
bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction, int panReach,
                double panShare, ScenePanScratch& scratch);

}  // namespace orvane
