#include "engine/extent_swing.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Weights of the newest frame in the running mean: a change larger than the mean counts fast (a
// wing beat spans a few frames, and about five of them show it without one odd measurement
// deciding); a smaller one slowly (a bird that beats its wings does so again within a second,
// and a glide or a beat too small to measure for a few frames does not make it rigid).
constexpr float kRise = 0.2f;
constexpr float kFall = 0.05f;

float blend(float mean, float change) {
  return mean + (change > mean ? kRise : kFall) * (change - mean);
}

float relativeChange(float now, float before) {
  const float larger = std::max(now, before);
  return larger > 0.0f ? std::abs(now - before) / larger : 0.0f;
}

}  // namespace

void noteExtent(ExtentSwing& s, const cv::Rect2f* measured) {
  if (measured == nullptr || !(measured->width > 0.0f) || !(measured->height > 0.0f)) return;
  if (s.last.width > 0.0f && s.last.height > 0.0f) {
    s.mean.x = blend(s.mean.x, relativeChange(measured->width, s.last.width));
    s.mean.y = blend(s.mean.y, relativeChange(measured->height, s.last.height));
  }
  s.last = measured->size();
}

SwingingAxes swingsBeyond(const ExtentSwing& s, double limit) {
  if (!(limit > 0.0)) return {};
  return {static_cast<double>(s.mean.x) > limit, static_cast<double>(s.mean.y) > limit};
}

}  // namespace orvane
