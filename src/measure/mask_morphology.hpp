// Opening and closing of the measurements' 8-bit masks in place, with the border that leaves the
// mask's edge alone (a constant border at OpenCV's default morphology value).
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

// cv::morphologyEx(mask, mask, op, kernel, anchor (-1, -1), one iteration, BORDER_CONSTANT,
// morphologyDefaultBorderValue()) for op MORPH_OPEN or MORPH_CLOSE. The 3 x 3 ellipse, which is a
// cross, on a whole single-channel 8-bit image is computed here directly (same pixels, without
// OpenCV's per-call set-up and buffers); `scratch` holds the intermediate image. Any other kernel,
// image or operation goes to OpenCV. Returns a box that holds every non-zero pixel of the result
// (the whole mask when OpenCV did the work).
cv::Rect morphologyInPlace(cv::Mat& mask, int op, const cv::Mat& kernel, cv::Mat& scratch);

}  // namespace orvane
