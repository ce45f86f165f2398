/*
 * Paints sky, then blobs, then noise, so the noise covers the blobs too and a later blob covers an
 * earlier one.
 */
#include "support/sky_scene.hpp"

#include "support/synthetic.hpp"

#include <cmath>

namespace orvane::testing {

cv::Mat skyScene(cv::Size frame, const std::vector<SceneBlob>& blobs, std::uint64_t seed) {
  cv::Mat sky = gradientSky(frame.width, frame.height, 200, 180);
  for (const SceneBlob& b : blobs) drawBlob(sky, b.center, b.size, b.level);
  addNoise(sky, 2.0, seed);
  return sky;
}

cv::Rect boxAround(cv::Point2f center, cv::Size size) {
  // Halves round away from zero: centre 10 and width 5 give 7.5, so the left edge is 8.
  return {static_cast<int>(std::lround(center.x - 0.5f * static_cast<float>(size.width))),
          static_cast<int>(std::lround(center.y - 0.5f * static_cast<float>(size.height))),
          size.width, size.height};
}

}  // namespace orvane::testing
