// Clearing and filling the engine's 8-bit scratch masks.
#pragma once

#include <opencv2/core.hpp>

#include <cstring>

namespace orvane {

// Sets every byte of an 8-bit image. The buffers that create() makes are continuous, and a plain
// memset is many times faster than the generic setTo on the small windows the measurements use.
inline void fillBytes(cv::Mat& image, uchar value) {
  if (image.isContinuous()) {
    std::memset(image.data, value, image.total() * image.elemSize());
  } else {
    image.setTo(cv::Scalar::all(value));
  }
}

}  // namespace orvane
