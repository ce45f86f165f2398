// The mean of an image under one filled contour, as the blob measurements score their blobs.
#pragma once

#include "measure/fill_bytes.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <cstdint>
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

// cv::mean(image, mask)[0] of an 8-bit single-channel image: the exact sum of the pixels under
// the mask times 1 / their count (0 for none), as OpenCV scales it; other images go to cv::mean.
inline double meanUnderMask(const cv::Mat& image, const cv::Mat& mask) {
  if (image.type() != CV_8UC1 || mask.type() != CV_8UC1 || image.size() != mask.size()) {
    return cv::mean(image, mask)[0];
  }
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (m[x] != 0) {
        sum += p[x];
        ++count;
      }
    }
  }
  return count > 0 ? static_cast<double>(sum) * (1.0 / static_cast<double>(count)) : 0.0;
}

// Mean of channel 0 of `image` under contour `index` filled (line type 8). `fill` is an 8-bit
// buffer of the image's size; only the contour's bounding rectangle `rect` of it is cleared and
// drawn, since the filled contour lies inside that rectangle.
inline double meanUnderContour(const cv::Mat& image,
                               const std::vector<std::vector<cv::Point>>& contours,
                               std::size_t index, const cv::Rect& rect, cv::Mat& fill) {
  fill.create(image.size(), CV_8UC1);
  cv::Mat region = fill(rect);
  fillBytes(region, 0);
  fillContour(region, contours, index, -rect.tl());
  return meanUnderMask(image(rect), region);
}

}  // namespace orvane
