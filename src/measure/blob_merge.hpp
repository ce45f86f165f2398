// Choosing the best blob and merging the fragments of one target, shared by the foreground and
// boundary measurements.
#pragma once

#include "geometry/geometry.hpp"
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

// The bounding box of every blob whose rect overlaps `grown` with positive area or whose centroid
// lies within `mergeDist` of the chosen blob's, in an image of `size`; an empty box when none is.
// It is the box of those blobs' filled contours: a filled contour spans exactly its bounding rect,
// since its vertices are drawn and the fill between its edges stays within them.
inline cv::Rect mergeFragments(const std::vector<ForegroundBlob>& blobs,
                               const ForegroundBlob& chosen, const cv::Rect& grown,
                               double mergeDist, cv::Size size) {
  cv::Rect merged;
  bool any = false;
  for (const ForegroundBlob& blob : blobs) {
    const cv::Rect overlap = intersection(blob.rect, grown);
    const bool overlaps = overlap.width > 0 && overlap.height > 0;
    if (overlaps || pointDistance(blob.centroid, chosen.centroid) <= mergeDist) {
      merged = any ? (merged | blob.rect) : blob.rect;
      any = true;
    }
  }
  if (!any) return cv::Rect();
  return intersection(merged, cv::Rect(0, 0, size.width, size.height));
}

}  // namespace orvane
