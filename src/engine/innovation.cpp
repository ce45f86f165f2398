#include "engine/innovation.hpp"

#include "geometry/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {
namespace {

// Weight of one measurement in the running mean square innovation: about the last ten frames.
constexpr double kInnovationRate = 0.1;
// Until measured, the innovation is taken as this share of the target's larger side.
constexpr double kStartShare = 0.5;

double largerSide(const EngineState& engine) {
  const cv::Size s = engine.lock.initialSize;
  return static_cast<double>(std::max(s.width, s.height));
}

}  // namespace

void noteInnovation(EngineState& engine, cv::Point2f measured, cv::Point2f predicted) {
  if (!(engine.config.jumpInnovationFactor > 0.0)) return;
  double& mean = engine.track.innovationSquare;
  if (!(mean >= 0.0)) {
    const double start = kStartShare * largerSide(engine);
    mean = start * start;
  }
  const double d = pointDistance(measured, predicted);
  mean = (1.0 - kInnovationRate) * mean + kInnovationRate * d * d;
}

double innovationRadius(const EngineState& engine, double floor) {
  const double k = engine.config.jumpInnovationFactor;
  const double mean = engine.track.innovationSquare;
  if (!(k > 0.0) || !(mean >= 0.0)) return std::numeric_limits<double>::infinity();
  return std::max(k * std::sqrt(mean), floor);
}

}  // namespace orvane
