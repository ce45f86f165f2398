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

// The outer contours of the blobs of two or more 8-connected pixels, in the order the scans above
// give them, leaving out the single-point contour of every lone pixel: on a noisy mask those are
// most of the contours, and tracing and returning each costs more than the rest of a search.
// `scratch` receives a copy of the mask's live part without its lone pixels; the mask is left as
// it is.
void findBlobContours(const cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
                      const cv::Rect& within, cv::Mat& scratch);

}  // namespace orvane
