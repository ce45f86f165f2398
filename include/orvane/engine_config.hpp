// The engine's configuration record and the profile factory.
//
// Contract:
// - `makeEngineConfig(name)` starts from the table values below, folds `name` to lower case byte by
//   byte with the C library's `tolower` (nothing is trimmed) and overwrites the fields of the
//   matching profile group. Every group starts from the table, never from another group.
// - Accepted names: "default", "pi4-target", "raspi4-target", "pi-target"; "correlation", "mosse";
//   "adaptive", "adaptive-target", "hybrid-target", "correlation-pi4", "sota-target"; "fast-sky",
//   "sky-fast"; "birds", "close-pass"; "missile", "scale-target"; "sky" (tuned on recorded sky
//   footage; the only group that sets the fields after `minSkySearchConfidence`).
// - Refuses any other name with std::invalid_argument "unknown profile: " followed by the name
//   exactly as passed.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

struct EngineConfig {
  std::int32_t searchMarginMax = 220;
  std::int32_t foregroundMinContrast = 18;
  double minTemplateScore = 0.22;
  double minTemplatePsr = 2.5;
  double maxTemplatePeakRatio = 0.95;
  bool useCorrelation = false;
  std::int32_t correlationSearchSize = 0;
  double minCorrelationPsr = 3.0;
  double minCorrelationUpdatePsr = 4.0;
  double maxCorrelationPeakRatio = 1.0;
  double correlationLearningRate = 0.08;
  double maxSpeed = 1400.0;
  double minGateRadius = 12.0;
  double velocityGain = 0.3;
  double velocityDecay = 0.9;
  double motionStdFactor = 2.0;
  double motionMinAreaFraction = 0.005;
  double motionMaxAreaFactor = 2.5;
  double largeTargetArea = 5000.0;
  double boundaryBoxPadFraction = 0.08;
  double foregroundBoxPadFraction = 0.04;
  bool useCorrelationAssist = false;
  bool reportGeometry = false;
  std::int32_t correlationAssistInterval = 4;
  double assistMinConfidence = 0.48;
  double geometryShiftFactor = 0.75;
  double jumpGateFactor = 0.65;
  double assistMinPsr = 4.0;
  double maxScaleStep = 1.1;
  double minScale = 0.4;
  double maxScale = 1.8;
  double minConfidence = 0.2;
  double minLearnConfidence = 0.5;
  double minBoxConfidence = 0.35;
  std::int32_t wideReacquireAfterMisses = 3;
  std::int32_t wideReacquirePeriod = 1;
  std::int32_t reacquireConfirmFrames = 2;
  std::int32_t wideReacquireRadius = 480;
  std::int32_t fullReacquireAfterMisses = 8;
  std::int32_t fullReacquirePeriod = 2;
  std::int32_t fullReacquireMinArea = 0;
  std::int32_t fullReacquireMaxArea = 0;
  double minReacquireConfidence = 0.55;
  std::int32_t wideReacquireMaxWindowArea = 0;
  bool useColorContrast = true;
  bool useColorAppearance = true;
  double clutterPenalty = 0.0;
  double motionAmbiguityRadius = 0.0;
  double templateLearningRate = 0.04;
  std::int32_t maxMisses = 8;
  double minSkySearchConfidence = 0.4;

  // Behaviour beyond the six written groups; every one of them leaves these off.

  // Report the box at the size of the box the user drew, larger only once the measured box outgrows
  // it (by at most `maxScale`), rather than the measured box itself: on a real sky that is often
  // only the target's dark core, while the user's box frames the whole object.
  bool keepUserBoxScale = false;
  // Share of a sparse pixel grid that must change from one frame to
  // the next (more than 8 grey levels) for the frame to count as a cut to another view; the track
  // then drops its position and searches the sky at once (0: off).
  double sceneCutFraction = 0.0;
};

// Builds the record for a profile name; throws std::invalid_argument "unknown profile: <name>".
EngineConfig makeEngineConfig(const std::string& name);

}  // namespace orvane
