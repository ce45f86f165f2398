#include "engine/extent_swing.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Weight of the newest frame in the running mean: a wing beat spans a few frames, and a mean
// over about five of them sees the beat without one odd measurement deciding.
constexpr float kRate = 0.2f;

float relativeChange(float now, float before) {
  const float larger = std::max(now, before);
  return larger > 0.0f ? std::abs(now - before) / larger : 0.0f;
}

}  // namespace

void noteExtent(ExtentSwing& s, const cv::Rect2f* measured) {
  if (measured == nullptr || !(measured->width > 0.0f) || !(measured->height > 0.0f)) return;
  if (s.last.width > 0.0f && s.last.height > 0.0f) {
    s.mean.x += kRate * (relativeChange(measured->width, s.last.width) - s.mean.x);
    s.mean.y += kRate * (relativeChange(measured->height, s.last.height) - s.mean.y);
  }
  s.last = measured->size();
}

SwingingAxes swingsBeyond(const ExtentSwing& s, double limit) {
  if (!(limit > 0.0)) return {};
  return {static_cast<double>(s.mean.x) > limit, static_cast<double>(s.mean.y) > limit};
}

}  // namespace orvane
