// The mean of an image under one filled contour, as the blob measurements score their blobs.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <vector>

namespace orvane {

// Fills contour `index` (255, line type 8) into `image`, its points moved by `offset`: what
// cv::drawContours with FILLED draws for one contour without a hierarchy, through the polygon fill
// it comes down to, without the conversion of the whole contour list that drawContours makes.
inline void fillContour(cv::Mat& image, const std::vector<std::vector<cv::Point>>& contours,
                        std::size_t index, cv::Point offset = cv::Point()) {
  const std::vector<cv::Point>& contour = contours[index];
  if (contour.empty()) return;
  const cv::Point* points = contour.data();
  const int count = static_cast<int>(contour.size());
  cv::fillPoly(image, &points, &count, 1, cv::Scalar(255), cv::LINE_8, 0, offset);
}

// Mean of channel 0 of `image` under contour `index` filled (line type 8). `fill` is an 8-bit
// buffer of the image's size; only the contour's bounding rectangle `rect` of it is cleared and
// drawn, since the filled contour lies inside that rectangle.
inline double meanUnderContour(const cv::Mat& image,
                               const std::vector<std::vector<cv::Point>>& contours,
                               std::size_t index, const cv::Rect& rect, cv::Mat& fill) {
  fill.create(image.size(), CV_8UC1);
  cv::Mat region = fill(rect);
  region.setTo(0);
  fillContour(region, contours, index, -rect.tl());
  return cv::mean(image(rect), region)[0];
}

}  // namespace orvane
