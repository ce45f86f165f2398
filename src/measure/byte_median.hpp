// The median of an 8-bit image: a level that a minority of bright or dark pixels does not move.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane {

// The lower median of a single-channel 8-bit image (the value at rank (n - 1) / 2 of its n pixels,
// in increasing order); 0 for an empty image.
std::uint8_t byteMedian(const cv::Mat& image);

// The same over the pixels of `image` outside `hole` (in the image's coordinates): the level of a
// band round a box; 0 where no pixel is left.
std::uint8_t byteMedianOutside(const cv::Mat& image, const cv::Rect& hole);

}  // namespace orvane
