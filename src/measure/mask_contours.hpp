// Where the non-zero pixels of a measurement mask lie, and its outer contours found there.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace orvane {

// The bounding box of the non-zero pixels of a single-channel 8-bit image; the zero box when
// there are none.
cv::Rect nonZeroBounds(const cv::Mat& mask);

// cv::findContours(mask, contours, RETR_EXTERNAL, CHAIN_APPROX_SIMPLE), the same contours in the
// same order. Only the part of the mask round its non-zero pixels is scanned (the contours are
// moved back to mask coordinates), so a sparse mask costs little.
void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours);

// The same, told that every non-zero pixel lies inside `within` (as the mask's opening or closing
// reports it), which spares looking for them.
void findOuterContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
                       const cv::Rect& within);

}  // namespace orvane
