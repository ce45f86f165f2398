#include "measure/blob_area.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orvane {

double blobPixelArea(const std::vector<cv::Point>& contour, double polygonArea) {
  if (contour.empty()) return 0.0;
  // The simple chain keeps only the ends of horizontal, vertical and diagonal runs, so each edge
  // holds max(|dx|, |dy|) lattice steps.
  std::int64_t steps = 0;
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const cv::Point& a = contour[i];
    const cv::Point& b = contour[(i + 1) % contour.size()];
    steps += std::max(std::abs(std::int64_t{b.x} - a.x), std::abs(std::int64_t{b.y} - a.y));
  }
  return std::abs(polygonArea) + 0.5 * static_cast<double>(steps) + 1.0;
}

cv::Point2d blobCentroid(const cv::Moments& moments, const cv::Rect& bounds) {
  if (std::abs(moments.m00) > 1e-6) {
    return {moments.m10 / moments.m00, moments.m01 / moments.m00};
  }
  return {bounds.x + 0.5 * (bounds.width - 1), bounds.y + 0.5 * (bounds.height - 1)};
}

}  // namespace orvane
