/*
 * Sizes and locates a blob from its contour's integer points. Area and moments are sums over the
 * edges, and the pixel count builds on the area. The centroid divides the moments or, without
 * area, takes the middle of the bounds, so both must come from the same contour.
 */
#include "measure/blob_area.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orvane {

double contourPolygonArea(const std::vector<cv::Point>& contour) {
  const std::size_t n = contour.size();
  if (n == 0) return 0.0;
  std::int64_t twice = 0;
  // Starting from the last point brings in the closing edge.
  cv::Point prev = contour[n - 1];
  for (const cv::Point& p : contour) {
    twice += std::int64_t{prev.x} * p.y - std::int64_t{prev.y} * p.x;
    prev = p;
  }
  return std::abs(static_cast<double>(twice) * 0.5);
}

PolygonMoments contourMoments(const std::vector<cv::Point>& contour) {
  const std::size_t n = contour.size();
  if (n == 0) return {};
  std::int64_t a00 = 0;
  std::int64_t a10 = 0;
  std::int64_t a01 = 0;
  cv::Point prev = contour[n - 1];
  for (const cv::Point& p : contour) {
    const std::int64_t cross = std::int64_t{prev.x} * p.y - std::int64_t{p.x} * prev.y;
    a00 += cross;
    a10 += cross * (std::int64_t{prev.x} + p.x);
    a01 += cross * (std::int64_t{prev.y} + p.y);
    prev = p;
  }
  PolygonMoments m;
  // a00 is an integer, so only 0 stops here, leaving zero moments that send blobCentroid to the
  // bounds.
  if (!(std::abs(static_cast<double>(a00)) > static_cast<double>(FLT_EPSILON))) return m;
  // Taking a00's sign makes m00 positive whichever way the contour runs, and leaves m10 / m00
  // unchanged.
  const double half = a00 > 0 ? 0.5 : -0.5;
  const double sixth =
      a00 > 0 ? 0.16666666666666666666666666666667 : -0.16666666666666666666666666666667;
  m.m00 = static_cast<double>(a00) * half;
  m.m10 = static_cast<double>(a10) * sixth;
  m.m01 = static_cast<double>(a01) * sixth;
  return m;
}

cv::Rect contourBounds(const std::vector<cv::Point>& contour) {
  if (contour.empty()) return {};
  int x0 = contour[0].x;
  int x1 = x0;
  int y0 = contour[0].y;
  int y1 = y0;
  for (const cv::Point& p : contour) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  // Both end pixels count: x from 3 to 5 is width 3.
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

double blobPixelArea(const std::vector<cv::Point>& contour, double polygonArea) {
  if (contour.empty()) return 0.0;
  // The simple chain keeps only the ends of horizontal, vertical and diagonal runs, so each edge
  // holds max(|dx|, |dy|) lattice steps.
  std::int64_t steps = 0;
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const cv::Point& a = contour[i];
    // The index wraps; a single point is its own neighbour and adds 0 steps.
    const cv::Point& b = contour[(i + 1) % contour.size()];
    steps += std::max(std::abs(std::int64_t{b.x} - a.x), std::abs(std::int64_t{b.y} - a.y));
  }
  // A 5-pixel line is walked out and back, 8 steps: 0 + 4 + 1 = 5.
  return std::abs(polygonArea) + 0.5 * static_cast<double>(steps) + 1.0;
}

cv::Point2d blobCentroid(const cv::Moments& moments, const cv::Rect& bounds) {
  if (std::abs(moments.m00) > 1e-6) {
    return {moments.m10 / moments.m00, moments.m01 / moments.m00};
  }
  // For x = 10 and width 4, pixels 10 to 13 centre on 11.5.
  return {bounds.x + 0.5 * (bounds.width - 1), bounds.y + 0.5 * (bounds.height - 1)};
}

cv::Point2d blobCentroid(const PolygonMoments& moments, const cv::Rect& bounds) {
  cv::Moments m;
  m.m00 = moments.m00;
  m.m10 = moments.m10;
  m.m01 = moments.m01;
  return blobCentroid(m, bounds);
}

}  // namespace orvane
