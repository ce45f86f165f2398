// Scaling an image by one factor on both axes without ever producing an empty image.
#pragma once

#include "measure/byte_image_ops.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace orvane {

// cv::resize by `factor` on both axes. OpenCV rounds each side (src * factor) and refuses a side
// that rounds to 0; such a side is kept at 1 pixel instead. Every other size goes through the
// factor form, so the integer fast paths of INTER_AREA and INTER_NEAREST stay exactly as they are.
inline void scaleImage(const cv::Mat& src, cv::Mat& dst, double factor, int interpolation) {
  const int w = cv::saturate_cast<int>(src.cols * factor);
  const int h = cv::saturate_cast<int>(src.rows * factor);
  if (w > 0 && h > 0) {
    if (factor == 0.5 && interpolation == cv::INTER_NEAREST && src.type() == CV_8UC1) {
      halveNearest(src, dst);  // the same pixels without OpenCV's general resampler
      return;
    }
    cv::resize(src, dst, cv::Size(), factor, factor, interpolation);
  } else {
    cv::resize(src, dst, cv::Size(std::max(w, 1), std::max(h, 1)), 0.0, 0.0, interpolation);
  }
}

}  // namespace orvane
