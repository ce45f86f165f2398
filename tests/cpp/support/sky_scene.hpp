// Frames of small dark or bright birds on a noisy grey sky, drawn from a list of blobs, for the
// tests that run whole trackers over a short synthetic sequence.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane::testing {

struct SceneBlob {
  cv::Point2f center;
  cv::Size2f size;
  int level;
};

// A grey gradient sky (200 at the top to 180 at the bottom) with the blobs drawn in order and
// fixed-seed noise of standard deviation 2 (seeded by `seed`, so every frame differs).
cv::Mat skyScene(cv::Size frame, const std::vector<SceneBlob>& blobs, std::uint64_t seed);

// The integer box of `size` centred on `center`.
cv::Rect boxAround(cv::Point2f center, cv::Size size);

}  // namespace orvane::testing
