// A cheap estimate of how far the camera panned between two frames, from the frames' row and
// column profiles, for pans too large for a search of every shift in two dimensions.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

// Buffers of the pan estimate and of the scene-cut test's shrunk frames, kept between frames so
// that a run of panned frames allocates nothing.
struct ScenePanScratch {
  std::vector<std::int32_t> previousProfile;
  std::vector<std::int32_t> profile;
  cv::Mat smallPrevious;
  cv::Mat small;
};

// The whole-pixel shift (dx, dy) of the view from `previous` to `grey` (a point seen at x in
// `previous` is at x + dx in `grey`), at most `reach.width` and `reach.height` px, that best
// matches the frames' column profiles (sums down each column) and row profiles (sums along each
// row), each summed only over the lines the frames share at the other axis' shift. Both frames
// must be 8-bit, one channel, the same size; a reach of 0 on an axis gives no shift on it. Among
// equally good shifts the smallest wins, so a featureless sky gives no pan.
cv::Point projectionPan(const cv::Mat& previous, const cv::Mat& grey, cv::Size reach,
                        ScenePanScratch& scratch);

}  // namespace orvane
