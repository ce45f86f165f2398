// Choosing the best blob and merging the fragments of one target, shared by the foreground and
// boundary measurements.
#pragma once

#include "geometry/geometry.hpp"
#include "measure/contour_mean.hpp"
#include "measure/fill_bytes.hpp"
#include "measure/foreground_blob.hpp"

#include <cstddef>
#include <vector>

namespace orvane {

// Index of the lowest-cost blob; the earlier one wins ties. `blobs` must not be empty.
inline std::size_t cheapestBlob(const std::vector<ForegroundBlob>& blobs) {
  std::size_t best = 0;
  for (std::size_t b = 1; b < blobs.size(); ++b) {
    if (blobs[b].cost < blobs[best].cost) best = b;
  }
  return best;
}

// Fills into `keep` (made of `size`) every blob whose rect overlaps `grown` with positive area or
// whose centroid lies within `mergeDist` of the chosen blob's, and returns the bounding box of
// what was kept; an empty box when nothing was.
inline cv::Rect mergeFragments(const std::vector<ForegroundBlob>& blobs,
                               const std::vector<std::vector<cv::Point>>& contours,
                               const ForegroundBlob& chosen, const cv::Rect& grown,
                               double mergeDist, cv::Size size, cv::Mat& keep) {
  keep.create(size, CV_8UC1);
  fillBytes(keep, 0);
  for (const ForegroundBlob& blob : blobs) {
    const cv::Rect overlap = intersection(blob.rect, grown);
    const bool overlaps = overlap.width > 0 && overlap.height > 0;
    if (overlaps || pointDistance(blob.centroid, chosen.centroid) <= mergeDist) {
      fillContour(keep, contours, blob.index);
    }
  }
  return cv::boundingRect(keep);
}

}  // namespace orvane
