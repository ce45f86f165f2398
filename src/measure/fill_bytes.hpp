// Clearing and filling the engine's 8-bit scratch masks.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstring>

namespace orvane {

// Sets every byte of an 8-bit image. A plain memset, of the whole buffer or of each row of a
// region, is many times faster than the generic setTo on the small windows the measurements use.
inline void fillBytes(cv::Mat& image, uchar value) {
  if (image.isContinuous()) {
    std::memset(image.data, value, image.total() * image.elemSize());
  } else if (image.depth() == CV_8U && image.dims == 2) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    for (int y = 0; y < image.rows; ++y) std::memset(image.ptr(y), value, rowBytes);
  } else {
    image.setTo(cv::Scalar::all(value));
  }
}

}  // namespace orvane
