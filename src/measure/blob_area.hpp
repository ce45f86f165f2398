// The size and centre of a blob from its outer contour, as the blob measurements read them.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {

// cv::contourArea(contour, false) of integer points, without its per-call dispatch: the shoelace
// sum is an integer, exact in double, so any order of summing gives the same bits.
double contourPolygonArea(const std::vector<cv::Point>& contour);

// The area and first moments of the polygon, as cv::moments(contour) gives m00, m10 and m01 for
// integer points (all 0 for a polygon of no area): the sums are integers, exact in double, and
// scaled once by the same signed factors.
struct PolygonMoments {
  double m00 = 0.0;
  double m10 = 0.0;
  double m01 = 0.0;
};
PolygonMoments contourMoments(const std::vector<cv::Point>& contour);

// cv::boundingRect(contour) of integer points: the smallest box holding every point.
cv::Rect contourBounds(const std::vector<cv::Point>& contour);

// The number of pixels a contour of cv::findContours (CHAIN_APPROX_SIMPLE) encloses, its own
// boundary pixels included: the polygon area plus half the boundary's lattice points plus one
// (Pick's theorem). The polygon through the boundary pixels' centres gives a 2 x 2 blob area 1 and
// a single pixel or a line area 0, which size floors must not mistake for no blob at all.
double blobPixelArea(const std::vector<cv::Point>& contour, double polygonArea);

// The centroid of a blob, in the coordinates of its contour: the polygon's centroid, or for a blob
// one pixel thin (a line or a single pixel, whose polygon has no area) the centre of its bounding
// pixels. Such a blob is still a blob; a faint target is often no more than that.
cv::Point2d blobCentroid(const cv::Moments& moments, const cv::Rect& bounds);
cv::Point2d blobCentroid(const PolygonMoments& moments, const cv::Rect& bounds);

}  // namespace orvane
