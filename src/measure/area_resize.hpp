// Area-averaging shrink of the small patches the likeness scores compare with their templates.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

// dst = cv::resize(src, size, 0, 0, INTER_AREA), pixel for pixel. An 8-bit image of 1 or 3
// channels shrunk on both axes by factors that are not whole numbers is averaged here, with
// OpenCV's weights and its order of single-precision sums, without its per-call set-up, which
// costs many times the averaging at these sizes; every other case goes to cv::resize.
void resizeArea(const cv::Mat& src, cv::Mat& dst, cv::Size size);

}  // namespace orvane
