#include "engine/jump_velocity.hpp"

#include "geometry/geometry.hpp"

#include <algorithm>

namespace orvane {
namespace {

// A jump is a move farther than the target's larger side, and at least this, px.
constexpr double kMinJump = 6.0;

}  // namespace

bool jumpKeepsVelocity(const EngineState& engine, cv::Point2f measured, cv::Point2f predicted) {
  if (!engine.config.jumpKeepsVelocity) return false;
  const cv::Size s = engine.lock.initialSize;
  const double side = std::max(static_cast<double>(std::max(s.width, s.height)), kMinJump);
  return pointDistance(measured, predicted) > side;
}

}  // namespace orvane
