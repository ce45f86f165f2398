#include "engine/still_place.hpp"

#include "geometry/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane {
namespace {

// A measurement within this share of the target's larger side of the last centre, and this many
// px, overlaps the target's own place: a still target measured a little off is still the target.
constexpr double kAwayShare = 0.5;
constexpr double kMinAway = 3.0;

}  // namespace

bool stillElsewhere(const EngineState& engine, const cv::Mat& grey, const Measurement& m) {
  const double k = engine.config.stillPlaceNoise;
  if (!(k > 0.0) || !engine.evidence.valid) return false;
  const cv::Mat& previous = engine.previousGrey;
  if (previous.empty() || previous.size() != grey.size() || previous.type() != CV_8UC1 ||
      grey.type() != CV_8UC1) {
    return false;
  }
  const cv::Size s = engine.models.anchorTemplate.empty() ? engine.lock.initialSize
                                                          : engine.models.anchorTemplate.size();
  const double side = std::max(s.width, s.height);
  if (!(pointDistance(m.center, engine.track.center) > std::max(kAwayShare * side, kMinAway))) {
    return false;
  }
  const cv::Rect patch(
      static_cast<int>(std::lround(m.center.x - 0.5f * static_cast<float>(s.width))),
      static_cast<int>(std::lround(m.center.y - 0.5f * static_cast<float>(s.height))), s.width,
      s.height);
  if (patch.x < 0 || patch.y < 0 || patch.x + patch.width > grey.cols ||
      patch.y + patch.height > grey.rows || patch.width < 1 || patch.height < 1) {
    return false;
  }
  long sum = 0;
  for (int y = patch.y; y < patch.y + patch.height; ++y) {
    const unsigned char* a = grey.ptr<unsigned char>(y);
    const unsigned char* b = previous.ptr<unsigned char>(y);
    for (int x = patch.x; x < patch.x + patch.width; ++x) {
      sum += std::abs(static_cast<int>(a[x]) - static_cast<int>(b[x]));
    }
  }
  const double mean = static_cast<double>(sum) / (static_cast<double>(patch.area()));
  return mean <= k * engine.evidence.skyNoise;
}

}  // namespace orvane
