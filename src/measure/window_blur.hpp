// The box filter of the contrast measurements, computed for one window of a frame.
#pragma once

#include "measure/engine_scratch.hpp"

#include <opencv2/core.hpp>

namespace orvane {

// dst = cv::blur(image(window), size (side, side), anchor (-1, -1), BORDER_DEFAULT), pixel for
// pixel. As OpenCV does for a region of a larger image, the filter reads the pixels round the
// window wherever the image has them and reflects only at the image's own edge. 8-bit images of
// 1 to 4 channels with odd sides from 3 to 99 are computed here (the sums are exact and the
// rounding is that of OpenCV); anything else goes to cv::blur.
void windowBlur(const cv::Mat& image, const cv::Rect& window, int side, cv::Mat& dst,
                BoxBlurScratch& buffers);

}  // namespace orvane
