// The normalised correlation coefficient of two images of one size, the score the appearance
// checks compare a patch to a template by.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

// What cv::matchTemplate(a, b, TM_CCOEFF_NORMED) gives for images of one size (a 1 x 1 result)
// of 8-bit depth and 1 to 4 channels: the channels' deviations from their own means correlated
// jointly, rounded to float as that result is. The sums are taken exactly in integers, where
// OpenCV takes them through a float transform, so the two agree to about 1e-6; this costs a pass
// over the pixels instead of two transforms. NaN when either image is flat (no deviation) or
// empty; other depths or sizes go to OpenCV.
double patchCorrelation(const cv::Mat& a, const cv::Mat& b, cv::Mat& scratch);

}  // namespace orvane
