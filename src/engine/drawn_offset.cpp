#include "engine/drawn_offset.hpp"

#include "engine/engine_state.hpp"

namespace orvane {
namespace {

// Share of the lock's offset that is carried: the refined centre is itself measured in the sky's
// noise, and a small target's is often off by a pixel or two that the tracking does not repeat.
constexpr float kCarriedShare = 0.75f;

}  // namespace

cv::Point2f drawnOffsetOf(const cv::Rect& drawn, cv::Point2f refinedCenter) {
  if (drawn.width < 1 || drawn.height < 1) return {0.0f, 0.0f};
  const float w = static_cast<float>(drawn.width);
  const float h = static_cast<float>(drawn.height);
  const cv::Point2f c(static_cast<float>(drawn.x) + 0.5f * w,
                      static_cast<float>(drawn.y) + 0.5f * h);
  return {(c.x - refinedCenter.x) / w, (c.y - refinedCenter.y) / h};
}

void applyDrawnOffset(const EngineState& engine, TrackEstimate& estimate) {
  if (!engine.config.keepDrawnOffset) return;
  const cv::Point2f shift(kCarriedShare * engine.lock.drawnOffset.x * estimate.box.width,
                          kCarriedShare * engine.lock.drawnOffset.y * estimate.box.height);
  estimate.center += shift;
  estimate.box.x += shift.x;
  estimate.box.y += shift.y;
}

}  // namespace orvane
