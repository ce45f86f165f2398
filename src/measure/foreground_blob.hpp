// One candidate blob of a segmentation inside a search window, as the foreground and boundary
// measurements collect them.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>

namespace orvane {

struct ForegroundBlob {
  std::uint64_t index = 0;           // position of the contour in the list from cv::findContours
  double area = 0.0;                 // cv::contourArea, pixels
  cv::Rect rect;                     // bounding rectangle, window coordinates
  cv::Point2f centroid{0.0f, 0.0f};  // from the contour's moments, window coordinates
  double meanDiff = 0.0;  // mean of the difference (or contrast) image under the filled contour
  double cost = 0.0;      // selection cost; lower is better, may be negative
};

}  // namespace orvane
