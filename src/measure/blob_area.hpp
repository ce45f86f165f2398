// The size and centre of a blob from its outer contour, as the blob measurements read them.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {

// The number of pixels a contour of cv::findContours (CHAIN_APPROX_SIMPLE) encloses, its own
// boundary pixels included: the polygon area plus half the boundary's lattice points plus one
// (Pick's theorem). The polygon through the boundary pixels' centres gives a 2 x 2 blob area 1 and
// a single pixel or a line area 0, which size floors must not mistake for no blob at all.
double blobPixelArea(const std::vector<cv::Point>& contour, double polygonArea);

// The centroid of a blob, in the coordinates of its contour: the polygon's centroid, or for a blob
// one pixel thin (a line or a single pixel, whose polygon has no area) the centre of its bounding
// pixels. Such a blob is still a blob; a faint target is often no more than that.
cv::Point2d blobCentroid(const cv::Moments& moments, const cv::Rect& bounds);

}  // namespace orvane
