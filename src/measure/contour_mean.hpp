// The mean of an image under one filled contour, as the blob measurements score their blobs.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstddef>
#include <vector>

namespace orvane {

// Mean of channel 0 of `image` under contour `index` filled (line type 8). `fill` is an 8-bit
// buffer of the image's size; only the contour's bounding rectangle `rect` of it is cleared and
// drawn, since the filled contour lies inside that rectangle.
inline double meanUnderContour(const cv::Mat& image,
                               const std::vector<std::vector<cv::Point>>& contours,
                               std::size_t index, const cv::Rect& rect, cv::Mat& fill) {
  fill.create(image.size(), CV_8UC1);
  cv::Mat region = fill(rect);
  region.setTo(0);
  cv::drawContours(region, contours, static_cast<int>(index), cv::Scalar(255), cv::FILLED,
                   cv::LINE_8, cv::noArray(), INT_MAX, -rect.tl());
  return cv::mean(image(rect), region)[0];
}

}  // namespace orvane
