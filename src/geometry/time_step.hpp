// The clamped time step shared by every motion computation: at least 1/240 s, and at most a
// bound far beyond any real gap between frames, so that velocity times step stays finite (and a
// float) for every finite dt.
#pragma once

namespace orvane {

inline constexpr double kMinStepSeconds = 0.004166666666666667;
inline constexpr double kMaxStepSeconds = 1e6;

// max(dt, 1/240) in double precision, capped at kMaxStepSeconds.
inline double clampedStep(double dt) {
  if (!(dt > kMinStepSeconds)) return kMinStepSeconds;
  return dt < kMaxStepSeconds ? dt : kMaxStepSeconds;
}

// The same step where the engine works in single precision.
inline float clampedStepF(double dt) {
  if (!(dt > kMinStepSeconds)) return 0.004166667f;
  return static_cast<float>(dt < kMaxStepSeconds ? dt : kMaxStepSeconds);
}

}  // namespace orvane
