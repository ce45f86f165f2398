// The clamped time step shared by every motion computation: at least 1/240 s.
#pragma once

namespace orvane {

inline constexpr double kMinStepSeconds = 0.004166666666666667;

// max(dt, 1/240) in double precision.
inline double clampedStep(double dt) { return dt > kMinStepSeconds ? dt : kMinStepSeconds; }

// The same step where the engine works in single precision.
inline float clampedStepF(double dt) {
  return dt > kMinStepSeconds ? static_cast<float>(dt) : 0.004166667f;
}

}  // namespace orvane
