// Scenes for the engine's end-to-end tests: a dark bird-like body on a noisy gradient sky, and
// exact comparisons of the engine's records.
#pragma once

#include "engine/template_tracker.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

namespace orvane::testing {

struct BirdScene {
  cv::Size frame{320, 240};
  int skyTop = 200;
  int skyBottom = 160;
  cv::Size2f body{12.0f, 8.0f};  // drawn ellipse
  int bodyLevel = 60;
  double noiseSigma = 2.0;
};

// The grey sky of `scene` with the body at `center` (none when absent), noise from `seed`.
cv::Mat birdFrame(const BirdScene& scene, std::optional<cv::Point2f> center, std::uint64_t seed);

// Field-by-field equality, floats compared exactly.
void expectSameSnapshot(const TrackSnapshot& a, const TrackSnapshot& b);
void expectSameEstimate(const TrackEstimate& a, const TrackEstimate& b);

}  // namespace orvane::testing
